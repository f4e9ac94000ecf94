// The known-answer self-test of the hashing module: six HMAC-SHA-256 cases of
// RFC 4231, run through the public interface before any input is read.
#include "tagsum_selftest.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "quorvex/tagsum.h"

namespace {

constexpr std::size_t result_size = QVX_TAGSUM_RESULT_SIZE;
using result_bytes = std::array<std::uint8_t, result_size>;
using tagsum_selftest::selftest_vector;

// A zero-terminated run of `count` copies of `byte`, as the RFC writes its
// repeated keys and messages.
template <std::size_t count>
constexpr std::array<char, count + 1> repeated(char byte) {
    std::array<char, count + 1> text{};
    for (std::size_t i = 0; i < count; ++i) text[i] = byte;
    return text;
}

constexpr auto key_0b_20 = repeated<20>('\x0b');
constexpr auto key_aa_20 = repeated<20>('\xaa');
constexpr auto key_aa_131 = repeated<131>('\xaa');
constexpr auto data_dd_50 = repeated<50>('\xdd');
constexpr auto data_cd_50 = repeated<50>('\xcd');

// RFC 4231 test cases with their full HMAC-SHA-256 results; case 5 publishes
// only a truncated one and is left out.
constexpr std::array<selftest_vector, 6> selftest_vectors = {{
    // RFC 4231 case 2
    {"what do ya want for nothing?", "Jefe",
     {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24, 0x26, 0x08, 0x95, 0x75, 0xc7,
      0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27, 0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43}},
    // RFC 4231 case 1
    {"Hi There", key_0b_20.data(),
     {0xb0, 0x34, 0x4c, 0x61, 0xd8, 0xdb, 0x38, 0x53, 0x5c, 0xa8, 0xaf, 0xce, 0xaf, 0x0b, 0xf1, 0x2b,
      0x88, 0x1d, 0xc2, 0x00, 0xc9, 0x83, 0x3d, 0xa7, 0x26, 0xe9, 0x37, 0x6c, 0x2e, 0x32, 0xcf, 0xf7}},
    // RFC 4231 case 3
    {data_dd_50.data(), key_aa_20.data(),
     {0x77, 0x3e, 0xa9, 0x1e, 0x36, 0x80, 0x0e, 0x46, 0x85, 0x4d, 0xb8, 0xeb, 0xd0, 0x91, 0x81, 0xa7,
      0x29, 0x59, 0x09, 0x8b, 0x3e, 0xf8, 0xc1, 0x22, 0xd9, 0x63, 0x55, 0x14, 0xce, 0xd5, 0x65, 0xfe}},
    // RFC 4231 case 4
    {data_cd_50.data(),
     "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
     "\x11\x12\x13\x14\x15\x16\x17\x18\x19",
     {0x82, 0x55, 0x8a, 0x38, 0x9a, 0x44, 0x3c, 0x0e, 0xa4, 0xcc, 0x81, 0x98, 0x99, 0xf2, 0x08, 0x3a,
      0x85, 0xf0, 0xfa, 0xa3, 0xe5, 0x78, 0xf8, 0x07, 0x7a, 0x2e, 0x3f, 0xf4, 0x67, 0x29, 0x66, 0x5b}},
    // RFC 4231 case 6
    {"Test Using Larger Than Block-Size Key - Hash Key First", key_aa_131.data(),
     {0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26, 0xaa, 0xcb, 0xf5, 0xb7, 0x7f,
      0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28, 0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54}},
    // RFC 4231 case 7
    {"This is a test using a larger than block-size key and a larger than block-size data. "
     "The key needs to be hashed before being used by the HMAC algorithm.",
     key_aa_131.data(),
     {0x9b, 0x09, 0xff, 0xa7, 0x1b, 0x94, 0x2f, 0xcb, 0x27, 0x63, 0x5f, 0xbc, 0xd5, 0xb0, 0xe9, 0x44,
      0xbf, 0xdc, 0x63, 0x64, 0x4f, 0x07, 0x13, 0x93, 0x8a, 0x7f, 0x51, 0x53, 0x5c, 0x3a, 0x35, 0xe2}},
}};

}  // namespace

namespace tagsum_selftest {

std::span<const selftest_vector> known_answers() { return selftest_vectors; }

int selftest(std::span<const selftest_vector> vectors) {
    for (const auto& vector : vectors) {
        tagsum_ctx* ctx = _qvx_tagsum_new(vector.key, std::strlen(vector.key));
        if (ctx == nullptr) return -1;
        _qvx_tagsum_update(ctx, vector.data, std::strlen(vector.data));
        std::size_t length = 0;
        const std::uint8_t* result = _qvx_tagsum_finalize(ctx, &length);
        const bool matches = result != nullptr && length == result_size &&
                             std::memcmp(result, vector.expected.data(), result_size) == 0;
        _qvx_tagsum_release(ctx);
        if (!matches) return -1;
    }
    return 0;
}

}  // namespace tagsum_selftest

int selftest() { return tagsum_selftest::selftest(tagsum_selftest::known_answers()); }
