// Listing lines: "HEX  NAME", or "\HEX  NAME" with an escaped name.
#include "tagsum_listing.h"

namespace tagsum_listing {
namespace {

// Writes tags and names as listing or verdict lines, and reads a listing line back into an entry.
// The writers put the hex digits first and pass the name to append_name, which escapes it and
// marks the line only when lines end in newlines. parse_line goes the other way: marker, tag,
// separator, then name. Both directions share the escape table and the layout constants, so a
// change to these changes what is written and what is accepted.
constexpr std::array<char, 16> hex_digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
// Two digits for each result byte; also the offset of the separator once a marker is removed.
constexpr std::size_t tag_digits = 2 * QVX_TAGSUM_RESULT_SIZE;
constexpr std::string_view separator = "  ";

struct escape {
    char raw;
    char letter;  // written after the backslash
};
// The backslash needs its own row: without it, a name holding a backslash and an n would be read
// back as a newline.
constexpr std::array<escape, 3> escapes = {{{'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}}};

// The value of a hex digit of either case, or -1.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` must hold two characters for each byte of `tag`, as nothing here checks it. After a
// failure `tag` may be partly overwritten.
bool parse_tag(std::string_view digits, tag_bytes& tag) {
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const int high = digit_value(digits[2 * i]);
        const int low = digit_value(digits[2 * i + 1]);
        // Tested before the shift, where a -1 would spoil the byte. "7f" gives 7 << 4 | 15, which
        // is 127.
        if (high < 0 || low < 0) return false;
        tag[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Undoes append_escaped; false for a backslash before anything else.
bool unescape(std::string_view name, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out.push_back(name[i]);
            continue;
        }
        // Steps onto the letter, so a doubled backslash is used up as a pair and an n after it
        // stays an n. A backslash at the very end has no letter.
        if (++i == name.size()) return false;
        bool known = false;
        for (const escape& e : escapes) {
            if (name[i] != e.letter) continue;
            out.push_back(e.raw);
            known = true;
        }
        if (!known) return false;
    }
    return true;
}

// A lone backslash counts too: at the start of a verdict line it would look like the marker.
bool needs_escape(std::string_view name) {
    for (const escape& e : escapes)
        if (name.find(e.raw) != std::string_view::npos) return true;
    return false;
}

void append_escaped(std::string& out, std::string_view name) {
    for (const char c : name) {
        bool escaped = false;
        for (const escape& e : escapes) {
            if (c != e.raw) continue;
            out.push_back('\\');
            out.push_back(e.letter);
            escaped = true;
        }
        if (!escaped) out.push_back(c);
    }
}

// The pointer is taken after the resize, which may move the storage.
void append_hex(std::string& out, const tag_bytes& tag) {
    const std::size_t at = out.size();
    out.resize(at + tag_digits);
    char* digit = out.data() + at;
    for (const std::uint8_t byte : tag) {
        *digit++ = hex_digits[byte >> 4];
        *digit++ = hex_digits[byte & 0x0f];
    }
}

// The name as a listing shows it; a line whose name is escaped is marked by
// a backslash at its very start, before anything else the line holds.
void append_name(std::string& line, std::string_view name, line_end end) {
    if (end == line_end::zero || !needs_escape(name)) {
        line.append(name);
        return;
    }
    line.insert(line.begin(), '\\');
    append_escaped(line, name);
}

}  // namespace

std::string message_name(std::string_view name) {
    if (name.find_first_of("\n\r") == std::string_view::npos) return std::string(name);
    std::string shown;
    // Each escape adds one byte, so eight fit before the string has to grow.
    shown.reserve(name.size() + 8);
    append_escaped(shown, name);
    return shown;
}

void format_line(std::string& line, const tag_bytes& tag, std::string_view name, line_end end) {
    line.clear();
    // The 2 is for the line end and a possible marker; further escapes may grow the line.
    line.reserve(tag_digits + separator.size() + name.size() + 2);
    append_hex(line, tag);
    line.append(separator);
    append_name(line, name, end);
    line.push_back(static_cast<char>(end));
}

std::string format_line(const tag_bytes& tag, std::string_view name, line_end end) {
    std::string line;
    format_line(line, tag, name, end);
    return line;
}

std::string format_line(const tag_bytes& tag, line_end end) {
    std::string line;
    append_hex(line, tag);
    line.push_back(static_cast<char>(end));
    return line;
}

std::string format_verdict(std::string_view name, std::string_view verdict, line_end end) {
    std::string line;
    append_name(line, name, end);
    line.append(": ");
    line.append(verdict);
    line.push_back(static_cast<char>(end));
    return line;
}

line_kind parse_line(std::string_view line, entry& out, line_end end) {
    const bool newline_ended = end == line_end::newline;
    // Loses nothing of a name: one that really ends in a carriage return was written with an
    // escape.
    if (newline_ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return line_kind::skipped;
    const bool escaped = newline_ended && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    // An empty name is refused here as well: with 64 digits and two spaces, 66 characters are too
    // few and 67 are enough. The slices below rely on this length.
    if (line.size() <= tag_digits + separator.size()) return line_kind::malformed;
    if (line.substr(tag_digits, separator.size()) != separator) return line_kind::malformed;
    if (!parse_tag(line.substr(0, tag_digits), out.tag)) return line_kind::malformed;
    const std::string_view name = line.substr(tag_digits + separator.size());
    if (escaped) {
        if (!unescape(name, out.name)) return line_kind::malformed;
    } else {
        out.name.assign(name);
    }
    // A zero byte would cut the name short when the file is opened.
    if (out.name.find('\0') != std::string::npos) return line_kind::malformed;
    return line_kind::entry;
}

}  // namespace tagsum_listing
