// Clean dump rows, formatted by the table method (portable, the referee) or
// 16 bytes at a time by vector instructions, picked once per process by what
// the processor has. The vector versions all work from one description of
// the line (line_layout below): each character is either fixed or taken
// from one of four 16-byte sources they build per row.
#include "tarnel_rows.h"

#include "tarnel_chars.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define QVX_ROWS_X86 1
#elif defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// (The offset's bytes are turned most significant first by a byte swap,
// which assumes a little-endian host.)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define QVX_ROWS_ARM 1
#endif

namespace tarnel {
namespace {

// ---- The line ---------------------------------------------------------------

constexpr std::size_t offset_digits = 8;
constexpr std::size_t group_bytes = 8;
constexpr std::size_t source_bytes = 16;

// The four sources, numbered as one 64-byte table: the offset's eight digits
// (the rest unused), the digit pairs of bytes 0-7, those of bytes 8-15, the
// text column.
enum source : std::uint8_t { SRC_OFFSET, SRC_LOW_PAIRS, SRC_HIGH_PAIRS, SRC_TEXT, SRC_COUNT };
constexpr std::uint8_t fixed_char = 0xff;

constexpr std::uint8_t slot(source from, std::size_t index) {
    return static_cast<std::uint8_t>(from * source_bytes + index);
}

// Where the high digit of byte `index` stands in the line: after the offset
// and its space, " hh" cells with an extra space before the second group.
constexpr std::size_t cell_digits(std::size_t index) {
    return offset_digits + 1 + index * 3 + (index >= group_bytes ? 1 : 0) + 1;
}

constexpr std::size_t text_column = cell_digits(row_bytes - 1) + 2 + 3;  // after "  |"

struct line_layout {
    std::array<char, full_row_line> fixed{};          // 0 where a source supplies the character
    std::array<std::uint8_t, full_row_line> slots{};  // the slot, or fixed_char
};

constexpr line_layout layout = [] {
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

// ---- What the vector versions share ---------------------------------------------

// A line is written as five 16-byte stores; the last one overlaps the fourth
// by a byte, so that nothing is written past the line.
constexpr std::size_t store_count = 5;
constexpr std::array<std::size_t, store_count> store_at = {0, 16, 32, 48, full_row_line - 16};

using vector_bytes = std::array<std::uint8_t, 16>;

// The fixed characters of each store, zero where a source fills in.
constexpr std::array<vector_bytes, store_count> store_fixed = [] {
    std::array<vector_bytes, store_count> fixed{};
    for (std::size_t s = 0; s < store_count; ++s)
        for (std::size_t i = 0; i < 16; ++i)
            fixed[s][i] = static_cast<std::uint8_t>(layout.fixed[store_at[s] + i]);
    return fixed;
}();

// For a lookup in all four sources at once (NEON): the slot of each byte of
// each store, or one past the table, which looks up a zero.
constexpr std::array<vector_bytes, store_count> store_slots = [] {
    std::array<vector_bytes, store_count> slots{};
    for (std::size_t s = 0; s < store_count; ++s)
        for (std::size_t i = 0; i < 16; ++i) slots[s][i] = layout.slots[store_at[s] + i];
    return slots;
}();

// For a shuffle of one source (SSSE3, AVX2): the byte of that source for
// each byte of each store, or 0x80 where it supplies none, which shuffles in
// a zero.
constexpr std::uint8_t shuffle_zero = 0x80;
using shuffle_table = std::array<std::array<vector_bytes, SRC_COUNT>, store_count>;
constexpr shuffle_table store_shuffles = [] {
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
constexpr bool store_uses(std::size_t store, std::size_t from) {
    for (const std::uint8_t index : store_shuffles[store][from])
        if (index != shuffle_zero) return true;
    return false;
}


}  // namespace

char* format_rows_table(char* out, const unsigned char* bytes, std::size_t nrows,
                        std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n)
        out = format_row_table(out, bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    return out;
}

namespace {

// ---- Colour, the table method ----------------------------------------------------

enum byte_class : unsigned char { BC_PRINTABLE, BC_NUL, BC_SPACE, BC_OTHER };

// What starts each class; printable bytes take the terminal's colour back.
constexpr std::array<std::string_view, 4> class_colours = {
    sgr_reset,     // BC_PRINTABLE
    "\x1b[90m",    // BC_NUL
    "\x1b[32m",    // BC_SPACE
    "\x1b[33m",    // BC_OTHER
};

constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> classes{};
    for (std::size_t byte = 0; byte < classes.size(); ++byte)
        classes[byte] = byte > 0x20 && byte <= 0x7e ? BC_PRINTABLE : BC_OTHER;
    classes[0] = BC_NUL;
    for (const char ch : space_chars) classes[static_cast<unsigned char>(ch)] = BC_SPACE;
    return classes;
}();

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

// ---- x86-64: SSSE3 and AVX2 -------------------------------------------------------
#if QVX_ROWS_X86

#define QVX_TARGET_SSSE3 [[gnu::target("ssse3")]]
#define QVX_TARGET_AVX2 [[gnu::target("avx2")]]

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

QVX_TARGET_SSSE3 char* format_rows_ssse3(char* out, const unsigned char* bytes, std::size_t nrows,
                                         std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n, out += full_row_line)
        format_row_ssse3(out, bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    return out;
}

bool cpu_has_ssse3() { return __builtin_cpu_supports("ssse3"); }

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
constexpr vector_bytes high_nibble_marks = {12, 0, 7, 3, 3, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr vector_bytes low_nibble_marks = {13, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 1, 2};
constexpr vector_bytes class_of_marks = {BC_OTHER, BC_PRINTABLE, BC_PRINTABLE, BC_OTHER, BC_OTHER, BC_SPACE,
                                         BC_OTHER, BC_OTHER, BC_SPACE, BC_OTHER, BC_OTHER, BC_OTHER,
                                         BC_NUL, BC_OTHER, BC_OTHER, BC_OTHER};
static_assert([] {
    for (std::size_t byte = 0; byte < 256; ++byte)
        if (class_of_marks[high_nibble_marks[byte >> 4] & low_nibble_marks[byte & 0xf]] != byte_classes[byte])
            return false;
    return true;
}());

QVX_TARGET_SSSE3 inline __m128i marks_of(__m128i high_nibbles, __m128i low_nibbles) {
    return _mm_and_si128(_mm_shuffle_epi8(load16(high_nibble_marks.data()), high_nibbles),
                         _mm_shuffle_epi8(load16(low_nibble_marks.data()), low_nibbles));
}

constexpr std::size_t group_size = 4;
constexpr std::size_t sgr_frame = 3;  // ESC, "[" and "m"
constexpr std::size_t max_sgr_digits = 2;

constexpr bool sgr_shaped(std::string_view sgr) {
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
constexpr std::size_t digit_of(std::size_t cls, std::size_t which) {
    const std::string_view sgr = class_colours[cls];
    return which < sgr.size() - sgr_frame ? static_cast<unsigned char>(sgr[2 + which]) : 0;
}
constexpr vector_bytes marks_lookup(std::size_t (*of)(std::size_t)) {
    vector_bytes lookup{};
    for (std::size_t marks = 0; marks < lookup.size(); ++marks)
        lookup[marks] = static_cast<std::uint8_t>(of(class_of_marks[marks]));
    return lookup;
}
constexpr vector_bytes digit_counts = marks_lookup([](std::size_t cls) { return class_colours[cls].size() - sgr_frame; });
constexpr vector_bytes first_digits = marks_lookup([](std::size_t cls) { return digit_of(cls, 0); });
constexpr vector_bytes second_digits = marks_lookup([](std::size_t cls) { return digit_of(cls, 1); });
static_assert(digit_of(BC_PRINTABLE, 1) == 0 && digit_of(BC_NUL, 1) != digit_of(BC_SPACE, 1) &&
              digit_of(BC_NUL, 1) != digit_of(BC_OTHER, 1) && digit_of(BC_SPACE, 1) != digit_of(BC_OTHER, 1) &&
              digit_of(BC_NUL, 1) != 0 && digit_of(BC_SPACE, 1) != 0 && digit_of(BC_OTHER, 1) != 0);

constexpr std::size_t start_kinds = max_sgr_digits + 1;  // nothing, or a sequence of 1 or 2 digits
constexpr std::size_t expansion_count = start_kinds * start_kinds * start_kinds * start_kinds;
constexpr std::size_t expansion_width = 32;
// An expansion's length stands in its last pick, which writes past the
// group's cells, where the next group or the line's end writes over it.
constexpr std::size_t length_pick = expansion_width - 1;

using expansion = std::array<std::uint8_t, expansion_width>;

// Keyed by the four start kinds in base 3, the first byte's lowest.
alignas(expansion_width) constexpr std::array<expansion, expansion_count> expansions = [] {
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

QVX_TARGET_SSSE3 inline char* colour_row_ssse3(char* out, const sources& row) {
    return colour_text_ssse3(plain_up_to_text(out, row), colour_digits_of(row.high_nibbles, row.low_nibbles),
                             row.from[SRC_TEXT]);
}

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

// The shuffles of the two-row stores: the same in both halves, except that
// the second row's offset digits stand 8 bytes further on.
using double_shuffle_table = std::array<std::array<std::array<std::uint8_t, 32>, SRC_COUNT>, store_count>;
constexpr double_shuffle_table double_shuffles = [] {
    double_shuffle_table shuffles{};
    for (std::size_t store = 0; store < store_count; ++store) {
        for (std::size_t from = 0; from < SRC_COUNT; ++from) {
            for (std::size_t i = 0; i < 16; ++i) {
                const std::uint8_t index = store_shuffles[store][from][i];
                shuffles[store][from][i] = index;
                const bool moved = from == SRC_OFFSET && index != shuffle_zero;
                shuffles[store][from][16 + i] = moved ? static_cast<std::uint8_t>(index + offset_digits) : index;
            }
        }
    }
    return shuffles;
}();

template <std::size_t store, std::size_t from>
QVX_TARGET_AVX2 inline __m256i add_source(__m256i out, const two_rows& rows) {
    if constexpr (!store_uses(store, from)) return out;
    const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(double_shuffles[store][from].data()));
    return _mm256_or_si256(out, _mm256_shuffle_epi8(rows.from[from], shuffle));
}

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
QVX_TARGET_AVX2 inline void store_avx2(char* lines, const two_rows& rows) {
    const __m256i out = line_store_avx2<store>(rows);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lines + store_at[store]), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lines + full_row_line + store_at[store]),
                     _mm256_extracti128_si256(out, 1));
}

QVX_TARGET_AVX2 char* format_rows_avx2(char* out, const unsigned char* bytes, std::size_t nrows,
                                       std::uint32_t first_offset) {
    std::uint32_t offset = first_offset;
    std::size_t n = 0;
    for (; n + 2 <= nrows; n += 2, offset += 2 * row_bytes, out += 2 * full_row_line) {
        const two_rows from = sources_of_two(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + n * row_bytes)), offset);
        store_avx2<0>(out, from);
        store_avx2<1>(out, from);
        store_avx2<2>(out, from);
        store_avx2<3>(out, from);
        store_avx2<4>(out, from);
    }
    if (n < nrows) {
        format_row_ssse3(out, bytes + n * row_bytes, offset);
        out += full_row_line;
    }
    return out;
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
    __m256i stores[4];
};

// One row's line up to its text column; returns where the text goes.
template <int half>
QVX_TARGET_AVX2 inline char* put_line_start(char* out, const two_line_starts& lines) {
    // Written out, not looped: a loop kept the stores in memory.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[0]), half_of<half>(lines.stores[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[1]), half_of<half>(lines.stores[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[2]), half_of<half>(lines.stores[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + store_at[3]), half_of<half>(lines.stores[3]));
    return out + full_row_text;
}

template <int half, text_colourer* colour_text>
QVX_TARGET_AVX2 [[gnu::always_inline]] inline char* colour_half(char* out, const two_line_starts& lines,
                                                                 const two_colour_digits& digits, const two_rows& rows) {
    return colour_text(put_line_start<half>(out, lines), half_of<half>(digits), half_of<half>(rows.from[SRC_TEXT]));
}

template <text_colourer* colour_text>
QVX_TARGET_AVX2 [[gnu::always_inline]] inline char* colour_rows_two_at_once(char* out, const unsigned char* bytes,
                                                                             std::size_t nrows,
                                                                             std::uint32_t first_offset) {
    std::size_t n = 0;
    for (; n + 2 <= nrows; n += 2, bytes += 2 * row_bytes) {
        const two_rows rows = sources_of_two(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                                             first_offset + static_cast<std::uint32_t>(n * row_bytes));
        const two_line_starts lines = {{line_store_avx2<0>(rows), line_store_avx2<1>(rows), line_store_avx2<2>(rows),
                                        line_store_avx2<3, false>(rows)}};
        const two_colour_digits digits = colour_digits_of(rows);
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

QVX_TARGET_AVX2 char* colour_rows_avx2(char* out, const unsigned char* bytes, std::size_t nrows,
                                       std::uint32_t first_offset) {
    return colour_rows_two_at_once<colour_text_ssse3>(out, bytes, nrows, first_offset);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

// AVX-512 with VBMI2: the coloured text column by compression. Each byte
// has a slot of six bytes, its colour in full and its character, and one
// compress by a mask keeps of it what the byte takes: its character, and
// its colour where its class starts. Half a row's slots fill a 512-bit
// register; the second half's also hold the closing reset and the line's
// end. Two rows at a time, as the AVX2 rows, and no table lookup depends on
// the data.
#define QVX_TARGET_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")]]

// Where the slots' bytes come from: two 64-byte tables, picked from as one
// of 128 bytes. The first holds both rows' text and first digits, the
// second both rows' second digits and these bytes.
constexpr std::size_t table_bytes = 64;
enum slot_source : std::uint8_t { SS_TEXT = 0, SS_FIRST = 32, SS_SECOND = 64, SS_FIXED = 96 };
constexpr std::string_view slot_fixed = "\x1b[m0|\n";
// Fixed bytes as the first of a 16-byte register's.
constexpr std::array<char, 16> register_of(std::string_view fixed) {
    std::array<char, 16> bytes{};
    for (std::size_t i = 0; i < fixed.size(); ++i) bytes[i] = fixed[i];
    return bytes;
}
constexpr std::array<char, 16> slot_fixed_bytes = register_of(slot_fixed);
constexpr std::uint8_t fixed_slot(char ch) { return static_cast<std::uint8_t>(SS_FIXED + slot_fixed.find(ch)); }

// What decides whether a slot's byte is kept, from a third table: what
// each byte's cell starts with, and the second digits, of which the last
// byte's is not 0 when the column ends off the terminal's colour.
enum keep_source : std::uint8_t { KS_STARTS = 0, KS_SECOND = 32 };

struct compress_plan {
    alignas(table_bytes) std::array<std::uint8_t, table_bytes> picks;          // from the slot tables
    alignas(table_bytes) std::array<std::uint8_t, table_bytes> keep_by;        // from the keep table
    alignas(table_bytes) std::array<std::uint8_t, table_bytes> keep_at_least;  // kept where that is at least this
};
constexpr std::uint8_t never_kept = 0xff;
constexpr std::size_t half_row = row_bytes / 2;

// By row of the two, then by half row.
using compress_plans_table = std::array<std::array<compress_plan, 2>, 2>;

constexpr compress_plan plan_of(std::size_t row, std::size_t half) {
    compress_plan plan{};
    plan.keep_at_least.fill(never_kept);
    std::size_t at = 0;
    const auto put = [&plan, &at](std::size_t pick, std::size_t keep_by, std::uint8_t least) {
        plan.picks[at] = static_cast<std::uint8_t>(pick);
        plan.keep_by[at] = static_cast<std::uint8_t>(keep_by);
        plan.keep_at_least[at++] = least;
    };
    const std::size_t first_byte = row * row_bytes + half * half_row;
    for (std::size_t i = first_byte; i < first_byte + half_row; ++i) {
        put(fixed_slot('\x1b'), KS_STARTS + i, 1);
        put(fixed_slot('['), KS_STARTS + i, 1);
        put(SS_FIRST + i, KS_STARTS + i, 1);
        put(SS_SECOND + i, KS_STARTS + i, 2);
        put(fixed_slot('m'), KS_STARTS + i, 1);
        put(SS_TEXT + i, KS_STARTS + i, 0);
    }
    if (half == 1) {
        for (const char ch : sgr_reset) put(fixed_slot(ch), KS_SECOND + row * row_bytes + row_bytes - 1, 1);
        put(fixed_slot('|'), KS_STARTS, 0);
        put(fixed_slot('\n'), KS_STARTS, 0);
    }
    return plan;
}

constexpr compress_plans_table compress_plans = {{{plan_of(0, 0), plan_of(0, 1)}, {plan_of(1, 0), plan_of(1, 1)}}};
static_assert(half_row * (1 + sgr_frame + max_sgr_digits) + sgr_reset.size() + 2 <= table_bytes);
static_assert(coloured_row_overstore >= table_bytes, "a compressed half is stored whole");

// The zero-masking forms throughout, with every lane taken: the plain ones
// start from an undefined register, which g++ warns of.
constexpr __mmask64 every_lane = ~__mmask64{0};

QVX_TARGET_AVX512 inline __m512i both_halves(__m256i low, __m256i high) {
    return _mm512_maskz_inserti64x4(static_cast<__mmask8>(every_lane), _mm512_castsi256_si512(low), high, 1);
}

struct compress_tables {
    __m512i text_first, second_fixed, keep;
};

QVX_TARGET_AVX512 inline char* compress_half(char* out, const compress_tables& tables, const compress_plan& plan) {
    const __m512i slots = _mm512_maskz_permutex2var_epi8(every_lane, tables.text_first,
                                                         _mm512_load_si512(plan.picks.data()), tables.second_fixed);
    const __m512i keep = _mm512_maskz_permutexvar_epi8(every_lane, _mm512_load_si512(plan.keep_by.data()), tables.keep);
    const __mmask64 kept = _mm512_cmpge_epu8_mask(keep, _mm512_load_si512(plan.keep_at_least.data()));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, slots));
    return out + std::popcount(static_cast<std::uint64_t>(kept));
}

// A line up to its text column is one pick of 64 bytes from two tables as
// well: both rows' digit pairs, and their offsets' digits beside the
// line's fixed characters. What it writes past the column the text writes
// over.
constexpr std::string_view line_start_fixed = " |";
constexpr std::array<char, 16> line_start_fixed_bytes = register_of(line_start_fixed);

using line_start_plan = std::array<std::uint8_t, table_bytes>;

constexpr line_start_plan line_start_plan_of(std::size_t row) {
    line_start_plan picks{};
    constexpr std::size_t offsets_at = table_bytes;
    constexpr std::size_t fixed_at = table_bytes + 2 * source_bytes;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const std::uint8_t from = i < full_row_text ? layout.slots[i] : fixed_char;
        const std::size_t index = from % source_bytes;
        std::size_t pick = fixed_at + line_start_fixed.find(i < full_row_text ? layout.fixed[i] : ' ');
        if (from != fixed_char && from / source_bytes == SRC_OFFSET) pick = offsets_at + row * offset_digits + index;
        if (from != fixed_char && from / source_bytes == SRC_LOW_PAIRS) pick = row * source_bytes + index;
        if (from != fixed_char && from / source_bytes == SRC_HIGH_PAIRS) pick = 2 * source_bytes + row * source_bytes + index;
        picks[i] = static_cast<std::uint8_t>(pick);
    }
    return picks;
}

alignas(table_bytes) constexpr std::array<line_start_plan, 2> line_start_plans = {line_start_plan_of(0),
                                                                                  line_start_plan_of(1)};

QVX_TARGET_AVX512 inline char* pick_line_start(char* out, __m512i pairs, __m512i offsets_fixed,
                                               const line_start_plan& plan) {
    _mm512_storeu_si512(out, _mm512_maskz_permutex2var_epi8(every_lane, pairs, _mm512_load_si512(plan.data()),
                                                            offsets_fixed));
    return out + full_row_text;
}

// Both rows of `bytes`, or only the first: their lines up to the text
// column, then the compressed halves of their text columns.
QVX_TARGET_AVX512 inline char* colour_two_avx512(char* out, __m256i bytes, std::uint32_t offset, bool both) {
    const two_rows rows = sources_of_two(bytes, offset);
    const __m512i pairs = both_halves(rows.from[SRC_LOW_PAIRS], rows.from[SRC_HIGH_PAIRS]);
    const __m512i offsets_fixed = both_halves(rows.from[SRC_OFFSET], load_both(line_start_fixed_bytes.data()));
    const two_colour_digits digits = colour_digits_of(rows);
    const compress_tables tables = {both_halves(rows.from[SRC_TEXT], digits.first),
                                    both_halves(digits.second, load_both(slot_fixed_bytes.data())),
                                    both_halves(digits.starts, digits.second)};
    out = compress_half(pick_line_start(out, pairs, offsets_fixed, line_start_plans[0]), tables, compress_plans[0][0]);
    out = compress_half(out, tables, compress_plans[0][1]);
    if (!both) return out;
    out = compress_half(pick_line_start(out, pairs, offsets_fixed, line_start_plans[1]), tables, compress_plans[1][0]);
    return compress_half(out, tables, compress_plans[1][1]);
}

QVX_TARGET_AVX512 char* colour_rows_avx512(char* out, const unsigned char* bytes, std::size_t nrows,
                                           std::uint32_t first_offset) {
    std::size_t n = 0;
    for (; n + 2 <= nrows; n += 2, bytes += 2 * row_bytes)
        out = colour_two_avx512(out, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                                first_offset + static_cast<std::uint32_t>(n * row_bytes), true);
    // A last row alone is loaded by a mask, which reads nothing past it.
    if (n < nrows)
        out = colour_two_avx512(out, _mm256_maskz_loadu_epi8(0xffff, bytes),
                                first_offset + static_cast<std::uint32_t>(n * row_bytes), false);
    return out;
}

// The plain rows four at a time: each row's four sources (see line_layout)
// fill one 512-bit register, lane by lane, and one byte permute of it with
// the fixed characters merged in writes the first 64 bytes of its line, a
// second one the other 15 under a mask: two stores a line instead of five.
// The rows' digits, pairs and text are worked out for all four at once,
// then their lanes gathered row by row; the offsets' digits of two rows
// share a lane, so an odd row picks its own eight bytes further on.
constexpr std::size_t permuted_head = 64;
constexpr std::size_t permuted_tail = full_row_line - permuted_head;

struct permute_plan {
    alignas(64) std::array<std::uint8_t, 64> picks;  // the slot of each byte taken from the sources
    alignas(64) std::array<char, 64> fixed;          // and the fixed characters of the others
    std::uint64_t taken = 0;                         // which bytes the sources give
};

enum permute_part { PP_HEAD_EVEN, PP_HEAD_ODD, PP_TAIL, PP_COUNT };

constexpr std::array<permute_plan, PP_COUNT> permute_plans = [] {
    std::array<permute_plan, PP_COUNT> plans{};
    for (std::size_t part = 0; part < PP_COUNT; ++part) {
        permute_plan& plan = plans[part];
        const std::size_t from = part == PP_TAIL ? permuted_head : 0;
        const std::size_t count = part == PP_TAIL ? permuted_tail : permuted_head;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t at = layout.slots[from + i];
            plan.fixed[i] = layout.fixed[from + i];
            if (at == fixed_char) continue;
            const bool odd_offset = part == PP_HEAD_ODD && at / source_bytes == SRC_OFFSET;
            plan.picks[i] = static_cast<std::uint8_t>(at + (odd_offset ? offset_digits : 0));
            plan.taken |= std::uint64_t{1} << i;
        }
    }
    return plans;
}();

QVX_TARGET_AVX512 inline void put_permuted_line(char* line, __m512i sources, const permute_plan& head) {
    const permute_plan& tail = permute_plans[PP_TAIL];
    const __m512i first = _mm512_mask_permutexvar_epi8(_mm512_load_si512(head.fixed.data()), head.taken,
                                                       _mm512_load_si512(head.picks.data()), sources);
    const __m512i rest = _mm512_mask_permutexvar_epi8(_mm512_load_si512(tail.fixed.data()), tail.taken,
                                                      _mm512_load_si512(tail.picks.data()), sources);
    _mm512_storeu_si512(line, first);
    _mm512_mask_storeu_epi8(line + permuted_head, (__mmask64{1} << permuted_tail) - 1, rest);
}

// Lanes of `a` and then of `b`, as `picks` names them.
template <int picks>
QVX_TARGET_AVX512 inline __m512i gather_lanes(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i64x2(static_cast<__mmask8>(every_lane), a, b, picks);
}

QVX_TARGET_AVX512 inline void format_four_avx512(char* out, const unsigned char* bytes, std::uint32_t offset) {
    const __m512i rows = _mm512_loadu_si512(bytes);
    const __m512i digits = _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(every_lane), load16(hex_digits.data()));
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i high = _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(rows, 4), nibble));
    const __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(rows, nibble));
    const __m512i low_pairs = _mm512_unpacklo_epi8(high, low);
    const __m512i high_pairs = _mm512_unpackhi_epi8(high, low);
    // Printable ASCII but "|" shows itself; the signed compares leave out 0x80-0xff.
    const __mmask64 shown = _mm512_cmpgt_epi8_mask(rows, _mm512_set1_epi8(0x1f)) &
                            _mm512_cmplt_epi8_mask(rows, _mm512_set1_epi8(0x7f)) &
                            _mm512_cmpneq_epi8_mask(rows, _mm512_set1_epi8('|'));
    const __m512i text = _mm512_mask_blend_epi8(shown, _mm512_set1_epi8('.'), rows);
    // The four offsets' digits, two rows to a lane: rows 0 and 1 in lane 0,
    // rows 2 and 3 in lane 1.
    const __m128i offsets = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(offset)),
                                          _mm_setr_epi32(0, row_bytes, 2 * row_bytes, 3 * row_bytes));
    const __m128i big_endian = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const digit_pairs offset_pairs = hex_digits_of(_mm_shuffle_epi8(offsets, big_endian));
    const __m512i offset_lanes = _mm512_maskz_inserti64x4(static_cast<__mmask8>(every_lane), _mm512_setzero_si512(),
                                                          _mm256_set_m128i(offset_pairs.high, offset_pairs.low), 0);
    // Lanes [offsets, low pairs, high pairs, text] of each row, in two
    // steps: [D0 D0 L0 L1] and [H0 H1 T0 T1] give rows 0 and 1, and so on.
    const __m512i offsets_low_01 = gather_lanes<_MM_SHUFFLE(1, 0, 0, 0)>(offset_lanes, low_pairs);
    const __m512i high_text_01 = gather_lanes<_MM_SHUFFLE(1, 0, 1, 0)>(high_pairs, text);
    const __m512i offsets_low_23 = gather_lanes<_MM_SHUFFLE(3, 2, 1, 1)>(offset_lanes, low_pairs);
    const __m512i high_text_23 = gather_lanes<_MM_SHUFFLE(3, 2, 3, 2)>(high_pairs, text);
    const permute_plan& even = permute_plans[PP_HEAD_EVEN];
    const permute_plan& odd = permute_plans[PP_HEAD_ODD];
    put_permuted_line(out, gather_lanes<_MM_SHUFFLE(2, 0, 2, 0)>(offsets_low_01, high_text_01), even);
    put_permuted_line(out + full_row_line, gather_lanes<_MM_SHUFFLE(3, 1, 3, 1)>(offsets_low_01, high_text_01), odd);
    put_permuted_line(out + 2 * full_row_line, gather_lanes<_MM_SHUFFLE(2, 0, 2, 0)>(offsets_low_23, high_text_23), even);
    put_permuted_line(out + 3 * full_row_line, gather_lanes<_MM_SHUFFLE(3, 1, 3, 1)>(offsets_low_23, high_text_23), odd);
}

constexpr std::size_t rows_at_once = 4;

// The last rows, fewer than four, by the AVX2 formatter.
QVX_TARGET_AVX512 char* format_rows_avx512(char* out, const unsigned char* bytes, std::size_t nrows,
                                           std::uint32_t first_offset) {
    std::size_t n = 0;
    for (; n + rows_at_once <= nrows; n += rows_at_once)
        format_four_avx512(out + n * full_row_line, bytes + n * row_bytes,
                           first_offset + static_cast<std::uint32_t>(n * row_bytes));
    return format_rows_avx2(out + n * full_row_line, bytes + n * row_bytes, nrows - n,
                            first_offset + static_cast<std::uint32_t>(n * row_bytes));
}

bool cpu_has_avx512_vbmi2() {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}

#endif

// ---- ARMv8: NEON ------------------------------------------------------------------
#if QVX_ROWS_ARM

inline uint8x16_t load16(const void* at) { return vld1q_u8(static_cast<const std::uint8_t*>(at)); }

// The digits of each nibble, high digit first: bytes 0-7 in the first
// result, bytes 8-15 in the second.
inline uint8x16x2_t hex_digits_of(uint8x16_t bytes) {
    const uint8x16_t digits = load16(hex_digits.data());
    const uint8x16_t high = vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4));
    const uint8x16_t low = vqtbl1q_u8(digits, vandq_u8(bytes, vdupq_n_u8(0x0f)));
    return {{vzip1q_u8(high, low), vzip2q_u8(high, low)}};
}

inline uint8x16_t text_of(uint8x16_t bytes) {
    const uint8x16_t printable = vandq_u8(vcgeq_u8(bytes, vdupq_n_u8(0x20)), vcleq_u8(bytes, vdupq_n_u8(0x7e)));
    const uint8x16_t shown = vbicq_u8(printable, vceqq_u8(bytes, vdupq_n_u8('|')));
    return vbslq_u8(shown, bytes, vdupq_n_u8('.'));
}

// The eight digits of `offset` in bytes 0-7: its bytes turned most
// significant first, then their digit pairs.
inline uint8x16_t offset_digits_of(std::uint32_t offset) {
    return hex_digits_of(vrev32q_u8(vreinterpretq_u8_u32(vdupq_n_u32(offset)))).val[0];
}

// Each store is one lookup in all four sources and its fixed characters.
char* format_rows_neon(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset) {
    std::uint32_t offset = first_offset;
    for (std::size_t n = 0; n < nrows; ++n, offset += row_bytes, out += full_row_line) {
        const uint8x16_t row = load16(bytes + n * row_bytes);
        const uint8x16x2_t pairs = hex_digits_of(row);
        const uint8x16x4_t from = {{offset_digits_of(offset), pairs.val[0], pairs.val[1], text_of(row)}};
        for (std::size_t s = 0; s < store_count; ++s) {
            const uint8x16_t line = vorrq_u8(load16(store_fixed[s].data()), vqtbl4q_u8(from, load16(store_slots[s].data())));
            vst1q_u8(reinterpret_cast<std::uint8_t*>(out + store_at[s]), line);
        }
    }
    return out;
}

bool cpu_has_neon() { return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0; }

#endif

// ---- Choice -----------------------------------------------------------------------

bool always() { return true; }

struct candidate {
    row_implementation entry;
    bool (*runs_here)();
};

// Fastest first; the first one this processor runs is the one format_rows uses.
constexpr std::array candidates = {
#if QVX_ROWS_X86
    // The plain rows four at a time by byte permutes, two stores a line.
    candidate{{"avx512_vbmi2", format_rows_avx512, colour_rows_avx512}, cpu_has_avx512_vbmi2},
    candidate{{"avx2", format_rows_avx2, colour_rows_avx2}, cpu_has_avx2},
    candidate{{"ssse3", format_rows_ssse3, colour_rows_ssse3}, cpu_has_ssse3},
#endif
#if QVX_ROWS_ARM
    candidate{{"neon", format_rows_neon, colour_rows_table}, cpu_has_neon},
#endif
    candidate{{"table", format_rows_table, colour_rows_table}, always},
};

struct available_list {
    std::array<row_implementation, candidates.size()> entries;
    std::size_t count;
};

available_list find_available() {
    available_list found{};
    for (const candidate& c : candidates)
        if (c.runs_here()) found.entries[found.count++] = c.entry;
    return found;
}

}  // namespace

std::span<const row_implementation> available_row_formatters() {
    static const available_list available = find_available();
    return {available.entries.data(), available.count};
}

char* format_rows(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset) {
    static row_formatter* const chosen = available_row_formatters().front().format;
    return chosen(out, bytes, nrows, first_offset);
}

}  // namespace tarnel
