// tarnel's dump: the annotated hex dump, one row of sixteen bytes to a
// line, with a caret under each byte the scanner reports on (an error, or
// with verbose an element boundary) and, with colour, SGR sequences around
// carets, messages and byte classes. It is the scanner's sink for the pass,
// and writes through the output writer (tarnel_output.h). Read top to
// bottom in the order the bytes go: the state of a run, the dump row,
// colour, the reports, the sink.

#include "tarnel_dump.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "tarnel_output.h"
#include "tarnel_rows.h"

namespace tarnel {
namespace {

// ---------------------------------------------------------------------------
// What a run knows, in one block

constexpr std::size_t offset_min_digits = 8;
// Clean rows wait, up to this many, for the row formatter to take them in
// one call: a row that holds the end of one element and the start of the
// next is complete only byte by byte, and a call for each cost a sixth of
// the dump of canonical data. Twice as many as a text run of its most
// tokens mostly fills in dense advanced text (about 2 KiB): with fewer than
// it fills, most runs went piece by piece.
constexpr std::size_t staged_rows_capacity = 256;
// With colour a staged row's line keeps the room of the longest coloured
// line, and the room a text run makes at once has to fit the held output.
constexpr std::size_t coloured_staged_rows = 160;
static_assert((coloured_staged_rows + 1) * max_coloured_row_line + coloured_staged_rows * row_bytes + row_bytes +
                  coloured_row_overstore <=
              output_chunk_size);

// The dump row; it lives for the whole run, so the offset goes on from one
// input to the next. The row's counts and offset, and the calls that fill,
// write and cut it (addrawdata, flushdatabuffer, printcursor, printerr,
// printctl, printchr), keep the dump's long-standing names; its helpers
// take the newer style.
struct dump_vars {
    // The current row is rows[staged]; before it, `staged` complete clean
    // rows not yet written, the first of them at databufferoffset.
    // (And a row's room more, which a text run's echo reads past its bytes.)
    std::array<unsigned char, (staged_rows_capacity + 2) * row_bytes> rows{};
    std::size_t staged = 0;
    std::size_t staging_limit = 0;  // none on a terminal, which sees each line at once
    // A token's echo comes after the lines of the rows before it, so those
    // rows are written before it; in a dump of every byte their lines'
    // room is kept in the held output instead (at line_at, for the staged
    // rows [0, reserved)), and filled later, many rows at a time: a call of
    // the row formatter for each echo cost a third of the dump of dense
    // advanced text.
    // (And four more, which a text run writes ahead before it knows whether
    // it needs them.)
    std::array<std::uint32_t, staged_rows_capacity + 4> line_at{};
    std::size_t reserved = 0;
    bool reserves_lines = false;
    // A coloured line's length is known only once it is formatted: its room
    // is that of the longest one, closed up when the lines are filled, and
    // the formatter's stores past its end keep room after the last one.
    std::size_t line_room = full_row_line;
    std::size_t line_slack = 0;
    std::size_t databufferlen = 0;
    std::size_t skipdatabufferlen = 0;  // leading held bytes shown before, now blank
    std::uint64_t databufferoffset = 0;  // 64 bits: inputs past 4 GiB keep true offsets
    std::size_t nbytesprinted = 0;
    // Width of the offset on the last dump line written. A caret line indents by
    // the same amount, so its caret stays under its byte once offsets outgrow
    // eight digits (decimal from 100000000 on, hexadecimal past 4 GiB).
    std::size_t offset_width = offset_min_digits;
    std::uint64_t syntax_errors = 0;
    // Only the bytes at offsets [window_begin, window_end) show, with what
    // is said of them; `windowed` is false when that is every byte.
    bool windowed = false;
    bool stops_after_window = false;  // without strict, reading ends after it
    std::uint64_t window_begin = 0;
    std::uint64_t window_end = no_window_end;
    // Clean rows: by the fastest formatter, or the table method as referee.
    row_formatter* format_clean_rows = format_rows_table;
    coloured_row_formatter* colour_clean_rows = colour_rows_table;
    placed_row_formatter* place_clean_rows = place_rows_table;
};

pass_options options;
dump_vars dump;

void reset_dump() {
    dump = dump_vars{};
    dump.databufferoffset = options.first_offset;
    const row_implementation& rows =
        options.table_rows ? available_row_formatters().back() : available_row_formatters().front();
    dump.format_clean_rows = rows.format;
    dump.colour_clean_rows = rows.colour_rows;
    dump.place_clean_rows = rows.place_rows;
    dump.staging_limit = options.line_at_a_time ? 0 : staged_rows_capacity;
    dump.window_begin = options.window_begin;
    dump.window_end = options.window_end;
    dump.windowed = dump.window_begin != 0 || dump.window_end != no_window_end;
    dump.stops_after_window = dump.window_end != no_window_end && !options.strict;
    // A window may show part of a row or none of it. The byte-at-a-time
    // machine, the referee, writes the lines before each echo as it comes.
    dump.reserves_lines = dump.staging_limit != 0 && !dump.windowed && !options.byte_at_a_time;
    if (options.color) {
        dump.line_room = max_coloured_row_line;
        dump.line_slack = coloured_row_overstore;
        dump.staging_limit = std::min(dump.staging_limit, coloured_staged_rows);
    }
}

unsigned char* held_row() { return dump.rows.data() + dump.staged * row_bytes; }

bool in_window(std::uint64_t offset) { return offset >= dump.window_begin && offset < dump.window_end; }

// The byte a report now would be on: the last one shown, or about to be.
std::uint64_t last_shown_offset() { return dump.databufferoffset - 1; }

// A terminal shows each line as it is complete; everything else gets the
// gathered writes.
void end_line() {
    if (options.line_at_a_time) write_held_output();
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

// Hex cells and text characters of the positions [from, to) of `row`; the
// hex area is already blank.
void put_row_bytes(char* hex_area, char* text, const unsigned char* row, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char byte = row[i];
        char* cell = hex_area + hex_cell(i);
        std::memcpy(cell + 1, hex_pairs[byte].data(), 2);
        text[i] = text_chars[byte];
    }
}

// The blank hex area and the gap that opens the text column; returns where
// the text goes.
char* put_blank_cells(char* out) {
    std::memcpy(out, blank_hex_area.data(), hex_area_width);
    out += hex_area_width;
    std::memcpy(out, "  |", text_gap_width);
    return out + text_gap_width;
}

// The hex area, the text column and the newline of a row whose positions
// [from, to) show, those before them blank, plain.
char* put_plain_row(char* out, const unsigned char* row, std::size_t from, std::size_t to) {
    char* const hex_area = out;
    out = put_blank_cells(out);
    char* const text = out;
    // A full row of new bytes is by far the most common line; constant
    // bounds let the compiler unroll it.
    if (from == 0 && to == row_bytes) {
        put_row_bytes(hex_area, text, row, 0, row_bytes);
    } else {
        std::memset(text, ' ', from);
        put_row_bytes(hex_area, text, row, from, to);
    }
    out += to;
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

constexpr std::string_view sgr_error = "\x1b[1;31m";
constexpr std::string_view sgr_event = "\x1b[36m";

// Hex cells of the positions [from, to) of `row` into the blank hex area,
// and their coloured text cells from `text` on; returns the end of the text.
char* put_coloured_bytes(char* hex_area, char* text, const unsigned char* row, std::size_t from,
                         std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        std::memcpy(hex_area + hex_cell(i) + 1, hex_pairs[row[i]].data(), 2);
    return colour_text_table(text, row, from, to);
}

// The same row as put_plain_row, its text column coloured.
char* put_coloured_row(char* out, const unsigned char* row, std::size_t from, std::size_t to) {
    char* const hex_area = out;
    out = put_blank_cells(out);
    // A full row of new bytes is by far the most common line; constant
    // bounds let the compiler unroll it.
    if (from == 0 && to == row_bytes) {
        out = put_coloured_bytes(hex_area, out, row, 0, row_bytes);
    } else {
        std::memset(out, ' ', from);
        out = put_coloured_bytes(hex_area, out + from, row, from, to);
    }
    *out++ = '|';
    *out++ = '\n';
    return out;
}

// Clean rows (sixteen new bytes, an eight-digit offset) go to the row
// formatter: nearly every line of a dump is one.
bool clean_rows_from_here(std::size_t rows) {
    return !options.decimal && dump.skipdatabufferlen == 0 &&
           dump.databufferoffset + (rows - 1) * row_bytes <= max_row_offset;
}

// Writes `rows` clean rows of `bytes` straight into the held output, as
// many at a time as it has room for (one at a time on a terminal).
void put_plain_clean_rows(const unsigned char* bytes, std::size_t rows) {
    const std::size_t most = options.line_at_a_time ? 1 : output_chunk_size / full_row_line;
    while (rows > 0) {
        const std::span<char> room = output_room(full_row_line);
        const std::size_t count = std::min({rows, room.size() / full_row_line, most});
        dump.format_clean_rows(room.data(), bytes, count, static_cast<std::uint32_t>(dump.databufferoffset));
        output_taken(count * full_row_line);
        dump.databufferoffset += count * row_bytes;
        bytes += count * row_bytes;
        rows -= count;
        end_line();
    }
}

// With colour the lines go straight into the held output too, as many
// as surely fit, the longest line they could make counted for each.
void put_coloured_clean_rows(const unsigned char* bytes, std::size_t rows) {
    constexpr std::size_t row_room = max_coloured_row_line;
    const std::size_t most = options.line_at_a_time ? 1 : rows;
    while (rows > 0) {
        const std::span<char> room = output_room(row_room + coloured_row_overstore);
        const std::size_t count = std::min({rows, (room.size() - coloured_row_overstore) / row_room, most});
        char* const line = room.data();
        char* const end = dump.colour_clean_rows(line, bytes, count, static_cast<std::uint32_t>(dump.databufferoffset));
        output_taken(static_cast<std::size_t>(end - line));
        dump.databufferoffset += count * row_bytes;
        bytes += count * row_bytes;
        rows -= count;
        end_line();
    }
}

// One dump line at `offset`: the positions [from, to) of `row`, those
// before them blank. The line is formatted straight into the held output,
// which always has room for the longest one, rather than copied there.
void put_line(const unsigned char* row, std::size_t from, std::size_t to, std::uint64_t offset) {
    char* const line = output_room(line_capacity).data();
    char* out = put_offset(line, offset);
    dump.offset_width = static_cast<std::size_t>(out - line);
    *out++ = ' ';
    out = options.color ? put_coloured_row(out, row, from, to) : put_plain_row(out, row, from, to);
    output_taken(static_cast<std::size_t>(out - line));
    end_line();
}

void put_clean_rows_as_they_are(const unsigned char* bytes, std::size_t rows) {
    if (options.color) {
        put_coloured_clean_rows(bytes, rows);
    } else {
        put_plain_clean_rows(bytes, rows);
    }
}

// Clean rows as the window shows them: the rows wholly outside it are
// dropped, those wholly inside go to the row formatter, and a row the
// window's edge cuts is a line of the window's bytes alone.
[[gnu::noinline]] void put_windowed_clean_rows(const unsigned char* bytes, std::size_t rows) {
    while (rows > 0) {
        const std::uint64_t first = dump.databufferoffset;
        std::size_t count = 1;
        if (first >= dump.window_end) {
            count = rows;
        } else if (first + row_bytes <= dump.window_begin) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(rows, (dump.window_begin - first) / row_bytes));
        } else if (first >= dump.window_begin && dump.window_end - first >= row_bytes) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(rows, (dump.window_end - first) / row_bytes));
            put_clean_rows_as_they_are(bytes, count);
        } else {
            const std::uint64_t shown_from = std::max(first, dump.window_begin);
            const std::uint64_t shown_to = std::min(first + row_bytes, dump.window_end);
            if (shown_from < shown_to)
                put_line(bytes, static_cast<std::size_t>(shown_from - first),
                         static_cast<std::size_t>(shown_to - first), shown_from);
        }
        dump.databufferoffset = first + count * row_bytes;
        bytes += count * row_bytes;
        rows -= count;
    }
}

// Out of line: its callers (the row moved on as a byte comes, the echo)
// are inlined into the scanner's loop, and so much more code there made the
// compiler leave the loop's own dispatch out of line, costing a fifth more
// instructions on token text.
[[gnu::noinline]] void put_clean_rows(const unsigned char* bytes, std::size_t rows) {
    if (dump.windowed) {
        put_windowed_clean_rows(bytes, rows);
    } else {
        put_clean_rows_as_they_are(bytes, rows);
    }
    dump.offset_width = offset_min_digits;
    dump.nbytesprinted = row_bytes;
}

// The reserved rows' coloured lines, each as long as it turns out, and
// what was written between their rooms moved up after them, in one pass
// from the first line to the end of what is held. Rows whose rooms follow
// each other go to the formatter in one call.
void fill_coloured_lines(std::size_t count) {
    char* const held = held_output.data();
    const auto offset = static_cast<std::uint32_t>(dump.databufferoffset);
    // Rows `first` to `last` (not included) as lines from `to`; gives their end.
    const auto put_lines = [&](std::size_t to, std::size_t first, std::size_t last) {
        return static_cast<std::size_t>(dump.colour_clean_rows(held + to, dump.rows.data() + first * row_bytes,
                                                               last - first,
                                                               offset + static_cast<std::uint32_t>(first * row_bytes)) -
                                        held);
    };
    std::size_t to = dump.line_at[0];
    for (std::size_t k = 0; k < count;) {
        std::size_t end = k + 1;
        while (end < count && dump.line_at[end] == dump.line_at[end - 1] + max_coloured_row_line) ++end;
        const std::size_t after = dump.line_at[end - 1] + max_coloured_row_line;
        const std::size_t next = end < count ? dump.line_at[end] : run_output.held_length;
        const std::size_t between = next - after;
        // The formatter may store past the lines' end, over the start of
        // what follows their room (or the room kept after the last one).
        // Mostly that is the echo of the next row, at most a row long:
        // moved by a fixed-size copy whatever its length, the next line
        // writing over the rest.
        if (between <= row_bytes) {
            std::array<char, row_bytes> echo;
            std::memcpy(echo.data(), held + after, row_bytes);
            to = put_lines(to, k, end);
            std::memcpy(held + to, echo.data(), row_bytes);
        } else {
            std::array<char, coloured_row_overstore> kept;
            const std::size_t kept_length = std::min(between, kept.size());
            std::memcpy(kept.data(), held + after, kept_length);
            to = put_lines(to, k, end);
            std::memcpy(held + to, kept.data(), kept_length);
            std::memmove(held + to + kept_length, held + after + kept_length, between - kept_length);
        }
        to += between;
        k = end;
    }
    run_output.held_length = to;
}

// The reserved rows' lines put in their room; the rows after them move to
// the front.
void fill_reserved_lines() {
    const std::size_t count = dump.reserved;
    if (count == 0) return;
    if (options.color) {
        fill_coloured_lines(count);
    } else {
        dump.place_clean_rows(held_output.data(), dump.line_at.data(), dump.rows.data(), count,
                              static_cast<std::uint32_t>(dump.databufferoffset));
    }
    dump.databufferoffset += count * row_bytes;
    dump.staged -= count;
    dump.reserved = 0;
    std::memmove(dump.rows.data(), dump.rows.data() + count * row_bytes, dump.staged * row_bytes + dump.databufferlen);
    dump.offset_width = offset_min_digits;
    dump.nbytesprinted = row_bytes;
}

// Room for the lines of the staged rows that have none, in the order of
// the output, to be filled later.
void reserve_staged_lines() {
    const std::size_t lines = dump.staged - dump.reserved;
    if (lines == 0) return;
    // Making room may write what is held, and so fill the rows reserved so
    // far, which leave the staging room: the counts are read after it.
    output_room(lines * dump.line_room + dump.line_slack);
    std::size_t at = run_output.held_length;
    for (std::size_t k = dump.reserved; k < dump.staged; ++k, at += dump.line_room)
        dump.line_at[k] = static_cast<std::uint32_t>(at);
    output_taken(lines * dump.line_room);
    dump.reserved = dump.staged;
}

// The staged rows go out; the current row moves to the front.
void write_staged_rows() {
    fill_reserved_lines();
    if (dump.staged == 0) return;
    put_clean_rows(dump.rows.data(), dump.staged);
    std::memmove(dump.rows.data(), held_row(), dump.databufferlen);
    dump.staged = 0;
}

// What is written next comes after the staged rows' lines.
void order_staged_rows() {
    if (dump.reserves_lines) {
        reserve_staged_lines();
    } else {
        write_staged_rows();
    }
}

// The held row as the window shows it: its new bytes inside the window, a
// line of blank columns only when the byte shown last, the one it follows,
// is inside; no line at all when nothing of it is.
[[gnu::noinline]] void put_windowed_row() {
    const std::uint64_t first = dump.databufferoffset;
    const std::uint64_t next = first + (dump.databufferlen - dump.skipdatabufferlen);
    const std::uint64_t shown_from = std::max(first, dump.window_begin);
    const std::uint64_t shown_to = std::min(next, dump.window_end);
    if (shown_from < shown_to) {
        put_line(held_row(), dump.skipdatabufferlen + static_cast<std::size_t>(shown_from - first),
                 dump.skipdatabufferlen + static_cast<std::size_t>(shown_to - first), shown_from);
    } else if (first == next && in_window(last_shown_offset())) {
        put_line(held_row(), dump.skipdatabufferlen, dump.databufferlen, first);
    }
}

// Staged rows come first.
void flushdatabuffer() {
    write_staged_rows();
    if (dump.databufferlen == 0) return;
    if (dump.databufferlen == row_bytes && clean_rows_from_here(1)) {
        put_clean_rows(dump.rows.data(), 1);
        dump.databufferlen = 0;
        return;
    }
    if (dump.windowed) {
        put_windowed_row();
    } else {
        put_line(held_row(), dump.skipdatabufferlen, dump.databufferlen, dump.databufferoffset);
    }
    dump.databufferoffset += dump.databufferlen - dump.skipdatabufferlen;
    dump.nbytesprinted = dump.databufferlen;
    dump.databufferlen = 0;
    dump.skipdatabufferlen = 0;
}

// The full current row, as the byte after it comes: staged when it is clean
// and there is room, else written with those staged before it.
void next_row() {
    if (dump.staged < dump.staging_limit && clean_rows_from_here(dump.staged + 1)) {
        ++dump.staged;
        dump.databufferlen = 0;
        if (dump.staged == dump.staging_limit) write_staged_rows();
        return;
    }
    flushdatabuffer();
}

void addrawdata(int byte) {
    if (dump.databufferlen == row_bytes) next_row();
    held_row()[dump.databufferlen++] = static_cast<unsigned char>(byte);
}

// Copies `count` bytes, at most sixteen, in a few fixed-size moves that may
// overlap: cheaper than a call for the short runs between the rows.
void copy_short(unsigned char* to, const unsigned char* from, std::size_t count) {
    if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

// Up to the rest of the current row from `run`, a full row moved on first;
// returns how many were taken.
std::size_t add_to_row(std::span<const unsigned char> run) {
    if (dump.databufferlen == row_bytes) next_row();
    const std::size_t count = std::min(row_bytes - dump.databufferlen, run.size());
    copy_short(held_row() + dump.databufferlen, run.data(), count);
    dump.databufferlen += count;
    return count;
}

// As much of `run` as the current row and the staging room after it take,
// a full row moved on first; returns how many were taken. Of the rows it
// fills all but the last are staged: that one waits for the byte after it.
// A current row that holds new bytes only is as clean as an empty one, so
// a run goes on from it into the staging room; the check covers every row
// up to the last one the room holds.
std::size_t add_to_rows(std::span<const unsigned char> run) {
    if (dump.databufferlen == row_bytes) next_row();
    std::size_t room = row_bytes - dump.databufferlen;
    const bool stage = dump.skipdatabufferlen == 0 && clean_rows_from_here(dump.staging_limit + 1);
    if (stage) room += (dump.staging_limit - dump.staged) * row_bytes;
    const std::size_t count = std::min(room, run.size());
    std::memcpy(held_row() + dump.databufferlen, run.data(), count);
    const std::size_t filled = (dump.databufferlen + count - 1) / row_bytes;
    dump.staged += filled;
    dump.databufferlen += count - filled * row_bytes;
    return count;
}

// Bytes handed over at once, each as addrawdata would take it. A full row
// is written only once a byte after it has come, so whole rows followed by
// more of the run go, when no staged row is waiting, straight from the run
// to the row formatter; the rest through the row and the staging room.
void add_long_run(std::span<const unsigned char> run) {
    while (!run.empty()) {
        if (dump.databufferlen == row_bytes) next_row();
        if (dump.staged == 0 && dump.databufferlen == 0 && run.size() > staged_rows_capacity * row_bytes) {
            const std::size_t rows = (run.size() - 1) / row_bytes;
            if (clean_rows_from_here(rows)) {
                put_clean_rows(run.data(), rows);
                run = run.subspan(rows * row_bytes);
                continue;
            }
        }
        run = run.subspan(add_to_rows(run));
    }
}

// Most runs between the rows (a length, a short item) end inside the
// current row, and that row waits as it is for the byte after them.
inline void add_raw_run(std::span<const unsigned char> run) {
    if (run.size() <= row_bytes - dump.databufferlen) {
        copy_short(held_row() + dump.databufferlen, run.data(), run.size());
        dump.databufferlen += run.size();
        return;
    }
    add_long_run(run);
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

// The two carets of an error at `column`: under its hex cell and under its
// text character.
void put_error_carets(report_line& line, std::size_t column) {
    line.pad_to(dump.offset_width + 1 + hex_cell(column) + 1);
    line.colour(sgr_error);
    line.put("^");
    line.colour(sgr_reset);
    line.pad_to(dump.offset_width + 1 + hex_area_width + text_gap_width + column);
    line.colour(sgr_error);
    line.put("^");
    line.colour(sgr_reset);
}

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
    dump.skipdatabufferlen = dump.nbytesprinted;
    dump.databufferlen = dump.nbytesprinted;
    if (dump.windowed && !in_window(last_shown_offset())) return;
    report_line line;
    if (kind == report_kind::error) {
        put_error_carets(line, column);
        line.put("\n          ");
        line.colour(sgr_error);
        line.put("Error: ");
        line.put(message);
    } else {
        line.pad_to(dump.offset_width + 1 + hex_cell(column) + 1);
        line.colour(sgr_event);
        line.put("^ ");
        line.put(message);
    }
    line.colour(sgr_reset);
    line.put("\n");
    write_text(std::string_view(line.text.data(), line.length));
    end_line();
}

void printerr(std::string_view message) {
    ++dump.syntax_errors;
    printcursor(report_kind::error, message);
}

void printctl(std::string_view name) {
    if (options.verbose && !options.advanced) printcursor(report_kind::event, name);
}

// The offset of the held row's position `index`, a new byte.
std::uint64_t held_offset(std::size_t index) {
    return dump.databufferoffset + dump.staged * row_bytes + index - dump.skipdatabufferlen;
}

// Token characters are echoed as they arrive, ahead of the row holding them
// and after the rows before it.
void printchr(int ch) {
    order_staged_rows();
    write_char(ch);
}

// In a window, only the echo of a byte inside it.
void printchr_in_window(int ch) {
    write_staged_rows();
    if (in_window(held_offset(dump.databufferlen - 1))) write_char(ch);
}

// The part inside the window of `token`, the last bytes of the held row.
std::span<const unsigned char> token_in_window(std::span<const unsigned char> token) {
    const std::size_t count = token.size();
    const std::uint64_t first = held_offset(dump.databufferlen - count);
    const std::uint64_t from = std::clamp(dump.window_begin, first, first + count);
    const std::uint64_t to = std::clamp(dump.window_end, from, first + count);
    return token.subspan(static_cast<std::size_t>(from - first), static_cast<std::size_t>(to - from));
}

// A token's part in one row, at most sixteen bytes.
void write_token_text(std::span<const unsigned char> token) {
    const std::span<char> room = output_room(row_bytes);
    copy_short(reinterpret_cast<unsigned char*>(room.data()), token.data(), token.size());
    output_taken(token.size());
}

// Each row's part of a token is echoed ahead of the line that shows it.
void add_token(std::span<const unsigned char> token) {
    while (!token.empty()) {
        const std::size_t count = add_to_row(token);
        order_staged_rows();
        write_token_text(token.first(count));
        token = token.subspan(count);
    }
}

// The room a text run takes at once: the current row's and the staging
// room's, its lines' room kept; it is the room of add_to_rows.
bool text_run_fits(std::size_t length) {
    return length <= (dump.staging_limit - dump.staged) * row_bytes + row_bytes - dump.databufferlen &&
           clean_rows_from_here(dump.staging_limit + 1);
}

// The text run of add_text_run at once, its lines' room kept: line_room
// bytes a line, line_slack more after the last.
template <std::size_t line_room, std::size_t line_slack>
void add_reserved_text_run(std::span<const unsigned char> run, std::span<const run_token> tokens) {
    // Lines up to the row of the run's last byte, the echoes, and the
    // slack of the last one's fixed-size moves. Making the room may fill
    // the reserved lines, which moves the staged rows: where the run goes is
    // known only after it.
    const std::size_t lines = (dump.staged * row_bytes + dump.databufferlen + run.size()) / row_bytes + 1 - dump.reserved;
    output_room(lines * line_room + run.size() + row_bytes + line_slack);
    const std::size_t first = dump.staged * row_bytes + dump.databufferlen;
    std::memcpy(dump.rows.data() + first, run.data(), run.size());
    const std::size_t start = run_output.held_length;
    std::size_t out = start;
    std::size_t reserved = dump.reserved;
    for (const run_token& token : tokens) {
        std::size_t at = first + token.at;
        for (std::size_t left = token.length; left != 0;) {
            // Mostly none to three lines, which the processor cannot guess:
            // the places of four are written whatever the count, the later
            // ones of a long string between tokens in a loop. A place
            // written too soon is written again once its row is reserved.
            const std::size_t row = at / row_bytes;
            for (std::size_t k = 0; k < 4; ++k)
                dump.line_at[reserved + k] = static_cast<std::uint32_t>(out + k * line_room);
            for (std::size_t k = reserved + 4; k < row; ++k)
                dump.line_at[k] = static_cast<std::uint32_t>(out + (k - reserved) * line_room);
            out += (row - reserved) * line_room;
            reserved = row;
            // A whole row's room from the copy in the rows, whatever the
            // piece's length: the next piece or line writes over the rest,
            // and the room made above holds the last one's.
            const std::size_t piece = std::min(left, row_bytes - at % row_bytes);
            std::memcpy(held_output.data() + out, dump.rows.data() + at, row_bytes);
            out += piece;
            at += piece;
            left -= piece;
            if (left > row_bytes) continue;
            // What is left fits the next row, and is mostly nothing, as
            // often as not: written whatever its length, after the room of
            // the line of the row it leaves, which it leaves only if it is
            // something.
            const std::size_t leaves = left != 0 ? 1 : 0;
            dump.line_at[reserved] = static_cast<std::uint32_t>(out);
            out += leaves * line_room;
            reserved += leaves;
            std::memcpy(held_output.data() + out, dump.rows.data() + at, row_bytes);
            out += left;
            break;
        }
    }
    output_taken(out - start);
    dump.reserved = reserved;
    const std::size_t end = first + run.size();
    dump.staged = (end - 1) / row_bytes;
    dump.databufferlen = end - dump.staged * row_bytes;
}

// A run of text with its tokens, as the pieces between and the tokens would
// go, but at once: all its bytes into the rows, then each token's echo,
// each row's part after the room for the lines of the rows before it. The
// output's room for all of that is made first, so that no write of what is
// held can fill lines and move the rows in between.
void add_text_run(std::span<const unsigned char> run, std::span<const run_token> tokens) {
    if (tokens.empty()) {
        add_raw_run(run);  // canonical text, mostly
        return;
    }
    if (dump.databufferlen == row_bytes) next_row();
    if (dump.reserves_lines && dump.skipdatabufferlen == 0 && !text_run_fits(run.size())) write_staged_rows();
    if (!dump.reserves_lines || dump.skipdatabufferlen != 0 || !text_run_fits(run.size())) {
        std::size_t handed = 0;
        for (const run_token& token : tokens) {
            add_raw_run(run.subspan(handed, token.at - handed));
            add_token(run.subspan(token.at, token.length));
            handed = token.at + token.length;
        }
        add_raw_run(run.subspan(handed));
        return;
    }
    if (options.color) {
        add_reserved_text_run<max_coloured_row_line, coloured_row_overstore>(run, tokens);
    } else {
        add_reserved_text_run<full_row_line, 0>(run, tokens);
    }
}

// Without strict nothing after the window's end can show, so reading ends
// once the first byte beyond it is taken: that byte decides whether the line
// of blank columns after a cut at the window's last byte is written.
bool past_window() {
    return dump.stops_after_window && held_offset(dump.databufferlen) > dump.window_end;
}


// ---------------------------------------------------------------------------
// The dump as the scanner's sink

struct dump_sink {
    static constexpr scan_rules rules{};  // the documented reading, throughout

    void byte(int ch) { addrawdata(ch); }
    void error(std::string_view message) { printerr(message); }
    void event(scan_event event) { printctl(name_of(event)); }
    void token_char(int ch) { printchr(ch); }
    // Element contents are not shown apart from their bytes.
    void init_data() {}
    void push_data([[maybe_unused]] int value) {}
    void flush_data() {}
    bool stopped() const { return output_failed(); }
    // Without event marks nothing but the bytes of an element shows.
    bool shows_bytes_only() const { return !options.verbose || options.advanced; }

    void item_run(std::span<const unsigned char> run) { add_raw_run(run); }
    void string_run(std::span<const unsigned char> run) { add_raw_run(run); }
    void hex_run(std::span<const unsigned char> run) { add_raw_run(run); }
    void byte_run(std::span<const unsigned char> run) { add_raw_run(run); }
    void token_run(std::span<const unsigned char> run) { add_token(run); }
    void text_run(std::span<const unsigned char> run, std::span<const run_token> tokens) {
        add_text_run(run, tokens);
    }

    // A strict run counts the hex-dump text that would not decode as a
    // syntax error, so that its status says the input is not valid; without
    // strict the decoding error only ends the input.
    void decode_error(std::string_view message) {
        if (options.strict) ++dump.syntax_errors;
        write_staged_rows();
        logit("%.*s\n", static_cast<int>(message.size()), message.data());
    }
    [[noreturn]] void internal_fault(int state) {
        write_staged_rows();
        logit("invalid state %d detected", state);
        std::exit(1);
    }
};

// The sink of a window's dump: the dump's, echoing only the window's token
// characters and stopping after the window. A sink of its own, so that the
// whole dump's scanner, at the edge of what the compiler inlines, carries
// none of it.
struct window_sink : dump_sink {
    void token_char(int ch) { printchr_in_window(ch); }
    bool stopped() const { return output_failed() || past_window(); }
    // Its echoes are cut to the window, and it stops before a token past it.
    void text_run(std::span<const unsigned char> run, std::span<const run_token> tokens) = delete;
    void token_run(std::span<const unsigned char> run) {
        while (!run.empty()) {
            const std::size_t count = add_to_row(run);
            write_staged_rows();
            const std::span<const unsigned char> shown = token_in_window(run.first(count));
            write_text(std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size()));
            run = run.subspan(count);
        }
    }
};

}  // namespace

void dump_begin(const pass_options& run_options) {
    options = run_options;
    reset_dump();
    set_held_output_filler(fill_reserved_lines);
}

template <typename sink_type>
scan_end scan_into(byte_source& source, const scan_switches& switches, bool byte_at_a_time) {
    sink_type sink;
    return scan_machine<sink_type>(source, sink, switches).run(byte_at_a_time);
}

scan_end dump_input(byte_source& source, const scan_switches& switches, bool byte_at_a_time) {
    const scan_end end = dump.windowed ? scan_into<window_sink>(source, switches, byte_at_a_time)
                                       : scan_into<dump_sink>(source, switches, byte_at_a_time);
    flushdatabuffer();
    return end;
}

// The row is drawn by the dump's own code, in the output writer's held
// output, and moved from there to the diagnostics; the dump's row and offset are put
// back as they were.
void write_error_report(std::string_view name, std::uint64_t offset, std::string_view message,
                        std::span<const unsigned char> row) {
    std::array<char, 24> offset_text{};
    const auto offset_length = static_cast<int>(put_offset(offset_text.data(), offset) - offset_text.data());
    logit("`%.*s' at offset %.*s: %.*s", static_cast<int>(name.size()), name.data(), offset_length,
          offset_text.data(), static_cast<int>(message.size()), message.data());
    if (row.empty()) return;
    const dump_vars kept = dump;
    const bool line_at_a_time = options.line_at_a_time;
    options.line_at_a_time = false;
    dump.staged = 0;
    dump.reserved = 0;
    std::copy(row.begin(), row.end(), dump.rows.begin());
    dump.databufferlen = row.size();
    dump.skipdatabufferlen = 0;
    dump.databufferoffset = offset + 1 - row.size();
    flushdatabuffer();
    report_line line;
    put_error_carets(line, dump.nbytesprinted - 1);
    line.put("\n");
    write_text(std::string_view(line.text.data(), line.length));
    divert_held_output();
    dump = kept;
    options.line_at_a_time = line_at_a_time;
}

std::uint64_t dump_syntax_errors() { return dump.syntax_errors; }

}  // namespace tarnel
