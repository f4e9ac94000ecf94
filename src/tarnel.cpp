// tarnel: a hex-and-text dump of S-expression input that checks the syntax as
// it goes, marking each error (and, with --verbose, each element boundary)
// with a caret under the byte that shows it.
//
// Built with TARNEL_EMBEDDED, the file leaves out `main` and exposes
// tarnel_embedded::run_pass, one whole pass over a stream in process, for
// benchmarks and fuzzing. TARNEL_TEST_FIRST_OFFSET and TARNEL_TEST_FIRST_STATE
// exist for test builds only.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------
// Options, output streams and the byte source

int verbose = 0;
int decimal = 0;
int assume_hex = 0;
int advanced = 0;

std::FILE* dump_out = nullptr;  // the dump, reports and echoed tokens
std::FILE* diag_out = nullptr;  // logit's messages

// The first write failure on dump_out, kept until the end of the run: the
// error text must be the one of the failing write, not of whatever came later.
bool write_failed = false;
int write_errno = 0;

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
    if (!write_failed) write_errno = errno;
    write_failed = true;
}

// The dump is gathered here and handed to dump_out in writes of up to 32 KiB:
// a library call per dump line cost a tenth of the run, and measured on a
// dump of 64 MiB, 32 KiB writes go through a pipe far faster than 4 KiB or
// 128 KiB ones, and to a file nearly as fast as 64 KiB ones. Static, because
// the program allocates nothing.
constexpr std::size_t output_chunk_size = 32 * 1024;
std::array<char, output_chunk_size> pending_output;
std::size_t pending_output_length = 0;

void write_pending() {
    if (pending_output_length == 0) return;
    if (write_block(pending_output.data(), pending_output_length, dump_out) != pending_output_length)
        note_write_error();
    pending_output_length = 0;
}

void emit(const char* text, std::size_t length) {
    if (length > pending_output.size() - pending_output_length) write_pending();
    if (length > pending_output.size()) {
        if (write_block(text, length, dump_out) != length) note_write_error();
        return;
    }
    std::memcpy(pending_output.data() + pending_output_length, text, length);
    pending_output_length += length;
}

void emit_char(int ch) {
    if (pending_output_length == pending_output.size()) write_pending();
    pending_output[pending_output_length++] = static_cast<char>(ch);
}

[[gnu::format(printf, 1, 2)]] void logit(const char* format, ...) {
    std::fputs("tarnel: ", diag_out);
    va_list args;
    va_start(args, format);
    std::vfprintf(diag_out, format, args);
    va_end(args);
    std::fputc('\n', diag_out);
}

// Flushes the dump and turns any write failure seen during the run into a
// message and status 1; a buffered write only fails for sure at the flush.
int finish_output(int status) {
    write_pending();
    if (std::fflush(dump_out) != 0) note_write_error();
    if (!write_failed && !std::ferror(dump_out)) return status;
    logit("error writing output: %s\n", std::strerror(write_failed ? write_errno : errno));
    return 1;
}

// Character classes, one table so every membership test is a single load and
// a zero byte belongs to no class.
enum char_class : unsigned char {
    CC_TOKEN = 1,
    CC_DIGIT = 2,
    CC_OCTAL = 4,
    CC_HEX = 8,
    CC_SPACE = 16,
    CC_STRING_END = 32,  // bytes that mean something inside a quoted string
    CC_BASE64_END = 64,
    CC_TOKEN_END = 128,  // every byte that cannot continue a token
};

constexpr std::string_view token_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";
constexpr std::string_view decimal_chars = "0123456789";
constexpr std::string_view octal_chars = "01234567";
constexpr std::string_view hex_chars = "0123456789abcdefABCDEF";
constexpr std::string_view space_chars = " \t\n\v\f\r";
constexpr std::string_view string_end_chars = "\"\\";
constexpr std::string_view base64_end_chars = "|";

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
    mark(string_end_chars, CC_STRING_END);
    mark(base64_end_chars, CC_BASE64_END);
    for (unsigned char& cls : classes)
        if ((cls & CC_TOKEN) == 0) cls |= CC_TOKEN_END;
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

// Hex-dump text may be laid out with these four separators only; a vertical
// tab or form feed is a stray character there.
int next_hex_char(std::FILE* stream) {
    int ch = getc_unlocked(stream);
    while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = getc_unlocked(stream);
    return ch;
}

// The next input byte, decoded from two hex digits with --assume-hex. A
// decoding error ends the input like a normal end of file.
int my_getc(std::FILE* stream) {
    if (!assume_hex) return getc_unlocked(stream);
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

constexpr std::size_t row_bytes = 16;
constexpr std::size_t group_bytes = 8;
constexpr std::size_t offset_min_digits = 8;
constexpr std::size_t hex_area_width = row_bytes * 3 + 1;  // " hh" per column and the extra space
constexpr std::size_t text_gap_width = 3;                   // "  |"
constexpr std::size_t line_capacity = 128;  // 20 offset digits + 1 + 49 + 3 + 16 + 2 fit
constexpr std::size_t message_capacity = 256;

constexpr std::string_view hex_digits = "0123456789abcdef";

#ifdef TARNEL_TEST_FIRST_OFFSET
constexpr std::uint64_t first_offset = TARNEL_TEST_FIRST_OFFSET;
#else
constexpr std::uint64_t first_offset = 0;
#endif

std::array<unsigned char, row_bytes> databuffer{};
std::size_t databufferlen = 0;
std::size_t skipdatabufferlen = 0;
std::uint64_t databufferoffset = first_offset;  // 64 bits: inputs past 4 GiB keep true offsets
std::size_t nbytesprinted = 0;
// Width of the offset on the last dump line written. A caret line indents by
// the same amount, so its caret stays under its byte once offsets outgrow
// eight digits (decimal from 100000000 on, hexadecimal past 4 GiB).
std::size_t offsetwidth = offset_min_digits;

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
    if (!decimal && offset <= 0xffffffff) {
        for (std::size_t i = 0; i < offset_min_digits / 2; ++i)
            std::memcpy(out + 2 * i, hex_pairs[(offset >> (24 - 8 * i)) & 0xff].data(), 2);
        return out + offset_min_digits;
    }
    std::array<char, 20> digits{};
    std::size_t count = 0;
    const unsigned base = decimal ? 10 : 16;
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
        const unsigned char byte = databuffer[i];
        char* cell = hex_area + hex_cell(i);
        std::memcpy(cell + 1, hex_pairs[byte].data(), 2);
        text[i] = text_chars[byte];
    }
}

void flushdatabuffer() {
    if (databufferlen == 0) return;
    std::array<char, line_capacity> line;
    char* out = put_offset(line.data(), databufferoffset);
    offsetwidth = static_cast<std::size_t>(out - line.data());
    *out++ = ' ';
    char* const hex_area = out;
    std::memcpy(hex_area, blank_hex_area.data(), hex_area_width);
    out += hex_area_width;
    std::memcpy(out, "  |", text_gap_width);
    out += text_gap_width;
    char* const text = out;
    // A full row of new bytes is by far the most common line; constant
    // bounds let the compiler unroll it.
    if (skipdatabufferlen == 0 && databufferlen == row_bytes) {
        put_row_bytes(hex_area, text, 0, row_bytes);
    } else {
        std::memset(text, ' ', skipdatabufferlen);
        put_row_bytes(hex_area, text, skipdatabufferlen, databufferlen);
    }
    out += databufferlen;
    *out++ = '|';
    *out++ = '\n';
    databufferoffset += databufferlen - skipdatabufferlen;
    nbytesprinted = databufferlen;
    databufferlen = 0;
    skipdatabufferlen = 0;
    emit(line.data(), static_cast<std::size_t>(out - line.data()));
}

void addrawdata(int byte) {
    if (databufferlen == row_bytes) flushdatabuffer();
    databuffer[databufferlen++] = static_cast<unsigned char>(byte);
}

// Cuts the row after the most recent byte, writes a caret under its hex
// column (and with `both` under its text column too), then `lead` and
// `message` and a newline. The shown bytes stay in the row as blanks.
void printcursor(bool both, std::string_view lead, std::string_view message) {
    flushdatabuffer();
    // Every byte is in the row before it is reported on, so the flush has
    // just shown at least one column.
    const std::size_t column = nbytesprinted - 1;
    const std::size_t caret = offsetwidth + 1 + hex_cell(column) + 1;
    std::array<char, message_capacity> line;
    // Without the text-column caret the line stops right after the first
    // caret and its space, so an event name follows it on the same line.
    const std::size_t hex_end = both ? offsetwidth + 1 + hex_area_width : caret + 2;
    std::memset(line.data(), ' ', hex_end);
    line[caret] = '^';
    std::size_t length = hex_end;
    if (both) {
        const std::size_t text_caret = hex_end + text_gap_width + column;
        std::memset(line.data() + length, ' ', text_caret - length);
        line[text_caret] = '^';
        length = text_caret + 1;
    }
    for (const std::string_view part : {lead, message, std::string_view("\n")}) {
        const std::size_t room = std::min(part.size(), line.size() - length);
        std::copy_n(part.data(), room, line.data() + length);
        length += room;
    }
    emit(line.data(), length);
    skipdatabufferlen = nbytesprinted;
    databufferlen = nbytesprinted;
}

void printerr(std::string_view message) {
    printcursor(true, "\n          Error: ", message);
}

void printctl(std::string_view name) {
    if (verbose && !advanced) printcursor(false, {}, name);
}

// Token characters are echoed as they arrive, ahead of the row holding them.
void printchr(int ch) { emit_char(ch); }

// ---------------------------------------------------------------------------
// The scanner

// Element contents go here one value at a time; nothing consumes them yet.
void init_data() {}
void push_data([[maybe_unused]] int value) {}
void flush_data() {}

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

#ifdef TARNEL_TEST_FIRST_STATE
constexpr scan_state first_state = static_cast<scan_state>(TARNEL_TEST_FIRST_STATE);
#else
constexpr scan_state first_state = ST_IDLE;
#endif

constexpr std::uint32_t max_data_length = 0xffffffff;
constexpr int read_next = EOF - 1;  // no byte taken ahead of the dispatch
constexpr std::size_t octal_escape_digits = 3;
constexpr std::size_t hex_escape_digits = 2;

// What one pass knows; a fresh one for every input.
struct scan_vars {
    scan_state state = first_state;
    int token_open = 0;
    int hint_open = 0;
    int hex_digits = 0;
    std::uint32_t pending_length = 0;
    std::array<int, octal_escape_digits> escape_digits{};
    std::size_t escape_fill = 0;
};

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
        printctl("open");
    } else if (ch == ')') {
        check_hint_before_list(scan);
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
        if (databufferlen == row_bytes) flushdatabuffer();
        std::size_t held = databufferlen;
        const std::size_t room =
            std::min<std::size_t>(row_bytes - held, scan.pending_length - 1);
        const std::size_t row_end = held + room;
        while (held < row_end) {
            const int ch = my_getc(stream);
            if (ch == EOF) {
                scan.pending_length -= static_cast<std::uint32_t>(held - databufferlen);
                databufferlen = held;
                return false;
            }
            databuffer[held++] = static_cast<unsigned char>(ch);
            push_data(ch);
        }
        databufferlen = held;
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
int take_run(std::FILE* stream, char_class ends, Take take) {
    for (;;) {
        if (databufferlen == row_bytes) flushdatabuffer();
        std::size_t held = databufferlen;
        while (held < row_bytes) {
            const int ch = my_getc(stream);
            if (ch == EOF || in_class(ch, ends)) {
                databufferlen = held;
                return ch;
            }
            databuffer[held++] = static_cast<unsigned char>(ch);
            take(ch);
        }
        databufferlen = held;
    }
}

void end_hex_string(scan_vars& scan) {
    if (scan.hex_digits % 2 != 0) printerr("odd number of hex digits");
    printctl("endhex");
    flush_data();
    scan.state = ST_IDLE;
}

// One pass over one input: every byte is shown in the dump, then classified.
// Returns -1 when the stream failed, 0 otherwise; syntax errors are reports.
int parse_and_print(std::FILE* stream) {
    scan_vars scan;
    int ch = my_getc(stream);
    while (ch != EOF) {
        addrawdata(ch);
        int next = read_next;  // a run below may have read the next byte already
        switch (scan.state) {
        case ST_IDLE:
            if (scan.token_open && in_class(ch, CC_TOKEN)) {
                printchr(ch);
            } else {
                scan.token_open = 0;
                idle_dispatch(scan, ch);
            }
            if (scan.token_open) next = take_run(stream, CC_TOKEN_END, printchr);
            break;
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
            if (!take_data_run(stream, scan)) next = EOF;
            break;
        case ST_QUOTED:
            if (ch == '"') {
                printctl("endstring");
                flush_data();
                scan.state = ST_IDLE;
            } else if (ch == '\\') {
                scan.state = ST_ESCAPE;
            } else {
                push_data(ch);
                next = take_run(stream, CC_STRING_END, push_data);
            }
            break;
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
        case ST_BASE64:
            if (ch == '|') {
                printctl("endbase64");
                flush_data();
                scan.state = ST_IDLE;
            } else {
                push_data(ch);
                next = take_run(stream, CC_BASE64_END, push_data);
            }
            break;
        default:
            logit("invalid state %d detected", static_cast<int>(scan.state));
            std::exit(1);
        }
        ch = next == read_next ? my_getc(stream) : next;
    }
    const int read_errno = errno;  // before the flush can touch it
    flushdatabuffer();
    if (std::ferror(stream)) {
        logit("error reading input: %s\n", std::strerror(read_errno));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The command line

#ifndef TARNEL_EMBEDDED

constexpr std::string_view version_text =
    "tarnel (Quorvex) 1.5.2\n"
    "Copyright (C) 2026 the Quorvex authors.\n"
    "You may use, change and pass on this program under the terms of the\n"
    "licence that comes with its source code.\n"
    "It comes with no warranty, as far as the law allows.\n";

constexpr std::string_view help_text =
    "\n"
    "Usage: tarnel [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report problems to <tarnel-bugs@quorvex.example>.\n";

constexpr std::string_view usage_text =
    "usage: tarnel [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// Like a dump, the texts must not be reported as written when they were not.
[[noreturn]] void print_version(int with_help) {
    emit(version_text.data(), version_text.size());
    if (with_help) emit(help_text.data(), help_text.size());
    std::exit(finish_output(0));
}

[[noreturn]] void print_usage() {
    std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
    std::exit(1);
}

// The input stream's buffer, static because the program allocates nothing:
// 64 KiB reads save most of the read calls.
constexpr std::size_t input_buffer_size = 64 * 1024;
std::array<char, input_buffer_size> input_buffer;  // one input open at a time

void use_input_buffer(std::FILE* stream) {
    std::setvbuf(stream, input_buffer.data(), _IOFBF, input_buffer.size());
}

struct option_flag {
    std::string_view name;
    int* flag;
};

constexpr std::array<option_flag, 4> option_flags{{
    {"--verbose", &verbose},
    {"--decimal", &decimal},
    {"--assume-hex", &assume_hex},
    {"--advanced", &advanced},
}};

// Reads the options from argv[first] on; returns the index of the first
// file name. The first --version, --help or unknown long option ends the run.
int parse_options(int argc, char** argv, int first) {
    int arg = first;
    while (arg < argc && std::string_view(argv[arg]).starts_with("--")) {
        const std::string_view option = argv[arg];
        if (option == "--") return arg + 1;
        if (option == "--version") print_version(0);
        if (option == "--help") print_version(1);
        int* flag = nullptr;
        for (const option_flag& known : option_flags)
            if (option == known.name) flag = known.flag;
        if (flag == nullptr) print_usage();
        *flag = 1;
        ++arg;
    }
    return arg;
}

// One pass over a named file; the name is reported when it cannot be opened.
bool dump_file(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        logit("can't open `%s': %s\n", name, std::strerror(errno));
        return false;
    }
    use_input_buffer(file);
    const bool read_ok = parse_and_print(file) == 0;
    std::fclose(file);
    return read_ok;
}

#endif  // TARNEL_EMBEDDED

}  // namespace

#ifdef TARNEL_EMBEDDED

namespace tarnel_embedded {

// One whole pass over `input` as the program makes it for one input file:
// the dump goes to `output`, logit's messages to `diagnostics`. The dump state
// starts afresh on every call. Returns the exit status the program would give.
int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics, bool with_verbose,
             bool with_decimal, bool with_assume_hex, bool with_advanced) {
    verbose = with_verbose ? 1 : 0;
    decimal = with_decimal ? 1 : 0;
    assume_hex = with_assume_hex ? 1 : 0;
    advanced = with_advanced ? 1 : 0;
    dump_out = output;
    diag_out = diagnostics;
    write_failed = false;
    write_errno = 0;
    databufferlen = 0;
    skipdatabufferlen = 0;
    databufferoffset = first_offset;
    nbytesprinted = 0;
    const int status = parse_and_print(input) == 0 ? 0 : 1;
    return finish_output(status);
}

}  // namespace tarnel_embedded

#else

int main(int argc, char** argv) {
    dump_out = stdout;
    diag_out = stderr;
    // The dump gathers its own writes (emit), so a stdio buffer would only copy them again.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int first_file = parse_options(argc, argv, argc > 0 ? 1 : 0);
    int status = 0;
    if (first_file >= argc) {
        use_input_buffer(stdin);
        if (parse_and_print(stdin) != 0) status = 1;
    } else {
        for (int arg = first_file; arg < argc; ++arg)
            if (!dump_file(argv[arg])) status = 1;
    }
    return finish_output(status);
}

#endif
