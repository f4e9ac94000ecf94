// The hashing module's test build: every allocation point fails in turn and
// leaves nothing allocated or open, every released context is wiped, and the
// bit length stays exact past 2^32 blocks.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest_helpers.h"
#include "quorvex/tagsum.h"
#include "run_program.h"
#include "sha256_blocks.h"
#include "tagsum_test_hooks.h"

namespace {

using tagsum_test::bytes;
using tagsum_test::context_ptr;
using tagsum_test::key_pattern;
using tagsum_test::text_bytes;
using tagsum_test::to_hex;

constexpr const char* rfc4231_case2 = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
constexpr const char* sha256_of_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Counts this process's open files; 0 where the system does not list them.
std::size_t open_descriptors() {
    std::error_code missing;
    if (!std::filesystem::exists("/proc/self/fd", missing)) return 0;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Feeds `message` and checks the result; false at the first null on the way.
bool context_gives(const bytes* key, const bytes& message, const std::string& expected) {
    context_ptr ctx(key != nullptr ? _qvx_tagsum_new(key->data(), key->size()) : _qvx_tagsum_new(nullptr, 0));
    if (!ctx) return false;
    _qvx_tagsum_update(ctx.get(), message.data(), message.size());
    const std::uint8_t* result = _qvx_tagsum_finalize(ctx.get(), nullptr);
    if (result == nullptr) return false;
    EXPECT_EQ(to_hex(result, 32), expected);
    return true;
}

bool file_gives(const std::string& path, const bytes* key, const std::string& expected) {
    tagsum_test::result_bytes result{};
    const int got = _qvx_tagsum_file(result.data(), result.size(), path.c_str(),
                                     key != nullptr ? key->data() : nullptr, key != nullptr ? key->size() : 0);
    if (got < 0) return false;
    EXPECT_EQ(got, 32);
    EXPECT_EQ(to_hex(result), expected);
    return true;
}

struct allocating_call {
    const char* name;
    unsigned long allocations;  // made by one successful call
    std::function<bool()> run;  // true on success
};

TEST(TagsumFaultInjection, EachAllocationPointFailsCleanly) {
    const qvx_test::TempDir dir;
    const std::string file = dir.write("message", "what do ya want for nothing?");
    const bytes message = text_bytes("what do ya want for nothing?");
    const bytes short_key = text_bytes("Jefe");
    const bytes long_key = key_pattern(131);
    // Python: hmac.new(key_pattern(131), b"what do ya want for nothing?", hashlib.sha256)
    const std::string long_key_result = "ef6d3df6b44ccf258e47a369e706771b75c2cb5802fc9c3d811bd9d7a208f0fc";
    // Python: hashlib.sha256(b"what do ya want for nothing?")
    const std::string plain_result = "b381e7fec653fc3ab9b178272366b8ac87fed8d31cb25ed1d0e1f3318644c89c";
    const std::vector<allocating_call> calls = {
        {"plain context", 1, [&] { return context_gives(nullptr, message, plain_result); }},
        {"short key: context, outer hash", 2, [&] { return context_gives(&short_key, message, rfc4231_case2); }},
        {"long key: context, key hash, outer hash", 3,
         [&] { return context_gives(&long_key, message, long_key_result); }},
        {"file, plain: context, buffer", 2, [&] { return file_gives(file, nullptr, plain_result); }},
        {"file, short key: context, buffer, outer hash", 3,
         [&] { return file_gives(file, &short_key, rfc4231_case2); }},
        {"file, long key: context, key hash, buffer, outer hash", 4,
         [&] { return file_gives(file, &long_key, long_key_result); }},
    };
    const std::size_t descriptors = open_descriptors();
    for (const auto& call : calls) {
        const unsigned long before = qvx_tagsum_test_allocations();
        EXPECT_TRUE(call.run()) << call.name;
        EXPECT_EQ(qvx_tagsum_test_allocations() - before, call.allocations) << call.name;
        for (unsigned long nth = 1; nth <= call.allocations; ++nth) {
            qvx_tagsum_test_fail_allocation(nth);
            errno = 0;
            EXPECT_FALSE(call.run()) << call.name << ", allocation " << nth;
            EXPECT_EQ(errno, ENOMEM) << call.name << ", allocation " << nth;
            qvx_tagsum_test_fail_allocation(0);
            EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0) << call.name << ", allocation " << nth;
            EXPECT_EQ(open_descriptors(), descriptors) << call.name << ", allocation " << nth;
        }
    }
    // Every context freed on the way, the short-lived ones and those of the
    // failure paths included, was wiped first.
    EXPECT_EQ(qvx_tagsum_test_unwiped_releases(), 0U);
}

TEST(TagsumFaultInjection, FailedOuterHashLeavesTheContextToFinishLater) {
    const bytes key = text_bytes("Jefe");
    const bytes message = text_bytes("what do ya want for nothing?");
    context_ptr ctx(_qvx_tagsum_new(key.data(), key.size()));
    ASSERT_TRUE(ctx);
    _qvx_tagsum_update(ctx.get(), message.data(), message.size());
    qvx_tagsum_test_fail_allocation(1);
    std::size_t length = 77;
    EXPECT_EQ(_qvx_tagsum_finalize(ctx.get(), &length), nullptr);
    EXPECT_EQ(length, 77U);
    const std::uint8_t* result = _qvx_tagsum_finalize(ctx.get(), &length);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(length, 32U);
    EXPECT_EQ(to_hex(result, length), rfc4231_case2);
}

TEST(TagsumFaultInjection, MissingFileAllocatesNothing) {
    const qvx_test::TempDir dir;
    const bytes key = text_bytes("Jefe");
    tagsum_test::result_bytes result{};
    const unsigned long before = qvx_tagsum_test_allocations();
    EXPECT_EQ(_qvx_tagsum_file(result.data(), result.size(), (dir.path() + "/missing").c_str(), key.data(),
                               key.size()),
              -1);
    EXPECT_EQ(qvx_tagsum_test_allocations(), before);
}

// The last block as the standard lays it out: the message tail, 0x80, zeros,
// then the message length in bits as a big-endian 64-bit number.
std::string digest_of_final_block(const bytes& tail, std::uint64_t bit_length) {
    std::array<std::uint8_t, 64> block{};
    std::copy(tail.begin(), tail.end(), block.begin());
    block[tail.size()] = 0x80;
    for (std::size_t i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
    qvx::sha256::chain_words chain = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    qvx::sha256::compress_portable(chain, block.data(), 1);
    std::string hex;
    for (const std::uint32_t word : chain) {
        const std::array<std::uint8_t, 4> be = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                                static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
        hex += to_hex(be.data(), be.size());
    }
    return hex;
}

// A counter of 32 bits would wrap to zero here and give the digest of "abc".
TEST(TagsumBlockCount, LengthStaysExactPast4GiBlocks) {
    const bytes tail = text_bytes("abc");
    const std::uint64_t blocks = std::uint64_t{1} << 32;
    context_ptr ctx(_qvx_tagsum_new(nullptr, 0));
    ASSERT_TRUE(ctx);
    qvx_tagsum_test_set_block_count(ctx.get(), blocks);
    _qvx_tagsum_update(ctx.get(), tail.data(), tail.size());
    const std::string result = to_hex(_qvx_tagsum_finalize(ctx.get(), nullptr), 32);
    EXPECT_EQ(result, digest_of_final_block(tail, (blocks * 64 + tail.size()) * 8));
    EXPECT_NE(result, sha256_of_abc);
}

}  // namespace
