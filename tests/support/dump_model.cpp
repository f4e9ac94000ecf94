// The dump reader: one line at a time, each dump line checked against the
// line its bytes and offset must give, each caret line against the dump line
// above it. It runs for every line of every fuzzing pass, so it checks each
// line in place and allocates only for the bytes it returns.
#include "dump_model.h"

#include <array>

namespace qvx_test {
namespace {

using namespace dump_line;

constexpr std::array<std::string_view, 13> error_messages = {
    "unmatched display hint",
    "nested display hint",
    "no open display hint",
    "zero prefixed length",
    "rescanning is not supported",
    "reserved punctuation detected",
    "bad character detected",
    "overflow in data length",
    "no data length",
    "invalid length specification",
    "invalid escape sequence",
    "odd number of hex digits",
    "bad hex character",
};

// Only strict mode reports these, and "N lists left open" for N of 2 or more.
constexpr std::array<std::string_view, 9> strict_messages = {
    "unmatched close parenthesis",
    "end of input inside a length",
    "end of input inside a data item",
    "end of input inside a quoted string",
    "end of input inside an escape sequence",
    "end of input inside a hex string",
    "end of input inside a base64 string",
    "end of input inside a display hint",
    "1 list left open",
};

constexpr std::array<std::string_view, 10> event_names = {
    "open",     "close",       "beginstring", "endstring", "beginhex",
    "endhex",   "beginbase64", "endbase64",   "begindata", "enddata",
};

constexpr std::string_view token_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";

constexpr std::string_view lower_hex_digits = "0123456789abcdef";

template <std::size_t n>
bool one_of(const std::array<std::string_view, n>& set, std::string_view text) {
    for (const std::string_view member : set)
        if (member == text) return true;
    return false;
}

bool lists_left_open(std::string_view message) {
    constexpr std::string_view tail = " lists left open";
    if (!message.ends_with(tail)) return false;
    const std::string_view count = message.substr(0, message.size() - tail.size());
    if (count.empty() || count[0] == '0' || count == "1") return false;
    for (const char ch : count)
        if (ch < '0' || ch > '9') return false;
    return true;
}

bool strict_report(std::string_view message) {
    return one_of(strict_messages, message) || lists_left_open(message);
}

// The reports a strict pass makes on the last byte of the input, once it has ended.
bool end_of_input_report(std::string_view message) {
    return message.starts_with("end of input inside ") || message.ends_with(" left open");
}

int hex_digit_value(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

char text_char(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7e && byte != '|' ? static_cast<char>(byte) : '.';
}

// Compared a character at a time: the library's comparisons go through the
// fuzzer's hooks, which cost more than the comparison on every line.
bool same_text(std::string_view text, const char* expected, std::size_t length) {
    if (text.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] != expected[i]) return false;
    return true;
}

bool all_spaces(std::string_view text) {
    for (const char ch : text)
        if (ch != ' ') return false;
    return true;
}

bool is_dump_line(std::string_view line) { return !line.empty() && line.back() == '|'; }

// Spaces, then a caret at `caret`; true when `line` starts so.
bool caret_at(std::string_view line, std::size_t caret) {
    return line.size() > caret && line[caret] == '^' && all_spaces(line.substr(0, caret));
}

// The end of the line that starts at `from`: its newline, or the text's size.
std::size_t line_end(std::string_view text, std::size_t from) {
    while (from < text.size() && text[from] != '\n') ++from;
    return from;
}

struct DumpRow {
    std::size_t columns = 0;               // held positions, blank or shown
    std::size_t blank = 0;                 // leading positions already shown before
    std::array<char, row_bytes> bytes{};   // the positions shown on this line
    std::size_t shown = 0;
    std::size_t offset_width = 0;          // digits of the line's offset
    std::string_view echo;                 // token characters echoed ahead of the line

    std::string_view shown_bytes() const { return {bytes.data(), shown}; }
};

// The offset as a line shows it: at least eight digits.
std::size_t put_offset(std::array<char, 24>& field, std::uint64_t offset, bool decimal) {
    std::array<char, 24> reversed{};
    std::size_t count = 0;
    const unsigned base = decimal ? 10 : 16;
    do {
        reversed[count++] = lower_hex_digits[offset % base];
        offset /= base;
    } while (offset != 0);
    while (count < offset_min_width) reversed[count++] = '0';
    for (std::size_t i = 0; i < count; ++i) field[i] = reversed[count - 1 - i];
    return count;
}

int lower_hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

class DumpReader {
public:
    DumpReader(DumpReading& reading, const DumpLayout& layout) : reading_(reading), layout_(layout) {}

    // Takes a dump line apart and checks it against the line its bytes and
    // offset must give: the offset, one space, the hex area (" hh" cells
    // with the extra space before column 8, blanks for held columns shown
    // before and for columns not held), "  |", the text column as wide as
    // the held columns, "|". The echoed characters that run into its start
    // are whatever precedes the offset.
    bool read_row(std::string_view line, DumpRow& row) {
        const std::size_t text_open = line.rfind('|', line.size() - 2);
        if (text_open == std::string_view::npos || text_open < hex_area_width + 3 + offset_min_width)
            return fail("dump line too short", line);
        row.columns = line.size() - 2 - text_open;
        if (row.columns < 1 || row.columns > row_bytes)
            return fail("dump line holds no columns or too many", line);
        const std::size_t area = text_open - 2 - hex_area_width;
        if (line[area - 1] != ' ' || line[text_open - 2] != ' ' || line[text_open - 1] != ' ' ||
            line[area + hex_cell(group_bytes) - 1] != ' ')
            return fail("dump line differs from its bytes and offset", line);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::string_view cell = line.substr(area + hex_cell(i), 3);
            if (i >= row.columns || (row.shown == 0 && all_spaces(cell))) {
                if (!all_spaces(cell)) return fail("dump line differs from its bytes and offset", line);
                if (i < row.columns) ++row.blank;
                continue;
            }
            const int high = lower_hex_value(cell[1]);
            const int low = lower_hex_value(cell[2]);
            if (cell[0] != ' ' || high < 0 || low < 0)
                return fail("a blank column after a shown one, or a bad hex cell", line);
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            if (line[text_open + 1 + i] != text_char(byte))
                return fail("dump line differs from its bytes and offset", line);
            row.bytes[row.shown++] = static_cast<char>(byte);
        }
        if (!all_spaces(line.substr(text_open + 1, row.blank)))
            return fail("dump line differs from its bytes and offset", line);
        std::array<char, 24> offset_field{};
        const std::size_t digits = put_offset(offset_field, layout_.first_offset + reading_.bytes.size(),
                                              layout_.decimal);
        if (area - 1 < digits || !same_text(line.substr(area - 1 - digits, digits), offset_field.data(), digits))
            return fail("dump line differs from its bytes and offset", line);
        row.echo = line.substr(0, area - 1 - digits);
        row.offset_width = digits;
        return true;
    }

    // Echoed characters are token characters of the bytes this line shows, in order.
    bool check_echo(const DumpRow& row, std::string_view line) {
        std::size_t at = 0;
        for (const char ch : row.echo) {
            if (token_chars.find(ch) == std::string_view::npos)
                return fail("echoed a character that is not a token character", line);
            at = row.shown_bytes().find(ch, at);
            if (at == std::string_view::npos) return fail("echoed a character that the line does not show", line);
            ++at;
        }
        return true;
    }

    // A caret line under the last column of the row above: an error's two
    // carets (the message follows on `message`), or one caret and an event.
    bool read_caret_line(std::string_view line, std::string_view message, bool& took_message) {
        const std::size_t column = last_columns_ - 1;
        // Caret lines are indented as far as the offset of the line above.
        const std::size_t caret = last_offset_width_ + 1 + hex_cell(column) + 1;
        if (!caret_at(line, caret)) return fail("caret line not under the last byte of the row", line);
        const std::string_view rest = line.substr(caret + 1);
        const std::size_t text_column_start = last_offset_width_ + 1 + hex_area_width + text_gap_width;
        const std::size_t text_caret = text_column_start + column - (caret + 1);
        took_message = false;
        if (rest.size() != text_caret + 1 || !caret_at(rest, text_caret)) {
            // not an error's carets: an event name after one space
            if (!rest.starts_with(" ") || !one_of(event_names, rest.substr(1)))
                return fail("neither an error's carets nor an event mark", line);
            if (!layout_.events) return fail("an event mark where none is wanted", line);
            if (input_ended_) return fail("an event mark after an end-of-input report", line);
            ++reading_.events;
            return true;
        }
        if (message.data() == nullptr) return fail("caret line without its message", line);
        if (!message.starts_with(error_lead)) return fail("unknown error line", message);
        const std::string_view text = message.substr(error_lead.size());
        const bool strict_only = strict_report(text);
        if (!strict_only && !one_of(error_messages, text)) return fail("unknown error line", message);
        if (strict_only && !layout_.strict) return fail("a strict report without strict mode", message);
        const bool ends_input = strict_only && end_of_input_report(text);
        if (input_ended_ && !ends_input) return fail("an error after an end-of-input report", message);
        input_ended_ = input_ended_ || ends_input;
        took_message = true;
        ++reading_.errors;
        return true;
    }

    bool read(std::string_view dump) {
        if (!dump.empty() && dump.back() != '\n') return fail("output does not end with a newline", dump);
        // Dump lines, and only they, end in "|", so the last "|\n" ends the last one.
        std::size_t last_dump_end = dump.size();
        for (std::size_t i = dump.size(); i >= 2; --i) {
            if (dump[i - 2] == '|' && dump[i - 1] == '\n') {
                last_dump_end = i - 1;
                break;
            }
        }
        bool previous_was_dump = false;
        bool row_was_cut = false;  // the last dump line was followed by a caret line
        std::size_t at = 0;
        std::size_t end = line_end(dump, at);
        while (at < dump.size()) {
            const std::string_view line = dump.substr(at, end - at);
            const std::size_t next = end + 1;
            const std::size_t next_end = line_end(dump, next);
            const std::string_view following =
                next < dump.size() ? dump.substr(next, next_end - next) : std::string_view();
            at = next;
            if (is_dump_line(line)) {
                DumpRow row;
                if (!read_row(line, row)) return false;
                if (input_ended_ && row.shown != 0) return fail("bytes shown after an end-of-input report", line);
                if (row.blank != (row_was_cut ? last_columns_ : 0))
                    return fail("blank columns are not exactly the ones shown before the cut", line);
                const bool cut_here = following.data() != nullptr && !is_dump_line(following);
                if (row.columns != row_bytes && !cut_here && end != last_dump_end && !layout_.several_inputs)
                    return fail("a short row that no report and no end of input explains", line);
                if (!check_echo(row, line)) return false;
                reading_.bytes += row.shown_bytes();
                last_columns_ = row.columns;
                last_offset_width_ = row.offset_width;
                row_was_cut = cut_here;
                previous_was_dump = true;
                end = next_end;
                continue;
            }
            if (!previous_was_dump) return fail("a caret line that follows no dump line", line);
            bool took_message = false;
            if (!read_caret_line(line, following, took_message)) return false;
            previous_was_dump = false;
            end = next_end;
            if (took_message) {
                at = next_end + 1;
                end = line_end(dump, at);
            }
        }
        return true;
    }

private:
    bool fail(const char* what, std::string_view line) {
        reading_.fault = what;
        reading_.fault_line = line;
        return false;
    }

    DumpReading& reading_;
    const DumpLayout& layout_;
    std::size_t last_columns_ = 0;
    std::size_t last_offset_width_ = 0;
    bool input_ended_ = false;  // an end-of-input report has been read
};

}  // namespace

DumpReading read_dump(std::string_view dump, const DumpLayout& layout) {
    DumpReading reading;
    DumpReader(reading, layout).read(dump);
    return reading;
}

bool strip_sgr(std::string_view coloured, std::string& plain) {
    plain.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t escape = coloured.find('\x1b', at);
        plain.append(coloured.substr(at, escape - at));  // to the end when there is no escape
        if (escape == std::string_view::npos) return true;
        std::size_t end = escape + 1;
        if (end == coloured.size() || coloured[end] != '[') return false;
        ++end;
        while (end < coloured.size() && ((coloured[end] >= '0' && coloured[end] <= '9') || coloured[end] == ';'))
            ++end;
        if (end == coloured.size() || coloured[end] != 'm') return false;
        at = end + 1;
    }
}

HexDecoding decode_hex_text(std::string_view text) {
    HexDecoding decoded;
    std::size_t at = 0;
    const auto next = [&]() -> int {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1;
    };
    for (;;) {
        const int first = next();
        if (first < 0) break;
        if (hex_digit_value(first) < 0) {
            decoded.diagnostics = "tarnel: non hex-digit encountered\n\n";
            break;
        }
        const int second = next();
        if (second < 0) {
            decoded.diagnostics = "tarnel: error reading second hex nibble\n\n";
            break;
        }
        if (hex_digit_value(second) < 0) {
            decoded.diagnostics = "tarnel: second hex nibble is not a hex-digit\n\n";
            break;
        }
        decoded.bytes.push_back(static_cast<char>(hex_digit_value(first) * 16 + hex_digit_value(second)));
    }
    return decoded;
}

}  // namespace qvx_test
