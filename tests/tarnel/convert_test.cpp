// tarnel --convert and --hash as a user sees them: what each format writes
// of what is read, every error with its report, the options and their usage
// errors, several inputs and the exit status, compared byte for byte.
#include "tarnel_cases.h"

#include <string>
#include <vector>

namespace tarnel_test {
namespace {

// Runs the tarnel program on tables of small inputs and compares its output, error text and exit
// status with expectations written out in full. Each table feeds one parameterised suite whose
// body passes the case to expect_run; the tests at the end drive the program by hand, since they
// need a failing output or an input that stays open. Status 0 stands for success, 2 for an error
// in the input, and 1 for usage, open, read and write failures. Constants here are built in the
// order they are defined, so usage must stay above the table that appends it.
const std::string usage =
    "usage: tarnel [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// The first line of a report on standard input.
std::string report_line(const std::string& offset, const std::string& message) {
    // The offset comes in as finished text and is pasted unchanged, so the caller must write the
    // digits as tarnel prints them: eight places, in hex by default ("0000000b" for byte 11) and
    // in decimal for the --decimal case ("00000023" for byte 23). The result ends in one newline,
    // so the dump row that shows the byte can be appended directly. Reports on named files carry
    // the file's name in place of standard input, so those cases spell the line out themselves.
    return "tarnel: `standard input' at offset " + offset + ": " + message + "\n";
}

// ---------------------------------------------------------------------------
// What is read, and how each format writes it

// Each form of string, a hint and nested lists, one top-level expression each.
const std::string every_form = R"(abc "de" #6667# |aGk=| 2:xy [t]u (a (b) ()))";

// Strings that take each of the advanced forms: a token, quoted text (a
// digit first, empty, a tab), hex for four bytes, base64 for five.
const std::string atom_forms =
    "(3:abc3:a b5:1abcd0:4:\x00\x01\x02\x03"s + "5:\x00\x01\x02\x03\x04"s + "1:\t)";

// Sizes matter in these cases. At --width=16 a transport line holds 16 characters with the opening
// brace counted, so the first line has the brace and 15 base64 characters. "(a b c d)" takes 9
// columns, too many for --width=5, so each element gets its own line, indented by one space. In
// the padding case "YR" decodes to 01100001 and four spare bits 0001; the spare bits are dropped
// and the string is "a", the same as for "YQ". Inputs with NUL bytes need the s suffix, or the
// string would end at the first NUL.
const std::vector<Case> format_cases = {
    {"CanonicalOfEveryForm", {"--convert=canonical"}, every_form,
     "3:abc2:de2:fg2:hi2:xy[1:t]1:u(1:a(1:b)())", "", 0},
    {"AdvancedOneExpressionALine", {"--convert=advanced"}, every_form,
     "abc\nde\nfg\nhi\nxy\n[t]u\n(a (b) ())\n", "", 0},
    {"AdvancedAtomForms", {"--convert=advanced"}, atom_forms,
     "(abc \"a b\" \"1abcd\" \"\" #00010203# |AAECAwQ=| \"\\t\")\n", "", 0},
    {"HexWritesEveryOtherStringInHex", {"--convert=hex"}, atom_forms,
     "(abc \"a b\" \"1abcd\" \"\" #00010203# #0001020304# \"\\t\")\n", "", 0},
    {"TransportOneLineEach", {"--convert=transport"}, "(a)(b)", "{KDE6YSk=}\n{KDE6Yik=}\n", "", 0},
    {"TransportCutIntoLines", {"--convert=transport", "--width=16"},
     "(1:a1:b1:c1:d1:e1:f1:g1:h1:i1:j1:k1:l)",
     "{KDE6YTE6YjE6YzE\n6ZDE6ZTE6ZjE6ZzE\n6aDE6aTE6ajE6azE\n6bCk=}\n", "", 0},
    {"TransportWidthZeroIsOneLine", {"--convert=transport", "--width=0"},
     "(1:a1:b1:c1:d1:e1:f1:g1:h1:i1:j1:k1:l)",
     "{KDE6YTE6YjE6YzE6ZDE6ZTE6ZjE6ZzE6aDE6aTE6ajE6azE6bCk=}\n", "", 0},
    {"AdvancedBreaksALongList", {"--convert=advanced", "--width=5"}, "(a b c d)",
     "(a\n b\n c\n d)\n", "", 0},
    {"AdvancedWidthZeroNeverBreaks", {"--convert=advanced", "--width=0"},
     "(aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp)",
     "(aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp)\n", "", 0},
    {"EveryEscape", {"--convert=canonical"}, R"("\b\t\v\n\f\r\"\'\\\101\x41\x4a")",
     "12:\b\t\v\n\f\r\"'\\AAJ", "", 0},
    // The byte after the break is kept: the dump would swallow the quote
    // that ends "i".
    {"LineJoinsKeepTheNextByte", {"--convert=canonical"},
     "\"a\\\nb\" \"c\\\r\nd\" \"e\\\n\rf\" \"g\\\rh\" \"i\\\n\" \"j\\\r\r\"",
     "2:ab2:cd2:ef2:gh1:i2:j\r", "", 0},
    {"ZeroColonIsTheEmptyString", {"--convert=canonical"}, "0: \"\" (0:)", "0:0:(0:)", "", 0},
    {"EmptyStringsInAdvanced", {"--convert=advanced"}, "0: (0: ##)", "\"\"\n(\"\" \"\")\n", "", 0},
    {"HintsWithWhiteSpaceAndEmptyText", {"--convert=canonical"},
     "[\"\"]a [ a ] b (x [t]\n\"y\")", "[0:]1:a[1:a]1:b(1:x[1:t]1:y)", "", 0},
    {"TransportStandsForOneExpression", {"--convert=canonical"},
     "(a {KDE6Yik=} c) {KDE6\n YSk=} {WzE6dF0xOng=}", "(1:a(1:b)1:c)(1:a)[1:t]1:x", "", 0},
    {"LengthPrefixesThatMatch", {"--convert=canonical"}, "3\"abc\" 2#6162# 3|YWJj|",
     "3:abc2:ab3:abc", "", 0},
    {"Base64PaddingAndLeftOverBits", {"--convert=canonical"},
     "|YQ| |YQ=| |YQ==| |YWI| |YWI=| |YR| |Y W\nJ j| ||", "1:a1:a1:a2:ab2:ab1:a3:abc0:", "", 0},
    {"AdvancedOfATransportedHint", {"--convert=advanced"}, "{WzE6dF0xOng=}", "[t]x\n", "", 0},
    {"HashLines", {"--hash"}, "(3:abc \"x\") {KDE6YSk=} [t]x",
     "8ab1dea6f793a31382f059ff8b011957b44a5f13cba8c484ff05d6e6e07b4309\n"
     "e4eff4a2db39e6b96836fac9d8717537a467e9a3005841f1d4c43c25b299b676\n"
     "6f56bfc06b51bb6c88ae9141cba146cf7ce48f5110d79f7256eb57f69fd71b02\n",
     "", 0},
    {"EmptyInputWritesNothing", {"--convert=advanced"}, "", "", "", 0},
    {"WhiteSpaceOnlyWritesNothing", {"--hash"}, " \t\r\n\v\f", "", "", 0},
    {"TokensEndAtTheNextByte", {"--convert=canonical"}, "abc(d)e", "3:abc(1:d)1:e", "", 0},
};

// An empty fixture that only gives the format table a suite of its own. Every case in it expects
// status 0 and no error text. The hash lines cover the canonical form and not the spelling read:
// "{KDE6YSk=}" is transport for "(1:a)", and its line is the same digest that the pipe test below
// expects for "(a)".
class ConvertFormatTest : public testing::TestWithParam<Case> {};
// Runs once for each entry of the table, with GetParam() returning the entry. An entry gives, in
// order, its name, the options, the text for standard input, the expected output, the expected
// error text and the exit status; cases that read named files add a list of name and content pairs
// at the end.
TEST_P(ConvertFormatTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
// case_name turns an entry into the last part of the test's name. GoogleTest wants those parts to
// be unique within a suite and made of letters, digits and underscores, so a new entry needs a
// fresh name of that kind. The TarnelConvert prefix is shared by all the instantiations here and
// is also the suite name of the plain tests at the end, so the filter TarnelConvert* selects them
// all; the differing fixture classes keep the full names apart.
INSTANTIATE_TEST_SUITE_P(TarnelConvert, ConvertFormatTest, testing::ValuesIn(format_cases), case_name);

// A lone "0" is a length with no leading zero: before ":" or a quoted, hex
// or base64 string it says the string is empty, and one that is not empty
// is an error. The dump keeps reading the 0 as a zero-prefixed length.
const std::vector<Case> zero_length_cases = {
    {"ZeroColon", {"--convert=canonical"}, "0:", "0:", "", 0},
    {"ZeroQuoted", {"--convert=canonical"}, "0\"\"", "0:", "", 0},
    {"ZeroHex", {"--convert=canonical"}, "0##", "0:", "", 0},
    {"ZeroBase64", {"--convert=canonical"}, "0||", "0:", "", 0},
    {"ZeroFormsInAList", {"--convert=advanced"}, "(0\"\" 0## 0|| 0: [0\"\"]0##)", "(\"\" \"\" \"\" \"\" [\"\"]\"\")\n", "", 0},
    {"ZeroFormsHashed", {"--hash"}, "0## 0\"\"",
     "ba768b331fd86cec803be04e56ab2b3d4c0e98ef4ee4fcd4e72ad7cce61a1d1f\n"
     "ba768b331fd86cec803be04e56ab2b3d4c0e98ef4ee4fcd4e72ad7cce61a1d1f\n", "", 0},
    {"ZeroBeforeAQuotedStringThatIsNot", {"--convert=canonical"}, "0\"a\"", "",
     "tarnel: `standard input' at offset 00000003: length prefix does not match the string\n"
     "00000000  30 22 61 22                                       |0\"a\"|\n"
     "                   ^                                            ^\n", 2},
    {"ZeroBeforeHexThatIsNot", {"--convert=canonical"}, "0#00#", "",
     "tarnel: `standard input' at offset 00000004: length prefix does not match the string\n"
     "00000000  30 23 30 30 23                                    |0#00#|\n"
     "                      ^                                          ^\n", 2},
    {"ZeroBeforeATokenIsStillAnError", {"--convert=canonical"}, "0a", "",
     "tarnel: `standard input' at offset 00000000: zero prefixed length\n"
     "00000000  30                                                |0|\n"
     "          ^                                                  ^\n", 2},
    {"TwoZerosStillAnError", {"--convert=canonical"}, "00\"\"", "",
     "tarnel: `standard input' at offset 00000000: zero prefixed length\n"
     "00000000  30                                                |0|\n"
     "          ^                                                  ^\n", 2},
    {"TheDumpKeepsItsReading", {"--strict"}, "0\"\"",
     "00000000  30                                                |0|\n"
     "          ^                                                  ^\n"
     "          Error: zero prefixed length\n"
     "00000001     22 22                                          | \"\"|\n", "", 2},
};

// The offsets show when a zero length is judged. For 0"a" the report points at byte 3, the closing
// quote, because only there is it known that the string has one byte and not none; 0#00# fails in
// the same way at byte 4, its two digits making one byte. For 0a and 00"" the zero itself is
// refused, at byte 0. The --strict case is a dump and not a conversion: its error stands in the
// output between the rows, the dump goes on to the two quotes, and the error text stays empty
// although the status is 2.
class ConvertZeroLengthTest : public testing::TestWithParam<Case> {};
// The body is the same as for the format table, since a failing case differs only in what its
// entry expects: no output, a report and status 2.
TEST_P(ConvertZeroLengthTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
// Keeping this table apart from the format cases lets the zero rules be run alone, by filtering on
// ConvertZeroLengthTest.
INSTANTIATE_TEST_SUITE_P(TarnelConvert, ConvertZeroLengthTest, testing::ValuesIn(zero_length_cases), case_name);

// ---------------------------------------------------------------------------
// Errors: where each stands, the report, and what was written before it

const std::vector<Case> error_cases = {
    {"QuotedShorterThanItsPrefix", {"--convert=canonical"}, R"((a 3"ab"))", "",
     report_line("00000007", "length prefix does not match the string") + golden(R"--(
00000000  28 61 20 33 22 61 62 22                           |(a 3"ab"|
                               ^                                    ^
)--"),
     2},
    {"HexLongerThanItsPrefix", {"--convert=canonical"}, "(a 2#616263#)", "",
     report_line("0000000b", "length prefix does not match the string") + golden(R"--(
00000000  28 61 20 32 23 36 31 36  32 36 33 23              |(a 2#616263#|
                                            ^                           ^
)--"),
     2},
    {"Base64LongerThanItsPrefix", {"--convert=canonical"}, "(1|YWJj|)", "",
     report_line("00000007", "length prefix does not match the string") + golden(R"--(
00000000  28 31 7c 59 57 4a 6a 7c                           |(1.YWJj.|
                               ^                                    ^
)--"),
     2},
    {"OctalEscapeCutShortByTheQuote", {"--convert=canonical"}, R"("\12")", "",
     report_line("00000004", "escape sequence cut short") + golden(R"--(
00000000  22 5c 31 32 22                                    |"\12"|
                      ^                                          ^
)--"),
     2},
    {"HexEscapeCutShortByTheQuote", {"--convert=canonical"}, R"("\x4")", "",
     report_line("00000004", "escape sequence cut short") + golden(R"--(
00000000  22 5c 78 34 22                                    |"\x4"|
                      ^                                          ^
)--"),
     2},
    {"OctalEscapeAbove255", {"--convert=canonical"}, R"("ab\400")", "",
     report_line("00000006", "octal escape above 255") + golden(R"--(
00000000  22 61 62 5c 34 30 30                              |"ab\400|
                            ^                                      ^
)--"),
     2},
    {"BadBase64Character", {"--convert=canonical"}, "(|YW*j|)", "",
     report_line("00000004", "bad base64 character") + golden(R"--(
00000000  28 7c 59 57 2a                                    |(.YW*|
                      ^                                          ^
)--"),
     2},
    {"PaddingAfterAWholeGroup", {"--convert=canonical"}, "|YWJj=|", "",
     report_line("00000006", "bad base64 padding") + golden(R"--(
00000000  7c 59 57 4a 6a 3d 7c                              |.YWJj=.|
                            ^                                      ^
)--"),
     2},
    {"TooMuchPadding", {"--convert=canonical"}, "|YQ===|", "",
     report_line("00000006", "bad base64 padding") + golden(R"--(
00000000  7c 59 51 3d 3d 3d 7c                              |.YQ===.|
                            ^                                      ^
)--"),
     2},
    {"AlphabetAfterPadding", {"--convert=canonical"}, "|YQ=Q|", "",
     report_line("00000004", "bad base64 padding") + golden(R"--(
00000000  7c 59 51 3d 51                                    |.YQ=Q|
                      ^                                          ^
)--"),
     2},
    {"LastGroupOfOneCharacter", {"--convert=canonical"}, "|Y|", "",
     report_line("00000002", "bad base64 padding") + golden(R"--(
00000000  7c 59 7c                                          |.Y.|
                ^                                              ^
)--"),
     2},
    {"PaddingWithoutData", {"--convert=canonical"}, "|==|", "",
     report_line("00000003", "bad base64 padding") + golden(R"--(
00000000  7c 3d 3d 7c                                       |.==.|
                   ^                                            ^
)--"),
     2},
    {"EmptyHint", {"--convert=canonical"}, "(x [] y)", "",
     report_line("00000004", "empty display hint") + golden(R"--(
00000000  28 78 20 5b 5d                                    |(x []|
                      ^                                          ^
)--"),
     2},
    {"HintOfWhiteSpace", {"--convert=canonical"}, "(x [ ]y)", "",
     report_line("00000005", "empty display hint") + golden(R"--(
00000000  28 78 20 5b 20 5d                                 |(x [ ]|
                         ^                                        ^
)--"),
     2},
    {"SecondStringInAHintAtItsFirstByte", {"--convert=canonical"}, "(x [a 2:bc] y)", "",
     report_line("00000006", "more than one string in a display hint") + golden(R"--(
00000000  28 78 20 5b 61 20 32                              |(x [a 2|
                            ^                                      ^
)--"),
     2},
    {"HintBeforeTheCloseOfItsList", {"--convert=canonical"}, "(x [a])", "",
     report_line("00000006", "display hint without a string") + golden(R"--(
00000000  28 78 20 5b 61 5d 29                              |(x [a])|
                            ^                                      ^
)--"),
     2},
    // A parenthesis inside an open display hint, which the reader of
    // lists would otherwise take at once.
    {"CloseInsideAnOpenHint", {"--convert=canonical"}, "(x [h)", "",
     report_line("00000005", "unmatched display hint") + golden(R"--(
00000000  28 78 20 5b 68 29                                 |(x [h)|
                         ^                                        ^
)--"),
     2},
    {"OpenInsideAnOpenHint", {"--convert=canonical"}, "(x [h(y))", "",
     report_line("00000005", "unmatched display hint") + golden(R"--(
00000000  28 78 20 5b 68 28                                 |(x [h(|
                         ^                                        ^
)--"),
     2},
    {"HintInsideAnOpenHint", {"--convert=canonical"}, "(x [a [b] c)", "",
     report_line("00000006", "nested display hint") + golden(R"--(
00000000  28 78 20 5b 61 20 5b                              |(x [a [|
                            ^                                      ^
)--"),
     2},
    {"HintClosedThatIsNotOpen", {"--convert=canonical"}, "(x b] c)", "",
     report_line("00000004", "no open display hint") + golden(R"--(
00000000  28 78 20 62 5d                                    |(x b]|
                      ^                                          ^
)--"),
     2},
    {"HintBeforeAnotherHint", {"--convert=canonical"}, "(x [a] [b] c)", "",
     report_line("00000007", "display hint without a string") + golden(R"--(
00000000  28 78 20 5b 61 5d 20 5b                           |(x [a] [|
                               ^                                    ^
)--"),
     2},
    // The hint comes before the open list at the end of the input.
    {"HintAtTheEndOfTheInput", {"--convert=canonical"}, "(x [a]", "",
     report_line("00000005", "display hint without a string") + golden(R"--(
00000000  28 78 20 5b 61 5d                                 |(x [a]|
                         ^                                        ^
)--"),
     2},
    {"BadBase64InTransportOnTheSecondRow", {"--convert=canonical"}, "(x {KDE6YSk=} {MTph) y", "",
     report_line("00000013", "bad base64 character") + golden(R"--(
00000010  54 70 68 29                                       |Tph)|
                   ^                                            ^
)--"),
     2},
    {"EmptyTransport", {"--convert=canonical"}, "(x {} y)", "",
     report_line("00000004", "empty transport data") + golden(R"--(
00000000  28 78 20 7b 7d                                    |(x {}|
                      ^                                          ^
)--"),
     2},
    {"TransportThatIsNoCanonicalText", {"--convert=canonical"}, "{YWJj}", "",
     report_line("00000005", "bad canonical S-expression in transport data") + golden(R"--(
00000000  7b 59 57 4a 6a 7d                                 |{YWJj}|
                         ^                                        ^
)--"),
     2},
    {"TransportOfTwoExpressions", {"--convert=canonical"}, "{KDE6YSkoMTpiKQ==}", "",
     report_line("00000011", "bad canonical S-expression in transport data") + golden(R"--(
00000010  3d 7d                                             |=}|
             ^                                                ^
)--"),
     2},
    {"EndOfInputInsideTransport", {"--convert=canonical"}, "(a) {KDE6YSk", "(1:a)",
     report_line("0000000b", "end of input inside transport data") + golden(R"--(
00000000  28 61 29 20 7b 4b 44 45  36 59 53 6b              |(a) {KDE6YSk|
                                            ^                           ^
)--"),
     2},
    {"TransportWhereAHintedStringIsDue", {"--convert=canonical"}, "[a]{KDE6YSk=}", "",
     report_line("00000003", "rescanning is not supported") + golden(R"--(
00000000  5b 61 5d 7b                                       |[a]{|
                   ^                                            ^
)--"),
     2},
    {"TransportInsideAHint", {"--convert=canonical"}, "[{KDE6YSk=}]a", "",
     report_line("00000001", "rescanning is not supported") + golden(R"--(
00000000  5b 7b                                             |[{|
             ^                                                ^
)--"),
     2},
    {"ZeroBeforeAQuotedStringIsItsLength", {"--convert=canonical"}, "0\"\" 0\"y\"", "0:",
     report_line("00000007", "length prefix does not match the string") + golden(R"--(
00000000  30 22 22 20 30 22 79 22                           |0"" 0"y"|
                               ^                                    ^
)--"),
     2},
    {"ZeroBeforeADigit", {"--convert=canonical"}, "(01:x)", "",
     report_line("00000001", "zero prefixed length") + golden(R"--(
00000000  28 30                                             |(0|
             ^                                                ^
)--"),
     2},
    {"ZeroAtTheEnd", {"--convert=canonical"}, "(a)0", "(1:a)",
     report_line("00000003", "zero prefixed length") + golden(R"--(
00000000  28 61 29 30                                       |(a)0|
                   ^                                            ^
)--"),
     2},
    // The dump's message wins over the hint's at the same byte.
    {"DumpErrorBeforeHintError", {"--convert=canonical"}, "[a 00:]b", "",
     report_line("00000003", "zero prefixed length") + golden(R"--(
00000000  5b 61 20 30                                       |[a 0|
                   ^                                            ^
)--"),
     2},
    {"ExpressionsBeforeTheErrorAreWritten", {"--convert=canonical"}, "(a)(b))(c)", "(1:a)(1:b)",
     report_line("00000006", "unmatched close parenthesis") + golden(R"--(
00000000  28 61 29 28 62 29 29                              |(a)(b))|
                            ^                                      ^
)--"),
     2},
    {"ListLeftOpen", {"--convert=advanced"}, "(a)(b", "(a)\n",
     report_line("00000004", "1 list left open") + golden(R"--(
00000000  28 61 29 28 62                                    |(a)(b|
                      ^                                          ^
)--"),
     2},
    {"UnfinishedElementBeforeTheLists", {"--convert=canonical"}, "((3:ab", "",
     report_line("00000005", "end of input inside a data item") + golden(R"--(
00000000  28 28 33 3a 61 62                                 |((3:ab|
                         ^                                        ^
)--"),
     2},
    {"DumpOnlyErrorIsAConversionError", {"--convert=canonical"}, "(a) %", "(1:a)",
     report_line("00000004", "bad character detected") + golden(R"--(
00000000  28 61 29 20 25                                    |(a) %|
                      ^                                          ^
)--"),
     2},
    {"DecimalOffsets", {"--convert=advanced", "--decimal"}, "(abcdefghijklmnopqrs #6#)", "",
     report_line("00000023", "odd number of hex digits") + golden(R"--(
00000016  70 71 72 73 20 23 36 23                           |pqrs #6#|
                               ^                                    ^
)--"),
     2},
    {"ColouredReport", {"--convert=advanced", "--color=always"}, "(a\x01", "",
     report_line("00000002", "bad character detected") +
         "00000000  28 61 01                                          |(a\x1b[33m.\x1b[0m|\n"
         "                \x1b[1;31m^\x1b[0m                                              "
         "\x1b[1;31m^\x1b[0m\n",
     2},
    {"ColourNeverWithoutATerminal", {"--convert=advanced"}, "(a\x01", "",
     report_line("00000002", "bad character detected") + golden(R"--(
00000000  28 61 01                                          |(a.|
                ^                                              ^
)--"),
     2},

    // Hex-dump text: the decoder's message, no row, and the token that ran
    // up to it is not written.
    {"HexTextThatStops", {"--convert=canonical", "--assume-hex"}, "28 61 29 28 62 zz", "(1:a)",
     report_line("00000005", "non hex-digit encountered"), 2},
    {"HexTextEndingATopLevelToken", {"--convert=canonical", "--assume-hex"}, "61 62 63 g", "",
     report_line("00000003", "non hex-digit encountered"), 2},
    {"HexTextWithALoneDigit", {"--convert=canonical", "--assume-hex"}, "28 61 29 2", "(1:a)",
     report_line("00000003", "error reading second hex nibble"), 2},
    {"HexTextWithABadSecondDigit", {"--convert=canonical", "--assume-hex"}, "28 61 29 6x", "(1:a)",
     report_line("00000003", "second hex nibble is not a hex-digit"), 2},
    {"HexTextDecodingErrorBeforeTheEndChecks", {"--convert=canonical", "--assume-hex"}, "28 28 g",
     "", report_line("00000002", "non hex-digit encountered"), 2},
    {"HexTextConverts", {"--convert=advanced", "--assume-hex"}, "28 61\n 20 62 29", "(a b)\n", "", 0},
};

// Most reports here have the message line, then one dump row that starts at a multiple of 16 and
// stops at the offending byte, then carets under that byte in both columns. An error at byte 0x13
// therefore shows a row labelled 00000010 with four bytes. An input that ends too early is
// reported at its last byte: "(a) {KDE6YSk" has 12 bytes and its error is at 0000000b. In the text
// column a "|" byte appears as a dot, as that column is itself framed by bars.
class ConvertErrorTest : public testing::TestWithParam<Case> {};
// The expected output of a failing case is not always empty: expressions completed before the
// error are still expected, as "(1:a)(1:b)" is for "(a)(b))(c)", while nothing of "(c)" after the
// error may appear. With --assume-hex the offset counts decoded bytes and not characters of the
// hex text, so "28 61 29 2" fails at 00000003, after three whole bytes.
TEST_P(ConvertErrorTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
// The last entry is a success with status 0. It shows that hex text broken across lines converts
// normally, so the failures before it come from the bad digits and not from the option.
INSTANTIATE_TEST_SUITE_P(TarnelConvert, ConvertErrorTest, testing::ValuesIn(error_cases), case_name);

// ---------------------------------------------------------------------------
// Options, inputs and statuses

const InputFile good_file{"good", "(a)"};
// Two bytes with the list still open, so the error can only be found at the end of the file and is
// reported at offset 1, its last byte. The same offset is expected whether this file comes first
// or after another one, which shows that counting starts again with each input.
const InputFile broken_file{"broken", "(b"};
// A bare token has no closing byte, so it is complete only when its file ends. Placed last or
// before another file, it must still come out as "1:c": the end of one input ends the token and
// does not join it to the next.
const InputFile token_file{"token", "c"};

// A usage error is expected to leave the output empty, give status 1 and come before any file is
// opened: with --strict and a file called missing, only the option is reported. --hash and
// --convert exclude each other in either order, while a repeated --width or --convert takes the
// last value. The limit on a width is its value and not its number of digits: 2147483647 is
// accepted, 2147483648 is refused, and 5 with 22 zeros in front is accepted as 5.
const std::vector<Case> option_cases = {
    {"BareConvert", {"--convert"}, "(a)", "", "tarnel: --convert takes canonical, advanced, hex or transport\n" + usage, 1},
    {"EmptyFormat", {"--convert="}, "(a)", "", "tarnel: --convert takes canonical, advanced, hex or transport\n" + usage, 1},
    {"UnknownFormat", {"--convert=xml"}, "(a)", "", "tarnel: --convert takes canonical, advanced, hex or transport\n" + usage, 1},
    {"FormatsAreLowerCase", {"--convert=Canonical"}, "(a)", "", "tarnel: --convert takes canonical, advanced, hex or transport\n" + usage, 1},
    {"HashWithConvert", {"--hash", "--convert=hex"}, "(a)", "", "tarnel: --hash does not go with --convert\n" + usage, 1},
    {"ConvertWithHash", {"--convert=hex", "--hash"}, "(a)", "", "tarnel: --hash does not go with --convert\n" + usage, 1},
    {"HashTakesNoValue", {"--hash=1"}, "(a)", "", "tarnel: --hash takes no value\n" + usage, 1},
    {"WidthWithoutConversion", {"--width=72"}, "(a)", "", "tarnel: --width goes only with --convert or --hash\n" + usage, 1},
    {"BareWidth", {"--convert=advanced", "--width"}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"EmptyWidth", {"--convert=advanced", "--width="}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"NegativeWidth", {"--convert=advanced", "--width=-1"}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"SignedWidth", {"--convert=advanced", "--width=+5"}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"WidthWithALetter", {"--convert=advanced", "--width=1x"}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"WidthWithASpace", {"--convert=advanced", "--width= 5"}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"WidthPastInt32", {"--convert=advanced", "--width=2147483648"}, "(a)", "", "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    {"WidthOfTwentyDigits", {"--convert=advanced", "--width=99999999999999999999"}, "(a)", "",
     "tarnel: --width takes a number from 0 to 2147483647\n" + usage, 1},
    // The usage errors of the dump's own options keep the usage text alone.
    {"UnknownOptionWithConvert", {"--convert=canonical", "--bogus"}, "(a)", "", usage, 1},
    {"UnknownColourWithHash", {"--hash", "--color=red"}, "(a)", "", usage, 1},
    {"VerboseWithConvert", {"--verbose", "--convert=canonical"}, "(a)", "", "tarnel: --verbose does not go with --convert\n" + usage, 1},
    {"AdvancedWithHash", {"--hash", "--advanced"}, "(a)", "", "tarnel: --advanced does not go with --hash\n" + usage, 1},
    {"StrictWithConvert", {"--convert=canonical", "--strict"}, "(a)", "", "tarnel: --strict does not go with --convert\n" + usage, 1},
    {"UsageBeforeAnyInput", {"--convert=canonical", "--strict", "missing"}, "", "", "tarnel: --strict does not go with --convert\n" + usage, 1},
    {"LargestWidth", {"--convert=advanced", "--width=2147483647"}, "(a b)", "(a b)\n", "", 0},
    {"WidthWithLeadingZeros", {"--convert=advanced", "--width=00000000000000000000005"},
     "(a b c d)", "(a\n b\n c\n d)\n", "", 0},
    {"LastWidthCounts", {"--convert=advanced", "--width=5", "--width=0"}, "(a b c d)",
     "(a b c d)\n", "", 0},
    {"LastFormatCounts", {"--convert=hex", "--convert=canonical"}, "(a)", "(1:a)", "", 0},
    {"WidthChangesNoCanonical", {"--convert=canonical", "--width=1"}, "(a b)", "(1:a1:b)", "", 0},
    {"WidthChangesNoHash", {"--width=1", "--hash"}, "a",
     "4162fddd39a3e4225e8e2392eced237fbeb34e6e218b5647d27bd4d2b9c0da24\n", "", 0},
    {"DoubleDashEndsTheOptions", {"--convert=canonical", "--", "--width=5"}, "", "(1:a)", "", 0,
     {{"--width=5", "(a)"}}},

    // Inputs
    {"AReadErrorNamesItsInput", {"--convert=canonical", "good", ".", "token"}, "", "(1:a)1:c",
     "tarnel: `.': error reading input: Is a directory\n\n", 1, {good_file, token_file}},
    {"FilesInOrder", {"--convert=canonical", "good", "token"}, "", "(1:a)1:c", "", 0,
     {good_file, token_file}},
    {"AnErrorEndsOnlyItsInput", {"--convert=canonical", "good", "broken", "token"}, "",
     "(1:a)1:c",
     "tarnel: `broken' at offset 00000001: 1 list left open\n" + golden(R"--(
00000000  28 62                                             |(b|
             ^                                                ^
)--"),
     2, {good_file, broken_file, token_file}},
    {"OffsetsCountWithinEachInput", {"--convert=canonical", "token", "broken"}, "", "1:c",
     "tarnel: `broken' at offset 00000001: 1 list left open\n" + golden(R"--(
00000000  28 62                                             |(b|
             ^                                                ^
)--"),
     2, {token_file, broken_file}},
    {"UnopenableInputWinsOverASyntaxError", {"--convert=canonical", "broken", "missing", "good"},
     "", "(1:a)",
     "tarnel: `broken' at offset 00000001: 1 list left open\n" + golden(R"--(
00000000  28 62                                             |(b|
             ^                                                ^
)--") + "tarnel: can't open `missing': No such file or directory\n\n",
     1, {broken_file, good_file}},
    {"LoneDashIsAFile", {"--hash", "-"}, "(a)", "",
     "tarnel: can't open `-': No such file or directory\n\n", 1},
    {"StandardInputByName", {"--convert=canonical"}, "(", "",
     report_line("00000000", "1 list left open") + golden(R"--(
00000000  28                                                |(|
          ^                                                  ^
)--"),
     2},
};

// The cases with several inputs fix how failures add up. A syntax error ends only its own input,
// and the run goes on with the next file and finally returns 2. An input that can't be opened or
// read is also skipped, but makes the status 1, and 1 wins over 2 when both happen. The "." case
// reaches the read failure because a directory can be opened for reading while reading from it
// fails. A lone dash is an ordinary file name here; standard input is read when no file is named.
class ConvertOptionTest : public testing::TestWithParam<Case> {};
// Entries with files take their input from those files and leave the standard input text empty, so
// any text in the output of such a case must have come from the named inputs.
TEST_P(ConvertOptionTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
// Usage errors and multi-file runs share this suite, because both are settled by the command line
// and not by the syntax of one expression.
INSTANTIATE_TEST_SUITE_P(TarnelConvert, ConvertOptionTest, testing::ValuesIn(option_cases), case_name);

// The dump's own --strict now fails hex-dump text that will not decode;
// without --strict the decoding error stays a quiet end.
const std::string hex_stop_dump = golden(R"--(
00000000  28 29                                             |()|
)--");
// All three cases expect the same dump, because the two bytes decoded from "28 29" are written
// whether or not a bad digit follows. Only the error text and the status vary. The first two
// differ just in --strict, which moves the status from 0 to 2; the third has --strict with text
// that decodes fully and expects 0, so the option alone does not cause the failure. Unlike a
// conversion's report, the message here names neither the input nor an offset.
const std::vector<Case> dump_hex_cases = {
    {"StrictCountsADecodingError", {"--strict", "--assume-hex"}, "28 29 g", hex_stop_dump,
     "tarnel: non hex-digit encountered\n\n", 2},
    {"WithoutStrictTheStatusStays", {"--assume-hex"}, "28 29 g", hex_stop_dump,
     "tarnel: non hex-digit encountered\n\n", 0},
    {"StrictCleanHexText", {"--strict", "--assume-hex"}, "28 29", hex_stop_dump, "", 0},
};

// These cases run the plain dump, with neither --convert nor --hash. They sit beside the
// conversion tests because the decoding errors of hex text are common to both, while the dump
// needs --strict to turn one into status 2.
class DumpHexStatusTest : public testing::TestWithParam<Case> {};
TEST_P(DumpHexStatusTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
INSTANTIATE_TEST_SUITE_P(TarnelConvert, DumpHexStatusTest, testing::ValuesIn(dump_hex_cases), case_name);

// A write that fails reports once, with status 1, and stops the run: the
// second file, which cannot be opened, is never tried.
TEST(TarnelConvert, FailedWriteStopsTheRun) {
    // Only "big" is written into this directory. The name "missing" must stay absent, since an
    // attempt to open it has to leave a visible error.
    qvx_test::TempDir dir;
    // The text is already canonical, so the output would be as long as the input. The loop adds 7
    // bytes at a time and stops at the first multiple of 7 that reaches 262144, which is 262150.
    // That is well beyond the usual stdio buffers, so a write has to happen, and fail, while the
    // first file is still being converted and not only when the program exits.
    std::string big;
    while (big.size() < 256 * 1024) big += "(3:abc)";
    dir.write("big", big);
    qvx_test::RunOptions options;
    // The files are given by bare name, so they are found only because the working directory is
    // set to the temporary one.
    options.args = {"--convert=canonical", "big", "missing"};
    options.cwd = dir.path();
    // /dev/full is a Linux device that opens normally but fails every write with "No space left on
    // device". The failure thus comes from writing and not from opening the output, and the test
    // depends on a system that has this device.
    options.stdout_path = "/dev/full";
    const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
    // Comparing the whole error text checks two things at once: that the write failure is reported
    // a single time, however much output was left, and that no "can't open" message for the second
    // file follows it.
    EXPECT_EQ(result.err, "tarnel: error writing output: No space left on device\n\n");
    // An input that can't be opened gives status 1 as well, so this check alone would not show
    // that the run stopped early; the comparison of the error text does that.
    EXPECT_EQ(result.status, 1);
}

// A terminal gets each expression as soon as it is complete, while the
// input is still open.
TEST(TarnelConvert, ATerminalGetsEachExpressionAtOnce) {
    qvx_test::ChildOptions options;
    // The canonical format is the demanding one here, since it writes no newline after an
    // expression. A stream that is merely line buffered, as standard output to a terminal usually
    // is, would hold "(1:a)" back, so the program must push it out itself.
    options.args = {"--convert=canonical"};
    options.output = qvx_test::OutputTo::terminal;
    qvx_test::Child tarnel(TARNEL_PROGRAM, options);
    // The first expression is complete and the second lacks its parenthesis. Input stays open
    // after this, so the program can't rely on the end of the input to send out what it has.
    tarnel.write_input("(a) (b");
    // This wait must come before the closing parenthesis is sent; otherwise the first expression
    // could arrive together with the second and the test would prove nothing. The limit is 10
    // seconds. As an EXPECT, a timeout is recorded and the test still goes on to finish the child.
    EXPECT_TRUE(tarnel.wait_for_output("(1:a)", 10.0)) << "the expression waits for more input";
    tarnel.write_input(")");
    const qvx_test::ChildResult result = tarnel.finish(10.0);
    // The result holds everything written since the start, including the part already waited for,
    // so a repeated or lost "(1:a)" would show up here.
    EXPECT_EQ(result.out, "(1:a)(1:b)");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// Through a pipe too, the text of every complete expression goes out before
// tarnel waits for more input, in every format and with --hash: the pipe's
// writer keeps it open with nothing more to read until the first text is
// seen (or the wait gives up and the test fails).
TEST(TarnelConvert, APipeGetsWhatIsCompleteBeforeTheNextReadWaits) {
    // One format's expectations for the input "(a) (b)", sent in two pieces. The value of first
    // must be the exact beginning of whole, because the text for "(a)" is seen first and then
    // counted again in the complete output.
    struct pipe_case {
        std::vector<std::string> args;
        std::string first;  // seen while the input is still open
        std::string whole;
    };
    // Each entry puts the option that selects the format or the hash in first place, because the
    // loop labels failures with args[0]. The transport texts are the base64 of the canonical
    // forms: "(1:a)" is five bytes, which gives "KDE6YSk=" with one padding character.
    const std::vector<pipe_case> cases = {
        {{"--convert=canonical"}, "(1:a)", "(1:a)(1:b)"},
        {{"--convert=advanced"}, "(a)\n", "(a)\n(b)\n"},
        {{"--convert=hex", "--width=0"}, "(a)\n", "(a)\n(b)\n"},
        {{"--convert=transport"}, "{KDE6YSk=}\n", "{KDE6YSk=}\n{KDE6Yik=}\n"},
        // The digests of "(1:a)" and "(1:b)", from Python's hashlib.
        {{"--hash"}, "e4eff4a2db39e6b96836fac9d8717537a467e9a3005841f1d4c43c25b299b676\n",
         "e4eff4a2db39e6b96836fac9d8717537a467e9a3005841f1d4c43c25b299b676\n"
         "4058744b38b0e463dd7797aea63521f030ec759657bab597ab482115fe428e6f\n"},
    };
    for (const pipe_case& test : cases) {
        SCOPED_TRACE(test.args[0]);
        // Made anew for each case, so no option carries over to the next. The output member is
        // left at its default, the pipe, where the test above sets a terminal.
        qvx_test::ChildOptions options;
        options.args = test.args;
        qvx_test::Child tarnel(TARNEL_PROGRAM, options);
        tarnel.write_input("(a) (b");
        // Standard output to a pipe is normally fully buffered by stdio, so a text this short
        // would stay in the program until it exits unless it is flushed. Because the closing
        // parenthesis has not been sent, nothing for "(b" can be due yet, and the text seen can
        // only belong to the first expression.
        EXPECT_TRUE(tarnel.wait_for_output(test.first, 10.0)) << "the text waits for more input";
        tarnel.write_input(")");
        const qvx_test::ChildResult result = tarnel.finish(10.0);
        // Checks that sending the first text early neither repeats it nor changes what follows
        // once the second list is closed.
        EXPECT_EQ(result.out, test.whole);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
}  // namespace tarnel_test
