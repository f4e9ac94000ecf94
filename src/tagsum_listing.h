// Lines of a tagsum listing, "HEX  NAME", in both directions: the name
// escaping used when a listing is written, and the parser of one line used
// when it is checked. Nothing here reads or writes a stream, so both can be
// fuzzed and tested in process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvex/tagsum.h"

namespace tagsum_listing {

using tag_bytes = std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE>;

// A name holding one of these characters is written escaped: a backslash
// starts the line, and the name has `\\`, `\n` and `\r` in their place.
bool needs_escape(std::string_view name);

// Appends `name` with the three characters above escaped (the marking
// backslash at the start of the line is the caller's).
void append_escaped(std::string& out, std::string_view name);

// The 64 lower-case hex digits of `tag`.
void append_hex(std::string& out, const tag_bytes& tag);

enum class line_kind {
    entry,      // a tag and a name were read into the entry
    skipped,    // empty, or a comment starting with '#'
    malformed,  // anything else
};

struct entry {
    tag_bytes tag;
    std::string name;  // unescaped; never empty, never holds a zero byte
};

// Reads one line without its '\n'; a trailing '\r' is dropped first.
line_kind parse_line(std::string_view line, entry& out);

}  // namespace tagsum_listing
