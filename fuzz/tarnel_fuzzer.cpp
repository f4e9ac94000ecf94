// Fuzz target: tarnel's whole pass, in process. The input's first byte picks
// the options (its bits: verbose, decimal, assume_hex, advanced, a first
// offset sixteen bytes below 4 GiB, so rows and caret lines with nine- and
// ten-digit offsets get the same checks, strict, and colour); the rest is the
// pass's input. The pass runs twice, with its fast runs and byte at a time,
// and both must write the same bytes; with colour the fast run is coloured
// and the other plain, and the coloured dump with its SGR sequences removed
// must be the plain one. In strict mode the status is 2 exactly when an
// error was reported, and the end-of-input reports come after everything
// else. Beyond that and "no crash", the dump must account for every
// byte exactly once: the hex columns read back in order give the input (with --assume-hex,
// the bytes its text decodes to, worked out here independently), each line's
// offset counts the bytes shown before it, a line is cut short only by a
// report or the end of the input, and every caret line stands under the last
// byte of the line just written, a byte that was shown.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel_pass.h"

namespace {

using flags = tarnel::pass_options;

constexpr std::size_t row_bytes = 16;
constexpr std::size_t offset_min_width = 8;
constexpr std::size_t hex_area_width = 49;  // " hh" per column and the extra space
constexpr std::size_t text_gap_width = 3;   // "  |" before the text column

constexpr std::uint64_t high_first_offset = 0xfffffff0;

constexpr std::string_view error_lead = "          Error: ";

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

// Only strict mode reports these; "N lists left open" is matched apart.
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

bool lists_left_open(std::string_view message) {
    constexpr std::string_view tail = " lists left open";
    if (!message.ends_with(tail)) return false;
    const std::string_view count = message.substr(0, message.size() - tail.size());
    return !count.empty() && count[0] != '0' && count != "1" &&
           count.find_first_not_of("0123456789") == std::string_view::npos;
}

bool end_of_input_report(std::string_view message) {
    return message.starts_with("end of input inside ") || message.ends_with(" left open");
}

constexpr std::array<std::string_view, 10> event_names = {
    "open",     "close",       "beginstring", "endstring", "beginhex",
    "endhex",   "beginbase64", "endbase64",   "begindata", "enddata",
};

constexpr std::string_view token_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";

template <std::size_t n>
bool one_of(const std::array<std::string_view, n>& set, std::string_view text) {
    for (const std::string_view member : set)
        if (member == text) return true;
    return false;
}

[[noreturn]] void fault(const char* what, std::string_view line = {}) {
    std::fprintf(stderr, "tarnel fuzz check failed: %s\n  line: \"%.*s\"\n", what,
                 static_cast<int>(line.size()), line.data());
    std::abort();
}

void require(bool holds, const char* what, std::string_view line = {}) {
    if (!holds) fault(what, line);
}

int hex_digit_value(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

struct expected_pass {
    std::string bytes;        // what the dump must show
    std::string diagnostics;  // what goes to standard error
};

// Hex-dump text as --assume-hex reads it: pairs of digits, with space, tab,
// LF and CR allowed anywhere, up to the end or the first stray character.
expected_pass decode_hex_text(std::string_view text) {
    expected_pass expected;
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
            expected.diagnostics = "tarnel: non hex-digit encountered\n\n";
            break;
        }
        const int second = next();
        if (second < 0) {
            expected.diagnostics = "tarnel: error reading second hex nibble\n\n";
            break;
        }
        if (hex_digit_value(second) < 0) {
            expected.diagnostics = "tarnel: second hex nibble is not a hex-digit\n\n";
            break;
        }
        expected.bytes.push_back(static_cast<char>(hex_digit_value(first) * 16 + hex_digit_value(second)));
    }
    return expected;
}

std::size_t hex_cell(std::size_t column) { return column * 3 + (column >= 8 ? 1 : 0); }

char text_char(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7e && byte != '|' ? static_cast<char>(byte) : '.';
}

struct dump_row {
    std::size_t columns = 0;  // held positions, blank or shown
    std::size_t blank = 0;    // leading positions already shown before
    std::array<char, row_bytes> bytes{};  // the positions shown on this line
    std::size_t shown = 0;
    std::size_t offset_width = 0;  // digits of the line's offset
    std::string_view echo;  // token characters echoed ahead of the line

    std::string_view shown_bytes() const { return {bytes.data(), shown}; }
};

// The line a row must give: offset, hex cells, text column. Built into one
// buffer kept across calls, as the checks run for every line of every pass.
std::string_view expected_dump_line(const dump_row& row, std::uint64_t offset, bool decimal) {
    static std::string line;
    static constexpr std::string_view digits = "0123456789abcdef";
    std::array<char, 32> offset_field{};
    const int offset_length = std::snprintf(offset_field.data(), offset_field.size(),
                                            decimal ? "%08llu" : "%08llx",
                                            static_cast<unsigned long long>(offset));
    line.assign(offset_field.data(), static_cast<std::size_t>(offset_length));
    line += ' ';
    const std::size_t area = line.size();
    line.append(hex_area_width, ' ');
    line += "  |";
    line.append(row.blank, ' ');
    for (std::size_t i = 0; i < row.shown; ++i) {
        const auto byte = static_cast<unsigned char>(row.bytes[i]);
        const std::size_t cell = area + hex_cell(row.blank + i);
        line[cell + 1] = digits[byte >> 4];
        line[cell + 2] = digits[byte & 0xf];
        line += text_char(byte);
    }
    line += '|';
    return line;
}

// Takes a dump line apart; the echoed characters that run into its start
// are whatever precedes the offset the line must have.
dump_row read_dump_line(std::string_view line, std::uint64_t offset, bool decimal) {
    const std::size_t text_open = line.rfind('|', line.size() - 2);
    require(text_open != std::string_view::npos && text_open >= hex_area_width + 3 + offset_min_width,
            "dump line too short", line);
    dump_row row;
    row.columns = line.size() - 2 - text_open;
    require(row.columns >= 1 && row.columns <= row_bytes, "dump line holds no columns or too many", line);
    const std::size_t area = text_open - 2 - hex_area_width;
    for (std::size_t i = 0; i < row.columns; ++i) {
        const std::string_view cell = line.substr(area + hex_cell(i), 3);
        if (cell == "   " && row.shown == 0) {
            ++row.blank;
            continue;
        }
        const int high = hex_digit_value(cell[1]);
        const int low = hex_digit_value(cell[2]);
        require(high >= 0 && low >= 0, "a blank column after a shown one, or a bad hex cell", line);
        row.bytes[row.shown++] = static_cast<char>(high * 16 + low);
    }
    const std::string_view expected = expected_dump_line(row, offset, decimal);
    require(line.size() >= expected.size() && line.ends_with(expected),
            "dump line differs from its bytes and offset", line);
    row.echo = line.substr(0, line.size() - expected.size());
    row.offset_width = expected.find(' ');
    return row;
}

// Echoed characters are token characters of the bytes this line shows, in order.
void check_echo(const dump_row& row, std::string_view line) {
    std::size_t at = 0;
    for (const char ch : row.echo) {
        require(token_chars.find(ch) != std::string_view::npos, "echoed a character that is not a token character", line);
        at = row.shown_bytes().find(ch, at);
        require(at != std::string_view::npos, "echoed a character that the line does not show", line);
        ++at;
    }
}

// Spaces, then a caret at `caret`; true when `line` starts so.
bool caret_at(std::string_view line, std::size_t caret) {
    return line.size() > caret && line[caret] == '^' && line.find_first_not_of(' ') == caret;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        require(end != std::string_view::npos, "output does not end with a newline", text);
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_dump_line(std::string_view line) { return !line.empty() && line.back() == '|'; }

// Walks the whole output and returns the bytes it shows; counts the errors.
std::string check_dump(std::string_view output, const flags& mode, std::size_t& errors) {
    const bool events = mode.verbose && !mode.advanced;
    const std::vector<std::string_view> lines = split_lines(output);
    std::size_t last_dump_line = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_dump_line(lines[i])) last_dump_line = i;
    std::string shown;
    bool row_was_cut = false;      // the last dump line was followed by a caret line
    std::size_t last_columns = 0;  // columns of the last dump line
    std::size_t last_offset_width = 0;
    bool input_ended = false;  // an end-of-input report has been seen
    errors = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (is_dump_line(line)) {
            require(!input_ended || line.find_first_not_of(' ', line.find(' ')) == line.find('|'),
                    "bytes shown after an end-of-input report", line);
            const dump_row row = read_dump_line(line, mode.first_offset + shown.size(), mode.decimal);
            require(row.blank == (row_was_cut ? last_columns : 0),
                    "blank columns are not exactly the ones shown before the cut", line);
            const bool cut_here = i + 1 < lines.size() && !is_dump_line(lines[i + 1]);
            require(row.columns == row_bytes || cut_here || i == last_dump_line,
                    "a short row that no report and no end of input explains", line);
            check_echo(row, line);
            shown += row.shown_bytes();
            last_columns = row.columns;
            last_offset_width = row.offset_width;
            row_was_cut = cut_here;
            continue;
        }
        require(i > 0 && is_dump_line(lines[i - 1]), "a caret line that follows no dump line", line);
        const std::size_t column = last_columns - 1;
        // Caret lines are indented as far as the offset of the line above.
        const std::size_t caret = last_offset_width + 1 + hex_cell(column) + 1;
        require(caret_at(line, caret), "caret line not under the last byte of the row", line);
        const std::string_view rest = line.substr(caret + 1);
        const std::size_t text_column_start = last_offset_width + 1 + hex_area_width + text_gap_width;
        const std::size_t text_caret = text_column_start + column - (caret + 1);
        if (rest.size() != text_caret + 1 || rest.find_first_not_of(' ') != text_caret || rest.back() != '^') {
            // not an error's carets: an event name after one space
            require(rest.starts_with(" ") && one_of(event_names, rest.substr(1)),
                    "neither an error's carets nor an event mark", line);
            require(events, "an event mark where none is wanted", line);
            continue;
        }
        require(i + 1 < lines.size(), "caret line without its message", line);
        const std::string_view message = lines[++i];
        require(message.starts_with(error_lead), "unknown error line", message);
        const std::string_view text = message.substr(error_lead.size());
        const bool strict_only = one_of(strict_messages, text) || lists_left_open(text);
        require(one_of(error_messages, text) || strict_only, "unknown error line", message);
        require(mode.strict || !strict_only, "a strict report without strict mode", message);
        require(!input_ended || end_of_input_report(text), "an error after an end-of-input report", message);
        input_ended = input_ended || end_of_input_report(text);
        ++errors;
    }
    return shown;
}

struct memory_output {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);

    memory_output() { require(stream != nullptr, "open_memstream failed"); }
    ~memory_output() { std::free(data); }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;

    std::string_view close() {
        std::fclose(stream);
        stream = nullptr;
        return {data, size};
    }
};

struct pass_output {
    memory_output out;
    memory_output err;
    int status = -1;
};

void run_pass(std::string& input, const flags& mode, pass_output& result) {
    static std::array<char, 1> empty_buffer;  // fmemopen wants a buffer even for no bytes
    std::FILE* in = fmemopen(input.empty() ? empty_buffer.data() : input.data(), input.size(), "rb");
    require(in != nullptr, "fmemopen failed");
    result.status = tarnel::run_pass(in, result.out.stream, result.err.stream, mode);
    std::fclose(in);
}

// Every SGR sequence removed: ESC, "[", parameters and ";", "m".
std::string strip_sgr(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            const std::size_t end = text.find_first_not_of("0123456789;", i + 2);
            require(end != std::string_view::npos && text[end] == 'm', "an escape that is no SGR sequence");
            i = end;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

void check_pass(std::string& input, flags mode) {
    mode.byte_at_a_time = false;
    pass_output fast;
    run_pass(input, mode, fast);
    const bool coloured = mode.color;
    mode.byte_at_a_time = true;
    mode.color = false;
    pass_output plain;
    run_pass(input, mode, plain);
    const std::string_view plain_dump = plain.out.close();
    const std::string_view fast_dump = fast.out.close();
    std::string stripped;
    if (coloured) stripped = strip_sgr(fast_dump);
    const std::string_view dump = coloured ? std::string_view(stripped) : fast_dump;
    require(coloured || fast_dump.find('\x1b') == std::string_view::npos, "an escape in a plain dump");
    const std::string_view diagnostics = fast.err.close();
    require(dump == plain_dump, "the runs and the byte-at-a-time machine write different dumps");
    require(diagnostics == plain.err.close(), "the runs and the byte-at-a-time machine write different diagnostics");
    require(fast.status == plain.status, "the runs and the byte-at-a-time machine end differently");
    const expected_pass expected = mode.assume_hex ? decode_hex_text(input) : expected_pass{input, ""};
    require(diagnostics == expected.diagnostics, "diagnostics differ", diagnostics);
    std::size_t errors = 0;
    require(check_dump(dump, mode, errors) == expected.bytes, "the hex columns do not give back the input bytes");
    require(fast.status == (mode.strict && errors > 0 ? 2 : 0), "a pass over memory ended with the wrong status");
}

// The options a first byte stands for.
flags options_from(std::uint8_t choice) {
    flags mode;
    mode.verbose = (choice & 1) != 0;
    mode.decimal = (choice & 2) != 0;
    mode.assume_hex = (choice & 4) != 0;
    mode.advanced = (choice & 8) != 0;
    mode.first_offset = (choice & 16) != 0 ? high_first_offset : 0;
    mode.strict = (choice & 32) != 0;
    mode.color = (choice & 64) != 0;
    return mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_pass(input, options_from(data[0]));
    return 0;
}
