// tarnel's vector code against its references. Every clean-row formatter
// this processor offers, and the dispatching format_rows, against the table
// method: every byte value in every column, offsets with every digit value
// in every digit place, any row count and alignment, and nothing written
// outside the lines, and so the lines each placed apart; the table method
// itself against hand-written lines and the shared dump reader. Each one's
// coloured lines against the table
// method's, every byte value in every column. And the scanner's run
// searches against the sets they stand for: every byte value at every place
// of a buffer long enough for three vector blocks and a tail, and the hex
// string's one-pass scan against the set and its digits. And each base64
// group decoder against the portable one. A plain program rather than
// GoogleTest so that cross-built copies run under an emulator.
//
// Usage: tarnel_vector_checks [--require NAME]...
// Each --require names a formatter that must be among those found, so a
// machine known to have the instructions cannot silently test only the
// table method.
#include "tarnel_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dump_model.h"
#include "plain_checks.h"
#include "tarnel_decode.h"
#include "tarnel_search.h"

namespace {

using qvx_test::plain_checks::check;
using tarnel::full_row_line;
using tarnel::row_bytes;
using tarnel::row_implementation;

constexpr char guard = '\x5a';

// The lines `format` writes for `rows`, from an output buffer that starts
// `shift` bytes past an aligned one; false in `inside` if a byte around the
// lines changed.
std::string formatted(tarnel::row_formatter* format, const std::vector<unsigned char>& rows, std::uint32_t offset,
                      std::size_t shift, bool& inside) {
    const std::size_t nrows = rows.size() / row_bytes;
    constexpr std::size_t margin = 64;
    std::vector<char> out(nrows * full_row_line + 2 * margin + shift, guard);
    char* const begin = out.data() + margin + shift;
    char* const end = format(begin, rows.data(), nrows, offset);
    inside = end == begin + nrows * full_row_line;
    for (const char* p = out.data(); p < begin; ++p) inside = inside && *p == guard;
    for (const char* p = begin + nrows * full_row_line; p < out.data() + out.size(); ++p)
        inside = inside && *p == guard;
    return {begin, nrows * full_row_line};
}

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct known_line {
    const char* name;
    std::vector<unsigned char> row;
    std::uint32_t offset;
    const char* line;
};

// Written out by hand from the layout of a dump line.
std::vector<known_line> known_lines() {
    return {
        {"text and digits", bytes_of("(3:foo(1:a2:bc)%"), 0,
         "00000000  28 33 3a 66 6f 6f 28 31  3a 61 32 3a 62 63 29 25  |(3:foo(1:a2:bc)%|\n"},
        {"control bytes at the last offset", bytes_of(std::string_view("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16)),
         0xfffffff0, "fffffff0  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|\n"},
        {"the edges of printable", bytes_of("\x1f\x20\x7e\x7f\x80\xff|{}~ !AZaz"), 0x89abcdef,
         "89abcdef  1f 20 7e 7f 80 ff 7c 7b  7d 7e 20 21 41 5a 61 7a  |. ~....{}~ !AZaz|\n"},
    };
}

void check_known_lines(const row_implementation& impl) {
    for (const known_line& known : known_lines()) {
        bool inside = false;
        check(formatted(impl.format, known.row, known.offset, 0, inside) == known.line && inside, impl.name,
              known.name);
    }
}

// Row r holds (r + 17 c) mod 256 in column c: every byte value in every column.
std::vector<unsigned char> every_byte_in_every_column() {
    std::vector<unsigned char> rows(256 * row_bytes);
    for (std::size_t r = 0; r < 256; ++r)
        for (std::size_t c = 0; c < row_bytes; ++c) rows[r * row_bytes + c] = static_cast<unsigned char>(r + c * 17);
    return rows;
}

// The shared dump reader must read the table method's lines back into the
// rows at the offsets given.
void check_table_with_reader() {
    const std::vector<unsigned char> rows = every_byte_in_every_column();
    for (const std::uint32_t offset : {0u, 0x10u, 0x7u, 0xffffeff0u}) {
        bool inside = false;
        const std::string dump = formatted(tarnel::format_rows_table, rows, offset, 0, inside);
        const qvx_test::DumpReading reading = qvx_test::read_dump(dump, {.first_offset = offset});
        check(reading.fault == nullptr && inside, "table", "the dump reader reads the lines");
        check(reading.bytes == std::string(rows.begin(), rows.end()), "table",
              "the dump reader gives back the rows at offset " + std::to_string(offset));
    }
}

// Every digit value in every one of the eight digit places, and offsets that
// carry into the higher digits from row to row.
std::vector<std::uint32_t> offsets_to_try() {
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t place = 0; place < 8; ++place)
        for (std::uint32_t digit = 0; digit < 16; ++digit) offsets.push_back(digit << (4 * place));
    for (const std::uint32_t offset : {0xfff0u, 0xfffffef3u, 0x0ffffff8u, 0x12345678u}) offsets.push_back(offset);
    return offsets;
}

// The table method's lines for the same rows, row by row, as the reference.
void check_against_table(const row_implementation& impl) {
    const std::vector<unsigned char> all = every_byte_in_every_column();
    const std::uint64_t last_row_offset = (all.size() / row_bytes - 1) * row_bytes;
    for (const std::uint32_t offset : offsets_to_try()) {
        if (offset + last_row_offset > tarnel::max_row_offset) continue;
        bool inside = false;
        const std::string expected = formatted(tarnel::format_rows_table, all, offset, 0, inside);
        const std::string got = formatted(impl.format, all, offset, offset % 7, inside);
        check(got == expected && inside, impl.name, "256 rows at offset " + std::to_string(offset));
    }
    // Row counts from 0 to 9 and the rows at every input alignment.
    std::vector<unsigned char> shifted(all.size() + 3);
    for (std::size_t shift = 0; shift < 4; ++shift) {
        std::copy(all.begin(), all.end(), shifted.begin() + static_cast<std::ptrdiff_t>(shift));
        for (std::size_t nrows = 0; nrows < 10; ++nrows) {
            const std::vector<unsigned char> rows(shifted.begin() + static_cast<std::ptrdiff_t>(shift),
                                                  shifted.begin() + static_cast<std::ptrdiff_t>(shift + nrows * row_bytes));
            bool inside = false;
            const std::string expected = formatted(tarnel::format_rows_table, rows, 0xfffffff0u - 16 * 9, 0, inside);
            const std::string got = formatted(impl.format, rows, 0xfffffff0u - 16 * 9, shift, inside);
            check(got == expected && inside, impl.name,
                  std::to_string(nrows) + " rows, shifted by " + std::to_string(shift));
        }
    }
}

// Placed lines against the table method's lines, each where its place
// says, with gaps of 0 to 12 bytes between them that must stay as they were;
// row counts from 0 to 9 and the 256 rows of every byte value.
void check_placed_like_table(const row_implementation& impl) {
    const std::vector<unsigned char> all = every_byte_in_every_column();
    for (const std::size_t nrows : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 256u}) {
        for (const std::uint32_t offset : {0u, 0x7u, 0xfffffff0u - 16 * 255}) {
            std::vector<std::uint32_t> line_at;
            std::uint32_t at = static_cast<std::uint32_t>(nrows % 3);
            for (std::size_t n = 0; n < nrows; ++n) {
                line_at.push_back(at);
                at += static_cast<std::uint32_t>(full_row_line + (n * 5 + nrows) % 13);
            }
            std::vector<char> out(at + 64, guard);
            impl.place_rows(out.data(), line_at.data(), all.data(), nrows, offset);
            bool inside = false;
            const std::string expected =
                formatted(tarnel::format_rows_table, {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(nrows * row_bytes)},
                          offset, 0, inside);
            std::vector<char> wanted(out.size(), guard);
            for (std::size_t n = 0; n < nrows; ++n)
                std::copy_n(expected.data() + n * full_row_line, full_row_line, wanted.begin() + line_at[n]);
            check(out == wanted, impl.name,
                  "placed lines: " + std::to_string(nrows) + " rows at offset " + std::to_string(offset));
        }
    }
}

struct run_search {
    const char* name;
    std::size_t (*find)(std::span<const unsigned char>);
    const tarnel::byte_set& ends;
};

// Each search returns the first byte of its set, or the length when there
// is none: checked with every byte value at every place among bytes of no
// set ('a'), and with a stop just past the bytes searched.
// Coloured lines against the table method's: every byte value in every
// column of rows of each class around it, rows whose class changes at every
// byte, offsets and row counts as for the plain lines; the table method
// itself against hand-written lines. A coloured formatter may store up to
// coloured_row_overstore bytes past the end it returns, and no further.
std::string coloured(tarnel::coloured_row_formatter* colour, const std::vector<unsigned char>& rows,
                     std::uint32_t offset, std::size_t shift, bool& inside) {
    const std::size_t nrows = rows.size() / row_bytes;
    constexpr std::size_t margin = 64;
    std::vector<char> out(nrows * tarnel::max_coloured_row_line + tarnel::coloured_row_overstore + 2 * margin + shift,
                          guard);
    char* const begin = out.data() + margin + shift;
    char* const end = colour(begin, rows.data(), nrows, offset);
    inside = end >= begin && end <= begin + nrows * tarnel::max_coloured_row_line;
    for (const char* p = out.data(); p < begin; ++p) inside = inside && *p == guard;
    for (const char* p = end + tarnel::coloured_row_overstore; inside && p < out.data() + out.size(); ++p)
        inside = inside && *p == guard;
    return inside ? std::string(begin, end) : std::string();
}

void check_coloured_like_table(const row_implementation& impl, const std::vector<unsigned char>& rows,
                               std::uint32_t offset, std::size_t shift, const std::string& what) {
    bool inside = false;
    const std::string expected = coloured(tarnel::colour_rows_table, rows, offset, 0, inside);
    const std::string got = coloured(impl.colour_rows, rows, offset, shift, inside);
    check(got == expected && inside, impl.name, "coloured " + what);
}

void check_coloured_rows(const row_implementation& impl) {
    constexpr std::array<unsigned char, 6> fills = {'A', 0x00, ' ', 0x80, '\n', '|'};
    std::vector<unsigned char> one_byte_apart;
    for (const unsigned char fill : fills)
        for (std::size_t column = 0; column < row_bytes; ++column)
            for (unsigned value = 0; value < 256; ++value) {
                std::array<unsigned char, row_bytes> row{};
                row.fill(fill);
                row[column] = static_cast<unsigned char>(value);
                one_byte_apart.insert(one_byte_apart.end(), row.begin(), row.end());
            }
    check_coloured_like_table(impl, one_byte_apart, 0x100, 0, "rows of one class but for one byte");
    std::vector<unsigned char> alternating;
    for (unsigned start = 0; start < 256; ++start)
        for (std::size_t i = 0; i < row_bytes; ++i)
            alternating.push_back(i % 2 == 0 ? static_cast<unsigned char>(start + i)
                                             : static_cast<unsigned char>("\0 \t~"[i % 4]));
    check_coloured_like_table(impl, alternating, 0x7fffe, 3, "rows changing class at every byte");
    const std::vector<unsigned char> all = every_byte_in_every_column();
    for (const std::uint32_t offset : offsets_to_try())
        if (offset + all.size() - row_bytes <= tarnel::max_row_offset)
            check_coloured_like_table(impl, all, offset, offset % 5, "256 rows at offset " + std::to_string(offset));
    for (std::size_t nrows = 0; nrows < 6; ++nrows)
        check_coloured_like_table(impl, {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(nrows * row_bytes)},
                                  0xffffffa0u, nrows, std::to_string(nrows) + " rows");
}

void check_coloured_known() {
    const std::vector<unsigned char> rows = bytes_of(std::string_view("ab\0\0 \x80|c\r\n\x1f" "defgh"
                                                                      "0123456789abcde\x01", 32));
    const std::string expected =
        "00000010  61 62 00 00 20 80 7c 63  0d 0a 1f 64 65 66 67 68  "
        "|ab\x1b[90m..\x1b[32m \x1b[33m.\x1b[0m.c\x1b[32m..\x1b[33m.\x1b[0mdefgh|\n"
        "00000020  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 01  |0123456789abcde\x1b[33m.\x1b[0m|\n";
    bool inside = false;
    check(coloured(tarnel::colour_rows_table, rows, 0x10, 0, inside) == expected && inside, "table",
          "hand-written coloured lines, the second ending off the terminal's colour");
}

void check_run_searches() {
    const std::vector<run_search> searches = {
        {"token search", tarnel::find_token_end, tarnel::token_stops},
        {"quoted string search", tarnel::find_string_end, tarnel::string_stops},
        {"base64 string search", tarnel::find_base64_end, tarnel::base64_stops},
        {"short base64 string search", tarnel::find_short_base64_end, tarnel::base64_stops},
        {"hex string search", tarnel::find_hex_end, tarnel::hex_stops},
    };
    constexpr std::size_t length = 3 * 16 + 5;
    for (const run_search& search : searches) {
        std::printf("checking the %s\n", search.name);
        check(!tarnel::in_set(search.ends, 'a'), search.name, "'a' ends no run");
        std::size_t wrong = 0;
        for (int value = 0; value < 256; ++value) {
            for (std::size_t place = 0; place < length; ++place) {
                std::vector<unsigned char> bytes(length, 'a');
                bytes[place] = static_cast<unsigned char>(value);
                const std::size_t expected = tarnel::in_set(search.ends, value) ? place : length;
                if (search.find(bytes) != expected) ++wrong;
            }
        }
        check(wrong == 0, search.name, "every byte value at every place: " + std::to_string(wrong) + " wrong");
        std::vector<unsigned char> bytes(40, 'a');
        bytes[33] = '|';
        bytes[34] = '"';
        bytes[35] = ' ';
        check(search.find(std::span(bytes).first(33)) == 33, search.name, "a stop just past the bytes");
        check(search.find(std::span(bytes).first(0)) == 0, search.name, "no bytes");
    }
    // The hex digit count: every byte value at every place among digits,
    // and every length of digits up to three blocks and a tail.
    std::size_t wrong = 0;
    for (int value = 0; value < 256; ++value)
        for (std::size_t place = 0; place < length; ++place) {
            std::vector<unsigned char> bytes(length, 'F');
            bytes[place] = static_cast<unsigned char>(value);
            const std::size_t expected = length - (tarnel::in_set(tarnel::hex_digit_set, value) ? 0 : 1);
            if (tarnel::count_hex_digits(bytes) != expected) ++wrong;
        }
    const std::vector<unsigned char> digits(length, '9');
    for (std::size_t size = 0; size <= length; ++size)
        if (tarnel::count_hex_digits(std::span(digits).first(size)) != size) ++wrong;
    check(wrong == 0, "hex digit count", "every byte value at every place: " + std::to_string(wrong) + " wrong");
    check(!tarnel::in_set(tarnel::hex_digit_set, 'g') && tarnel::in_set(tarnel::hex_digit_set, 'a') &&
              tarnel::in_set(tarnel::hex_digit_set, 'F'),
          "hex digit count", "its set");
    // The hex string's one-pass scan: its end is the hex search's and its
    // count the digits before it, found by the set itself, for every byte
    // value at every place among digits and white space, and every length.
    std::size_t scan_wrong = 0;
    const auto check_scan = [&scan_wrong](std::span<const unsigned char> bytes) {
        std::size_t end = 0;
        std::size_t counted = 0;
        for (; end < bytes.size() && !tarnel::in_set(tarnel::hex_stops, bytes[end]); ++end)
            counted += tarnel::in_set(tarnel::hex_digit_set, bytes[end]) ? 1 : 0;
        const tarnel::hex_scan scan = tarnel::scan_hex_string(bytes);
        if (scan.end != end || scan.digits != counted) ++scan_wrong;
    };
    for (int value = 0; value < 256; ++value)
        for (std::size_t place = 0; place < length; ++place) {
            std::vector<unsigned char> bytes(length);
            for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>("0a F\t9f"[i % 7]);
            bytes[place] = static_cast<unsigned char>(value);
            check_scan(bytes);
        }
    for (std::size_t size = 0; size <= length; ++size) check_scan(std::span(digits).first(size));
    check(scan_wrong == 0, "hex string scan", "every byte value at every place: " + std::to_string(scan_wrong) + " wrong");
    // The quoted string's copying search: where it stops, what it copied
    // before the stop, and that it stored nothing past the room for the
    // bytes, for every byte value at every place and every length.
    std::size_t copy_wrong = 0;
    const auto check_copy = [&copy_wrong](std::span<const unsigned char> bytes) {
        constexpr auto unwritten = static_cast<unsigned char>(guard);
        std::vector<unsigned char> out(bytes.size() + 32, unwritten);
        const std::size_t stop = tarnel::copy_string_text(bytes, out.data());
        const bool copied = std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stop), out.begin());
        const bool kept = std::all_of(out.begin() + static_cast<std::ptrdiff_t>(bytes.size()), out.end(),
                                      [](unsigned char byte) { return byte == unwritten; });
        if (stop != tarnel::find_string_end(bytes) || !copied || !kept) ++copy_wrong;
    };
    for (int value = 0; value < 256; ++value)
        for (std::size_t place = 0; place < length; ++place) {
            std::vector<unsigned char> bytes(length, 'a');
            for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>('A' + i % 26);
            bytes[place] = static_cast<unsigned char>(value);
            check_copy(bytes);
        }
    std::vector<unsigned char> plain_text(length, 'q');
    for (std::size_t size = 0; size <= length; ++size) check_copy(std::span(plain_text).first(size));
    check(copy_wrong == 0, "quoted string copy",
          "every byte value at every place, every length: " + std::to_string(copy_wrong) + " wrong");
    // Eight hex digits to four bytes: every byte value at every place, and
    // every digit of either case at every place; nothing written unless all
    // eight are digits, and with vector instructions always written then.
    std::size_t octet_wrong = 0;
    const auto check_octet = [&octet_wrong](const std::array<unsigned char, 8>& octet) {
        bool all_digits = true;
        std::array<unsigned char, 4> expected{};
        for (std::size_t i = 0; i < octet.size(); ++i) {
            const int value = tarnel::hex_digit_values[octet[i]];
            all_digits = all_digits && value >= 0;
            if (value >= 0) expected[i / 2] = static_cast<unsigned char>(expected[i / 2] << 4 | value);
        }
        constexpr auto unwritten = static_cast<unsigned char>(guard);
        std::array<unsigned char, 12> out{};
        out.fill(unwritten);
        const bool decoded = tarnel::decode_hex_octet(octet.data(), out.data());
#if QVX_SEARCH_VECTOR
        const bool vector = true;
#else
        const bool vector = false;
#endif
        const bool written_right = decoded ? std::equal(expected.begin(), expected.end(), out.begin())
                                           : out[0] == unwritten && out[3] == unwritten;
        const bool rest_kept = std::all_of(out.begin() + 4, out.end(), [](unsigned char byte) { return byte == unwritten; });
        if (decoded != (all_digits && vector) || !written_right || !rest_kept) ++octet_wrong;
    };
    const std::array<unsigned char, 8> sample = {'0', '9', 'a', 'F', 'c', '3', 'E', '7'};
    for (int value = 0; value < 256; ++value)
        for (std::size_t place = 0; place < sample.size(); ++place) {
            std::array<unsigned char, 8> octet = sample;
            octet[place] = static_cast<unsigned char>(value);
            check_octet(octet);
        }
    for (const char digit : tarnel::hex_chars)
        for (std::size_t place = 0; place < sample.size(); ++place) {
            std::array<unsigned char, 8> octet{};
            octet.fill(static_cast<unsigned char>(digit));
            octet[place] = static_cast<unsigned char>(tarnel::hex_chars[(place * 5) % tarnel::hex_chars.size()]);
            check_octet(octet);
        }
    check(octet_wrong == 0, "hex octet decode",
          "every byte value and every digit at every place: " + std::to_string(octet_wrong) + " wrong");
    const std::vector<unsigned char> text = {'a', 'b', '"', '|', ')', '\\', 'c'};
    check(tarnel::find_token_end(text) == 2 && tarnel::find_string_end(text) == 2 &&
              tarnel::find_base64_end(text) == 3,
          "run searches", "the first of several stops");
}

// What a base64 group decoder gives for `text`: the groups taken, the bytes
// written, and whether it kept its stores to the room it was given.
struct decoded_groups {
    std::size_t taken = 0;
    std::string bytes;
    bool inside = true;

    bool operator==(const decoded_groups&) const = default;
};

decoded_groups decode_with(tarnel::base64_group_decoder* decode, const std::vector<unsigned char>& text) {
    constexpr std::size_t margin = 64;
    const std::size_t room = text.size() / 4 * 3 + tarnel::base64_overstore;
    std::vector<unsigned char> out(room + margin, static_cast<unsigned char>(guard));
    const tarnel::base64_groups done = decode(text, out.data());
    decoded_groups result;
    result.taken = done.taken;
    result.inside = done.written <= room - tarnel::base64_overstore;
    result.bytes.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(done.written, room)));
    for (std::size_t i = room; i < out.size(); ++i) result.inside = result.inside && out[i] == guard;
    return result;
}

// The alphabet in turn, every character in every place of a register.
std::vector<unsigned char> base64_text(std::size_t length, std::size_t start) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> text(length);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<unsigned char>(alphabet[(start + i * 7) % 64]);
    return text;
}

// Each base64 group decoder against the portable one, and the portable one
// against hand-decoded groups: every length from 0 to 200 characters of the
// alphabet (so every character at every place of every register size, and
// every tail), and every byte value at every place of 3 AVX-512 registers'
// worth and a tail, where the decoders must stop at the same group.
void check_base64_decoders() {
    const auto decoders = tarnel::available_base64_decoders();
    tarnel::base64_group_decoder* const portable = decoders.back().decode;
    check(std::string_view(decoders.back().name) == "portable", "base64", "portable decoder listed last");
    const std::vector<unsigned char> known = bytes_of("QUJDZGVm+/8=");
    const decoded_groups hand = decode_with(portable, known);
    check(hand.taken == 8 && hand.bytes == "ABCdef" && hand.inside, "portable base64", "hand-decoded groups");
    const std::vector<unsigned char> top = bytes_of("////++++");
    check(decode_with(portable, top).bytes == "\xff\xff\xff\xfb\xef\xbe", "portable base64", "the top values");
    for (const tarnel::base64_decoder_implementation& impl : decoders) {
        std::printf("checking the %s base64 decoder\n", impl.name);
        std::size_t wrong = 0;
        for (std::size_t length = 0; length <= 200; ++length)
            for (std::size_t start = 0; start < 64; start += 9) {
                const std::vector<unsigned char> text = base64_text(length, start);
                const decoded_groups got = decode_with(impl.decode, text);
                if (!(got == decode_with(portable, text)) || got.taken != length / 4 * 4 || !got.inside) ++wrong;
            }
        check(wrong == 0, impl.name, "every length of the alphabet: " + std::to_string(wrong) + " wrong");
        constexpr std::size_t length = 3 * 64 + 7;
        wrong = 0;
        for (int value = 0; value < 256; ++value)
            for (std::size_t place = 0; place < length; ++place) {
                std::vector<unsigned char> text = base64_text(length, place);
                text[place] = static_cast<unsigned char>(value);
                const decoded_groups got = decode_with(impl.decode, text);
                const bool alphabet = tarnel::base64_value(static_cast<unsigned char>(value)) != tarnel::not_base64;
                const std::size_t expected = alphabet ? length / 4 * 4 : place / 4 * 4;
                if (!(got == decode_with(portable, text)) || got.taken != expected || !got.inside) ++wrong;
            }
        check(wrong == 0, impl.name, "every byte value at every place: " + std::to_string(wrong) + " wrong");
    }
}

// A required instruction set must have its row formatter and, where there
// is one for it, its base64 decoder.
bool is_available(std::string_view name) {
    bool rows = false;
    for (const row_implementation& impl : tarnel::available_row_formatters()) rows = rows || name == impl.name;
    bool decoder = false;
    for (const tarnel::base64_decoder_implementation& impl : tarnel::available_base64_decoders())
        decoder = decoder || name == impl.name;
    const bool has_decoder = name == "ssse3" || name == "avx2" || name == "neon";
    return rows && (decoder || !has_decoder);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qvx_test::plain_checks::take_requirements(argc, argv, is_available)) return 2;
    std::vector<row_implementation> tested(tarnel::available_row_formatters().begin(),
                                           tarnel::available_row_formatters().end());
    check(std::string_view(tested.back().name) == "table", "table", "always available, listed last");
    tested.push_back({"format_rows", tarnel::format_rows, tarnel::colour_rows_table, tarnel::place_rows_table});

    check_run_searches();
    check_base64_decoders();
    check_table_with_reader();
    check_coloured_known();
    for (const row_implementation& impl : tested) {
        std::printf("checking %s\n", impl.name);
        check_known_lines(impl);
        check_against_table(impl);
        check_placed_like_table(impl);
        check_coloured_rows(impl);
    }
    return qvx_test::plain_checks::finish();
}
