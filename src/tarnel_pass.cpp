// tarnel's pass: a hex-and-text dump of S-expression input that checks the
// syntax as it goes, marking each error (and, with verbose, each element
// boundary) with a caret under the byte that shows it. Read top to bottom in
// the order the bytes go: the state of a run, the writer, the byte source,
// the dump row, the scanner, the run.

#include "tarnel_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace tarnel {
namespace {

// ---------------------------------------------------------------------------
// What a run knows, in one block

constexpr std::size_t row_bytes = 16;
constexpr std::size_t offset_min_digits = 8;
constexpr std::size_t octal_escape_digits = 3;

enum scan_state : int {
    ST_IDLE = 0,
    ST_LENGTH = 1,
    ST_DATA_FIRST = 2,
    ST_DATA = 3,
    ST_QUOTED = 4,
    ST_ESCAPE = 5,
    ST_OCTAL = 6,
    ST_HEXESC = 7,
    ST_AFTER_CR = 8,
    ST_AFTER_LF = 9,
    ST_HEX = 10,
    ST_BASE64 = 11,
};

// The output side and the dump row; they live for the whole run, so the
// offset goes on from one input to the next.
struct dump_vars {
    std::FILE* dump_out = nullptr;  // the dump, reports and echoed tokens
    std::FILE* diag_out = nullptr;  // logit's messages
    // The first write failure on dump_out, kept until the end of the run: the
    // error text must be the one of the failing write, not of whatever came later.
    bool write_failed = false;
    int write_errno = 0;
    std::size_t pending_output_length = 0;  // bytes held in pending_output
    std::array<unsigned char, row_bytes> databuffer{};
    std::size_t databufferlen = 0;
    std::size_t skipdatabufferlen = 0;  // leading held bytes shown before, now blank
    std::uint64_t databufferoffset = 0;  // 64 bits: inputs past 4 GiB keep true offsets
    std::size_t nbytesprinted = 0;
    // Width of the offset on the last dump line written. A caret line indents by
    // the same amount, so its caret stays under its byte once offsets outgrow
    // eight digits (decimal from 100000000 on, hexadecimal past 4 GiB).
    std::size_t offsetwidth = offset_min_digits;
    std::uint64_t syntax_errors = 0;
};

// The scanner's machine; it lives for one input.
struct scan_vars {
    scan_state state = ST_IDLE;
    int token_open = 0;
    int hint_open = 0;
    int hex_digits = 0;
    std::uint32_t pending_length = 0;
    std::array<int, octal_escape_digits> escape_digits{};
    std::size_t escape_fill = 0;
    std::uint64_t open_lists = 0;  // "(" not yet closed, for the strict checks
};

pass_options options;
dump_vars dump;
scan_vars scanner;

void reset_dump(std::FILE* output, std::FILE* diagnostics) {
    dump = dump_vars{};
    dump.dump_out = output;
    dump.diag_out = diagnostics;
    dump.databufferoffset = options.first_offset;
}

void reset_scanner() {
    scanner = scan_vars{};
    scanner.state = static_cast<scan_state>(options.first_state);
}

// ---------------------------------------------------------------------------
// The writer: every byte of the dump goes through emit

#if defined(__GLIBC__)
std::size_t write_block(const char* text, std::size_t length, std::FILE* stream) {
    return fwrite_unlocked(text, 1, length, stream);
}
#else
std::size_t write_block(const char* text, std::size_t length, std::FILE* stream) {
    return std::fwrite(text, 1, length, stream);
}
#endif

void note_write_error() {
    if (!dump.write_failed) dump.write_errno = errno;
    dump.write_failed = true;
}

// The dump is gathered here and handed to dump_out in writes of up to 32 KiB:
// a library call per dump line cost a tenth of the run, and measured on a
// dump of 64 MiB, 32 KiB writes go through a pipe far faster than 4 KiB or
// 128 KiB ones, and to a file nearly as fast as 64 KiB ones. Static, because
// the program allocates nothing.
constexpr std::size_t output_chunk_size = 32 * 1024;
std::array<char, output_chunk_size> pending_output;

// After a failed write the rest is dropped: it could not reach the user, and
// each further attempt would only fail again.
void write_pending() {
    if (dump.pending_output_length == 0) return;
    if (!dump.write_failed &&
        write_block(pending_output.data(), dump.pending_output_length, dump.dump_out) !=
        dump.pending_output_length)
        note_write_error();
    dump.pending_output_length = 0;
}

// A terminal shows each line as it is complete; everything else gets the
// gathered writes.
void end_line() {
    if (options.line_at_a_time) write_pending();
}

void emit(const char* text, std::size_t length) {
    if (length > pending_output.size() - dump.pending_output_length) write_pending();
    if (length > pending_output.size()) {
        if (write_block(text, length, dump.dump_out) != length) note_write_error();
        return;
    }
    std::memcpy(pending_output.data() + dump.pending_output_length, text, length);
    dump.pending_output_length += length;
}

void emit_char(int ch) {
    if (dump.pending_output_length == pending_output.size()) write_pending();
    pending_output[dump.pending_output_length++] = static_cast<char>(ch);
}

// ---------------------------------------------------------------------------
// Character classes and the byte source

// One table, so every membership test is a single load and a zero byte
// belongs to no class.
enum char_class : unsigned char {
    CC_TOKEN = 1,
    CC_DIGIT = 2,
    CC_OCTAL = 4,
    CC_HEX = 8,
    CC_SPACE = 16,
};

constexpr std::string_view token_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";
constexpr std::string_view decimal_chars = "0123456789";
constexpr std::string_view octal_chars = "01234567";
constexpr std::string_view hex_chars = "0123456789abcdefABCDEF";
constexpr std::string_view space_chars = " \t\n\v\f\r";

constexpr std::array<unsigned char, 256> char_classes = [] {
    std::array<unsigned char, 256> classes{};
    const auto mark = [&classes](std::string_view members, char_class cls) {
        for (const char ch : members) classes[static_cast<unsigned char>(ch)] |= cls;
    };
    mark(token_chars, CC_TOKEN);
    mark(decimal_chars, CC_DIGIT);
    mark(octal_chars, CC_OCTAL);
    mark(hex_chars, CC_HEX);
    mark(space_chars, CC_SPACE);
    return classes;
}();

bool in_class(int ch, char_class cls) {
    return (char_classes[static_cast<unsigned char>(ch)] & cls) != 0;
}

int whitespace_p(int ch) { return in_class(ch, CC_SPACE) ? 1 : 0; }

// Value of a hex digit of either case; callers test the class first.
int hex_value(int ch) {
    if (ch <= '9') return ch - '0';
    return (ch | 0x20) - 'a' + 10;
}

// Every input gets this buffer, static because the program allocates
// nothing: 64 KiB reads save most of the read calls. One input is open at a
// time.
constexpr std::size_t input_buffer_size = 64 * 1024;
std::array<char, input_buffer_size> input_buffer;

void use_input_buffer(std::FILE* stream) {
    std::setvbuf(stream, input_buffer.data(), _IOFBF, input_buffer.size());
}

// Hex-dump text may be laid out with these four separators only; a vertical
// tab or form feed is a stray character there.
int next_hex_char(std::FILE* stream) {
    int ch = getc_unlocked(stream);
    while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = getc_unlocked(stream);
    return ch;
}

// The next input byte, decoded from two hex digits with assume_hex. A
// decoding error ends the input like a normal end of file.
int my_getc(std::FILE* stream) {
    if (!options.assume_hex) return getc_unlocked(stream);
    const int first = next_hex_char(stream);
    if (first == EOF) return EOF;
    if (!in_class(first, CC_HEX)) {
        logit("non hex-digit encountered\n");
        return EOF;
    }
    const int second = next_hex_char(stream);
    if (second == EOF) {
        logit("error reading second hex nibble\n");
        return EOF;
    }
    if (!in_class(second, CC_HEX)) {
        logit("second hex nibble is not a hex-digit\n");
        return EOF;
    }
    return hex_value(first) * 16 + hex_value(second);
}

// ---------------------------------------------------------------------------
// The dump row
//
// One row of sixteen bytes; a report cuts it after the byte just read and the
// bytes already shown stay in it as blank columns:
//
//   00000010  29 0a 41 42 43 44 45 46  47 48 49 4a 4b 4c 4d 4e  |).ABCDEFGHIJKLMN|
//   |offset|  |-- columns 0-7 ------|  |-- columns 8-15 -----|   |-- text -----|
//                       extra space before column 8 ^             as wide as the row

constexpr std::size_t group_bytes = 8;
constexpr std::size_t hex_area_width = row_bytes * 3 + 1;  // " hh" per column and the extra space
constexpr std::size_t text_gap_width = 3;                   // "  |"
// 20 offset digits + 1 + 49 + 3 + 16 + 2 fit; with colour, a colour of at
// most 5 bytes before every text character, a reset and the whole last
// store of the coloured cells (at most 175 bytes).
constexpr std::size_t line_capacity = 192;
constexpr std::size_t message_capacity = 256;

constexpr std::string_view hex_digits = "0123456789abcdef";

constexpr std::array<char, 256> text_chars = [] {
    std::array<char, 256> shown{};
    for (std::size_t byte = 0; byte < shown.size(); ++byte)
        shown[byte] = byte >= 0x20 && byte <= 0x7e && byte != '|' ? static_cast<char>(byte) : '.';
    return shown;
}();

// Both digits of a byte in one load.
constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t byte = 0; byte < pairs.size(); ++byte)
        pairs[byte] = {hex_digits[byte >> 4], hex_digits[byte & 0xf]};
    return pairs;
}();

constexpr std::array<char, hex_area_width> blank_hex_area = [] {
    std::array<char, hex_area_width> blanks{};
    for (char& ch : blanks) ch = ' ';
    return blanks;
}();

// Place of column `index` inside the hex area: " hh" cells, one extra space
// before the second group.
constexpr std::size_t hex_cell(std::size_t index) {
    return index * 3 + (index >= group_bytes ? 1 : 0);
}

// The offset: at least eight digits, as many more as the value needs.
char* put_offset(char* out, std::uint64_t offset) {
    if (!options.decimal && offset <= 0xffffffff) {
        for (std::size_t i = 0; i < offset_min_digits / 2; ++i)
            std::memcpy(out + 2 * i, hex_pairs[(offset >> (24 - 8 * i)) & 0xff].data(), 2);
        return out + offset_min_digits;
    }
    std::array<char, 20> digits{};
    std::size_t count = 0;
    const unsigned base = options.decimal ? 10 : 16;
    do {
        digits[digits.size() - ++count] = hex_digits[offset % base];
        offset /= base;
    } while (offset != 0);
    for (std::size_t pad = count; pad < offset_min_digits; ++pad) *out++ = '0';
    std::memcpy(out, digits.data() + digits.size() - count, count);
    return out + count;
}

// Hex cells and text characters of the held positions [from, to); the
// hex area is already blank.
void put_row_bytes(char* hex_area, char* text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char byte = dump.databuffer[i];
        char* cell = hex_area + hex_cell(i);
        std::memcpy(cell + 1, hex_pairs[byte].data(), 2);
        text[i] = text_chars[byte];
    }
}

// The hex area, the text column and the newline of the held row, plain.
char* put_plain_row(char* out) {
    char* const hex_area = out;
    std::memcpy(hex_area, blank_hex_area.data(), hex_area_width);
    out += hex_area_width;
    std::memcpy(out, "  |", text_gap_width);
    out += text_gap_width;
    char* const text = out;
    // A full row of new bytes is by far the most common line; constant
    // bounds let the compiler unroll it.
    if (dump.skipdatabufferlen == 0 && dump.databufferlen == row_bytes) {
        put_row_bytes(hex_area, text, 0, row_bytes);
    } else {
        std::memset(text, ' ', dump.skipdatabufferlen);
        put_row_bytes(hex_area, text, dump.skipdatabufferlen, dump.databufferlen);
    }
    out += dump.databufferlen;
    *out++ = '|';
    *out++ = '\n';
    return out;
}

// ---------------------------------------------------------------------------
// Colour
//
// With colour the dump is the same text with SGR sequences in it and nothing
// else: removing every sequence gives back the plain dump byte for byte.
// Carets and error lines are bold red and event marks cyan. The text column
// colours its bytes by class: a NUL grey, white space green, any other byte
// that is not printable yellow, while printable bytes keep the terminal's
// own colour, so text reads as usual, binary stands out and the three kinds
// of "." (a NUL, another unprintable byte, a "|") are told apart. The hex
// columns stay plain: the carets under them need to stand out, and colouring
// both columns by class made the coloured dump of binary data take more than
// half as long again as the plain one.

constexpr std::string_view sgr_reset = "\x1b[0m";
constexpr std::string_view sgr_error = "\x1b[1;31m";
constexpr std::string_view sgr_event = "\x1b[36m";

enum byte_class : unsigned char { BC_PRINTABLE, BC_NUL, BC_SPACE, BC_OTHER };

// What starts each class; printable bytes take the terminal's colour back.
constexpr std::array<std::string_view, 4> class_colours = {
    sgr_reset,     // BC_PRINTABLE
    "\x1b[90m",    // BC_NUL
    "\x1b[32m",    // BC_SPACE
    "\x1b[33m",    // BC_OTHER
};

constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> classes{};
    for (std::size_t byte = 0; byte < classes.size(); ++byte)
        classes[byte] = byte > 0x20 && byte <= 0x7e ? BC_PRINTABLE : BC_OTHER;
    classes[0] = BC_NUL;
    for (const char ch : space_chars) classes[static_cast<unsigned char>(ch)] = BC_SPACE;
    return classes;
}();

char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// What one byte writes in the coloured text column, given the class of the
// byte before it: the colour of its own class if that differs, then its
// character. Looked up, not decided, because the class of binary data
// changes at nearly every byte and a branch on it would guess wrong half the
// time. A cell is one 64-bit word, up to seven bytes of text and their count
// in the byte stored last: one load and one store per byte, the count
// overwritten by the next cell or left past the end of the line.
constexpr std::size_t cell_store = sizeof(std::uint64_t);
constexpr unsigned cell_length_shift = 56;
using cell_table = std::array<std::array<std::uint64_t, 256>, 4>;

constexpr cell_table text_cells = [] {
    cell_table cells{};
    constexpr bool little = std::endian::native == std::endian::little;
    for (std::size_t before = 0; before < cells.size(); ++before) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            std::array<char, cell_store - 1> text{};
            std::size_t length = 0;
            const byte_class cls = byte_classes[byte];
            if (cls != before)
                for (const char ch : class_colours[cls]) text[length++] = ch;
            text[length++] = text_chars[byte];
            std::uint64_t word = little ? std::uint64_t{length} << cell_length_shift : length;
            for (std::size_t i = 0; i < text.size(); ++i)
                word |= std::uint64_t{static_cast<unsigned char>(text[i])}
                        << (little ? 8 * i : 8 * (cell_store - 1 - i));
            cells[before][byte] = word;
        }
    }
    return cells;
}();

unsigned cell_length(std::uint64_t cell) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(cell >> cell_length_shift);
    return static_cast<unsigned>(cell & 0xff);
}

// Hex cells of the held positions [from, to) into the blank hex area, and
// their coloured text cells from `text` on; returns the end of the text.
char* put_coloured_bytes(char* hex_area, char* text, std::size_t from, std::size_t to) {
    // Read in place a byte at a time, and the class kept in a local: every
    // store through `text` could otherwise alias both.
    const unsigned char* const row = dump.databuffer.data();
    byte_class before = BC_PRINTABLE;
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char byte = row[i];
        std::memcpy(hex_area + hex_cell(i) + 1, hex_pairs[byte].data(), 2);
        const std::uint64_t cell = text_cells[before][byte];
        std::memcpy(text, &cell, cell_store);
        text += cell_length(cell);
        before = byte_classes[byte];
    }
    if (before != BC_PRINTABLE) text = put_text(text, sgr_reset);
    return text;
}

// The same row as put_plain_row, its text column coloured.
char* put_coloured_row(char* out) {
    char* const hex_area = out;
    std::memcpy(hex_area, blank_hex_area.data(), hex_area_width);
    out += hex_area_width;
    std::memcpy(out, "  |", text_gap_width);
    out += text_gap_width;
    // A full row of new bytes is by far the most common line; constant
    // bounds let the compiler unroll it.
    if (dump.skipdatabufferlen == 0 && dump.databufferlen == row_bytes) {
        out = put_coloured_bytes(hex_area, out, 0, row_bytes);
    } else {
        std::memset(out, ' ', dump.skipdatabufferlen);
        out = put_coloured_bytes(hex_area, out + dump.skipdatabufferlen, dump.skipdatabufferlen,
                                 dump.databufferlen);
    }
    *out++ = '|';
    *out++ = '\n';
    return out;
}

// The line is formatted straight into the pending output, which always has
// room for the longest one, rather than copied there.
void flushdatabuffer() {
    if (dump.databufferlen == 0) return;
    if (pending_output.size() - dump.pending_output_length < line_capacity) write_pending();
    char* const line = pending_output.data() + dump.pending_output_length;
    char* out = put_offset(line, dump.databufferoffset);
    dump.offsetwidth = static_cast<std::size_t>(out - line);
    *out++ = ' ';
    out = options.color ? put_coloured_row(out) : put_plain_row(out);
    dump.databufferoffset += dump.databufferlen - dump.skipdatabufferlen;
    dump.nbytesprinted = dump.databufferlen;
    dump.databufferlen = 0;
    dump.skipdatabufferlen = 0;
    dump.pending_output_length += static_cast<std::size_t>(out - line);
    end_line();
}

void addrawdata(int byte) {
    if (dump.databufferlen == row_bytes) flushdatabuffer();
    dump.databuffer[dump.databufferlen++] = static_cast<unsigned char>(byte);
}

// A caret line and its message as they are built. `column` counts only what
// shows, so SGR sequences go in without moving anything.
struct report_line {
    std::array<char, message_capacity> text;
    std::size_t length = 0;
    std::size_t column = 0;

    void put(std::string_view part) {
        const std::size_t room = std::min(part.size(), text.size() - length);
        std::copy_n(part.data(), room, text.data() + length);
        length += room;
        column += room;
    }
    void pad_to(std::size_t to) {
        const std::size_t count = std::min(to - std::min(to, column), text.size() - length);
        std::memset(text.data() + length, ' ', count);
        length += count;
        column += count;
    }
    void colour(std::string_view sgr) {
        if (!options.color) return;
        const std::size_t room = std::min(sgr.size(), text.size() - length);
        std::copy_n(sgr.data(), room, text.data() + length);
        length += room;
    }
};

enum class report_kind { error, event };

// Cuts the row after the most recent byte and writes a caret under its hex
// column, then for an error a caret under its text column and the line
// "Error: " and the message, for an event the name after the caret. The
// shown bytes stay in the row as blanks.
void printcursor(report_kind kind, std::string_view message) {
    flushdatabuffer();
    // Every byte is in the row before it is reported on, so the flush has
    // just shown at least one column; or a run has just written the full
    // row holding the last byte, and the carets go under that line.
    const std::size_t column = dump.nbytesprinted - 1;
    const std::size_t caret = dump.offsetwidth + 1 + hex_cell(column) + 1;
    report_line line;
    line.pad_to(caret);
    if (kind == report_kind::error) {
        line.colour(sgr_error);
        line.put("^");
        line.colour(sgr_reset);
        line.pad_to(dump.offsetwidth + 1 + hex_area_width + text_gap_width + column);
        line.colour(sgr_error);
        line.put("^");
        line.colour(sgr_reset);
        line.put("\n          ");
        line.colour(sgr_error);
        line.put("Error: ");
        line.put(message);
    } else {
        line.colour(sgr_event);
        line.put("^ ");
        line.put(message);
    }
    line.colour(sgr_reset);
    line.put("\n");
    emit(line.text.data(), line.length);
    end_line();
    dump.skipdatabufferlen = dump.nbytesprinted;
    dump.databufferlen = dump.nbytesprinted;
}

void printerr(std::string_view message) {
    ++dump.syntax_errors;
    printcursor(report_kind::error, message);
}

void printctl(std::string_view name) {
    if (options.verbose && !options.advanced) printcursor(report_kind::event, name);
}

// Token characters are echoed as they arrive, ahead of the row holding them.
void printchr(int ch) { emit_char(ch); }

// ---------------------------------------------------------------------------
// The scanner

// Element contents go here one value at a time; nothing consumes them yet.
void init_data() {}
void push_data([[maybe_unused]] int value) {}
void flush_data() {}

constexpr std::uint32_t max_data_length = 0xffffffff;
constexpr int read_next = EOF - 1;  // no byte taken ahead of the dispatch
constexpr std::size_t hex_escape_digits = 2;

// A set of bytes, for the bytes that end a run: one load per test.
using byte_set = std::array<bool, 256>;

constexpr byte_set byte_set_of(std::string_view members) {
    byte_set set{};
    for (const char ch : members) set[static_cast<unsigned char>(ch)] = true;
    return set;
}

constexpr byte_set all_but(std::string_view members) {
    byte_set set = byte_set_of(members);
    for (bool& member : set) member = !member;
    return set;
}

bool in_set(const byte_set& set, int ch) { return set[static_cast<unsigned char>(ch)]; }

struct escape_entry {
    char ch;
    int value;
};

// Escapes that stand for one value and return to the string at once.
constexpr std::array<escape_entry, 9> simple_escapes{{
    {'b', 0x08}, {'t', 0x09}, {'v', 0x0b}, {'n', 0x0a}, {'f', 0x0c}, {'r', 0x0d},
    {'"', '"'}, {'\'', '\''}, {'\\', '\\'},
}};

void check_hint_before_list(scan_vars& scan) {
    if (scan.hint_open) {
        printerr("unmatched display hint");
        scan.hint_open = 0;
    }
}

// Between elements: what the byte starts. Digits are tested before token
// characters, so a token never starts with a digit.
void idle_dispatch(scan_vars& scan, int ch) {
    if (ch == '(') {
        check_hint_before_list(scan);
        ++scan.open_lists;
        printctl("open");
    } else if (ch == ')') {
        check_hint_before_list(scan);
        if (scan.open_lists > 0) {
            --scan.open_lists;
        } else if (options.strict) {
            printerr("unmatched close parenthesis");
        }
        printctl("close");
    } else if (ch == '"') {
        scan.state = ST_QUOTED;
        printctl("beginstring");
        init_data();
    } else if (ch == '#') {
        scan.state = ST_HEX;
        scan.hex_digits = 0;
        printctl("beginhex");
        init_data();
    } else if (ch == '|') {
        scan.state = ST_BASE64;
        printctl("beginbase64");
        init_data();
    } else if (ch == '[') {
        if (scan.hint_open) printerr("nested display hint");
        scan.hint_open = ch;
    } else if (ch == ']') {
        if (!scan.hint_open) printerr("no open display hint");
        scan.hint_open = 0;
    } else if (in_class(ch, CC_DIGIT)) {
        if (ch == '0') printerr("zero prefixed length");
        scan.state = ST_LENGTH;
        scan.pending_length = static_cast<std::uint32_t>(ch - '0');
    } else if (in_class(ch, CC_TOKEN)) {
        printchr(ch);
        scan.token_open = ch;
    } else if (whitespace_p(ch)) {
        // white space between elements says nothing
    } else if (ch == '{') {
        printerr("rescanning is not supported");
    } else if (ch == '&' || ch == '\\') {
        printerr("reserved punctuation detected");
    } else {
        printerr("bad character detected");
    }
}

void extend_length(scan_vars& scan, int digit) {
    const std::uint64_t length = std::uint64_t{scan.pending_length} * 10 +
                                 static_cast<std::uint64_t>(digit - '0');
    if (length > max_data_length) {
        printerr("overflow in data length");
        scan.pending_length = 0;
        scan.state = ST_IDLE;
    } else {
        scan.pending_length = static_cast<std::uint32_t>(length);
    }
}

void begin_escape(scan_vars& scan, int ch) {
    for (const escape_entry& entry : simple_escapes) {
        if (ch == entry.ch) {
            push_data(entry.value);
            scan.state = ST_QUOTED;
            return;
        }
    }
    if (in_class(ch, CC_OCTAL)) {
        scan.escape_digits[0] = ch;
        scan.escape_fill = 1;
        scan.state = ST_OCTAL;
    } else if (ch == 'x') {
        scan.escape_fill = 0;
        scan.state = ST_HEXESC;
    } else if (ch == '\r') {
        scan.state = ST_AFTER_CR;
    } else if (ch == '\n') {
        scan.state = ST_AFTER_LF;
    } else {
        printerr("invalid escape sequence");
        scan.state = ST_QUOTED;
    }
}

// Collects the digits of an octal or \x escape. A byte that is no digit ends
// the escape unreported and is swallowed, digits and all.
void escape_digit(scan_vars& scan, int ch, char_class digits, std::size_t needed, int base) {
    if (scan.escape_fill >= needed || !in_class(ch, digits)) {
        scan.state = ST_QUOTED;
        return;
    }
    scan.escape_digits[scan.escape_fill++] = ch;
    if (scan.escape_fill < needed) return;
    int value = 0;
    for (std::size_t i = 0; i < needed; ++i) value = value * base + hex_value(scan.escape_digits[i]);
    push_data(value);
    scan.state = ST_QUOTED;
}

// A data byte: counted off, and the last one ends the item.
void take_data_byte(scan_vars& scan, int ch) {
    if (scan.pending_length > 0) {
        push_data(ch);
        --scan.pending_length;
    }
    if (scan.pending_length == 0) {
        scan.state = ST_IDLE;
        printctl("enddata");
        flush_data();
    }
}

// Inside a data item no byte is special, so all but the last one (which ends
// the item and may be marked) go straight into the row, a row at a time,
// without the state dispatch. Returns false at the end of the input.
bool take_data_run(std::FILE* stream, scan_vars& scan) {
    while (scan.pending_length > 1) {
        if (dump.databufferlen == row_bytes) flushdatabuffer();
        if (dump.write_failed) return false;
        std::size_t held = dump.databufferlen;
        const std::size_t room =
            std::min<std::size_t>(row_bytes - held, scan.pending_length - 1);
        const std::size_t row_end = held + room;
        while (held < row_end) {
            const int ch = my_getc(stream);
            if (ch == EOF) {
                scan.pending_length -= static_cast<std::uint32_t>(held - dump.databufferlen);
                dump.databufferlen = held;
                return false;
            }
            dump.databuffer[held++] = static_cast<unsigned char>(ch);
            push_data(ch);
        }
        dump.databufferlen = held;
        scan.pending_length -= static_cast<std::uint32_t>(room);
    }
    return true;
}

// The contents of a string, and the characters of a token after its first,
// change nothing until one of the `ends` bytes, so they go straight into the
// row, a row at a time, without the state dispatch; each is handed to
// `take` (the data hook, or the token echo) as it arrives, before the row
// that shows it is written. Returns the first byte that is one of `ends`, not
// yet in the row, or EOF.
template <typename Take>
int take_run(std::FILE* stream, const byte_set& ends, Take take) {
    for (;;) {
        if (dump.databufferlen == row_bytes) flushdatabuffer();
        if (dump.write_failed) return EOF;
        std::size_t held = dump.databufferlen;
        while (held < row_bytes) {
            const int ch = my_getc(stream);
            if (ch == EOF || in_set(ends, ch)) {
                dump.databufferlen = held;
                return ch;
            }
            dump.databuffer[held++] = static_cast<unsigned char>(ch);
            take(ch);
        }
        dump.databufferlen = held;
    }
}

void end_hex_string(scan_vars& scan) {
    if (scan.hex_digits % 2 != 0) printerr("odd number of hex digits");
    printctl("endhex");
    flush_data();
    scan.state = ST_IDLE;
}

// What the strict checks say of an input that ends in each state, by state
// number; an input that ends between elements is complete. The line-joining
// escape is whole once its break is read, so only the string is left open.
constexpr std::array<std::string_view, 12> unfinished_element = {
    "",                                        // ST_IDLE
    "end of input inside a length",            // ST_LENGTH
    "end of input inside a data item",         // ST_DATA_FIRST
    "end of input inside a data item",         // ST_DATA
    "end of input inside a quoted string",     // ST_QUOTED
    "end of input inside an escape sequence",  // ST_ESCAPE
    "end of input inside an escape sequence",  // ST_OCTAL
    "end of input inside an escape sequence",  // ST_HEXESC
    "end of input inside a quoted string",     // ST_AFTER_CR
    "end of input inside a quoted string",     // ST_AFTER_LF
    "end of input inside a hex string",        // ST_HEX
    "end of input inside a base64 string",     // ST_BASE64
};

// The strict checks at the end of an input, all reported on its last byte,
// innermost first: the element, the display hint, the lists. When a run
// took the last byte, its full row has already been written; the carets
// then go under that line, as they would under the same row written now.
void report_unfinished(const scan_vars& scan) {
    const auto state = static_cast<std::size_t>(scan.state);
    if (state < unfinished_element.size() && !unfinished_element[state].empty())
        printerr(unfinished_element[state]);
    if (scan.hint_open) printerr("end of input inside a display hint");
    if (scan.open_lists == 1) {
        printerr("1 list left open");
    } else if (scan.open_lists > 1) {
        std::array<char, 48> text{};
        const int length = std::snprintf(text.data(), text.size(), "%llu lists left open",
                                         static_cast<unsigned long long>(scan.open_lists));
        printerr(std::string_view(text.data(), static_cast<std::size_t>(length)));
    }
}

// The end of one input: the strict checks, the last row, the stream's error
// indicator. Without strict an unfinished element passes silently. An input
// that failed did not end, and one that could not be written to the output
// has nowhere to report, so neither is checked.
int end_of_input(std::FILE* stream, const scan_vars& scan, bool empty) {
    const int read_errno = errno;  // before the flush can touch it
    if (options.strict && !empty && !std::ferror(stream) && !dump.write_failed)
        report_unfinished(scan);
    flushdatabuffer();
    if (std::ferror(stream)) {
        logit("error reading input: %s\n", std::strerror(read_errno));
        return -1;
    }
    return 0;
}

// The machine over one input: every byte is shown in the dump, then
// classified. Each state that takes a run of bytes at once names the bytes
// that end the run beside its case, and the case tests for the same ones.
// Built twice: with the runs, and byte at a time as their referee, so the
// program's machine carries no test of the mode. True when the input held
// no byte at all.
template <bool with_runs>
bool scan_input(std::FILE* stream) {
    scan_vars& scan = scanner;
    int ch = my_getc(stream);
    const bool empty = ch == EOF;
    while (ch != EOF && !dump.write_failed) {
        addrawdata(ch);
        int next = read_next;  // a run below may have read the next byte already
        switch (scan.state) {
        case ST_IDLE: {
            // Every byte that cannot continue a token.
            static constexpr byte_set token_end = all_but(token_chars);
            if (scan.token_open && !in_set(token_end, ch)) {
                printchr(ch);
            } else {
                scan.token_open = 0;
                idle_dispatch(scan, ch);
            }
            if (with_runs && scan.token_open) next = take_run(stream, token_end, printchr);
            break;
        }
        case ST_LENGTH:
            if (in_class(ch, CC_DIGIT)) {
                extend_length(scan, ch);
            } else if (ch == ':') {
                if (scan.pending_length == 0) {
                    printerr("no data length");
                    scan.state = ST_IDLE;
                } else {
                    scan.state = ST_DATA_FIRST;
                }
            } else if (ch == '"' || ch == '#' || ch == '|') {
                idle_dispatch(scan, ch);  // a length may prefix a string; it is dropped
            } else {
                printerr("invalid length specification");
            }
            break;
        case ST_DATA_FIRST:
            scan.state = ST_DATA;
            printctl("begindata");
            init_data();
            [[fallthrough]];
        case ST_DATA:
            take_data_byte(scan, ch);
            if (with_runs && !take_data_run(stream, scan)) next = EOF;
            break;
        case ST_QUOTED: {
            // The closing quote and the backslash of an escape; every other
            // byte is content.
            static constexpr byte_set string_end = byte_set_of("\"\\");
            if (ch == '"') {
                printctl("endstring");
                flush_data();
                scan.state = ST_IDLE;
            } else if (ch == '\\') {
                scan.state = ST_ESCAPE;
            } else {
                push_data(ch);
                if (with_runs) next = take_run(stream, string_end, push_data);
            }
            break;
        }
        case ST_ESCAPE:
            begin_escape(scan, ch);
            break;
        case ST_OCTAL:
            escape_digit(scan, ch, CC_OCTAL, octal_escape_digits, 8);
            break;
        case ST_HEXESC:
            escape_digit(scan, ch, CC_HEX, hex_escape_digits, 16);
            break;
        case ST_AFTER_CR:
        case ST_AFTER_LF:
            scan.state = ST_QUOTED;  // the other half of a line break, or anything: joined away
            break;
        case ST_HEX:
            if (in_class(ch, CC_HEX)) {
                push_data(ch);
                ++scan.hex_digits;
            } else if (ch == '#') {
                end_hex_string(scan);
            } else if (!whitespace_p(ch)) {
                printerr("bad hex character");
            }
            break;
        case ST_BASE64: {
            // The closing bar; every other byte is content.
            static constexpr byte_set base64_end = byte_set_of("|");
            if (in_set(base64_end, ch)) {
                printctl("endbase64");
                flush_data();
                scan.state = ST_IDLE;
            } else {
                push_data(ch);
                if (with_runs) next = take_run(stream, base64_end, push_data);
            }
            break;
        }
        default:
            logit("invalid state %d detected", static_cast<int>(scan.state));
            std::exit(1);
        }
        ch = next == read_next ? my_getc(stream) : next;
    }
    return empty;
}

}  // namespace

int parse_and_print(std::FILE* stream) {
    use_input_buffer(stream);
    reset_scanner();
    const bool empty = options.byte_at_a_time ? scan_input<false>(stream) : scan_input<true>(stream);
    return end_of_input(stream, scanner, empty);
}

void begin_pass(const pass_options& run_options, std::FILE* output, std::FILE* diagnostics) {
    options = run_options;
    reset_dump(output, diagnostics);
    reset_scanner();
}

std::uint64_t syntax_errors_reported() { return dump.syntax_errors; }

bool output_failed() { return dump.write_failed; }

void write_text(std::string_view text) { emit(text.data(), text.size()); }

void logit(const char* format, ...) {
    write_pending();
    if (std::fflush(dump.dump_out) != 0) note_write_error();
    std::fputs("tarnel: ", dump.diag_out);
    va_list args;
    va_start(args, format);
    std::vfprintf(dump.diag_out, format, args);
    va_end(args);
    std::fputc('\n', dump.diag_out);
}

// A buffered write only fails for sure at the flush, so the check comes after it.
int finish_pass(int status) {
    write_pending();
    if (std::fflush(dump.dump_out) != 0) note_write_error();
    if (!dump.write_failed && !std::ferror(dump.dump_out)) {
        if (status == 0 && options.strict && dump.syntax_errors > 0) return 2;
        return status;
    }
    logit("error writing output: %s\n",
          std::strerror(dump.write_failed ? dump.write_errno : errno));
    return 1;
}

int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics,
             const pass_options& run_options) {
    begin_pass(run_options, output, diagnostics);
    const int status = parse_and_print(input) == 0 ? 0 : 1;
    return finish_pass(status);
}

}  // namespace tarnel
