// The advanced and hex layouts of one top-level expression (see
// tarnel_format.h for the entry that picks a format).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "tarnel_expr.h"
#include "tarnel_scan.h"

namespace tarnel {

// How a string that is neither a token nor a quoted string is written: the
// shorter of #hex# and |base64| (hex up to four bytes), or always #hex#.
enum class coded_form { shortest, hex_only };

// The rules both layouts write strings by: the one that builds an
// expression first and the streaming one (tarnel_writer.h).
namespace layout_rules {

// Printable ASCII, written as it is in a quoted string.
inline constexpr unsigned char first_printable = 0x20;
inline constexpr unsigned char last_printable = 0x7e;
// Strings of up to this many bytes are written in hex when neither a token
// nor a quoted string can hold them; longer ones in base64.
inline constexpr std::size_t longest_short_hex = 4;
// Spaces copied a block at a time for indentation.
inline constexpr std::array<char, 16> blank_block = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Coded data is never broken into pieces shorter than this.
inline constexpr std::size_t shortest_piece = 16;

inline constexpr unsigned char token_bit = 1;
inline constexpr unsigned char quotable_bit = 2;

// The escape letter of each byte a quoted string must escape, else 0: the
// reader's escapes but the apostrophe, which needs none.
inline constexpr std::array<char, 256> escape_letters = [] {
    std::array<char, 256> letters{};
    for (const escape_entry& escape : simple_escapes) {
        if (escape.ch != '\'') {
            letters[static_cast<unsigned char>(escape.value)] = escape.ch;
        }
    }
    return letters;
}();

// Which bytes a token and a quoted string can hold: the scanner's token
// characters; printable ASCII and the bytes written as escapes.
inline constexpr std::array<unsigned char, 256> byte_rules = [] {
    std::array<unsigned char, 256> rules{};
    for (const char c : token_chars) {
        rules[static_cast<unsigned char>(c)] |= token_bit;
    }
    for (std::size_t byte = 0; byte < rules.size(); ++byte) {
        if ((byte >= first_printable && byte <= last_printable) || escape_letters[byte] != 0) {
            rules[byte] |= quotable_bit;
        }
    }
    return rules;
}();


}  // namespace layout_rules

// Appends `expression` laid out in lines of `width` columns (0: one line),
// ending in a newline.
void append_layout(std::string& out, const expression& expression, coded_form coded,
                   std::size_t width);

}  // namespace tarnel
