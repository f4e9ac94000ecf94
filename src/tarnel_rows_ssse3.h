// Inside tarnel's clean rows, x86-64: the SSSE3 building blocks of a row
// (its four sources, the stores of its line, the colour digits and the
// expansion of its coloured text column), which the AVX2 and AVX-512
// formatters reuse for the rows they take one at a time.
#pragma once

#include "tarnel_rows_layout.h"

#if QVX_ROWS_X86
#include <immintrin.h>

#include <cstring>

#define QVX_TARGET_SSSE3 [[gnu::target("ssse3")]]

namespace tarnel::rows_detail {

QVX_TARGET_SSSE3 inline __m128i load16(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

// The four sources of one row.
struct sources {
    __m128i from[SRC_COUNT];
    __m128i high_nibbles, low_nibbles;  // of the row's bytes
};

// Printable ASCII but "|" shows itself, every other byte a ".". The signed
// compares leave out 0x80-0xff, which are negative.
QVX_TARGET_SSSE3 inline __m128i text_of(__m128i bytes) {
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1f)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x7f)));
    const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('|')), printable);
    return _mm_or_si128(_mm_and_si128(shown, bytes), _mm_andnot_si128(shown, _mm_set1_epi8('.')));
}

// The digits of each byte's two nibbles, high digit first: bytes 0-7 in
// `low`, bytes 8-15 in `high`.
struct digit_pairs {
    __m128i low, high;
    __m128i high_nibbles, low_nibbles;
};

QVX_TARGET_SSSE3 inline digit_pairs hex_digits_of(__m128i bytes) {
    const __m128i digits = load16(hex_digits.data());
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    const __m128i low_nibbles = _mm_and_si128(bytes, nibble);
    const __m128i high = _mm_shuffle_epi8(digits, high_nibbles);
    const __m128i low = _mm_shuffle_epi8(digits, low_nibbles);
    return {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low), high_nibbles, low_nibbles};
}

// The eight digits of `offset` in bytes 0-7 and those of offset + 16 in
// bytes 8-15: the two offsets' bytes turned most significant first, then
// their digit pairs.
QVX_TARGET_SSSE3 inline __m128i offset_digits_of(std::uint32_t offset) {
    const __m128i offsets = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(offset)), _mm_setr_epi32(0, row_bytes, 0, 0));
    const __m128i big_endian = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1);
    return hex_digits_of(_mm_shuffle_epi8(offsets, big_endian)).low;
}

QVX_TARGET_SSSE3 inline sources sources_of(const unsigned char* bytes, __m128i offset_text) {
    const __m128i row = load16(bytes);
    const digit_pairs pairs = hex_digits_of(row);
    return {{offset_text, pairs.low, pairs.high, text_of(row)}, pairs.high_nibbles, pairs.low_nibbles};
}

QVX_TARGET_SSSE3 inline sources sources_of(const unsigned char* bytes, std::uint32_t offset) {
    return sources_of(bytes, offset_digits_of(offset));
}

// One store: its fixed characters and the shuffles of the sources it uses.
template <std::size_t store, std::size_t from>
QVX_TARGET_SSSE3 inline __m128i add_source(__m128i out, const sources& row) {
    if constexpr (!store_uses(store, from)) return out;
    return _mm_or_si128(out, _mm_shuffle_epi8(row.from[from], load16(store_shuffles[store][from].data())));
}

// Without the text, for a line whose text column is written apart.
template <std::size_t store, bool with_text = true>
QVX_TARGET_SSSE3 inline void store_ssse3(char* line, const sources& row) {
    __m128i out = load16(store_fixed[store].data());
    out = add_source<store, SRC_OFFSET>(out, row);
    out = add_source<store, SRC_LOW_PAIRS>(out, row);
    out = add_source<store, SRC_HIGH_PAIRS>(out, row);
    if constexpr (with_text) out = add_source<store, SRC_TEXT>(out, row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + store_at[store]), out);
}

QVX_TARGET_SSSE3 inline void format_row_ssse3(char* out, const unsigned char* bytes, std::uint32_t offset) {
    const sources from = sources_of(bytes, offset);
    store_ssse3<0>(out, from);
    store_ssse3<1>(out, from);
    store_ssse3<2>(out, from);
    store_ssse3<3>(out, from);
    store_ssse3<4>(out, from);
}

QVX_TARGET_SSSE3 inline __m128i marks_of(__m128i high_nibbles, __m128i low_nibbles) {
    return _mm_and_si128(_mm_shuffle_epi8(load16(high_nibble_marks.data()), high_nibbles),
                         _mm_shuffle_epi8(load16(low_nibble_marks.data()), low_nibbles));
}

// Each byte's colour digits, and what its cell starts with: 0 for nothing,
// else the number of digits of its colour.
struct colour_digits {
    __m128i first, second, starts;
};

QVX_TARGET_SSSE3 inline colour_digits colour_digits_of(__m128i high_nibbles, __m128i low_nibbles) {
    const __m128i marks = marks_of(high_nibbles, low_nibbles);
    const __m128i second = _mm_shuffle_epi8(load16(second_digits.data()), marks);
    // The column starts as if after a printable byte, whose second digit is 0.
    const __m128i same = _mm_cmpeq_epi8(second, _mm_slli_si128(second, 1));
    return {_mm_shuffle_epi8(load16(first_digits.data()), marks), second,
            _mm_andnot_si128(same, _mm_shuffle_epi8(load16(digit_counts.data()), marks))};
}

// The four groups' registers, and where their expansions stand in the
// table (the key times expansion_width), two 32-bit ones to a word.
struct colour_groups {
    __m128i registers[row_bytes / group_size];
    std::uint64_t at_low, at_high;
    bool ends_coloured;
};

QVX_TARGET_SSSE3 inline colour_groups colour_groups_of(const colour_digits& digits, __m128i text) {
    // The base-3 keys of the group's two pairs, then the pairs together.
    const __m128i pair_weights = _mm_setr_epi8(1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3);
    const __m128i group_weights = _mm_setr_epi16(expansion_width, 9 * expansion_width, expansion_width,
                                                 9 * expansion_width, expansion_width, 9 * expansion_width,
                                                 expansion_width, 9 * expansion_width);
    const __m128i at = _mm_madd_epi16(_mm_maddubs_epi16(digits.starts, pair_weights), group_weights);
    const __m128i frame = _mm_set1_epi32(0x1b | '[' << 8 | 'm' << 16);
    const __m128i chars_first_low = _mm_unpacklo_epi32(text, digits.first);
    const __m128i second_frame_low = _mm_unpacklo_epi32(digits.second, frame);
    const __m128i chars_first_high = _mm_unpackhi_epi32(text, digits.first);
    const __m128i second_frame_high = _mm_unpackhi_epi32(digits.second, frame);
    return {{_mm_unpacklo_epi64(chars_first_low, second_frame_low), _mm_unpackhi_epi64(chars_first_low, second_frame_low),
             _mm_unpacklo_epi64(chars_first_high, second_frame_high),
             _mm_unpackhi_epi64(chars_first_high, second_frame_high)},
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(at)),
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(at, at))),
            _mm_extract_epi16(digits.second, 7) >> 8 != 0};
}

QVX_TARGET_SSSE3 inline char* expand_ssse3(char* out, __m128i group, std::uint64_t at) {
    const std::uint8_t* const picks = expansions.front().data() + at;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(group, load16(picks)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(group, load16(picks + 16)));
    return out + picks[length_pick];
}

// The coloured text column and the line's end; a reset closes a column that
// ends off the terminal's colour.
QVX_TARGET_SSSE3 inline char* colour_text_ssse3(char* out, const colour_digits& digits, __m128i text) {
    const colour_groups groups = colour_groups_of(digits, text);
    out = expand_ssse3(out, groups.registers[0], groups.at_low & 0xffffffffu);
    out = expand_ssse3(out, groups.registers[1], groups.at_low >> 32);
    out = expand_ssse3(out, groups.registers[2], groups.at_high & 0xffffffffu);
    out = expand_ssse3(out, groups.registers[3], groups.at_high >> 32);
    std::memcpy(out, sgr_reset.data(), sgr_reset.size());
    out += groups.ends_coloured ? sgr_reset.size() : 0;
    std::memcpy(out, "|\n", 2);
    return out + 2;
}

// The plain line up to its text column, then the coloured column.
QVX_TARGET_SSSE3 inline char* plain_up_to_text(char* out, const sources& row) {
    store_ssse3<0>(out, row);
    store_ssse3<1>(out, row);
    store_ssse3<2>(out, row);
    store_ssse3<3, false>(out, row);
    return out + full_row_text;
}

}  // namespace tarnel::rows_detail

#endif
