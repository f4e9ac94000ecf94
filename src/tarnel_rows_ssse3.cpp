// Clean rows with SSSE3, one row at a time: five 16-byte stores a line,
// each its fixed characters and a shuffle of each source it takes from;
// coloured rows two at a time, as their offsets' digits come together.
#include "tarnel_rows_ssse3.h"

#if QVX_ROWS_X86

namespace tarnel::rows_detail {
namespace {

QVX_TARGET_SSSE3 inline char* colour_row_ssse3(char* out, const sources& row) {
    return colour_text_ssse3(plain_up_to_text(out, row), colour_digits_of(row.high_nibbles, row.low_nibbles),
                             row.from[SRC_TEXT]);
}

}  // namespace

QVX_TARGET_SSSE3 char* format_rows_ssse3(char* out, const unsigned char* bytes, std::size_t nrows,
                                         std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n, out += full_row_line)
        format_row_ssse3(out, bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    return out;
}

QVX_TARGET_SSSE3 void place_rows_ssse3(char* out, const std::uint32_t* line_at, const unsigned char* bytes,
                                       std::size_t nrows, std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n)
        format_row_ssse3(out + line_at[n], bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
}

bool cpu_has_ssse3() { return __builtin_cpu_supports("ssse3"); }

// Two rows at a time, as their offsets' digits come together.
QVX_TARGET_SSSE3 char* colour_rows_ssse3(char* out, const unsigned char* bytes, std::size_t nrows,
                                         std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; n += 2, bytes += 2 * row_bytes) {
        const __m128i offsets = offset_digits_of(first_offset + static_cast<std::uint32_t>(n * row_bytes));
        out = colour_row_ssse3(out, sources_of(bytes, offsets));
        if (n + 1 < nrows) out = colour_row_ssse3(out, sources_of(bytes + row_bytes, _mm_srli_si128(offsets, 8)));
    }
    return out;
}

}  // namespace tarnel::rows_detail

#endif
