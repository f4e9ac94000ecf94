// The conversion writers on hand-built expressions: every atom rule at its
// boundary, hints, coded data broken at various columns, lists that just fit
// and just do not, the half-width cap, the transport lines and the SHA-256
// line. Expected texts are derived by hand from the rules, and base64 and
// digests from Python's base64 and hashlib.
#include <algorithm>
#include <random>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "expression_builder.h"
#include "tarnel_encode.h"
#include "tarnel_format.h"
#include "tarnel_writer.h"
#include "watchdog.h"

namespace {

using tarnel::output_format;
using tarnel_test::atom;
using tarnel_test::build;
using tarnel_test::close;
using tarnel_test::hint;
using tarnel_test::open;

struct format_case {
    const char* name;
    tarnel::expression expression;
    std::size_t width;
    std::string expected;
};

void append_to(void* out, std::string_view text) { static_cast<std::string*>(out)->append(text); }

// The same expression through the streaming writer, as the reader might
// hand it over: every string in pieces of a few bytes.
std::string streamed(const tarnel::expression& expression, const tarnel::writer_choice& choice) {
    std::string out;
    tarnel::text_stage stage(append_to, &out);
    const auto writer = tarnel::make_writer(choice, stage);
    tarnel::replay(expression, *writer, 7);
    writer->settle();
    stage.release();
    return out;
}

// What the writer of a whole expression makes, which the streaming writer
// must make too.
std::string written(const tarnel::expression& expression, output_format format,
                    std::size_t width) {
    std::string out = "kept:";
    tarnel::append_expression(out, expression, format, width);
    EXPECT_EQ(out.substr(0, 5), "kept:") << "the writer must append, not replace";
    out.erase(0, 5);
    EXPECT_TRUE(streamed(expression, {.format = format, .width = width}) == out)
        << "the streaming writer differs";
    return out;
}

void expect_cases(const std::vector<format_case>& cases, output_format format) {
    for (const format_case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " at width " + std::to_string(test.width));
        EXPECT_EQ(written(test.expression, format, test.width), test.expected);
    }
}

std::string bytes_upto(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

constexpr std::string_view all_token_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";

TEST(TarnelFormat, CanonicalFormOfEachItem) {
    const std::vector<format_case> cases = {
        {"token bytes", build({atom("abc")}), 0, "3:abc"},
        {"empty string", build({atom("")}), 0, "0:"},
        {"ten bytes, no leading zero", build({atom("0123456789")}), 0, "10:0123456789"},
        {"binary bytes verbatim", build({atom(std::string("\0\xff\n", 3))}), 0,
         std::string("3:\0\xff\n", 5)},
        {"empty list", build({open(), close()}), 0, "()"},
        {"nested lists", build({open(), open(), open(), close(), close(), close()}), 0,
         "((()))"},
        {"hinted string", build({hint("text/plain"), atom("hi")}), 0, "[10:text/plain]2:hi"},
        {"empty hint and string", build({hint(""), atom("")}), 0, "[0:]0:"},
        {"list of everything",
         build({open(), atom("a"), hint("h"), atom("x"), open(), close(), atom(""), close()}),
         0, "(1:a[1:h]1:x()0:)"},
        {"width changes nothing", build({open(), atom("abc"), atom("def"), close()}), 1,
         "(3:abc3:def)"},
    };
    expect_cases(cases, output_format::canonical);
}

TEST(TarnelFormat, CanonicalLongLengthPrefix) {
    const std::string bytes(123456, 'q');
    EXPECT_EQ(written(build({atom(bytes)}), output_format::canonical, 0), "123456:" + bytes);
}

TEST(TarnelFormat, HashLineSha256OfTheCanonicalForm) {
    const std::vector<format_case> cases = {
        {"token", build({atom("abc")}), 0,
         "aab5f9ae99b2e38fb462025c8f72f570c9c811705d2a4277dc855d7fa293fe97\n"},
        {"empty string", build({atom("")}), 0,
         "ba768b331fd86cec803be04e56ab2b3d4c0e98ef4ee4fcd4e72ad7cce61a1d1f\n"},
        {"empty list", build({open(), close()}), 0,
         "2e38e77b22c314a449e91fafed92a43826ac6aa403ae6a8acb6cf58239fbaf5d\n"},
        {"list with a hint", build({open(), atom("a"), hint("text"), atom("hello"), close()}),
         0, "cdad9bb666cc484d0ec6ce0bc91bbb0aa503343e0e1890ff5a8de4fa6cc6cf26\n"},
    };
    for (const format_case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string out = "kept:";
        ASSERT_TRUE(tarnel::append_hash_line(out, test.expression));
        EXPECT_EQ(out, "kept:" + test.expected);
        EXPECT_EQ(streamed(test.expression, {.hash = true}), test.expected);
    }
}

// Longer than the pieces the canonical form is hashed and encoded in:
// (1000000:<bytes 0..255 repeated>3:abc), checked against Python's hashlib.
tarnel::expression long_canonical_expression() {
    std::string bytes;
    for (std::size_t i = 0; i < 1000000; ++i) {
        bytes += static_cast<char>(i % 256);
    }
    return build({open(), atom(bytes), atom("abc"), close()});
}

TEST(TarnelFormat, HashLineFormLongerThanOnePiece) {
    std::string out;
    ASSERT_TRUE(tarnel::append_hash_line(out, long_canonical_expression()));
    EXPECT_EQ(out, "176ce9ed0f950ca526853d9d8e9484b928b63304143b1460d4c23c9d59590a1c\n");
}

TEST(TarnelFormat, TransportLinesOfTheWidth) {
    // The canonical form 3:abc is MzphYmM= in base64.
    const tarnel::expression abc = build({atom("abc")});
    const std::vector<format_case> cases = {
        {"no limit", abc, 0, "{MzphYmM=}\n"},
        {"exactly one line", abc, 10, "{MzphYmM=}\n"},
        {"one past", abc, 9, "{MzphYmM=\n}\n"},
        {"lines of four", abc, 4, "{Mzp\nhYmM\n=}\n"},
        {"lines of one", abc, 1, "{\nM\nz\np\nh\nY\nm\nM\n=\n}\n"},
        {"a list with a hint",
         build({open(), atom("a"), hint("text"), atom("hello"), close()}), 16,
         "{KDE6YVs0OnRleHR\ndNTpoZWxsbyk=}\n"},
        {"one padding character", build({atom("ab")}), 0, "{MjphYg==}\n"},
        {"no padding", build({atom("abcd")}), 0, "{NDphYmNk}\n"},
    };
    expect_cases(cases, output_format::transport);
}

// Checked against Python: the base64 of the canonical form of
// long_canonical_expression(), in lines of 72, through hashlib.
TEST(TarnelFormat, TransportFormLongerThanOnePiece) {
    const std::string text = written(long_canonical_expression(), output_format::transport, 72);
    std::string digest;
    ASSERT_TRUE(tarnel::append_hash_line(digest, build({atom(text)})));
    EXPECT_EQ(text.size(), 1351877u);
    EXPECT_EQ(digest, "831af8d11e3fdc4db27d2f6fae8145683e2e103db70e82bbf9fbc8aca539bb64\n");
}


TEST(TarnelFormat, AdvancedFirstFormThatFits) {
    const std::string token70 = std::string(all_token_chars);
    const std::vector<format_case> cases = {
        {"token", build({atom("abc")}), 0, "abc\n"},
        {"token of all 70 characters", build({atom(token70)}), 0, token70 + "\n"},
        {"token with inner digits", build({atom("a1")}), 0, "a1\n"},
        {"token of punctuation", build({atom("-./_:*+=")}), 0, "-./_:*+=\n"},
        {"digit first", build({atom("1abc")}), 0, "\"1abc\"\n"},
        {"lone digit", build({atom("0")}), 0, "\"0\"\n"},
        {"empty string", build({atom("")}), 0, "\"\"\n"},
        {"space", build({atom("a b")}), 0, "\"a b\"\n"},
        {"apostrophe and tilde", build({atom("'~")}), 0, "\"'~\"\n"},
        {"token characters after a non-token one", build({atom("#a")}), 0, "\"#a\"\n"},
        {"quote and backslash", build({atom("a\"b\\c")}), 0, "\"a\\\"b\\\\c\"\n"},
        {"the six control escapes", build({atom("\b\t\n\v\f\r")}), 0,
         "\"\\b\\t\\n\\v\\f\\r\"\n"},
        {"escape at both ends", build({atom("\nmid\n")}), 0, "\"\\nmid\\n\"\n"},
        {"BEL is not quotable", build({atom("a\ab")}), 0, "#610762#\n"},
        {"DEL", build({atom("\x7f")}), 0, "#7f#\n"},
        {"NUL", build({atom(std::string(1, '\0'))}), 0, "#00#\n"},
        {"unit separator", build({atom("\x1f")}), 0, "#1f#\n"},
        {"high byte", build({atom("\x80")}), 0, "#80#\n"},
        {"four bytes in hex", build({atom(bytes_upto(4))}), 0, "#00010203#\n"},
        {"five bytes in base64", build({atom(bytes_upto(5))}), 0, "|AAECAwQ=|\n"},
        {"six bytes, no padding", build({atom("\xff\xfe\xfd\xfc\xfb\xfa")}), 0, "|//79/Pv6|\n"},
        {"utf-8 letter", build({atom("\xc3\xa9")}), 0, "#c3a9#\n"},
    };
    expect_cases(cases, output_format::advanced);
}

TEST(TarnelFormat, HexOnlyCodedDataChanges) {
    const std::vector<format_case> cases = {
        {"token", build({atom("abc")}), 0, "abc\n"},
        {"quoted", build({atom("1 \n")}), 0, "\"1 \\n\"\n"},
        {"empty string", build({atom("")}), 0, "\"\"\n"},
        {"four bytes", build({atom(bytes_upto(4))}), 0, "#00010203#\n"},
        {"five bytes", build({atom(bytes_upto(5))}), 0, "#0001020304#\n"},
        {"a long string on one line", build({atom(bytes_upto(40))}), 0,
         "#000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627#\n"},
        // The delimiter at column 0: pieces of 71 characters at width 72.
        {"a long string at 72", build({atom(bytes_upto(40))}), 72,
         "#000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222\n"
         " 324252627#\n"},
        // Pieces never shorter than 16; all but the last exactly 16.
        {"a long string at 16", build({atom(bytes_upto(20))}), 16,
         "#0001020304050607\n"
         " 08090a0b0c0d0e0f\n"
         " 10111213#\n"},
        {"hinted", build({hint("\x01\x02\x03\x04\x05"), atom("x")}), 0, "[#0102030405#]x\n"},
    };
    expect_cases(cases, output_format::hex);
}

TEST(TarnelFormat, AdvancedHintsAndLists) {
    const std::vector<format_case> cases = {
        {"hinted token", build({hint("text/plain"), atom("hello")}), 0, "[text/plain]hello\n"},
        {"empty hint and string", build({hint(""), atom("")}), 0, "[\"\"]\"\"\n"},
        {"hinted base64", build({hint("bin"), atom(bytes_upto(5))}), 0, "[bin]|AAECAwQ=|\n"},
        {"empty list", build({open(), close()}), 0, "()\n"},
        {"nested empty lists", build({open(), open(), close(), open(), close(), close()}), 0,
         "(() ())\n"},
        {"one line without a limit",
         build({open(), atom("a"), hint("h"), atom("x y"), open(), atom("b"), close(), atom(""),
                atom(bytes_upto(5)), close()}),
         0, "(a [h]\"x y\" (b) \"\" |AAECAwQ=|)\n"},
    };
    expect_cases(cases, output_format::advanced);
}

// A list written on one line exactly when its column plus its one-line
// length is at most the width.
TEST(TarnelFormat, AdvancedListsThatJustFit) {
    const tarnel::expression tokens = build({open(), atom("abcdef"), atom("ghijklm"), close()});
    const tarnel::expression quoted = build({open(), atom("a\nb"), atom("x"), close()});
    const tarnel::expression hinted = build({open(), hint("h"), atom("x"), atom("y"), close()});
    const tarnel::expression coded = build({open(), atom("a"), atom(bytes_upto(5)), close()});
    const std::vector<format_case> cases = {
        {"tokens, length 16", tokens, 16, "(abcdef ghijklm)\n"},
        {"tokens, one short", tokens, 15, "(abcdef\n ghijklm)\n"},
        {"an escape counts two, length 10", quoted, 10, "(\"a\\nb\" x)\n"},
        {"an escape counts two, one short", quoted, 9, "(\"a\\nb\"\n x)\n"},
        {"a hint pair counts its brackets, length 8", hinted, 8, "([h]x y)\n"},
        {"a hint pair, one short", hinted, 7, "([h]x\n y)\n"},
        {"coded data counts unbroken, length 14", coded, 14, "(a |AAECAwQ=|)\n"},
        {"coded data, one short", coded, 13, "(a\n |AAECAwQ=|)\n"},
        {"an empty list never breaks", build({open(), close()}), 1, "()\n"},
        {"a one-element list has no line to break", build({open(), atom("abcdef"), close()}), 2,
         "(abcdef)\n"},
    };
    expect_cases(cases, output_format::advanced);
}

TEST(TarnelFormat, AdvancedNestedListsAndTheHalfWidthCap) {
    // (a (bcdef ghij)) is 16 long, the inner list 12; on a line of its
    // own the inner list starts at column 1, so it is measured from there.
    const tarnel::expression inner =
        build({open(), atom("a"), open(), atom("bcdef"), atom("ghij"), close(), close()});
    // Every later element starts one column past its list's "(", but at
    // width 8 never past column 4.
    const tarnel::expression deep = build({open(), atom("aaaa"), open(), atom("bbbb"), open(),
                                           atom("cccc"), open(), atom("dddd"), open(),
                                           atom("eeee"), atom("ffff"), close(), close(), close(),
                                           close(), close()});
    // A chain of first elements goes on past the cap on its one line.
    const tarnel::expression firsts = build({open(), open(), open(), open(), atom("aaaa"),
                                             atom("bbbb"), close(), close(), close(), close()});
    const std::vector<format_case> cases = {
        {"inner list fits from column 1", inner, 15, "(a\n (bcdef ghij))\n"},
        {"inner list fits with the outer", inner, 16, "(a (bcdef ghij))\n"},
        {"inner list fits from column 1, just", inner, 13, "(a\n (bcdef ghij))\n"},
        {"inner list broken too", inner, 12, "(a\n (bcdef\n  ghij))\n"},
        {"the cap at half the width", deep, 8,
         "(aaaa\n (bbbb\n  (cccc\n   (dddd\n    (eeee\n    ffff)))))\n"},
        {"the cap at width 1 is column 0", deep, 1,
         "(aaaa\n(bbbb\n(cccc\n(dddd\n(eeee\nffff)))))\n"},
        {"first elements pass the cap", firsts, 8, "((((aaaa\n    bbbb))))\n"},
        {"all of it fits", deep, 39, "(aaaa (bbbb (cccc (dddd (eeee ffff)))))\n"},
    };
    expect_cases(cases, output_format::advanced);
}

// Coded data whose delimiter stands at column c is cut into pieces of
// max(W - c - 1, 16) characters, the later ones indented by c + 1.
TEST(TarnelFormat, AdvancedCodedDataBrokenAtItsColumn) {
    // 30 bytes: AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd (40 characters).
    const tarnel::expression thirty = build({atom(bytes_upto(30))});
    // 15 bytes: AAECAwQFBgcICQoLDA0O (20 characters).
    const tarnel::expression in_list = build({open(), atom("abcdefgh"), atom(bytes_upto(15)), close()});
    const tarnel::expression hinted = build({hint("abc"), atom(bytes_upto(24))});
    const std::vector<format_case> cases = {
        {"no limit", thirty, 0, "|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|\n"},
        {"fits in one piece of 71", thirty, 72, "|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|\n"},
        {"one piece of exactly 40", thirty, 41, "|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|\n"},
        {"one character too many", thirty, 40,
         "|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw\n d|\n"},
        {"pieces of 16 at width 16", thirty, 16,
         "|AAECAwQFBgcICQoL\n DA0ODxAREhMUFRYX\n GBkaGxwd|\n"},
        {"pieces of 16 at width 1", thirty, 1,
         "|AAECAwQFBgcICQoL\n DA0ODxAREhMUFRYX\n GBkaGxwd|\n"},
        {"in a broken list, at column 1", in_list, 20,
         "(abcdefgh\n |AAECAwQFBgcICQoLDA\n  0O|)\n"},
        {"after a hint, at column 5", hinted, 20,
         "[abc]|AAECAwQFBgcICQoL\n      DA0ODxAREhMUFRYX|\n"},
        {"after a hint, room for 22", hinted, 28,
         "[abc]|AAECAwQFBgcICQoLDA0ODx\n      AREhMUFRYX|\n"},
    };
    expect_cases(cases, output_format::advanced);
}

// Past the width the pieces are indented by the width itself: otherwise a
// long string behind a long run of "(" would repeat that run's width on
// every one of its lines.
TEST(TarnelFormat, AdvancedCodedDataPastTheWidth) {
    tarnel::expression deep;
    for (int i = 0; i < 18; ++i) {
        tarnel_test::add(deep, open());
    }
    tarnel_test::add(deep, atom(bytes_upto(24)));
    for (int i = 0; i < 18; ++i) {
        tarnel_test::add(deep, close());
    }
    const std::string opens(18, '(');
    const std::string closes(18, ')');
    const std::string indent(16, ' ');
    EXPECT_EQ(written(deep, output_format::advanced, 16),
              opens + "|AAECAwQFBgcICQoL\n" + indent + "DA0ODxAREhMUFRYX|" + closes + "\n");
}


// The vector encoder against the portable one at every length up to 300
// (every tail, every block count) over random bytes and every byte value,
// and both against Python's base64 for all 256 byte values in order.
TEST(TarnelFormat, Base64FastEncoderEqualsThePortableOne) {
    std::mt19937 random(64);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        std::string fast = "x";
        std::string portable = "x";
        tarnel::append_base64(fast, bytes);
        tarnel::append_base64_portable(portable, bytes);
        ASSERT_EQ(fast, portable) << "length " << length;
    }
    std::string every;
    std::string every_portable;
    tarnel::append_base64(every, bytes_upto(256));
    tarnel::append_base64_portable(every_portable, bytes_upto(256));
    const std::string expected =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
        "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9"
        "fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8"
        "vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7"
        "/P3+/w==";
    EXPECT_EQ(every, expected);
    EXPECT_EQ(every_portable, expected);
}

// Depth and length are bounded by memory alone, and the time is linear: a
// million nested lists and a million atoms in one list, in every format.
constexpr std::size_t million = 1000000;

tarnel::expression nested_around_one_atom() {
    tarnel::expression deep;
    for (std::size_t i = 0; i < million; ++i) {
        tarnel_test::add(deep, open());
    }
    tarnel_test::add(deep, atom("a"));
    for (std::size_t i = 0; i < million; ++i) {
        tarnel_test::add(deep, close());
    }
    return deep;
}

std::string hash_line_of_text(const std::string& text) {
    std::string digest;
    EXPECT_TRUE(tarnel::append_hash_line(digest, build({atom(text)})));
    return digest;
}

TEST(TarnelFormat, DepthMillionNestedListsAroundOneAtom) {
    qvx_test::allow_seconds_for_this_test(qvx_test::heavy_test_seconds);
    const tarnel::expression deep = nested_around_one_atom();
    const std::string opens(million, '(');
    const std::string closes(million, ')');
    EXPECT_EQ(written(deep, output_format::canonical, 0), opens + "1:a" + closes);
    // Only first elements: one line, whatever the width.
    for (const std::size_t width : {std::size_t{0}, std::size_t{16}, std::size_t{72}}) {
        EXPECT_EQ(written(deep, output_format::advanced, width), opens + "a" + closes + "\n");
        EXPECT_EQ(written(deep, output_format::hex, width), opens + "a" + closes + "\n");
    }
    // Python: the hash lines of the transport texts as single atoms.
    EXPECT_EQ(hash_line_of_text(written(deep, output_format::transport, 0)),
              "53bf8c572f2516fc7d3f840435c84de278d5dd8790143fd9fcec8bcbcb831823\n");
    EXPECT_EQ(hash_line_of_text(written(deep, output_format::transport, 72)),
              "a5e3df123cf7e39f5d0053c1d90769c972a6eb5f81c0d9214ea29174a8682664\n");
}

// (a (a (a ... (a)))) a million deep at width 72: list d starts at column
// min(d, 36) and is 3 + 4k long with k lists inside it, so the outer ones
// break after their "a" and the innermost nine fit on the last line.
TEST(TarnelFormat, DepthMillionNestedPairsAtTheHalfWidthCap) {
    qvx_test::allow_seconds_for_this_test(qvx_test::heavy_test_seconds);
    tarnel::expression deep;
    for (std::size_t i = 0; i < million; ++i) {
        tarnel_test::add(deep, open());
        tarnel_test::add(deep, atom("a"));
    }
    for (std::size_t i = 0; i < million; ++i) {
        tarnel_test::add(deep, close());
    }
    constexpr std::size_t width = 72;
    std::string expected;
    std::size_t depth = 0;
    for (;; ++depth) {
        const std::size_t column = std::min(depth, width / 2);
        const std::size_t inside = million - 1 - depth;
        if (depth > 0) {
            expected += "\n" + std::string(column, ' ');
        }
        if (column + 3 + 4 * inside <= width) {
            for (std::size_t k = 0; k < inside; ++k) {
                expected += "(a ";
            }
            expected += "(a)" + std::string(inside, ')');
            break;
        }
        expected += "(a";
    }
    expected += std::string(depth, ')') + "\n";
    EXPECT_EQ(depth, million - 9);
    EXPECT_EQ(written(deep, output_format::advanced, width), expected);

    std::string one_line;
    for (std::size_t i = 0; i < million; ++i) {
        one_line += "(a ";
    }
    one_line.pop_back();
    EXPECT_EQ(written(deep, output_format::advanced, 0), one_line + std::string(million, ')') + "\n");
}

TEST(TarnelFormat, DepthMillionAtomsInOneList) {
    qvx_test::allow_seconds_for_this_test(qvx_test::heavy_test_seconds);
    tarnel::expression flat;
    tarnel_test::add(flat, open());
    for (std::size_t i = 0; i < million; ++i) {
        tarnel_test::add(flat, atom("a"));
    }
    tarnel_test::add(flat, close());
    std::string canonical = "(";
    std::string one_line = "(";
    std::string broken = "(a";
    for (std::size_t i = 0; i < million; ++i) {
        canonical += "1:a";
        one_line += "a ";
    }
    for (std::size_t i = 1; i < million; ++i) {
        broken += "\n a";
    }
    one_line.back() = ')';
    EXPECT_EQ(written(flat, output_format::canonical, 0), canonical + ")");
    EXPECT_EQ(written(flat, output_format::advanced, 0), one_line + "\n");
    EXPECT_EQ(written(flat, output_format::hex, 72), broken + ")\n");
    EXPECT_EQ(written(flat, output_format::advanced, 16), broken + ")\n");
}

}  // namespace
