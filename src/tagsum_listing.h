// Lines of a tagsum listing, "HEX  NAME", in both directions: the writer of
// listing lines and of check mode's verdict lines, and the parser of one
// listing line used when it is checked. Nothing here reads or writes a
// stream, so the program and the fuzz target share one writer and one parser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvex/tagsum.h"

namespace tagsum_listing {

using tag_bytes = std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE>;

// How the lines of a listing end. A newline, the default, is what people and
// line tools read, so a name that could break the line is escaped. A NUL
// (--zero) is what `xargs -0` and `sort -z` read: no name holds one, so
// names go as they are, a newline or a backslash included.
enum class line_end : char { newline = '\n', zero = '\0' };

// The listing line of a named input, with its line end: the 64 lower-case
// hex digits of `tag`, two spaces and `name`. Between newlines, a name
// holding a backslash, a newline or a carriage return could break the line:
// it is written with `\\`, `\n` and `\r` in their place, and the line starts
// with a backslash. Between NULs the name is written as it is.
std::string format_line(const tag_bytes& tag, std::string_view name, line_end end = line_end::newline);
// The same line in `line`, whose storage is reused from one line to the next.
void format_line(std::string& line, const tag_bytes& tag, std::string_view name,
                 line_end end = line_end::newline);

// The line of standard input, which has no name: the hex digits and the line end.
std::string format_line(const tag_bytes& tag, line_end end = line_end::newline);

// Check mode's "NAME: VERDICT" line, with its line end; between newlines the
// name is escaped and the line marked as in a listing, so that no name can
// forge a line.
std::string format_verdict(std::string_view name, std::string_view verdict, line_end end = line_end::newline);

// A name as a message shows it: escaped as in a listing (`\\`, `\n`, `\r`)
// when it holds a newline or a carriage return, so that one message is one
// line whatever the name holds; as it is otherwise.
std::string message_name(std::string_view name);

enum class line_kind {
    entry,      // a tag and a name were read into the entry
    skipped,    // empty, or a comment starting with '#'
    malformed,  // anything else
};

struct entry {
    tag_bytes tag;
    std::string name;  // unescaped; never empty, never holds a zero byte
};

// Reads one line without its line end. Of a line that ended in a newline a
// trailing '\r' is dropped first and an escaped name is read back; a line
// that ended in a NUL is taken as it is, since its name was written so.
line_kind parse_line(std::string_view line, entry& out, line_end end = line_end::newline);

}  // namespace tagsum_listing
