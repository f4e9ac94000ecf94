// The canonical run finder: how far a stretch of canonical text, between
// elements, can go past the scanner's state dispatch. Such a run holds
// parentheses, white space and whole data items of plain lengths, and it
// changes nothing but the count of open lists; the scanner hands it to a
// sink that shows bytes only as one run. A pure function of the bytes and
// the depth, so it is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnel_chars.h"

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

}  // namespace structure_run_detail

// The run at the start of `bytes`, `open_lists` lists open before it: it
// stops before any other byte, a ")" that closes no list, and a data item
// that `bytes` does not hold whole. Kept out of line: it runs once a buffer
// of canonical text, and inlined it costs the scanner's dispatch loop
// registers that every other text pays for.
[[gnu::noinline]] inline structure_run find_structure_run(std::span<const unsigned char> bytes,
                                                          std::uint64_t open_lists) {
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
            const unsigned char* const item_end = structure_run_detail::plain_item_end(at, end);
            if (item_end == nullptr) break;
            at = item_end;
        }
    }
    return {static_cast<std::size_t>(at - bytes.data()), open_lists};
}

}  // namespace tarnel
