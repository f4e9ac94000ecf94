// What a line of tarnel's dump is made of, for the dump and the clean rows'
// formatters alike: the width of a row and of a clean row's line, the hex
// digit pairs and text characters of each byte, and the colour reset and
// the room a coloured clean row takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnel {

inline constexpr std::size_t row_bytes = 16;

// The length of one clean row's line, newline included:
//
//   00000010  29 0a 41 42 43 44 45 46  47 48 49 4a 4b 4c 4d 4e  |).ABCDEFGHIJKLMN|
//   8 digits, 2 spaces, 16 " hh" cells with an extra space before the ninth,
//   "  |", 16 text characters, "|", newline: 8 + 1 + 49 + 3 + 16 + 2 = 79.
inline constexpr std::size_t full_row_line = 79;
// Where the text column of such a line begins, after "  |".
inline constexpr std::size_t full_row_text = 61;

// The largest offset a clean row can show: beyond it the offset outgrows
// eight hex digits.
inline constexpr std::uint64_t max_row_offset = 0xffffffff;

inline constexpr std::string_view hex_digits = "0123456789abcdef";

// The text column's character for each byte: the byte itself when it is
// printable ASCII other than "|", else ".".
inline constexpr std::array<char, 256> text_chars = [] {
    std::array<char, 256> shown{};
    for (std::size_t byte = 0; byte < shown.size(); ++byte)
        shown[byte] = byte >= 0x20 && byte <= 0x7e && byte != '|' ? static_cast<char>(byte) : '.';
    return shown;
}();

// Both hex digits of a byte in one load.
inline constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t byte = 0; byte < pairs.size(); ++byte)
        pairs[byte] = {hex_digits[byte >> 4], hex_digits[byte & 0xf]};
    return pairs;
}();

inline constexpr std::string_view sgr_reset = "\x1b[0m";

// The longest coloured line of a clean row: a colour of at most five bytes
// before each text character and a reset after the last.
inline constexpr std::size_t max_coloured_row_line = full_row_line + row_bytes * 5 + sgr_reset.size();
// How far past the end of its lines a coloured row formatter may store.
inline constexpr std::size_t coloured_row_overstore = 64;

}  // namespace tarnel
