// The hashing module's test build, through the allocator hook: every
// allocation point fails in turn and leaves nothing allocated or open, every
// released context is wiped; and the bit length stays exact past 2^32 blocks.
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
#include "sha256_model.h"
#include "tagsum_context.h"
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

// The size of a context record as the allocator sees it: the one allocation
// a plain context makes. The wipe checks look at blocks of this size.
std::size_t context_record_size() {
    const unsigned long before = qvx_tagsum_test_allocations();
    const context_ptr ctx(_qvx_tagsum_new(nullptr, 0));
    EXPECT_TRUE(ctx);
    EXPECT_EQ(qvx_tagsum_test_allocations() - before, 1U);
    return qvx_tagsum_test_last_allocation_size();
}

struct allocating_call {
    const char* name;
    unsigned long allocations;  // made by one successful call
    std::function<bool()> run;  // true on success
};

TEST(TagsumFault, FaultInjectionEachAllocationPointFailsCleanly) {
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
    const std::size_t record_size = context_record_size();
    const unsigned long records_released = qvx_tagsum_test_releases(record_size);
    const std::size_t descriptors = open_descriptors();
    for (const auto& call : calls) {
        const unsigned long before = qvx_tagsum_test_allocations();
        EXPECT_TRUE(call.run()) << call.name;
        EXPECT_EQ(qvx_tagsum_test_allocations() - before, call.allocations) << call.name;
        for (unsigned long nth = 1; nth <= call.allocations; ++nth) {
            const unsigned long fired = qvx_tagsum_test_failed_allocations();
            qvx_tagsum_test_fail_allocation(nth);
            errno = 0;
            EXPECT_FALSE(call.run()) << call.name << ", allocation " << nth;
            EXPECT_EQ(errno, ENOMEM) << call.name << ", allocation " << nth;
            qvx_tagsum_test_fail_allocation(0);
            EXPECT_EQ(qvx_tagsum_test_failed_allocations() - fired, 1U) << call.name << ", allocation " << nth;
            EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0) << call.name << ", allocation " << nth;
            EXPECT_EQ(open_descriptors(), descriptors) << call.name << ", allocation " << nth;
        }
    }
    // Every context freed on the way, the short-lived ones and those of the
    // failure paths included, was wiped first, and nothing was freed twice.
    EXPECT_GT(qvx_tagsum_test_releases(record_size), records_released);
    EXPECT_EQ(qvx_tagsum_test_unwiped_releases(record_size), 0U);
    EXPECT_EQ(qvx_tagsum_test_stray_releases(), 0U);
}

TEST(TagsumFault, FaultInjectionFailedOuterHashLeavesTheContextToFinishLater) {
    const bytes key = text_bytes("Jefe");
    const bytes message = text_bytes("what do ya want for nothing?");
    context_ptr ctx(_qvx_tagsum_new(key.data(), key.size()));
    ASSERT_TRUE(ctx);
    _qvx_tagsum_update(ctx.get(), message.data(), message.size());
    const unsigned long fired = qvx_tagsum_test_failed_allocations();
    qvx_tagsum_test_fail_allocation(1);
    std::size_t length = 77;
    EXPECT_EQ(_qvx_tagsum_finalize(ctx.get(), &length), nullptr);
    EXPECT_EQ(qvx_tagsum_test_failed_allocations() - fired, 1U);
    EXPECT_EQ(length, 77U);
    const std::uint8_t* result = _qvx_tagsum_finalize(ctx.get(), &length);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(length, 32U);
    EXPECT_EQ(to_hex(result, length), rfc4231_case2);
}

TEST(TagsumFault, FaultInjectionMissingFileAllocatesNothing) {
    const qvx_test::TempDir dir;
    const bytes key = text_bytes("Jefe");
    tagsum_test::result_bytes result{};
    const unsigned long before = qvx_tagsum_test_allocations();
    EXPECT_EQ(_qvx_tagsum_file(result.data(), result.size(), (dir.path() + "/missing").c_str(), key.data(),
                               key.size()),
              -1);
    EXPECT_EQ(qvx_tagsum_test_allocations(), before);
}

// With 2^32 blocks counted but none compressed, the context hashes as if the
// first 2^38 bytes of a 2^38 + 3 byte message had left the chain at its
// initial value: one compression of the initial chain with the block "abc",
// 0x80, zeros and the bit length 2^41 + 24. Its value was computed twice,
// independently of this code: by a short Python transcription of the FIPS
// 180-2 compression function (which gives hashlib's digest of "abc" with the
// ordinary length), and by OpenSSL's SHA256_Update and SHA256_Final called
// from Python's ctypes on a fresh SHA256_CTX whose bit count was set to 2^41
// (Nh = 512, Nl = 0). A counter of 32 bits would wrap to zero and give the
// digest of "abc" instead.
constexpr const char* abc_after_4gi_blocks = "117ccfefacef27a26d286c5f4b9107ce51c293f9e8079d16512aaef90cba0b94";

TEST(TagsumFault, BlockCountLengthStaysExactPast4GiBlocks) {
    const bytes tail = text_bytes("abc");
    const std::uint64_t blocks = std::uint64_t{1} << 32;
    context_ptr ctx(_qvx_tagsum_new(nullptr, 0));
    ASSERT_TRUE(ctx);
    ctx->block_count = blocks;
    _qvx_tagsum_update(ctx.get(), tail.data(), tail.size());
    const std::string result = to_hex(_qvx_tagsum_finalize(ctx.get(), nullptr), 32);
    EXPECT_EQ(result, abc_after_4gi_blocks);
    EXPECT_NE(result, sha256_of_abc);
}

// The tests' SHA-256 model, which the block vectors and the hash fuzzer check
// against, gives the same value: a check of the model itself, on a length no
// message they feed it reaches.
TEST(TagsumFault, BlockCountTheSha256ModelPadsPast4GiBlocksAlike) {
    namespace model = qvx_test::sha256_model;
    const bytes tail = text_bytes("abc");
    const std::vector<std::uint8_t> padded = model::final_blocks(tail.data(), (std::uint64_t{1} << 38) + 3);
    ASSERT_EQ(padded.size(), qvx::sha256::block_size);
    qvx::sha256::chain_words chain = model::initial_chain;
    qvx::sha256::compress_portable(chain, padded.data(), 1);
    const model::digest_bytes digest = model::digest_of(chain);
    EXPECT_EQ(to_hex(digest.data(), digest.size()), abc_after_4gi_blocks);
}

}  // namespace
