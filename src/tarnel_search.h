// The bytes that end the scanner's runs, and the searches that find the
// first of them in the input buffer 16 bytes at a time, with the vector
// instructions every processor of its kind has (SSE2 on x86-64, NEON on
// ARMv8), or a byte at a time through the set elsewhere and for the last
// few bytes. Each search stands beside the set it looks for, and the tests
// hold every search to its set for every byte value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "tarnel_chars.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QVX_SEARCH_SSE2 1
#elif defined(__ARM_NEON) && defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define QVX_SEARCH_NEON 1
#endif

namespace tarnel {

// A set of bytes, for the bytes that end a run: one load per test.
using byte_set = std::array<bool, 256>;

constexpr byte_set byte_set_of(std::string_view members) {
    byte_set set{};
    for (const char ch : members) set[static_cast<unsigned char>(ch)] = true;
    return set;
}

constexpr byte_set all_but(std::string_view members) {
    byte_set set = byte_set_of(members);
    for (bool& member : set) member = !member;
    return set;
}

inline bool in_set(const byte_set& set, int ch) { return set[static_cast<unsigned char>(ch)]; }

// Every byte that cannot continue a token.
inline constexpr byte_set token_stops = all_but(token_chars);
// The closing quote and the backslash of an escape; every other byte of a
// quoted string is content.
inline constexpr byte_set string_stops = byte_set_of("\"\\");
// The closing bar; every other byte of a base64 string is content.
inline constexpr byte_set base64_stops = byte_set_of("|");
// The closing "#" and every other byte that is neither a hex digit nor
// white space, which a hex string skips.
inline constexpr byte_set hex_stops = all_but("0123456789abcdefABCDEF \t\n\v\f\r");

namespace search_detail {

inline std::size_t first_in_set(std::span<const unsigned char> bytes, std::size_t from, const byte_set& ends) {
    while (from < bytes.size() && !ends[bytes[from]]) ++from;
    return from;
}

constexpr std::size_t block = 16;

#if QVX_SEARCH_SSE2
using block_mask = __m128i;

inline __m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
inline void store(unsigned char* at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }
// Eight bytes in the low half, zeros above.
inline __m128i load_half(const unsigned char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); }
inline __m128i splat(char ch) { return _mm_set1_epi8(ch); }
inline __m128i is(__m128i bytes, char ch) { return _mm_cmpeq_epi8(bytes, splat(ch)); }

// Bytes in [low, high]: moved so that `low` is the smallest signed value,
// the range is one signed compare.
inline __m128i in_range(__m128i bytes, unsigned char low, unsigned char high) {
    const __m128i moved = _mm_add_epi8(bytes, splat(static_cast<char>(0x80 - low)));
    return _mm_cmpgt_epi8(splat(static_cast<char>(0x80 + (high - low) + 1)), moved);
}

inline __m128i either(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i both(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
// The lanes before lane `count`.
inline __m128i lanes_below(std::size_t count) {
    return _mm_cmpgt_epi8(splat(static_cast<char>(count)), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
inline __m128i neither(__m128i a, __m128i b) { return _mm_xor_si128(_mm_or_si128(a, b), _mm_set1_epi8(-1)); }
inline __m128i fold_case(__m128i bytes) { return _mm_or_si128(bytes, splat(0x20)); }

// The index of the first byte the mask marks, or the block's size.
inline std::size_t first_marked(__m128i mask) {
    // A mark past the block's 16 bits stands for none, with no branch.
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(mask)) | 1u << block;
    return static_cast<std::size_t>(__builtin_ctz(bits));
}

// How many bytes the mask marks: its ones summed by halves, since a
// population count is not an SSE2 instruction.
inline std::size_t marked_count(__m128i mask) {
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(mask, splat(1)), _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}
// The four bytes that the eight hex digits in the low half spell: each
// digit's value (its low four bits, and 9 more for a letter), a pair to
// a byte in each 16-bit lane, the lanes narrowed to bytes.
inline std::uint32_t hex_octet_value(__m128i digits) {
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(digits, splat(0x40)), splat(9));
    const __m128i values = _mm_add_epi8(_mm_and_si128(digits, splat(0x0f)), letter);
    const __m128i pairs = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(values, 4), _mm_set1_epi16(0x00f0)),
                                       _mm_srli_epi16(values, 8));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(pairs, pairs)));
}
#define QVX_SEARCH_VECTOR 1
#elif QVX_SEARCH_NEON
using block_mask = uint8x16_t;

inline uint8x16_t load(const unsigned char* at) { return vld1q_u8(at); }
inline void store(unsigned char* at, uint8x16_t bytes) { vst1q_u8(at, bytes); }
inline uint8x16_t load_half(const unsigned char* at) { return vcombine_u8(vld1_u8(at), vdup_n_u8(0)); }
inline uint8x16_t is(uint8x16_t bytes, char ch) { return vceqq_u8(bytes, vdupq_n_u8(static_cast<unsigned char>(ch))); }
inline uint8x16_t in_range(uint8x16_t bytes, unsigned char low, unsigned char high) {
    return vcleq_u8(vsubq_u8(bytes, vdupq_n_u8(low)), vdupq_n_u8(static_cast<unsigned char>(high - low)));
}

inline uint8x16_t either(uint8x16_t a, uint8x16_t b) { return vorrq_u8(a, b); }
inline uint8x16_t both(uint8x16_t a, uint8x16_t b) { return vandq_u8(a, b); }
// The lanes before lane `count`.
inline uint8x16_t lanes_below(std::size_t count) {
    static constexpr std::uint8_t lanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return vcltq_u8(vld1q_u8(lanes), vdupq_n_u8(static_cast<std::uint8_t>(count)));
}
inline uint8x16_t neither(uint8x16_t a, uint8x16_t b) { return vmvnq_u8(vorrq_u8(a, b)); }
inline uint8x16_t fold_case(uint8x16_t bytes) { return vorrq_u8(bytes, vdupq_n_u8(0x20)); }

// The index of the first byte the mask marks, or the block's size: the mask
// narrowed to four bits a byte, whose lowest set bit tells the byte.
inline std::size_t first_marked(uint8x16_t mask) {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(mask), 4);
    const std::uint64_t bits = vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
    return bits == 0 ? block : static_cast<std::size_t>(__builtin_ctzll(bits)) / 4;
}

// How many bytes the mask marks.
inline std::size_t marked_count(uint8x16_t mask) { return vaddvq_u8(vandq_u8(mask, vdupq_n_u8(1))); }
inline std::uint32_t hex_octet_value(uint8x16_t digits) {
    const uint8x16_t letter = vandq_u8(vcgtq_u8(digits, vdupq_n_u8(0x40)), vdupq_n_u8(9));
    const uint8x16_t values = vaddq_u8(vandq_u8(digits, vdupq_n_u8(0x0f)), letter);
    const uint16x8_t lanes = vreinterpretq_u16_u8(values);
    const uint16x8_t pairs = vorrq_u16(vandq_u16(vshlq_n_u16(lanes, 4), vdupq_n_u16(0x00f0)), vshrq_n_u16(lanes, 8));
    return vget_lane_u32(vreinterpret_u32_u8(vmovn_u16(pairs)), 0);
}
#define QVX_SEARCH_VECTOR 1
#endif

// The first byte that `stops` marks in its block of 16, then the set itself
// for the bytes after the last whole block.
template <typename Stops>
std::size_t first_stop(std::span<const unsigned char> bytes, const byte_set& ends, [[maybe_unused]] Stops stops) {
    std::size_t at = 0;
#if QVX_SEARCH_VECTOR
    for (; at + block <= bytes.size(); at += block) {
        const std::size_t first = first_marked(stops(load(bytes.data() + at)));
        if (first < block) return at + first;
    }
#endif
    return first_in_set(bytes, at, ends);
}

}  // namespace search_detail

// Each search returns the index of the first byte of `bytes` in its set, or
// bytes.size() when there is none.

inline std::size_t find_token_end(std::span<const unsigned char> bytes) {
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    // Letters of either case are one range once bit 5 is set; then the
    // digits with "-./:", "*+", "=" and "_".
    const auto stops = [](block_mask b) {
        const block_mask letter_or_digit = either(in_range(fold_case(b), 'a', 'z'), in_range(b, '-', ':'));
        const block_mask punctuation = either(either(in_range(b, '*', '+'), is(b, '=')), is(b, '_'));
        return neither(letter_or_digit, punctuation);
    };
    // Most tokens end in their first block, tested here without a call.
    if (bytes.size() >= block) {
        const std::size_t first = first_marked(stops(load(bytes.data())));
        if (first < block) return first;
    }
    return first_stop(bytes, token_stops, stops);
#else
    return search_detail::first_in_set(bytes, 0, token_stops);
#endif
}

inline std::size_t find_string_end(std::span<const unsigned char> bytes) {
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    return first_stop(bytes, string_stops, [](block_mask b) { return either(is(b, '"'), is(b, '\\')); });
#else
    return search_detail::first_in_set(bytes, 0, string_stops);
#endif
}

// find_string_end that also copies the bytes before the stop to `out`,
// which has room for all of `bytes`: a block at a time where a whole
// block is there, stored before it is searched.
inline std::size_t copy_string_text(std::span<const unsigned char> bytes, unsigned char* out) {
    std::size_t at = 0;
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    for (; at + block <= bytes.size(); at += block) {
        const block_mask b = load(bytes.data() + at);
        store(out + at, b);
        const std::size_t first = first_marked(either(is(b, '"'), is(b, '\\')));
        if (first < block) return at + first;
    }
#endif
    for (; at < bytes.size() && !string_stops[bytes[at]]; ++at) out[at] = bytes[at];
    return at;
}

#if QVX_SEARCH_VECTOR
namespace search_detail {
inline block_mask hex_digits_in(block_mask b) { return either(in_range(b, '0', '9'), in_range(fold_case(b), 'a', 'f')); }
inline block_mask hex_stops_in(block_mask b) {
    return neither(hex_digits_in(b), either(is(b, ' '), in_range(b, '\t', '\r')));
}
}  // namespace search_detail
#endif

inline std::size_t find_hex_end(std::span<const unsigned char> bytes) {
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    return first_stop(bytes, hex_stops, [](block_mask b) { return hex_stops_in(b); });
#else
    return search_detail::first_in_set(bytes, 0, hex_stops);
#endif
}

// The hex digits of either case, which a hex string counts.
inline constexpr byte_set hex_digit_set = byte_set_of("0123456789abcdefABCDEF");

// Eight hex digits at `at` decoded into four bytes at `out`, when the
// eight bytes there are all hex digits; false, with nothing written, else
// (and always without vector instructions), for the caller's pairs.
inline bool decode_hex_octet([[maybe_unused]] const unsigned char* at, [[maybe_unused]] unsigned char* out) {
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    constexpr std::size_t octet = 8;
    const block_mask b = load_half(at);
    const block_mask digit = either(in_range(b, '0', '9'), in_range(fold_case(b), 'a', 'f'));
    if (first_marked(neither(digit, digit)) < octet) return false;
    const std::uint32_t value = hex_octet_value(b);
    std::memcpy(out, &value, sizeof value);
    return true;
#else
    return false;
#endif
}

struct hex_scan {
    std::size_t end;     // as find_hex_end gives it
    std::size_t digits;  // the hex digits before it
};

// find_hex_end and the count of the digits before the end in one pass, for
// a hex string that is taken whole.
inline hex_scan scan_hex_string(std::span<const unsigned char> bytes) {
    std::size_t at = 0;
    std::size_t digits = 0;
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    for (; at + block <= bytes.size(); at += block) {
        const block_mask b = load(bytes.data() + at);
        const block_mask digit = hex_digits_in(b);
        const std::size_t stop = first_marked(hex_stops_in(b));
        if (stop < block) return {at + stop, digits + marked_count(both(digit, lanes_below(stop)))};
        digits += marked_count(digit);
    }
#endif
    for (; at < bytes.size() && !hex_stops[bytes[at]]; ++at) digits += hex_digit_set[bytes[at]] ? 1 : 0;
    return {at, digits};
}

// How many of `bytes` are hex digits, 16 at a time.
inline std::size_t count_hex_digits(std::span<const unsigned char> bytes) {
    std::size_t count = 0;
    std::size_t at = 0;
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    for (; at + block <= bytes.size(); at += block) {
        const block_mask b = load(bytes.data() + at);
        count += marked_count(hex_digits_in(b));
    }
#endif
    for (; at < bytes.size(); ++at) count += hex_digit_set[bytes[at]] ? 1 : 0;
    return count;
}

// The same search 16 bytes at a time, for the short base64 strings of a
// text run, for which a call of memchr costs more than the search.
inline std::size_t find_short_base64_end(std::span<const unsigned char> bytes) {
#if QVX_SEARCH_VECTOR
    using namespace search_detail;
    return first_stop(bytes, base64_stops, [](block_mask b) { return is(b, '|'); });
#else
    return search_detail::first_in_set(bytes, 0, base64_stops);
#endif
}

inline std::size_t find_base64_end(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return 0;  // memchr wants a real address even for no bytes
    const void* bar = std::memchr(bytes.data(), '|', bytes.size());
    return bar == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const unsigned char*>(bar) - bytes.data());
}

}  // namespace tarnel
