// The in-process entry that benchmarks and fuzzing use: one whole pass over a
// memory buffer under every combination of the four options. Whatever the
// reports, the hex columns of the dump must give back exactly the input.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tarnel_embedded {
// Runs the scanner between memory streams and proves the dump by parsing it back. A fixed list and
// a seeded generator supply inputs, which are crossed with the option sets; run_pass collects both
// output streams, and bytes_from_dump rebuilds the bytes while offset_text gives the offset each
// row must carry. With assume_hex set, hex_text first spells the input as digits, so the recovered
// bytes are still compared with the plain input. Two more tests check that a second pass carries
// nothing over from the first and that diagnostics stay out of the dump.
int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics, bool with_verbose,
             bool with_decimal, bool with_assume_hex, bool with_advanced);
}

namespace {

// The tests fill this by position, so the order of the members matters: {false, false, true,
// false} means assume_hex alone. It is also the order in which the entry point takes its
// arguments.
struct Flags {
    bool verbose, decimal, assume_hex, advanced;
};

// What one pass left behind, held as plain strings so that it outlives the streams.
struct PassResult {
    std::string out;
    std::string err;
    // Stays at -1 when a stream could not be opened, so the tests' check for status 0 fails
    // instead of passing on a run that never happened.
    int status = -1;
};

// A memory stream whose contents can be read once it is closed.
struct MemoryOutput {
    // The stream keeps the addresses of data and size and writes to them later, so an object must
    // stay where it was built; a copy would leave the stream updating the old one. Both members
    // must also come before stream, because members are initialised in order and a later
    // initialiser would wipe what open_memstream had stored.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);

    // Call this once, after the last write. Closing flushes the stream and brings data and size up
    // to date, so it has to come before the string is built. The buffer was allocated by
    // open_memstream and belongs to the caller, hence the free. Passing the size keeps any zero
    // bytes in the text.
    std::string take() {
        std::fclose(stream);
        std::string text(data, size);
        std::free(data);
        return text;
    }
};

// Takes the input by value because fmemopen wants a writable pointer and reads straight from that
// buffer, which must live until the stream is closed. The global-looking call inside is qualified
// with its namespace, since this helper has the same name.
PassResult run_pass(std::string input, const Flags& flags) {
    PassResult result;
    // fmemopen may refuse an empty buffer; an empty temporary file is the same input.
    std::FILE* in = input.empty() ? std::tmpfile() : fmemopen(input.data(), input.size(), "rb");
    MemoryOutput out;
    MemoryOutput err;
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out.stream, nullptr);
    // The expectations above only record a failure and carry on, so this return is what keeps a
    // null stream from reaching the scanner. A failed err stream has no expectation of its own and
    // shows up through the status left at -1.
    if (in == nullptr || out.stream == nullptr || err.stream == nullptr) return result;
    result.status = tarnel_embedded::run_pass(in, out.stream, err.stream, flags.verbose,
                                              flags.decimal, flags.assume_hex, flags.advanced);
    // The input is closed while its buffer is still alive, and the outputs are read only after the
    // pass has returned, since take closes them.
    std::fclose(in);
    result.out = out.take();
    result.err = err.take();
    return result;
}

// Accepts lower case only, because the dump prints its digits that way; an upper-case digit gives
// -1 and makes the reader reject the row. For example, 'c' gives 2 + 10 = 12.
int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// Pads to eight digits but lets a larger offset grow wider. Offset 16 becomes "00000010" in hex
// and "00000016" in decimal. The largest 64-bit value needs 20 decimal digits, so 32 characters
// leave room for the terminator, and the cast makes the argument match the format on platforms
// where the 64-bit type is unsigned long.
std::string offset_text(std::uint64_t offset, bool decimal) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), decimal ? "%08llu" : "%08llx",
                  static_cast<unsigned long long>(offset));
    return text.data();
}

// Reads the bytes back from the hex columns of every dump line, checking on
// the way that each line's offset counts the bytes shown before it and that
// its blank columns come before its shown ones. Dump lines are the ones that
// end in "|"; caret lines and messages never do.
std::optional<std::string> bytes_from_dump(const std::string& dump, bool decimal) {
    // Sixteen cells of three characters, a space and two digits, plus one extra space between the
    // eighth and ninth: 16 * 3 + 1 = 49.
    constexpr std::size_t hex_area = 49;
    std::string bytes;
    std::size_t start = 0;
    while (start < dump.size()) {
        const std::size_t end = dump.find('\n', start);
        // Each line must end in a newline, so a dump cut off in its last line counts as malformed
        // instead of being read in part.
        if (end == std::string::npos) return std::nullopt;
        const std::string_view line(dump.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.back() != '|') continue;
        // Starts just before the closing bar and looks backwards for the opening one. This works
        // because the dump shows a bar in the input as a dot, so the text column holds none. A
        // line that is a single bar makes the start position wrap round, finds itself at position
        // 0 and is turned down by the width check below.
        const std::size_t text_open = line.rfind('|', line.size() - 2);
        // Before the opening bar there must be the 49 hex characters, two spaces after them and at
        // least one before. The minimum of 52 gives area = 1, so area - 1 below cannot wrap round.
        if (text_open == std::string_view::npos || text_open < hex_area + 3) return std::nullopt;
        // The number of characters between the bars, leading blanks included. A row showing one
        // byte at offset 2 has "|  a|", which gives 3 columns.
        const std::size_t columns = line.size() - 2 - text_open;
        // Measured back from the text column, not from the start of the line, because an echoed
        // token can stand before the offset and shift everything to the right. In a line without
        // one, the bar is at 60 and the hex area starts at 9.
        const std::size_t area = text_open - 2 - hex_area;
        if (line.substr(text_open - 2, 2) != "  " || line[area - 1] != ' ') return std::nullopt;
        // Compares only the end of the prefix, so "abc00000000" passes for offset 0. The count is
        // taken before this row adds its bytes, so a row that resumes after a report must carry
        // the offset of its first shown byte, and a closing row of blanks must carry the total.
        if (!line.substr(0, area - 1).ends_with(offset_text(bytes.size(), decimal)))
            return std::nullopt;
        bool shown_before = false;
        // All sixteen cells are visited even when the row is short, so that a byte standing beyond
        // the text column is caught too.
        for (std::size_t i = 0; i < 16; ++i) {
            // From the ninth cell on, the extra space between the two halves is skipped: cell 8
            // starts at area + 25, not area + 24.
            const std::string_view cell = line.substr(area + i * 3 + (i >= 8 ? 1 : 0), 3);
            if (cell == "   ") {
                // Blanks are allowed before the first byte, where a row resumes in mid-line, and
                // past the last column, where it ends early. Only a gap between the two would mean
                // a lost byte.
                if (i < columns && shown_before) return std::nullopt;  // a blank after a byte
                continue;
            }
            const int high = hex_value(cell[1]);
            const int low = hex_value(cell[2]);
            if (i >= columns || cell[0] != ' ' || high < 0 || low < 0) return std::nullopt;
            shown_before = true;
            // Joins the two digits, so "7f" gives 7 * 16 + 15 = 127.
            bytes.push_back(static_cast<char>(high * 16 + low));
        }
    }
    // A dump without rows gives an empty string, which is what an empty input must match. It
    // differs from nullopt, which means the layout was broken.
    return bytes;
}

// Spells the bytes as upper-case digits with varied white space, for passes that read their input
// as hex. Bytes are followed by a space, or by a line break after every eighth, and the second of
// each three has a tab between its digits: "(3" becomes "28 3", a tab, then "3 ".
std::string hex_text(const std::string& bytes) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed, and the
        // shift would give an index outside the digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += i % 3 == 1 ? "\t" : "";  // white space may split a byte
        text += digits[byte & 0xf];
        text += i % 8 == 7 ? "\r\n" : " ";
    }
    return text;
}

std::vector<std::string> sample_inputs() {
    // Starts with the empty input and goes on to nested lists, broken syntax and strings left
    // open. The last entry states its length of 5 because it begins with a zero byte, where a
    // conversion from the bare literal would stop.
    std::vector<std::string> inputs = {
        "",
        "(3:abc)",
        "(3:foo(1:a2:bc)%)\n",
        "(10:public-key(3:rsa(1:n9:\x01\x02\x03\x04\x05\x06\x07\x08\x09)))",
        "[a(#616#\"\\q\\101\\x4\"|YWJj|{&\\}0:42949672961:x(3)",
        "abc def [text/plain]\"str\\\r\ning\" #61 62# |a(%|",
        std::string("\0\x7f\x80\xff|", 5),
    };
    // The fixed seed gives the same inputs on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261221);
    // Draws int and narrows later, because the standard does not allow character types in this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    // Even-numbered inputs draw from these characters alone. Nearly all of them open, close or
    // continue some element, so such inputs reach far more scanner states than evenly spread
    // bytes, which the odd-numbered ones use.
    constexpr std::string_view syntax = "()[]{}#|\"\\:0123456789abcxyz \n";
    std::uniform_int_distribution<std::size_t> pick(0, syntax.size() - 1);
    for (int n = 0; n < 40; ++n) {
        std::string input;
        // Steps by 7 and wraps at 97, so the forty lengths all differ and run from 0 to 92: n = 13
        // gives 91, and n = 14 gives 98 % 97 = 1. The longer ones cover several sixteen-byte rows.
        const int length = n * 7 % 97;
        for (int i = 0; i < length; ++i)
            input += n % 2 ? static_cast<char>(byte(random)) : syntax[pick(random)];
        inputs.push_back(input);
    }
    return inputs;
}

// Counts from 0 to 15 and gives one option to each bit, the lowest being verbose. The value 5 is
// binary 0101 and so sets verbose and assume_hex.
std::vector<Flags> all_flag_combinations() {
    std::vector<Flags> combinations;
    for (int bits = 0; bits < 16; ++bits)
        combinations.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
    return combinations;
}

// Seven fixed and forty generated inputs under sixteen option sets make 752 passes. Errors in the
// input still have to give status 0 and no diagnostics, since the scanner's reports go into the
// dump itself.
TEST(TarnelEmbedded, HexColumnsGiveBackTheInput) {
    for (const std::string& input : sample_inputs()) {
        for (const Flags& flags : all_flag_combinations()) {
            // Names the input and the options in any failure below, which would otherwise not say
            // which of the many passes it came from.
            SCOPED_TRACE(testing::Message() << "input \"" << input << "\" verbose " << flags.verbose
                                            << " decimal " << flags.decimal << " hex "
                                            << flags.assume_hex << " advanced " << flags.advanced);
            const PassResult result =
                run_pass(flags.assume_hex ? hex_text(input) : input, flags);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            // A malformed dump gives nullopt, which equals no string, so it fails here even when
            // the input is empty.
            EXPECT_EQ(bytes_from_dump(result.out, flags.decimal), input);
        }
    }
}

// The input ends in an error and both passes run in one process, so an offset, column or scanner
// state kept from the first would change the second dump. The offset is checked as well because
// two equal dumps could both start at the wrong place. It stands at the very front since the input
// holds no token to be echoed before it.
TEST(TarnelEmbedded, EveryPassStartsAFreshDump) {
    const Flags plain{false, false, false, false};
    const PassResult first = run_pass("(3:abc)%", plain);
    const PassResult second = run_pass("(3:abc)%", plain);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out.substr(0, 8), "00000000");
}

// Under assume_hex, "28" makes one byte, an opening parenthesis, and the last 2 lacks its partner.
// The message about it must appear on the diagnostics stream only, while the byte already read
// still gets its row and the status stays 0.
TEST(TarnelEmbedded, DiagnosticsGoToTheirStream) {
    const PassResult result = run_pass("282", {false, false, true, false});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "tarnel: error reading second hex nibble\n\n");
    EXPECT_EQ(result.out, "00000000  28                                                |(|\n");
}

}  // namespace
