// Clean dump rows by the table method, portable and the referee of the
// vector versions, its coloured lines, and the choice, made once per
// process by what the processor has, among the formatters of each
// instruction family (tarnel_rows_ssse3.cpp, tarnel_rows_avx2.cpp,
// tarnel_rows_avx512.cpp, tarnel_rows_neon.cpp), all made from the one
// description of the line in tarnel_rows_layout.h.
#include "tarnel_rows.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "implementation_choice.h"
#include "tarnel_rows_layout.h"

namespace tarnel {

using namespace rows_detail;

namespace {

// ---- The table method ---------------------------------------------------------

// The offset's eight digits as one word, in the order they are written.
std::uint64_t offset_digit_word(std::uint32_t offset) {
    std::array<char, offset_digits> digits{};
    for (std::size_t i = 0; i < offset_digits / 2; ++i)
        std::memcpy(digits.data() + 2 * i, hex_pairs[(offset >> (24 - 8 * i)) & 0xff].data(), 2);
    std::uint64_t word = 0;
    std::memcpy(&word, digits.data(), sizeof word);
    return word;
}

char* format_row_table(char* out, const unsigned char* row, std::uint32_t offset) {
    std::memcpy(out, layout.fixed.data(), full_row_line);
    const std::uint64_t digits = offset_digit_word(offset);
    std::memcpy(out, &digits, offset_digits);
    for (std::size_t i = 0; i < row_bytes; ++i) {
        std::memcpy(out + cell_digits(i), hex_pairs[row[i]].data(), 2);
        out[text_column + i] = text_chars[row[i]];
    }
    return out + full_row_line;
}

}  // namespace

char* format_rows_table(char* out, const unsigned char* bytes, std::size_t nrows,
                        std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n)
        out = format_row_table(out, bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    return out;
}

void place_rows_table(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                      std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n)
        format_row_table(out + line_at[n], bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
}

namespace {

// ---- Colour, the table method ----------------------------------------------------

char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// What one byte writes in the coloured text column, given the class of the
// byte before it: the colour of its own class if that differs, then its
// character. Looked up, not decided, because the class of binary data
// changes at nearly every byte and a branch on it would guess wrong half the
// time. A cell is one 64-bit word, up to seven bytes of text and their count
// in the byte stored last: one load and one store per byte, the count
// overwritten by the next cell or left past the end of the line.
constexpr std::size_t cell_store = sizeof(std::uint64_t);
constexpr unsigned cell_length_shift = 56;
using cell_table = std::array<std::array<std::uint64_t, 256>, 4>;

constexpr cell_table text_cells = [] {
    cell_table cells{};
    constexpr bool little = std::endian::native == std::endian::little;
    for (std::size_t before = 0; before < cells.size(); ++before) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            std::array<char, cell_store - 1> text{};
            std::size_t length = 0;
            const byte_class cls = byte_classes[byte];
            if (cls != before)
                for (const char ch : class_colours[cls]) text[length++] = ch;
            text[length++] = text_chars[byte];
            std::uint64_t word = little ? std::uint64_t{length} << cell_length_shift : length;
            for (std::size_t i = 0; i < text.size(); ++i)
                word |= std::uint64_t{static_cast<unsigned char>(text[i])}
                        << (little ? 8 * i : 8 * (cell_store - 1 - i));
            cells[before][byte] = word;
        }
    }
    return cells;
}();

unsigned cell_length(std::uint64_t cell) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(cell >> cell_length_shift);
    return static_cast<unsigned>(cell & 0xff);
}

}  // namespace

char* colour_text_table(char* text, const unsigned char* row, std::size_t from, std::size_t to) {
    // Read a byte at a time, and the class kept in a local: every store
    // through `text` could otherwise alias both.
    byte_class before = BC_PRINTABLE;
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char byte = row[i];
        const std::uint64_t cell = text_cells[before][byte];
        std::memcpy(text, &cell, cell_store);
        text += cell_length(cell);
        before = byte_classes[byte];
    }
    if (before != BC_PRINTABLE) text = put_text(text, sgr_reset);
    return text;
}

char* colour_rows_table(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n, bytes += row_bytes) {
        format_row_table(out, bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
        out = colour_text_table(out + full_row_text, bytes, 0, row_bytes);
        out = put_text(out, "|\n");
    }
    return out;
}

namespace {

// ---- Choice -----------------------------------------------------------------------

using candidate = qvx_choice::candidate<row_implementation>;

// Fastest first; the first one this processor runs is the one format_rows uses.
constexpr std::array candidates = {
#if QVX_ROWS_X86
    // The plain rows four at a time by byte permutes, two stores a line;
    // the coloured ones by compression where VBMI2 is there for it.
    candidate{{"avx512_vbmi2", format_rows_avx512, colour_rows_avx512, place_rows_avx512}, cpu_has_avx512_vbmi2},
    candidate{{"avx512_vbmi", format_rows_avx512, colour_rows_avx2, place_rows_avx512}, cpu_has_avx512_vbmi},
    candidate{{"avx2", format_rows_avx2, colour_rows_avx2, place_rows_avx2}, cpu_has_avx2},
    candidate{{"ssse3", format_rows_ssse3, colour_rows_ssse3, place_rows_ssse3}, cpu_has_ssse3},
#endif
#if QVX_ROWS_ARM
    candidate{{"neon", format_rows_neon, colour_rows_table, place_rows_neon}, cpu_has_neon},
#endif
    candidate{{"table", format_rows_table, colour_rows_table, place_rows_table}, qvx_choice::always},
};

}  // namespace

std::span<const row_implementation> available_row_formatters() {
    static const auto available = qvx_choice::find_available(candidates);
    return available.runs();
}

char* format_rows(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset) {
    static row_formatter* const chosen = available_row_formatters().front().format;
    return chosen(out, bytes, nrows, first_offset);
}

}  // namespace tarnel
