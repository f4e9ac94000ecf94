// Base64 groups decoded a register at a time. Every vector decoder reads
// its characters the same way: the high and the low nibble of each index a
// table of 16 class bits, and a character is of the alphabet exactly when
// its two entries share no bit; the high nibble (and whether the character
// is "/") then picks what to add to it for its value. A register with any
// other character is left to the portable decoder, which stops at its
// group, so every decoder takes the same groups as the portable one.

#include "tarnel_decode.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "implementation_choice.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QVX_DECODE_X86 1
#elif defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define QVX_DECODE_ARM 1
#endif

namespace tarnel {
namespace {

constexpr std::size_t group_chars = 4;
constexpr std::size_t group_bytes = 3;



base64_groups decode_portable(std::span<const unsigned char> text, unsigned char* out) {
    base64_groups done;
    for (; done.taken + group_chars <= text.size(); done.taken += group_chars) {
        const unsigned char* const chars = text.data() + done.taken;
        const int a = base64_value(chars[0]);
        const int b = base64_value(chars[1]);
        const int c = base64_value(chars[2]);
        const int d = base64_value(chars[3]);
        if ((a | b | c | d) < 0) break;
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        out[done.written] = static_cast<unsigned char>(group >> 16);
        out[done.written + 1] = static_cast<unsigned char>(group >> 8);
        out[done.written + 2] = static_cast<unsigned char>(group);
        done.written += group_bytes;
    }
    return done;
}

// What the vector decoders took, then the portable decoder from there.
base64_groups finish_portable(std::span<const unsigned char> text, unsigned char* out, base64_groups done) {
    const base64_groups rest = decode_portable(text.subspan(done.taken), out + done.written);
    return {done.taken + rest.taken, done.written + rest.written};
}

// The class bits by low and by high nibble, and what each high nibble adds
// (the second entry is "/", whose index is its nibble less one).
#define QVX_BASE64_LOW_CLASSES 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a
#define QVX_BASE64_HIGH_CLASSES 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define QVX_BASE64_SHIFTS 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0

#if QVX_DECODE_X86

// Sixteen characters to twelve bytes: the values, then pairs of them into
// 12 bits and pairs of those into 24 by multiply-adds, and the three bytes
// of each group out of its 32-bit lane in order.
[[gnu::target("ssse3")]] inline base64_groups ssse3_blocks(std::span<const unsigned char> text, unsigned char* out,
                                                           base64_groups done) {
    constexpr std::size_t block = 16;
    const __m128i low_classes = _mm_setr_epi8(QVX_BASE64_LOW_CLASSES);
    const __m128i high_classes = _mm_setr_epi8(QVX_BASE64_HIGH_CLASSES);
    const __m128i shifts = _mm_setr_epi8(QVX_BASE64_SHIFTS);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (; done.taken + block <= text.size(); done.taken += block) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + done.taken));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(chars, 4), nibble);
        const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(low_classes, _mm_and_si128(chars, nibble)),
                                              _mm_shuffle_epi8(high_classes, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())) != 0xffff) break;
        const __m128i slash = _mm_cmpeq_epi8(chars, _mm_set1_epi8('/'));
        const __m128i values = _mm_add_epi8(chars, _mm_shuffle_epi8(shifts, _mm_add_epi8(slash, high)));
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done.written), _mm_shuffle_epi8(groups, order));
        done.written += block / group_chars * group_bytes;
    }
    return done;
}

[[gnu::target("ssse3")]] base64_groups decode_ssse3(std::span<const unsigned char> text, unsigned char* out) {
    return finish_portable(text, out, ssse3_blocks(text, out, {}));
}

// The same 32 characters at a time; each half's twelve bytes are moved
// together before the store.
[[gnu::target("avx2")]] base64_groups decode_avx2(std::span<const unsigned char> text, unsigned char* out) {
    constexpr std::size_t block = 32;
    const __m256i low_classes = _mm256_setr_epi8(QVX_BASE64_LOW_CLASSES, QVX_BASE64_LOW_CLASSES);
    const __m256i high_classes = _mm256_setr_epi8(QVX_BASE64_HIGH_CLASSES, QVX_BASE64_HIGH_CLASSES);
    const __m256i shifts = _mm256_setr_epi8(QVX_BASE64_SHIFTS, QVX_BASE64_SHIFTS);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    base64_groups done;
    for (; done.taken + block <= text.size(); done.taken += block) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + done.taken));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, _mm256_and_si256(chars, nibble)),
                                                 _mm256_shuffle_epi8(high_classes, high));
        if (!_mm256_testz_si256(classes, classes)) break;
        const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
        const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(slash, high)));
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), halves);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done.written), bytes);
        done.written += block / group_chars * group_bytes;
    }
    // The text's tail after its last 32 (in short strings, often 16 characters or
    // more), not a block that stopped the loop for a character of no alphabet.
    const std::size_t left = text.size() - done.taken;
    if (left < block && left >= block / 2) done = ssse3_blocks(text, out, done);
    return finish_portable(text, out, done);
}

bool cpu_has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

#endif

#if QVX_DECODE_ARM

// Sixty-four characters, loaded as four registers of every fourth one, so
// that each group's four values stand in one lane of the four and its
// three bytes are shifts and ors of them, stored interleaved again.
uint8x16_t base64_classes(uint8x16_t chars, uint8x16_t& values) {
    const uint8x16_t low_classes = {QVX_BASE64_LOW_CLASSES};
    const uint8x16_t high_classes = {QVX_BASE64_HIGH_CLASSES};
    const int8x16_t shift_values = {QVX_BASE64_SHIFTS};
    const uint8x16_t shifts = vreinterpretq_u8_s8(shift_values);
    const uint8x16_t high = vshrq_n_u8(chars, 4);
    const uint8x16_t slash = vceqq_u8(chars, vdupq_n_u8('/'));
    values = vaddq_u8(chars, vqtbl1q_u8(shifts, vaddq_u8(slash, high)));
    return vandq_u8(vqtbl1q_u8(low_classes, vandq_u8(chars, vdupq_n_u8(0x0f))), vqtbl1q_u8(high_classes, high));
}

base64_groups decode_neon(std::span<const unsigned char> text, unsigned char* out) {
    constexpr std::size_t block = 64;
    base64_groups done;
    for (; done.taken + block <= text.size(); done.taken += block) {
        const uint8x16x4_t chars = vld4q_u8(text.data() + done.taken);
        uint8x16_t a, b, c, d;
        const uint8x16_t classes =
            vorrq_u8(vorrq_u8(base64_classes(chars.val[0], a), base64_classes(chars.val[1], b)),
                     vorrq_u8(base64_classes(chars.val[2], c), base64_classes(chars.val[3], d)));
        if (vmaxvq_u8(classes) != 0) break;
        uint8x16x3_t bytes;
        bytes.val[0] = vorrq_u8(vshlq_n_u8(a, 2), vshrq_n_u8(b, 4));
        bytes.val[1] = vorrq_u8(vshlq_n_u8(b, 4), vshrq_n_u8(c, 2));
        bytes.val[2] = vorrq_u8(vshlq_n_u8(c, 6), d);
        vst3q_u8(out + done.written, bytes);
        done.written += block / group_chars * group_bytes;
    }
    return finish_portable(text, out, done);
}

bool cpu_has_neon() { return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0; }

#endif

using candidate = qvx_choice::candidate<base64_decoder_implementation>;

// Fastest first; the first one this processor runs is the one used.
constexpr std::array candidates = {
#if QVX_DECODE_X86
    candidate{{"avx2", decode_avx2}, cpu_has_avx2},
    candidate{{"ssse3", decode_ssse3}, cpu_has_ssse3},
#endif
#if QVX_DECODE_ARM
    candidate{{"neon", decode_neon}, cpu_has_neon},
#endif
    candidate{{"portable", decode_portable}, qvx_choice::always},
};

}  // namespace

std::span<const base64_decoder_implementation> available_base64_decoders() {
    static const auto available = qvx_choice::find_available(candidates);
    return available.runs();
}

base64_groups decode_base64_groups(std::span<const unsigned char> text, unsigned char* out) {
    static base64_group_decoder* const chosen = available_base64_decoders().front().decode;
    return chosen(text, out);
}


}  // namespace tarnel
