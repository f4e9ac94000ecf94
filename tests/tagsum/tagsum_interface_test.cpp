// The hashing module through its C interface: published answers, padding at
// every length, streaming, the context's lifecycle and whole-file hashing.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "digest_helpers.h"
#include "quorvex/tagsum.h"
#include "run_program.h"

namespace {

using tagsum_test::bytes;
using tagsum_test::context_ptr;
using tagsum_test::from_hex;
using tagsum_test::message_pattern;
using tagsum_test::key_pattern;
using tagsum_test::text_bytes;
using tagsum_test::to_hex;

constexpr const char* sha256_of_abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// One message and its digest as lowercase hex, compared as text. The optional key keeps two cases
// apart: no key selects SHA-256, while an empty key would still select HMAC.
struct known_answer {
    const char* name;
    std::optional<bytes> key;  // none: plain SHA-256
    bytes message;
    const char* expected;
};

TEST(TagsumInterface, KnownAnswersPublishedVectors) {
    const std::vector<known_answer> cases = {
        {"FIPS 180-2 one block", std::nullopt, text_bytes("abc"), sha256_of_abc},
        {"FIPS 180-2 two blocks", std::nullopt,
         text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"FIPS 180-2 one million a", std::nullopt, bytes(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"RFC 4231 case 1", from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), text_bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2", text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 3", bytes(20, 0xaa), bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"RFC 4231 case 4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"RFC 4231 case 6", bytes(131, 0xaa),
         text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 case 7", bytes(131, 0xaa),
         text_bytes("This is a test using a larger than block-size key and a larger than block-size "
                    "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        const auto result = c.key ? tagsum_test::hmac(*c.key, c.message) : tagsum_test::sha256(c.message);
        EXPECT_EQ(to_hex(result), c.expected) << c.name;
    }
}

// Expected values from Python: hmac.new(key, message_pattern(100), hashlib.sha256).
// 63 and 64 bytes are used as they are; 65 and 131 are hashed to 32 first.
TEST(TagsumInterface, KnownAnswersKeysAroundTheBlockSize) {
    const std::vector<std::pair<std::size_t, const char*>> cases = {
        {0, "0da5d92cccf6bc8e19bf718cc7299a5c4ac87f62d2258662241fd5642759eb03"},
        {63, "4cc13c18682f56c29dcea29f68c732bfd6b1dabd5221e7475fe74d78efcaa421"},
        {64, "54069e3083a71ea5ccbc79d5c883ef94be99bfeae090c5ebe2185065f29a7579"},
        {65, "5bb548366eee480dfe2263e2d31bb51e29f4fc7f430aa0f024b4e5a72436e9f3"},
        {131, "a69940b73faa5d5e44a2bb1cc35c230bdade6aaa0a941b7354d1ccc4ed74302f"},
    };
    for (const auto& [keylen, expected] : cases)
        EXPECT_EQ(to_hex(tagsum_test::hmac(key_pattern(keylen), message_pattern(100))), expected)
            << keylen << "-byte key";
}

TEST(TagsumInterface, KnownAnswersNullKeyIsPlainHashWhateverItsLengthAndNotTheEmptyKey) {
    const bytes abc = text_bytes("abc");
    EXPECT_EQ(to_hex(tagsum_test::digest(nullptr, 17, abc)), sha256_of_abc);
    // Python: hmac.new(b"", b"abc", hashlib.sha256)
    EXPECT_EQ(to_hex(tagsum_test::hmac({}, abc)),
              "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351");
}

// Each sweep hashes the concatenation of all its 32-byte results, so one value
// covers every padding branch. Computed with Python, message_pattern(n) being
// bytes(i % 251 for i in range(n)) and key_pattern(k) bytes((7*j + 3) % 256 for j in range(k)):
//   plain:   sha256(b"".join(sha256(message_pattern(n)) for n in range(1001)))
//   keyed:   sha256(b"".join(hmac(b"Jefe", message_pattern(n)) for n in range(1001)))
//   keys:    sha256(b"".join(hmac(key_pattern(k), message_pattern(100)) for k in range(201)))
struct sweep {
    const char* name;
    // Lengths run from 0 to count - 1, so 1001 covers messages of 0 to 1000 bytes.
    std::size_t count;
    bool vary_key;  // else the message varies
    // Used only while the message varies; with vary_key set, the key comes from key_pattern and
    // this stays empty.
    std::optional<bytes> key;
    const char* expected;
};

TEST(TagsumInterface, SweepsEveryMessageAndKeyLength) {
    const std::vector<sweep> sweeps = {
        {"plain, messages 0..1000", 1001, false, std::nullopt,
         "defc818d6df32b059932f8226f5166b4e402f0ea9a74ad5598241c794abcc06b"},
        {"keyed, messages 0..1000", 1001, false, text_bytes("Jefe"),
         "1856bf609a631028c365291d77bda0531183363a4820a84d02a0fbdcd8b28b88"},
        {"keys 0..200", 201, true, std::nullopt,
         "f98933d6e7b8ba16a587793f82323e55450f93f8dbdcf3545a0389a723fc50e6"},
    };
    for (const auto& s : sweeps) {
        bytes all;
        for (std::size_t n = 0; n < s.count; ++n) {
            const auto result = s.vary_key ? tagsum_test::hmac(key_pattern(n), message_pattern(100))
                                : s.key    ? tagsum_test::hmac(*s.key, message_pattern(n))
                                           : tagsum_test::sha256(message_pattern(n));
            all.insert(all.end(), result.begin(), result.end());
        }
        EXPECT_EQ(to_hex(tagsum_test::sha256(all)), s.expected) << s.name;
    }
}

// Python: sha256(message_pattern(1000)) and hmac(b"Jefe", message_pattern(1000)).
constexpr const char* plain_1000 = "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d";
constexpr const char* keyed_1000 = "7a95b0c79d6001644e71594a8e92958ae21793cccb24b7668413b52767427d25";

// Turns the result into text while the caller still holds the context, and frees nothing. A null
// result becomes "(null)", so a failed finalize shows up as an ordinary mismatch instead of a null
// read.
std::string finalize_hex(tagsum_ctx* ctx) {
    std::size_t length = 0;
    const std::uint8_t* result = _qvx_tagsum_finalize(ctx, &length);
    if (result == nullptr) return "(null)";
    return to_hex(result, length);
}

context_ptr new_context(bool keyed) {
    // Must stay the key behind keyed_1000. Being static, its bytes also outlast the call that
    // hands out the context.
    static const bytes key = text_bytes("Jefe");
    return context_ptr(keyed ? _qvx_tagsum_new(key.data(), key.size()) : _qvx_tagsum_new(nullptr, 0));
}

TEST(TagsumInterface, StreamingPiecesOfEverySizeEqualTheWhole) {
    const bytes message = message_pattern(1000);
    for (const bool keyed : {false, true}) {
        const char* expected = keyed ? keyed_1000 : plain_1000;
        for (std::size_t piece = 1; piece <= 130; ++piece) {
            const auto ctx = new_context(keyed);
            for (std::size_t at = 0; at < message.size(); at += piece) {
                _qvx_tagsum_update(ctx.get(), message.data() + at, std::min(piece, message.size() - at));
                // A null buffer only flushes, whatever length comes with it.
                _qvx_tagsum_update(ctx.get(), nullptr, 7);
            }
            EXPECT_EQ(finalize_hex(ctx.get()), expected) << "pieces of " << piece << (keyed ? ", keyed" : "");
        }
    }
}

TEST(TagsumInterface, StreamingWholeBlocksAtAnyAlignment) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
        const bytes message = message_pattern(1000);
        bytes shifted(offset + message.size());
        std::copy(message.begin(), message.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
        const auto ctx = new_context(false);
        _qvx_tagsum_update(ctx.get(), shifted.data() + offset, message.size());
        EXPECT_EQ(finalize_hex(ctx.get()), plain_1000) << "offset " << offset;
    }
}

TEST(TagsumInterface, LifecycleEveryFinalizeGivesTheSameResultAndLaterInputIsIgnored) {
    const bytes message = message_pattern(1000);
    for (const bool keyed : {false, true}) {
        const auto ctx = new_context(keyed);
        _qvx_tagsum_update(ctx.get(), message.data(), message.size());
        std::size_t length = 0;
        const std::uint8_t* first = _qvx_tagsum_finalize(ctx.get(), &length);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(length, 32U);
        _qvx_tagsum_update(ctx.get(), message.data(), message.size());
        _qvx_tagsum_update(ctx.get(), nullptr, 0);
        length = 0;
        EXPECT_EQ(_qvx_tagsum_finalize(ctx.get(), &length), first);
        EXPECT_EQ(length, 32U);
        EXPECT_EQ(to_hex(_qvx_tagsum_finalize(ctx.get(), nullptr), 32), keyed ? keyed_1000 : plain_1000)
            << (keyed ? "keyed" : "plain");
    }
    _qvx_tagsum_release(nullptr);
}

struct file_case {
    const char* name;
    const char* file;  // inside the scratch directory
    // The size told to the function. The real buffer is 40 bytes in every case, so even the
    // 31-byte case has room behind it.
    std::size_t resultsize;
    bool keyed;
    int expected_return;
    int expected_errno;    // when the call fails
    const char* expected;  // the result, or the untouched buffer
};

// The file spans several 32768-byte reads. Python: hmac(b"Jefe", message_pattern(100000))
// and sha256(message_pattern(100000)).
TEST(TagsumInterface, FileResultsAndFailures) {
    const qvx_test::TempDir dir;
    const bytes content = message_pattern(100000);
    dir.write("data", std::string(content.begin(), content.end()));
    const std::string untouched(64, 'e');
    const std::vector<file_case> cases = {
        {"keyed, 32-byte buffer", "data", 32, true, 32, 0,
         "636d20a9340b00a8e32db4b9906eb09bd588c87aead1e75c6bd3c0c6806fef1c"},
        {"plain, 40-byte buffer", "data", 40, false, 32, 0,
         "cd2df694e424bc7968cc37f47751019e5ca0cd1bdf2e479ea537c3a1c32ee1aa"},
        {"31-byte buffer", "data", 31, true, -1, EINVAL, untouched.c_str()},
        {"missing file", "missing", 32, true, -1, ENOENT, untouched.c_str()},
        {"directory", ".", 32, true, -1, EISDIR, untouched.c_str()},
    };
    const bytes key = text_bytes("Jefe");
    for (const auto& c : cases) {
        std::array<std::uint8_t, 40> result{};
        result.fill(0xee);
        errno = 0;
        const std::string path = dir.path() + "/" + c.file;
        const int got = _qvx_tagsum_file(result.data(), c.resultsize, path.c_str(),
                                         c.keyed ? key.data() : nullptr, c.keyed ? key.size() : 0);
        EXPECT_EQ(got, c.expected_return) << c.name;
        if (got < 0) {
            EXPECT_EQ(errno, c.expected_errno) << c.name;
        }
        EXPECT_EQ(to_hex(result.data(), 32), c.expected) << c.name;
        EXPECT_EQ(to_hex(result.data() + 32, 8), "eeeeeeeeeeeeeeee") << c.name << ": wrote past 32 bytes";
    }
}

// A keyed context is made on a thread whose stack is a
// buffer of the test's; afterwards no 64-byte run of the buffer may equal
// K xor ipad or K xor opad. A copy of either in a local array of the module
// that nothing wipes is found here, since the allocator hook sees only heap
// blocks. (An AddressSanitizer build may move locals to a heap of its own;
// the other builds then catch what that one misses.)
struct padded_key_case {
    const char* name;
    bytes key;
};

constexpr std::size_t scanned_stack_size = std::size_t{1} << 20;

// The thread only makes the context: whatever the module left in its stack
// frames is then still there, since no later call runs over them.
void* new_keyed_context(void* key_bytes) {
    const auto& key = *static_cast<const bytes*>(key_bytes);
    return _qvx_tagsum_new(key.data(), key.size());
}

bytes padded_key(const bytes& key, std::uint8_t pad) {
    bytes block(64, 0);
    if (key.size() <= 64) {
        std::copy(key.begin(), key.end(), block.begin());
    } else {
        context_ptr digest(_qvx_tagsum_new(nullptr, 0));
        _qvx_tagsum_update(digest.get(), key.data(), key.size());
        const std::uint8_t* result = _qvx_tagsum_finalize(digest.get(), nullptr);
        std::copy(result, result + QVX_TAGSUM_RESULT_SIZE, block.begin());
    }
    for (auto& byte : block) byte ^= pad;
    return block;
}

bool holds(const std::vector<std::uint8_t>& memory, const bytes& run) {
    return std::search(memory.begin(), memory.end(), run.begin(), run.end()) != memory.end();
}

TEST(TagsumInterface, KeyResidueNoPaddedKeyIsLeftOnTheStack) {
    const std::vector<padded_key_case> cases = {
        {"20-byte key", key_pattern(20)},
        {"64-byte key", key_pattern(64)},
        {"100-byte key, hashed first", key_pattern(100)},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> stack(scanned_stack_size, 0xa5);
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstack(&attributes, stack.data(), stack.size()), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, new_keyed_context, const_cast<bytes*>(&c.key)), 0)
            << c.name;
        void* made = nullptr;
        ASSERT_EQ(pthread_join(thread, &made), 0);
        pthread_attr_destroy(&attributes);
        const context_ptr ctx(static_cast<tagsum_ctx*>(made));
        ASSERT_NE(ctx, nullptr) << c.name;
        EXPECT_FALSE(holds(stack, padded_key(c.key, 0x36))) << c.name << ": K xor ipad left on the stack";
        EXPECT_FALSE(holds(stack, padded_key(c.key, 0x5c))) << c.name << ": K xor opad left on the stack";
    }
}

}  // namespace
