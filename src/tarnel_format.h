// The writers of tarnel's conversion: one top-level expression, as the
// reader leaves it in a tarnel::expression, appended as text in one of the
// four output formats, or as the line of its SHA-256.
//
// The writers walk the flat items front to back (the layout looks at a
// list's one-line length, which one pass with a stack finds first), so they
// neither recurse nor take more than linear time at any depth; what they
// hold beyond the output is proportional to the one expression.
//
// The expression must be well formed: one element (an atom, a hint and its
// string, or a list with its matching close), as the reader makes it.
// Growing the output may throw std::bad_alloc; nothing else is thrown.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "tarnel_expr.h"

namespace tarnel {

enum class output_format { canonical, advanced, hex, transport };

// The formats by the names a user gives them, in the order they are listed:
// the one list that option parsing, --help, the tests and (checked against
// it) the bash completion and the manual page go by.
struct format_name {
    std::string_view name;
    output_format format;
};

inline constexpr std::array<format_name, 4> format_names{{
    {"canonical", output_format::canonical},
    {"advanced", output_format::advanced},
    {"hex", output_format::hex},
    {"transport", output_format::transport},
}};

// Appends `expression` in `format` to `out`. `width` is the line width of
// advanced, hex and transport text (0: no limit); canonical ignores it.
// Canonical text is the bytes alone; every other format ends in a newline.
void append_expression(std::string& out, const expression& expression, output_format format,
                       std::size_t width);

// Appends the canonical form: `N:bytes` with N in decimal without leading
// zeros, `(` and `)`, and `[N:hint]N:bytes` for a hinted string.
void append_canonical(std::string& out, const expression& expression);

// Appends the SHA-256 of the canonical form in 64 lower-case hex digits and
// a newline. Returns false, with `out` as it was, when the hashing library
// runs out of memory.
[[nodiscard]] bool append_hash_line(std::string& out, const expression& expression);

}  // namespace tarnel
