// Inside tarnel's clean rows, for the files of each instruction family:
// one description of the line (line_layout), from which every vector
// formatter's stores are made, each character either fixed or taken from
// one of four 16-byte sources built per row; the byte classes of the
// coloured text column and the tables of its vector versions; and the
// formatters each family's file defines. Tables only, no instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnel_chars.h"
#include "tarnel_row_text.h"

#if defined(__x86_64__)
#define QVX_ROWS_X86 1
#elif defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// (The offset's bytes are turned most significant first by a byte swap,
// which assumes a little-endian host.)
#define QVX_ROWS_ARM 1
#endif

namespace tarnel::rows_detail {

// ---- The line ---------------------------------------------------------------

inline constexpr std::size_t offset_digits = 8;
inline constexpr std::size_t group_bytes = 8;
inline constexpr std::size_t source_bytes = 16;

// The four sources, numbered as one 64-byte table: the offset's eight digits
// (the rest unused), the digit pairs of bytes 0-7, those of bytes 8-15, the
// text column.
enum source : std::uint8_t { SRC_OFFSET, SRC_LOW_PAIRS, SRC_HIGH_PAIRS, SRC_TEXT, SRC_COUNT };
inline constexpr std::uint8_t fixed_char = 0xff;

inline constexpr std::uint8_t slot(source from, std::size_t index) {
    return static_cast<std::uint8_t>(from * source_bytes + index);
}

// Where the high digit of byte `index` stands in the line: after the offset
// and its space, " hh" cells with an extra space before the second group.
inline constexpr std::size_t cell_digits(std::size_t index) {
    return offset_digits + 1 + index * 3 + (index >= group_bytes ? 1 : 0) + 1;
}

inline constexpr std::size_t text_column = cell_digits(row_bytes - 1) + 2 + 3;  // after "  |"

struct line_layout {
    std::array<char, full_row_line> fixed{};          // 0 where a source supplies the character
    std::array<std::uint8_t, full_row_line> slots{};  // the slot, or fixed_char
};

inline constexpr line_layout layout = [] {
    line_layout line;
    for (std::size_t i = 0; i < full_row_line; ++i) {
        line.fixed[i] = ' ';
        line.slots[i] = fixed_char;
    }
    const auto take = [&line](std::size_t at, std::uint8_t from) {
        line.fixed[at] = 0;
        line.slots[at] = from;
    };
    for (std::size_t i = 0; i < offset_digits; ++i) take(i, slot(SRC_OFFSET, i));
    for (std::size_t i = 0; i < row_bytes; ++i) {
        const source pairs = i < group_bytes ? SRC_LOW_PAIRS : SRC_HIGH_PAIRS;
        take(cell_digits(i), slot(pairs, 2 * (i % group_bytes)));
        take(cell_digits(i) + 1, slot(pairs, 2 * (i % group_bytes) + 1));
        take(text_column + i, slot(SRC_TEXT, i));
    }
    line.fixed[text_column - 1] = '|';
    line.fixed[text_column + row_bytes] = '|';
    line.fixed[text_column + row_bytes + 1] = '\n';
    return line;
}();

static_assert(text_column == full_row_text && text_column + row_bytes + 2 == full_row_line);

// ---- What the vector versions share ---------------------------------------------

// A line is written as five 16-byte stores; the last one overlaps the fourth
// by a byte, so that nothing is written past the line.
inline constexpr std::size_t store_count = 5;
inline constexpr std::array<std::size_t, store_count> store_at = {0, 16, 32, 48, full_row_line - 16};

using vector_bytes = std::array<std::uint8_t, 16>;

// The fixed characters of each store, zero where a source fills in.
inline constexpr std::array<vector_bytes, store_count> store_fixed = [] {
    std::array<vector_bytes, store_count> fixed{};
    for (std::size_t s = 0; s < store_count; ++s)
        for (std::size_t i = 0; i < 16; ++i)
            fixed[s][i] = static_cast<std::uint8_t>(layout.fixed[store_at[s] + i]);
    return fixed;
}();

// For a lookup in all four sources at once (NEON): the slot of each byte of
// each store, or one past the table, which looks up a zero.
inline constexpr std::array<vector_bytes, store_count> store_slots = [] {
    std::array<vector_bytes, store_count> slots{};
    for (std::size_t s = 0; s < store_count; ++s)
        for (std::size_t i = 0; i < 16; ++i) slots[s][i] = layout.slots[store_at[s] + i];
    return slots;
}();

// For a shuffle of one source (SSSE3, AVX2): the byte of that source for
// each byte of each store, or 0x80 where it supplies none, which shuffles in
// a zero.
inline constexpr std::uint8_t shuffle_zero = 0x80;
using shuffle_table = std::array<std::array<vector_bytes, SRC_COUNT>, store_count>;
inline constexpr shuffle_table store_shuffles = [] {
    shuffle_table shuffles{};
    for (std::size_t s = 0; s < store_count; ++s) {
        for (std::size_t from = 0; from < SRC_COUNT; ++from) {
            for (std::size_t i = 0; i < 16; ++i) {
                const std::uint8_t at = store_slots[s][i];
                const bool here = at != fixed_char && at / source_bytes == from;
                shuffles[s][from][i] = here ? static_cast<std::uint8_t>(at % source_bytes) : shuffle_zero;
            }
        }
    }
    return shuffles;
}();

// Whether a store takes anything from a source; a shuffle that would give
// only zeros is left out.
inline constexpr bool store_uses(std::size_t store, std::size_t from) {
    for (const std::uint8_t index : store_shuffles[store][from])
        if (index != shuffle_zero) return true;
    return false;
}

// ---- Colour by class ---------------------------------------------------------------

enum byte_class : unsigned char { BC_PRINTABLE, BC_NUL, BC_SPACE, BC_OTHER };

// What starts each class; printable bytes take the terminal's colour back.
inline constexpr std::array<std::string_view, 4> class_colours = {
    sgr_reset,     // BC_PRINTABLE
    "\x1b[90m",    // BC_NUL
    "\x1b[32m",    // BC_SPACE
    "\x1b[33m",    // BC_OTHER
};

inline constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> classes{};
    for (std::size_t byte = 0; byte < classes.size(); ++byte)
        classes[byte] = byte > 0x20 && byte <= 0x7e ? BC_PRINTABLE : BC_OTHER;
    classes[0] = BC_NUL;
    for (const char ch : space_chars) classes[static_cast<unsigned char>(ch)] = BC_SPACE;
    return classes;
}();

// The coloured text column by vector work on the whole row. A byte whose
// class differs from the one before it takes its class's colour first, an
// SGR sequence of one or two digits: ESC, "[", the digits, "m". Four bytes
// at a time, what each of the four takes (nothing, a one-digit or a
// two-digit sequence: 3 x 3 x 3 x 3 cases) picks one shuffle that writes
// their coloured cells from a register of their characters, the digits of
// their sequences and the three bytes every sequence has. A small table
// (81 shuffles) that stays in the cache beside the output.

// A byte's class from its two nibbles: each nibble looks up a set of four
// marks, and the marks both sets have stand for the class. The nibbles are
// those the hex digits are looked up by.
inline constexpr vector_bytes high_nibble_marks = {12, 0, 7, 3, 3, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr vector_bytes low_nibble_marks = {13, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 1, 2};
inline constexpr vector_bytes class_of_marks = {BC_OTHER, BC_PRINTABLE, BC_PRINTABLE, BC_OTHER, BC_OTHER, BC_SPACE,
                                         BC_OTHER, BC_OTHER, BC_SPACE, BC_OTHER, BC_OTHER, BC_OTHER,
                                         BC_NUL, BC_OTHER, BC_OTHER, BC_OTHER};
static_assert([] {
    for (std::size_t byte = 0; byte < 256; ++byte)
        if (class_of_marks[high_nibble_marks[byte >> 4] & low_nibble_marks[byte & 0xf]] != byte_classes[byte])
            return false;
    return true;
}());

inline constexpr std::size_t group_size = 4;
inline constexpr std::size_t sgr_frame = 3;  // ESC, "[" and "m"
inline constexpr std::size_t max_sgr_digits = 2;

inline constexpr bool sgr_shaped(std::string_view sgr) {
    return sgr.size() >= sgr_frame + 1 && sgr.size() <= sgr_frame + max_sgr_digits && sgr.substr(0, 2) == "\x1b[" &&
           sgr.back() == 'm';
}
static_assert(sgr_shaped(class_colours[BC_PRINTABLE]) && sgr_shaped(class_colours[BC_NUL]) &&
              sgr_shaped(class_colours[BC_SPACE]) && sgr_shaped(class_colours[BC_OTHER]));

// Where the parts of a group's register stand.
enum group_part : std::uint8_t {
    GP_CHARS = 0,
    GP_FIRST_DIGITS = GP_CHARS + group_size,
    GP_SECOND_DIGITS = GP_FIRST_DIGITS + group_size,
    GP_ESCAPE = GP_SECOND_DIGITS + group_size,
    GP_BRACKET,
    GP_FINAL,
};
static_assert(GP_FINAL < 16);

// By a byte's marks, for a shuffle lookup: the number of digits of its
// class's colour, its first digit and its second (0 for none). The second
// digits of the four classes differ, so they tell the classes apart.
inline constexpr std::size_t digit_of(std::size_t cls, std::size_t which) {
    const std::string_view sgr = class_colours[cls];
    return which < sgr.size() - sgr_frame ? static_cast<unsigned char>(sgr[2 + which]) : 0;
}
inline constexpr vector_bytes marks_lookup(std::size_t (*of)(std::size_t)) {
    vector_bytes lookup{};
    for (std::size_t marks = 0; marks < lookup.size(); ++marks)
        lookup[marks] = static_cast<std::uint8_t>(of(class_of_marks[marks]));
    return lookup;
}
inline constexpr vector_bytes digit_counts = marks_lookup([](std::size_t cls) { return class_colours[cls].size() - sgr_frame; });
inline constexpr vector_bytes first_digits = marks_lookup([](std::size_t cls) { return digit_of(cls, 0); });
inline constexpr vector_bytes second_digits = marks_lookup([](std::size_t cls) { return digit_of(cls, 1); });
static_assert(digit_of(BC_PRINTABLE, 1) == 0 && digit_of(BC_NUL, 1) != digit_of(BC_SPACE, 1) &&
              digit_of(BC_NUL, 1) != digit_of(BC_OTHER, 1) && digit_of(BC_SPACE, 1) != digit_of(BC_OTHER, 1) &&
              digit_of(BC_NUL, 1) != 0 && digit_of(BC_SPACE, 1) != 0 && digit_of(BC_OTHER, 1) != 0);

inline constexpr std::size_t start_kinds = max_sgr_digits + 1;  // nothing, or a sequence of 1 or 2 digits
inline constexpr std::size_t expansion_count = start_kinds * start_kinds * start_kinds * start_kinds;
inline constexpr std::size_t expansion_width = 32;
// An expansion's length stands in its last pick, which writes past the
// group's cells, where the next group or the line's end writes over it.
inline constexpr std::size_t length_pick = expansion_width - 1;

using expansion = std::array<std::uint8_t, expansion_width>;

// Keyed by the four start kinds in base 3, the first byte's lowest.
alignas(expansion_width) inline constexpr std::array<expansion, expansion_count> expansions = [] {
    std::array<expansion, expansion_count> table{};
    for (std::size_t key = 0; key < expansion_count; ++key) {
        expansion& picks = table[key];
        picks.fill(shuffle_zero);
        std::size_t length = 0;
        std::size_t kinds = key;
        for (std::size_t i = 0; i < group_size; ++i, kinds /= start_kinds) {
            const std::size_t digits = kinds % start_kinds;
            if (digits != 0) {
                picks[length++] = GP_ESCAPE;
                picks[length++] = GP_BRACKET;
                picks[length++] = static_cast<std::uint8_t>(GP_FIRST_DIGITS + i);
                if (digits == 2) picks[length++] = static_cast<std::uint8_t>(GP_SECOND_DIGITS + i);
                picks[length++] = GP_FINAL;
            }
            picks[length++] = static_cast<std::uint8_t>(GP_CHARS + i);
        }
        picks[length_pick] = static_cast<std::uint8_t>(length);
    }
    return table;
}();
static_assert(group_size * (1 + sgr_frame + max_sgr_digits) <= length_pick);

// ---- The formatters of each family, chosen in tarnel_rows.cpp ---------------------

#if QVX_ROWS_X86
char* format_rows_ssse3(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
void place_rows_ssse3(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                      std::uint32_t first_offset);
char* colour_rows_ssse3(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
bool cpu_has_ssse3();
char* format_rows_avx2(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
void place_rows_avx2(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                     std::uint32_t first_offset);
char* colour_rows_avx2(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
bool cpu_has_avx2();
char* format_rows_avx512(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
void place_rows_avx512(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                       std::uint32_t first_offset);
char* colour_rows_avx512(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
bool cpu_has_avx512_vbmi();
bool cpu_has_avx512_vbmi2();
#endif
#if QVX_ROWS_ARM
char* format_rows_neon(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset);
void place_rows_neon(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                     std::uint32_t first_offset);
bool cpu_has_neon();
#endif

}  // namespace tarnel::rows_detail
