// Inside tarnel's clean rows, x86-64: the AVX2 building blocks of two rows
// at once, one in each half of a 256-bit register, which the AVX-512
// formatters reuse.
#pragma once

#include "tarnel_rows_ssse3.h"

#if QVX_ROWS_X86

#define QVX_TARGET_AVX2 [[gnu::target("avx2")]]

namespace tarnel::rows_detail {

// AVX2: two rows at once, one in each half of a 256-bit register (its
// shuffles work on each half alone), each half written with 16-byte stores.
QVX_TARGET_AVX2 inline __m256i load_both(const void* at) {
    return _mm256_broadcastsi128_si256(load16(at));
}

struct two_rows {
    __m256i from[SRC_COUNT];
    __m256i high_nibbles, low_nibbles;  // of the rows' bytes
};

QVX_TARGET_AVX2 inline __m256i text_of(__m256i bytes) {
    const __m256i printable = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(0x1f)),
                                               _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7f), bytes));
    const __m256i shown = _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('|')), printable);
    return _mm256_blendv_epi8(_mm256_set1_epi8('.'), bytes, shown);
}

QVX_TARGET_AVX2 inline two_rows sources_of_two(__m256i rows, std::uint32_t offset) {
    const __m256i digits = load_both(hex_digits.data());
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(rows, 4), nibble);
    const __m256i low_nibbles = _mm256_and_si256(rows, nibble);
    const __m256i high = _mm256_shuffle_epi8(digits, high_nibbles);
    const __m256i low = _mm256_shuffle_epi8(digits, low_nibbles);
    // Both rows' offset digits in both halves; the second row's shuffles
    // read them from byte 8 on.
    return {{_mm256_broadcastsi128_si256(offset_digits_of(offset)), _mm256_unpacklo_epi8(high, low),
             _mm256_unpackhi_epi8(high, low), text_of(rows)},
            high_nibbles,
            low_nibbles};
}

// Coloured rows two at a time, as the plain ones: their plain lines up to
// the text column and their colour digits are made for both at once, then
// each is written with `colour_text`, the second where the first ends.
struct two_colour_digits {
    __m256i first, second, starts;
};

QVX_TARGET_AVX2 inline two_colour_digits colour_digits_of(const two_rows& rows) {
    const __m256i marks = _mm256_and_si256(_mm256_shuffle_epi8(load_both(high_nibble_marks.data()), rows.high_nibbles),
                                           _mm256_shuffle_epi8(load_both(low_nibble_marks.data()), rows.low_nibbles));
    const __m256i second = _mm256_shuffle_epi8(load_both(second_digits.data()), marks);
    const __m256i same = _mm256_cmpeq_epi8(second, _mm256_bslli_epi128(second, 1));
    return {_mm256_shuffle_epi8(load_both(first_digits.data()), marks), second,
            _mm256_andnot_si256(same, _mm256_shuffle_epi8(load_both(digit_counts.data()), marks))};
}

}  // namespace tarnel::rows_detail

#endif
