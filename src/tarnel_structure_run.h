// The canonical run finder: how far a stretch of canonical text, between
// elements, can go past the scanner's state dispatch. Such a run holds
// parentheses, white space and whole data items of plain lengths, and it
// changes nothing but the count of open lists; the scanner hands it to a
// sink that shows bytes only as one run. A pure function of the bytes and
// the depth, so it is tested on its own.
//
// The text run finder goes on through advanced text as well: whole quoted
// strings without escapes, base64 strings and hex strings of an even
// number of digits, which a sink that shows bytes only shows as bytes too
// (the dump's reading judges nothing else in them).
#pragma once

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
};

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
// nothing in it needs the state dispatch: a quoted string without a
// backslash, a base64 string, or a hex string of digits and white space
// only, an even number of digits; else null.
inline const unsigned char* plain_string_end(const unsigned char* at, const unsigned char* end) {
    const std::span<const unsigned char> rest(at + 1, end);
    std::size_t close = 0;
    if (*at == '"') {
        close = find_string_end(rest);
        if (close == rest.size() || rest[close] != '"') return nullptr;
    } else if (*at == '|') {
        close = find_base64_end(rest);
        if (close == rest.size()) return nullptr;
    } else {
        close = find_hex_end(rest);
        if (close == rest.size() || rest[close] != '#') return nullptr;
        std::size_t digits = 0;
        for (std::size_t i = 0; i < close; ++i) digits += in_class(rest[i], CC_HEX) ? 1 : 0;
        if (digits % 2 != 0) return nullptr;
    }
    return at + 1 + close + 1;
}

template <bool with_strings>
structure_run find_run(std::span<const unsigned char> bytes, std::uint64_t open_lists) {
    const unsigned char* const end = bytes.data() + bytes.size();
    const unsigned char* at = bytes.data();
    while (at != end) {
        if (*at == '(') {
            ++open_lists;
            ++at;
        } else if (*at == ')' && open_lists > 0) {
            --open_lists;
            ++at;
        } else if (in_class(*at, CC_SPACE)) {
            ++at;
        } else {
            const bool string = with_strings && (*at == '"' || *at == '|' || *at == '#');
            const unsigned char* const element_end = string ? plain_string_end(at, end) : plain_item_end(at, end);
            if (element_end == nullptr) break;
            at = element_end;
        }
    }
    return {static_cast<std::size_t>(at - bytes.data()), open_lists};
}

}  // namespace structure_run_detail

// The run at the start of `bytes`, `open_lists` lists open before it: it
// stops before any other byte, a ")" that closes no list, and a data item
// that `bytes` does not hold whole. Kept out of line: it runs once a buffer
// of canonical text, and inlined it costs the scanner's dispatch loop
// registers that every other text pays for.
[[gnu::noinline]] inline structure_run find_structure_run(std::span<const unsigned char> bytes,
                                                          std::uint64_t open_lists) {
    return structure_run_detail::find_run<false>(bytes, open_lists);
}

// The same with the plain strings of advanced text, which it also takes
// whole when `bytes` holds them so; it stops before any other string, a
// token, a display hint and anything else.
[[gnu::noinline]] inline structure_run find_text_run(std::span<const unsigned char> bytes,
                                                     std::uint64_t open_lists) {
    return structure_run_detail::find_run<true>(bytes, open_lists);
}

}  // namespace tarnel
