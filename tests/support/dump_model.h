// A reader of tarnel's dump, written from the layout rules, not from the
// program: the tests and the fuzz target take every dump they get apart with
// it and compare what it reads with the input they gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvx_test {

// The dump line as the reader and the window filter take it apart: an
// offset of at least eight digits and a space, 16 " hh" cells with an extra
// space before the ninth, "  |" and the text column; an error's message
// line after its caret line.
namespace dump_line {
inline constexpr std::size_t row_bytes = 16;
inline constexpr std::size_t group_bytes = 8;
inline constexpr std::size_t offset_min_width = 8;
inline constexpr std::size_t hex_area_width = row_bytes * 3 + 1;  // " hh" per column and the extra space
inline constexpr std::size_t text_gap_width = 3;                   // "  |" before the text column
inline constexpr std::string_view error_lead = "          Error: ";

// Where the cell of `column` starts within the hex area.
constexpr std::size_t hex_cell(std::size_t column) { return column * 3 + (column >= group_bytes ? 1 : 0); }
}  // namespace dump_line

struct DumpLayout {
    bool decimal = false;         // offsets in decimal
    bool events = false;          // event marks may appear (verbose without advanced)
    bool strict = false;          // strict reports may appear; the dump is of one input
    std::uint64_t first_offset = 0;
    // The dump of several inputs one after the other: each input's end may
    // leave a short row.
    bool several_inputs = false;
};

struct DumpReading {
    std::string bytes;            // the shown bytes, in order, from the hex columns
    std::size_t errors = 0;       // error reports (caret line and message)
    std::size_t events = 0;       // event marks
    const char* fault = nullptr;  // the first rule the dump breaks, or null
    std::string_view fault_line;  // the line that breaks it
};

// Reads a whole dump. Each line's offset must count the bytes shown before
// it (from `first_offset` on), its hex cells and text column must agree, its
// blank columns must be exactly the ones shown above a cut, a row may be
// short only where a report cuts it or the input ends, characters echoed
// ahead of a line must be token characters that the line shows, and every
// caret line must stand under the last column of the line above, followed by
// a known message or naming a known event. The strict reports appear only
// in strict mode, and the ones on the end of the input come after
// everything else: after them only further such reports, and rows that show
// no byte. Reading stops at the first fault.
DumpReading read_dump(std::string_view dump, const DumpLayout& layout);

// A coloured dump with every SGR sequence (ESC, "[", digits and ";", "m")
// removed, as the plain dump must read, into `plain`, which is cleared first
// so that a caller can keep it from dump to dump. False at an escape that
// starts no SGR sequence.
bool strip_sgr(std::string_view coloured, std::string& plain);

struct HexDecoding {
    std::string bytes;        // what the text decodes to
    std::string diagnostics;  // the message that ended decoding early, if any
};

// Hex-dump text as --assume-hex reads it: pairs of digits, with space, tab,
// LF and CR allowed anywhere, up to the end or the first stray character.
HexDecoding decode_hex_text(std::string_view text);

}  // namespace qvx_test
