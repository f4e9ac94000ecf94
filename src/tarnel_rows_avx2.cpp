// Clean rows with AVX2, two at a time (its shuffles work on each half of
// a register alone), each half written with 16-byte stores; a last odd row
// by the SSSE3 row.
#include "tarnel_rows_avx2.h"

#if QVX_ROWS_X86

namespace tarnel::rows_detail {
namespace {

// The shuffles of the two-row stores: the same in both halves, except that
// the second row's offset digits stand 8 bytes further on.
using double_shuffle_table = std::array<std::array<std::array<std::uint8_t, 32>, SRC_COUNT>, store_count>;
// Worked out at compile time from store_shuffles, so that one 32-byte load gives the shuffle for
// both rows.
constexpr double_shuffle_table double_shuffles = [] {
    double_shuffle_table shuffles{};
    for (std::size_t store = 0; store < store_count; ++store) {
        for (std::size_t from = 0; from < SRC_COUNT; ++from) {
            for (std::size_t i = 0; i < 16; ++i) {
                const std::uint8_t index = store_shuffles[store][from][i];
                shuffles[store][from][i] = index;
                // Each half of the offset register holds both rows' digits, so the first row's
                // digit 3 is picked at byte 3 and the second row's at byte 11. The other sources
                // already keep each row in its own half and need no shift.
                const bool moved = from == SRC_OFFSET && index != shuffle_zero;
                shuffles[store][from][16 + i] = moved ? static_cast<std::uint8_t>(index + offset_digits) : index;
            }
        }
    }
    return shuffles;
}();

template <std::size_t store, std::size_t from>
QVX_TARGET_AVX2 inline __m256i add_source(__m256i out, const two_rows& rows) {
    // Decided at compile time: store 0 covers columns 0-15, which take the offset and the pairs of
    // bytes 0 and 1, so nothing is shuffled there for the high pairs or the text.
    if constexpr (!store_uses(store, from)) return out;
    const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(double_shuffles[store][from].data()));
    // OR can merge the sources because a column takes from one at most: the fixed characters are
    // zero there, and so are the other sources' shuffles.
    return _mm256_or_si256(out, _mm256_shuffle_epi8(rows.from[from], shuffle));
}

// Without the text, store 3 (columns 48-63) leaves zeros in columns 61-63, so whoever passes false
// must write the text column afterwards.
template <std::size_t store, bool with_text = true>
QVX_TARGET_AVX2 inline __m256i line_store_avx2(const two_rows& rows) {
    __m256i out = load_both(store_fixed[store].data());
    out = add_source<store, SRC_OFFSET>(out, rows);
    out = add_source<store, SRC_LOW_PAIRS>(out, rows);
    out = add_source<store, SRC_HIGH_PAIRS>(out, rows);
    if constexpr (with_text) out = add_source<store, SRC_TEXT>(out, rows);
    return out;
}

template <std::size_t store>
QVX_TARGET_AVX2 inline void store_avx2(char* first, char* second, const two_rows& rows) {
    const __m256i out = line_store_avx2<store>(rows);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + store_at[store]), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + store_at[store]), _mm256_extracti128_si256(out, 1));
}

// Two rows' lines, wherever each goes.
QVX_TARGET_AVX2 inline void format_two_avx2(char* first, char* second, const unsigned char* bytes,
                                            std::uint32_t offset) {
    // Reads 32 bytes, so both rows must be there in full.
    const two_rows from = sources_of_two(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)), offset);
    store_avx2<0>(first, second, from);
    store_avx2<1>(first, second, from);
    store_avx2<2>(first, second, from);
    store_avx2<3>(first, second, from);
    store_avx2<4>(first, second, from);
}

}  // namespace

// Lines stand one after another, 79 characters each, and the end of the last is returned: five
// rows take two rounds and one single row, 395 characters in all.
QVX_TARGET_AVX2 char* format_rows_avx2(char* out, const unsigned char* bytes, std::size_t nrows,
                                       std::uint32_t first_offset) {
    std::uint32_t offset = first_offset;
    std::size_t n = 0;
    // Written as n + 2 <= nrows because nrows - 2 would wrap around for 0 or 1 rows.
    for (; n + 2 <= nrows; n += 2, offset += 2 * row_bytes, out += 2 * full_row_line)
        format_two_avx2(out, out + full_row_line, bytes + n * row_bytes, offset);
    if (n < nrows) {
        format_row_ssse3(out, bytes + n * row_bytes, offset);
        out += full_row_line;
    }
    return out;
}

// Row n goes to out + line_at[n]. The input rows are still contiguous and their offsets
// consecutive; only the lines may stand apart, and what lies between them is left untouched.
QVX_TARGET_AVX2 void place_rows_avx2(char* out, const std::uint32_t* line_at, const unsigned char* bytes,
                                     std::size_t nrows, std::uint32_t first_offset) {
    std::uint32_t offset = first_offset;
    std::size_t n = 0;
    for (; n + 2 <= nrows; n += 2, offset += 2 * row_bytes)
        format_two_avx2(out + line_at[n], out + line_at[n + 1], bytes + n * row_bytes, offset);
    if (n < nrows) format_row_ssse3(out + line_at[n], bytes + n * row_bytes, offset);
}

namespace {

template <int half>
QVX_TARGET_AVX2 inline __m128i half_of(__m256i both) {
    if constexpr (half == 0) return _mm256_castsi256_si128(both);
    return _mm256_extracti128_si256(both, 1);
}

template <int half>
QVX_TARGET_AVX2 inline colour_digits half_of(const two_colour_digits& both) {
    return {half_of<half>(both.first), half_of<half>(both.second), half_of<half>(both.starts)};
}

using text_colourer = char*(char* out, const colour_digits& digits, __m128i text);

// The stores of both plain lines up to the text column.
struct two_line_starts {
    // Stores 0 to 3 only, the last without its text; the fifth would hold nothing but text and the
    // line's end, which the colouring writes itself.
    __m256i stores[4];
};

// One row's line up to its text column; returns where the text goes.
template <int half>
QVX_TARGET_AVX2 inline char* put_line_start(char* out, const two_line_starts& lines) {
    // Written out, not looped: a loop kept the stores in memory.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[0]), half_of<half>(lines.stores[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[1]), half_of<half>(lines.stores[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[2]), half_of<half>(lines.stores[2]));
    // Reaches column 63, three characters into the text column, so the text has to be written
    // after this.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[3]), half_of<half>(lines.stores[3]));
    return out + full_row_text;
}

template <int half, text_colourer* colour_text>
QVX_TARGET_AVX2 [[gnu::always_inline]] inline char* colour_half(char* out, const two_line_starts& lines,
                                                                 const two_colour_digits& digits, const two_rows& rows) {
    // The line's start is an argument, so it is stored before colour_text runs and writes over its
    // zeros.
    return colour_text(put_line_start<half>(out, lines), half_of<half>(digits), half_of<half>(rows.from[SRC_TEXT]));
}

template <text_colourer* colour_text>
QVX_TARGET_AVX2 [[gnu::always_inline]] inline char* colour_rows_two_at_once(char* out, const unsigned char* bytes,
                                                                             std::size_t nrows,
                                                                             std::uint32_t first_offset) {
    std::size_t n = 0;
    // `bytes` moves along with n here, so n serves only the offset, and the row left over is read
    // at `bytes` itself.
    for (; n + 2 <= nrows; n += 2, bytes += 2 * row_bytes) {
        const two_rows rows = sources_of_two(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                                             first_offset + static_cast<std::uint32_t>(n * row_bytes));
        const two_line_starts lines = {{line_store_avx2<0>(rows), line_store_avx2<1>(rows), line_store_avx2<2>(rows),
                                        line_store_avx2<3, false>(rows)}};
        const two_colour_digits digits = colour_digits_of(rows);
        // Coloured lines differ in length, so the second row's place is known only once the first
        // is written.
        out = colour_half<0, colour_text>(out, lines, digits, rows);
        out = colour_half<1, colour_text>(out, lines, digits, rows);
    }
    if (n < nrows) {
        const sources row = sources_of(bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
        out = colour_text(plain_up_to_text(out, row), colour_digits_of(row.high_nibbles, row.low_nibbles),
                          row.from[SRC_TEXT]);
    }
    return out;
}

}  // namespace

// The end must be taken from the return value, as it can't be worked out from nrows.
QVX_TARGET_AVX2 char* colour_rows_avx2(char* out, const unsigned char* bytes, std::size_t nrows,
                                       std::uint32_t first_offset) {
    return colour_rows_two_at_once<colour_text_ssse3>(out, bytes, nrows, first_offset);
}

// To be asked before any formatter here is called: they are built for AVX2 whatever the rest of
// the program targets, and a processor without it would fault on them.
bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace tarnel::rows_detail

#endif
