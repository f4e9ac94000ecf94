// The advanced and hex layouts of one top-level expression (see
// tarnel_format.h for the entry that picks a format).
#pragma once

#include <cstddef>
#include <string>

#include "tarnel_expr.h"

namespace tarnel {

// How a string that is neither a token nor a quoted string is written: the
// shorter of #hex# and |base64| (hex up to four bytes), or always #hex#.
enum class coded_form { shortest, hex_only };

// Appends `expression` laid out in lines of `width` columns (0: one line),
// ending in a newline.
void append_layout(std::string& out, const expression& expression, coded_form coded,
                   std::size_t width);

}  // namespace tarnel
