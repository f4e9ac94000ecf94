// The canonical run finder: how far a stretch of canonical text, between
// elements, can go past the scanner's state dispatch. Such a run holds
// parentheses, white space and whole data items of plain lengths, and it
// changes nothing but the count of open lists; the scanner hands it to a
// sink that shows bytes only as one run. A pure function of the bytes and
// the depth, so it is tested on its own.
//
// The text run finder goes on through advanced text as well: whole quoted
// strings with whole escapes only, base64 strings and hex strings of an even
// number of digits, which a sink that shows bytes only shows as bytes too
// (the dump's reading judges nothing else in them), and whole tokens, which
// it lists for the scanner to hand over as tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnel_chars.h"
#include "tarnel_search.h"

namespace tarnel {

// A plain length has at most this many digits: it cannot overflow and
// needs no report.
inline constexpr std::size_t plain_length_digits = 9;

struct structure_run {
    std::size_t length;
    std::uint64_t open_lists;  // after it
    std::size_t tokens = 0;    // a text run's, listed in run_tokens
};

// A token a text run holds: where it starts in the run, its length, and the
// lists open before it.
struct run_token {
    std::size_t at;
    std::size_t length;
    std::uint64_t open_lists;
};

// A text run lists at most this many tokens, and stops before the next.
inline constexpr std::size_t text_run_token_room = 64;
using run_tokens = std::array<run_token, text_run_token_room>;

// The characters of the simple escapes, for one lookup.
inline constexpr byte_set simple_escape_chars = [] {
    byte_set chars{};
    for (const escape_entry& escape : simple_escapes) chars[static_cast<unsigned char>(escape.ch)] = true;
    return chars;
}();

// The bytes after a backslash that make an escape every reading takes
// alike and quietly: one of the simple escapes, three octal digits of a
// value up to 255, or "x" and two hex digits; else 0 (a line join, an
// escape cut short or by the end, anything else).
inline std::size_t whole_escape_length(std::span<const unsigned char> after) {
    if (after.empty()) return 0;
    const unsigned char first = after[0];
    if (simple_escape_chars[first]) return 1;
    if (after.size() < 3) return 0;
    if (first >= '0' && first <= '3' && in_class(after[1], CC_OCTAL) && in_class(after[2], CC_OCTAL)) return 3;
    if (first == 'x' && in_class(after[1], CC_HEX) && in_class(after[2], CC_HEX)) return 3;
    return 0;
}

// The value of the whole escape `escape` (its bytes after the backslash).
inline int whole_escape_value(std::span<const unsigned char> escape) {
    switch (escape[0]) {
    case 'b': return 0x08;
    case 't': return 0x09;
    case 'v': return 0x0b;
    case 'n': return 0x0a;
    case 'f': return 0x0c;
    case 'r': return 0x0d;
    case 'x': return hex_value(escape[1]) * 16 + hex_value(escape[2]);
    default: break;
    }
    if (escape.size() == 1) return escape[0];  // a quote, an apostrophe or a backslash
    return (escape[0] - '0') * 64 + (escape[1] - '0') * 8 + (escape[2] - '0');
}

namespace structure_run_detail {

// The end of the data item at `at` when all of it lies before `end`: a
// nonzero plain length, ":" and its bytes; else null.
inline const unsigned char* plain_item_end(const unsigned char* at, const unsigned char* end) {
    std::uint32_t length = static_cast<std::uint32_t>(*at - '0');
    if (length - 1 > 8) return nullptr;  // not a digit, or the "0" of a report
    const std::size_t room = static_cast<std::size_t>(end - at);
    std::size_t digits = 1;
    for (;; ++digits) {
        if (digits == room) return nullptr;
        const auto digit = static_cast<std::uint32_t>(at[digits] - '0');
        if (digit > 9) break;
        if (digits == plain_length_digits) return nullptr;
        length = length * 10 + digit;
    }
    if (at[digits] != ':' || room - digits - 1 < length) return nullptr;
    return at + digits + 1 + length;
}

// The end of the string at `at` when all of it lies before `end` and
// nothing in it needs the state dispatch: a quoted string whose escapes
// are all whole ones (see whole_escape_length), a base64 string, or a hex string of digits and white space
// only, an even number of digits; else null.
inline const unsigned char* plain_string_end(const unsigned char* at, const unsigned char* end) {
    const std::span<const unsigned char> rest(at + 1, end);
    std::size_t close = 0;
    if (*at == '"') {
        for (std::size_t from = 0;;) {
            close = from + find_string_end(rest.subspan(from));
            if (close == rest.size()) return nullptr;
            if (rest[close] == '"') break;
            const std::size_t escape = whole_escape_length(rest.subspan(close + 1));
            if (escape == 0) return nullptr;  // an escape the dispatch must judge
            from = close + 1 + escape;
        }
    } else if (*at == '|') {
        close = find_short_base64_end(rest);
        if (close == rest.size()) return nullptr;
    } else {
        const hex_scan hex = scan_hex_string(rest);
        close = hex.end;
        if (close == rest.size() || rest[close] != '#' || hex.digits % 2 != 0) return nullptr;
    }
    return at + 1 + close + 1;
}

// The bytes that start a token where an element may start: a digit there
// starts a length.
inline constexpr byte_set token_starts = [] {
    byte_set starts{};
    for (std::size_t byte = 0; byte < starts.size(); ++byte)
        starts[byte] = (char_classes[byte] & (CC_TOKEN | CC_DIGIT)) == CC_TOKEN;
    return starts;
}();

// The length of the token at `at` when the bytes hold its end, else 0: a
// token they may cut is left to the dispatch, which reads on into the next
// buffer.
inline std::size_t whole_token_length(const unsigned char* at, const unsigned char* end) {
    const std::size_t length = 1 + find_token_end(std::span(at + 1, end));
    return length == static_cast<std::size_t>(end - at) ? 0 : length;
}

// With strings, a text run, whose tokens go to `tokens`. Tests in the order
// of how often the bytes come: a table of what each byte starts and a jump
// by it took longer, though fewer instructions, on both kinds of text.
template <bool with_strings>
structure_run find_run(std::span<const unsigned char> bytes, std::uint64_t open_lists,
                       [[maybe_unused]] run_tokens* tokens) {
    const unsigned char* const end = bytes.data() + bytes.size();
    const unsigned char* at = bytes.data();
    std::size_t token_count = 0;
    while (at != end) {
        if (*at == '(') {
            ++open_lists;
            ++at;
        } else if (*at == ')' && open_lists > 0) {
            --open_lists;
            ++at;
        } else if (in_class(*at, CC_SPACE)) {
            ++at;
        } else if (with_strings && token_starts[*at]) {
            const std::size_t length = whole_token_length(at, end);
            if (length == 0 || token_count == tokens->size()) break;
            (*tokens)[token_count++] = {static_cast<std::size_t>(at - bytes.data()), length, open_lists};
            at += length;
        } else if (with_strings && *at == '[') {
            // A display hint of one token, "[" and "]" right around it,
            // is closed as soon as it opens: bytes, and a token.
            if (end - at < 3 || !token_starts[at[1]]) break;
            const std::size_t length = whole_token_length(at + 1, end);
            if (length == 0 || token_count == tokens->size() || at[1 + length] != ']') break;
            (*tokens)[token_count++] = {static_cast<std::size_t>(at + 1 - bytes.data()), length, open_lists};
            at += 1 + length + 1;
        } else {
            const bool string = with_strings && (*at == '"' || *at == '|' || *at == '#');
            const unsigned char* const element_end = string ? plain_string_end(at, end) : plain_item_end(at, end);
            if (element_end == nullptr) break;
            at = element_end;
        }
    }
    return {static_cast<std::size_t>(at - bytes.data()), open_lists, token_count};
}

}  // namespace structure_run_detail

// The run at the start of `bytes`, `open_lists` lists open before it: it
// stops before any other byte, a ")" that closes no list, and a data item
// that `bytes` does not hold whole. Kept out of line: it runs once a buffer
// of canonical text, and inlined it costs the scanner's dispatch loop
// registers that every other text pays for.
[[gnu::noinline]] inline structure_run find_structure_run(std::span<const unsigned char> bytes,
                                                          std::uint64_t open_lists) {
    return structure_run_detail::find_run<false>(bytes, open_lists, nullptr);
}

// The same with the plain strings, the tokens and the display hints of one
// token of advanced text, which it also takes whole when `bytes` holds them
// so, the tokens listed in `tokens`; it stops before any other string, a
// token beyond the room of the list, any other display hint and anything
// else.
[[gnu::noinline, gnu::flatten]] inline structure_run find_text_run(std::span<const unsigned char> bytes,
                                                     std::uint64_t open_lists, run_tokens& tokens) {
    return structure_run_detail::find_run<true>(bytes, open_lists, &tokens);
}

}  // namespace tarnel
