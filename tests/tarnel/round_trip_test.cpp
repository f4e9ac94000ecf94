// The conversion's round trips on inputs in every syntax it reads: whatever
// it accepts, written in any format at widths 0, 1, 16, 40 and 72 and read back,
// gives the same canonical text, and the strict dump finds nothing wrong
// with it. Each case must be accepted, or its round trips would prove
// nothing.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "round_trip.h"

namespace {

using qvx_test::convert_in_memory;
using qvx_test::round_trip_fault;

// Converts the input once with default options to prove it is accepted, then hands it to
// round_trip_fault twice, with byte_at_a_time off and on.
void expect_round_trips(std::string_view input, bool assume_hex = false) {
    tarnel::convert_options options;
    options.assume_hex = assume_hex;
    const qvx_test::Conversion first = convert_in_memory(input, options);
    // A failed ASSERT returns from this function only, so a caller's loop still goes on to its
    // next input.
    ASSERT_EQ(first.status, 0) << "not accepted: " << first.err;
    for (const bool byte_at_a_time : {false, true}) {
        const auto fault = round_trip_fault({input, assume_hex, byte_at_a_time});
        // An empty result means no fault. The message, and with it the dereference, is evaluated
        // only when the check fails.
        EXPECT_FALSE(fault) << *fault;
    }
}

TEST(TarnelRoundTrip, EverySyntax) {
    // The entry given an explicit length of 6 holds "4:" and four bytes, the first of them NUL.
    // Without that length the literal would be cut at the NUL.
    const std::vector<std::string> inputs = {
        "",
        "abc",
        "(a b c)",
        "3:abc",
        "(3:abc(1:x)[4:text]5:hello)",
        "()(())(() ())",
        "\"\" \"a b\" \"tab\\there\" \"q\\\"b\\\\\"",
        "\"\\b\\t\\v\\n\\f\\r\\'\\\"\"",
        "\"octal \\101\\377\\000 hex \\x41\\xff\\x00\"",
        "\"joined \\\nline\" \"joined \\\r\nline\" \"joined \\\n\rline\" \"cr \\\rline\"",
        // The quote after a joined line break closes the string.
        "\"joined \\\n\" b",
        "#61 62 63# #00ff# #DEADbeef#",
        "|YWJj| |YWJjZA==| |YWJjZA| |YWJjZA=| | Y W J j |",
        "3\"abc\" 2#6162# 3|YWJj|",
        "[text/plain]hello [\"\"]\"\" [#00#]|AAECAwQ=| [ a ] b",
        "0: (0: 1:a)",
        // The empty string after a data item that ends in a digit.
        "(1:a0:)",
        "(3:ab]20:ttextZ54ll~:e4l:ab]20:ttextZ54l:ello)",
        "{KDE6YSk=} ({MzphYmM=} x) { MzphYmM= }",
        "(a\n  (b\t\"c\")\r\n  [h]\"d\")\n\n(e)",
        "(public-key (rsa (n #00c5f3#) (e #010001#)))",
        std::string("4:\0\x01\xfe\xff", 6),
        std::string(70, 'z'),
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input: " + input);
        expect_round_trips(input);
    }
}

TEST(TarnelRoundTrip, HexDumpText) {
    // "(3:abc)" and "[1:h]1:x" as hex-dump text.
    for (const std::string input : {"28 33 3a 61 62 63 29\n", "5b313a685d313a78"}) {
        SCOPED_TRACE("input: " + input);
        expect_round_trips(input, true);
    }
}

// Each byte value alone as a string, in each syntax that can hold it: it
// reads back to itself from every format.
TEST(TarnelRoundTrip, EveryByteValueAlone) {
    static constexpr std::string_view hex_digits = "0123456789abcdef";
    // The counter is wider than a byte, so the loop can pass 255 and end.
    for (unsigned value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        SCOPED_TRACE("byte " + std::to_string(value));
        // The length prefix makes the byte plain data, even when it is a NUL, a quote or a
        // parenthesis.
        const std::string canonical = std::string("1:") + byte;
        expect_round_trips(canonical);
        // Value 40 gives the digits 2 and 8, so "#28#" has to convert to "1:(".
        const std::string hex = {'#', hex_digits[value >> 4], hex_digits[value & 0xf], '#'};
        tarnel::convert_options options;
        const qvx_test::Conversion read = convert_in_memory(hex, options);
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, canonical);
    }
}

// Random expressions in random syntaxes, a fixed sequence of them.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    // Below the top five levels the choice stops at 5, which forces a string and so ends the
    // recursion. Above that, three choices in nine open a list of zero to five elements.
    std::string expression(int depth = 0) {
        const int choice = pick(0, depth > 4 ? 5 : 8);
        if (choice <= 5) return string_element();
        std::string list = "(";
        const int elements = pick(0, 5);
        for (int i = 0; i < elements; ++i) list += (i > 0 ? space() : "") + expression(depth + 1);
        return list + space() + ")";
    }

private:
    // Both bounds are inclusive. Each call advances random_, so adding or removing a draw changes
    // the inputs generated after it.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string bytes(int most) {
        std::string text(static_cast<std::size_t>(pick(0, most)), '\0');
        // Drawn once for the whole string: lowercase letters, printable ASCII or arbitrary bytes.
        const int kind = pick(0, 2);
        for (char& c : text) {
            c = static_cast<char>(kind == 0 ? pick('a', 'z') : kind == 1 ? pick(' ', '~') : pick(0, 255));
        }
        return text;
    }

    std::string space() {
        static constexpr std::string_view blanks[] = {" ", "\n", "\t ", "\r\n", " \v\f"};
        // The upper bound is the last index of blanks and must change with the table.
        return std::string(blanks[pick(0, 4)]);
    }

    std::string atom(const std::string& data) {
        static constexpr std::string_view hex = "0123456789abcdef";
        switch (pick(0, 3)) {
        case 0:
            return std::to_string(data.size()) + ":" + data;
        case 1: {
            std::string text = "#";
            for (const char c : data) {
                // Without the cast, a byte above 0x7f would be negative where char is signed, and
                // the index would be out of range.
                text += hex[static_cast<unsigned char>(c) >> 4];
                text += hex[static_cast<unsigned char>(c) & 0xf];
                // The blank falls between digit pairs, not inside one.
                if (pick(0, 3) == 0) text += ' ';
            }
            return text + "#";
        }
        case 2: {
            std::string text = "\"";
            for (const char c : data) {
                const auto byte = static_cast<unsigned char>(c);
                if (c == '"' || c == '\\') {
                    text += std::string("\\") + c;
                } else if (byte < 0x20 || byte > 0x7e || pick(0, 9) == 0) {
                    text += "\\x";
                    text += hex[byte >> 4];
                    text += hex[byte & 0xf];
                } else {
                    text += c;
                }
            }
            return text + "\"";
        }
        default:
            return "|" + base64(data) + "|";
        }
    }

    std::string string_element() {
        std::string data = bytes(40);
        // Empty data either leaves here or becomes "x" below, so atom is not given an empty
        // string.
        if (data.empty() && pick(0, 1) == 0) return "\"\"";  // "0:" is left to the table
        if (data.empty()) data = "x";
        // The added "h" keeps the hint from being empty, at one to nine bytes.
        if (pick(0, 5) == 0) return "[" + atom(bytes(8) + "h") + "]" + atom(data);
        return atom(data);
    }

    // Packs three bytes into 24 bits and cuts them into four 6-bit digits. Missing bytes count as
    // zero: "a" gives the group 0x610000, digits 24 and 16, and so "YQ==".
    static std::string base64(const std::string& data) {
        static constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (std::size_t i = 0; i < data.size(); i += 3) {
            unsigned group = 0;
            const std::size_t n = std::min<std::size_t>(3, data.size() - i);
            for (std::size_t j = 0; j < 3; ++j) {
                group = group << 8 | (j < n ? static_cast<unsigned char>(data[i + j]) : 0u);
            }
            for (std::size_t j = 0; j < 4; ++j) {
                // A group of n bytes needs n + 1 digits; the rest is padding.
                text += j <= n ? alphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
            }
        }
        return text;
    }

    std::mt19937 random_;
};

TEST(TarnelRoundTrip, RandomExpressions) {
    Generator generator(16);
    for (int i = 0; i < 300; ++i) {
        const std::string input = generator.expression() + "\n" + generator.expression();
        // Shows the generated text on failure, as it appears nowhere in the source.
        SCOPED_TRACE("input: " + input);
        expect_round_trips(input);
    }
}

}  // namespace
