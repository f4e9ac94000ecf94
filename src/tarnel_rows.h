// tarnel's clean dump rows: sixteen new bytes, an offset of eight hex
// digits, no colour and no report cutting them. Nearly every line of a dump
// is one, so they have their own formatter, 16 bytes at a time with vector
// instructions where the processor has them (SSSE3, AVX2 or AVX-512 VBMI on
// x86-64, NEON on ARMv8; each family in a file of its own), and the table method everywhere else and as the
// referee of the others. The coloured line of such a row is here too, by
// the same choice. Every other kind of line (cut, blank columns, decimal or
// wide offsets) is the dump's own business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnel_row_text.h"

namespace tarnel {

// Writes `nrows` clean rows of the bytes at `bytes` (16 a row, any
// alignment) to `out`, full_row_line bytes each and nothing past them; the
// first row shows `first_offset` and each next one 16 more. The caller keeps
// every offset shown within max_row_offset. Returns the end of what it wrote.
using row_formatter = char*(char* out, const unsigned char* bytes, std::size_t nrows,
                            std::uint32_t first_offset);

// With the fastest formatter this processor runs.
char* format_rows(char* out, const unsigned char* bytes, std::size_t nrows,
                  std::uint32_t first_offset);

// With the table method, always built: the referee of the vector versions.
char* format_rows_table(char* out, const unsigned char* bytes, std::size_t nrows,
                        std::uint32_t first_offset);

// Writes `nrows` clean rows as row_formatter does, but row n's line at
// out + line_at[n] rather than after the line before it: full_row_line
// bytes there and nothing else. For lines whose room was kept between
// other text, filled many at a time.
using placed_row_formatter = void(char* out, const std::uint32_t* line_at, const unsigned char* bytes,
                                  std::size_t nrows, std::uint32_t first_offset);

void place_rows_table(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                      std::uint32_t first_offset);

// Colour
//
// The text column of a coloured dump colours its bytes by class: a NUL grey,
// white space green, any other byte that is not printable yellow, while
// printable bytes keep the terminal's own colour. Each run of one class
// starts with its colour; a column that ends off the terminal's colour ends
// with a reset (sgr_reset, in tarnel_row_text.h).

// Writes the coloured text cells of positions [from, to) of `row` from
// `out` on, as if the byte before `from` were printable; returns the end.
// It may store up to 8 bytes past the end.
char* colour_text_table(char* out, const unsigned char* row, std::size_t from, std::size_t to);

// Writes `nrows` clean rows as row_formatter does, each line's text column
// coloured, so that a line is up to max_coloured_row_line long; it may store
// up to coloured_row_overstore bytes past the end it returns.
using coloured_row_formatter = char*(char* out, const unsigned char* bytes, std::size_t nrows,
                                     std::uint32_t first_offset);

// The table method's lines with colour_text_table's text column: the
// referee of the vector versions.
char* colour_rows_table(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);

struct row_implementation {
    const char* name;
    row_formatter* format;
    coloured_row_formatter* colour_rows;
    placed_row_formatter* place_rows;
};

// For tests and benchmarks: every formatter this processor runs, fastest
// first, "table" always last. format_rows uses the first.
std::span<const row_implementation> available_row_formatters();

}  // namespace tarnel
