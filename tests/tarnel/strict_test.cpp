// --strict as a user meets it: a ")" that closes nothing, and input that
// ends inside an element, inside a display hint or with lists left open,
// each reported on its byte in the dump; and the exit status 0, 2 or 1.
// Then the pass in process: the fast machine and the byte-at-a-time one give
// the same strict reports wherever an input is cut short.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel_cases.h"
#include "in_process.h"
#include "tarnel_pass.h"

namespace tarnel_test {
namespace {

const std::string error_lead = "          Error: ";

// A dump of one short row, then each message reported on its last byte: the
// row's line, and per message the carets and a line of blank columns.
std::string row_then_reports(const std::string& row, const std::string& carets,
                             const std::string& blank_row, const std::vector<std::string>& messages) {
    std::string out = row;
    for (const std::string& message : messages) out += carets + error_lead + message + "\n" + blank_row;
    return out;
}

// Inputs of three bytes whose last byte gets the report.
const std::string carets_3 = "                ^                                              ^\n";
const std::string blank_3 = "00000003                                                    |   |\n";
const std::string carets_4 = "                   ^                                            ^\n";
const std::string blank_4 = "00000004                                                    |    |\n";

std::string three(const std::string& hex, const std::string& text, const std::vector<std::string>& messages) {
    return row_then_reports("00000000  " + hex + "                                          |" + text + "|\n",
                            carets_3, blank_3, messages);
}

std::string four(const std::string& hex, const std::string& text, const std::vector<std::string>& messages) {
    return row_then_reports("00000000  " + hex + "                                       |" + text + "|\n",
                            carets_4, blank_4, messages);
}

// Every state an input can end in, each named on the last byte.
const std::vector<Case> end_state_cases = {
    {"InsideALength", {"--strict"}, "123", three("31 32 33", "123", {"end of input inside a length"}), "", 2},
    {"AfterTheColon", {"--strict"}, "(3:", three("28 33 3a", "(3:", {"end of input inside a data item", "1 list left open"}), "", 2},
    {"InsideADataItem", {"--strict"}, "3:ab", four("33 3a 61 62", "3:ab", {"end of input inside a data item"}), "", 2},
    {"InsideAQuotedString", {"--strict"}, "\"ab", three("22 61 62", "\"ab", {"end of input inside a quoted string"}), "", 2},
    {"AfterABackslash", {"--strict"}, "\"a\\", three("22 61 5c", "\"a\\", {"end of input inside an escape sequence"}), "", 2},
    {"InsideAnOctalEscape", {"--strict"}, "\"\\12", four("22 5c 31 32", "\"\\12", {"end of input inside an escape sequence"}), "", 2},
    {"InsideAHexEscape", {"--strict"}, "\"\\x4", four("22 5c 78 34", "\"\\x4", {"end of input inside an escape sequence"}), "", 2},
    {"AfterAJoinedLineBreak", {"--strict"}, "\"a\\\n", four("22 61 5c 0a", "\"a\\.", {"end of input inside a quoted string"}), "", 2},
    {"AfterAJoinedCarriageReturn", {"--strict"}, "\"a\\\r", four("22 61 5c 0d", "\"a\\.", {"end of input inside a quoted string"}), "", 2},
    {"InsideAHexString", {"--strict"}, "#61", three("23 36 31", "#61", {"end of input inside a hex string"}), "", 2},
    {"InsideABase64String", {"--strict"}, "|YW", three("7c 59 57", ".YW", {"end of input inside a base64 string"}), "", 2},
    {"InsideADisplayHint", {"--strict"}, "[ab", "ab" + three("5b 61 62", "[ab", {"end of input inside a display hint"}), "", 2},
    // Innermost first: the element, the hint, the lists.
    {"StringInAHintInLists", {"--strict"}, "(([\"", four("28 28 5b 22", "(([\"", {"end of input inside a quoted string", "end of input inside a display hint", "2 lists left open"}), "", 2},
    // A parenthesis inside a length is no list: the one open list stays open.
    {"ParenthesisInALength", {"--strict"}, "(3)", three("28 33 29", "(3)", {"invalid length specification", "end of input inside a length", "1 list left open"}), "", 2},
    // An error already on the last byte: the strict report comes after it.
    {"ErrorOnTheLastByte", {"--strict"}, "((%", three("28 28 25", "((%", {"bad character detected", "2 lists left open"}), "", 2},
};

// Balance, and what is not reported.
const std::vector<Case> balance_cases = {
    {"EmptyInputReportsNothing", {"--strict"}, "", "", "", 0},
    {"TokenEndingTheInputIsComplete", {"--strict"}, "abc", "abc00000000  61 62 63                                          |abc|\n", "", 0},
    {"LengthPrefixedDataComplete", {"--strict"}, "(3:abc)", "00000000  28 33 3a 61 62 63 29                              |(3:abc)|\n", "", 0},
    {"EveryElementComplete", {"--strict"}, "([a]\"s\\n\"#61#|YQ==|1:x)",
     "a00000000  28 5b 61 5d 22 73 5c 6e  22 23 36 31 23 7c 59 51  |([a]\"s\\n\"#61#.YQ|\n"
     "00000010  3d 3d 7c 31 3a 78 29                              |==.1:x)|\n", "", 0},
    {"OneListLeftOpen", {"--strict"}, "((a)", "a" + four("28 28 61 29", "((a)", {"1 list left open"}), "", 2},
    {"ManyListsLeftOpen", {"--strict"}, "(((", three("28 28 28", "(((", {"3 lists left open"}), "", 2},
    {"UnmatchedClose", {"--strict"}, "())",
     three("28 29 29", "())", {"unmatched close parenthesis"}), "", 2},
    // A close that closes nothing is still marked as a close, after its error.
    {"UnmatchedCloseVerbose", {"--strict", "--verbose"}, ")(",
     golden(R"--(
00000000  29                                                |)|
          ^                                                  ^
          Error: unmatched close parenthesis
00000001                                                    | |
          ^ close
00000001     28                                             | (|
             ^ open
00000002                                                    |  |
             ^                                                ^
          Error: 1 list left open
00000002                                                    |  |
)--"),
     "", 2},
    // Without --strict none of this is reported and the status stays 0.
    {"DefaultModeSaysNothing", {}, "())(((\"x", "00000000  28 29 29 28 28 28 22 78                           |())(((\"x|\n", "", 0},
    {"DefaultModeErrorKeepsStatus", {}, "%",
     "00000000  25                                                |%|\n"
     "          ^                                                  ^\n"
     "          Error: bad character detected\n"
     "00000001                                                    | |\n", "", 0},
    // Any syntax error makes a strict run end with 2, not only the strict ones.
    {"DefaultErrorGivesStatusTwo", {"--strict"}, "%",
     "00000000  25                                                |%|\n"
     "          ^                                                  ^\n"
     "          Error: bad character detected\n"
     "00000001                                                    | |\n", "", 2},
    // Decoded hex-dump input is checked like any other.
    {"HexDumpInput", {"--strict", "--assume-hex"}, "28 28", "00000000  28 28                                             |((|\n"
     "             ^                                                ^\n" + error_lead + "2 lists left open\n"
     "00000002                                                    |  |\n", "", 2},
    {"HexDumpDecodingErrorEndsTheInput", {"--strict", "--assume-hex"}, "282",
     "00000000  28                                                |(|\n"
     "          ^                                                  ^\n" + error_lead + "1 list left open\n"
     "00000001                                                    | |\n",
     "tarnel: error reading second hex nibble\n\n", 2},
};

// A run that ends exactly on a row's last byte: the fast runs have written
// the full row before they met the end, and the carets go under it all the
// same.
const std::string full_row_carets =
    "                                                        ^                   ^\n";
const std::string blank_after_full_row =
    "00000010                                                    |                |\n";

const std::vector<Case> row_edge_cases = {
    {"DataItemEndsOnTheRowEdge", {"--strict"}, "20:abcdefghijklm",
     "00000000  32 30 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |20:abcdefghijklm|\n" + full_row_carets +
         error_lead + "end of input inside a data item\n" + blank_after_full_row,
     "", 2},
    {"StringEndsOnTheRowEdge", {"--strict"}, "\"abcdefghijklmno",
     "00000000  22 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  |\"abcdefghijklmno|\n" + full_row_carets +
         error_lead + "end of input inside a quoted string\n" + blank_after_full_row,
     "", 2},
    {"TokenInAHintEndsOnTheRowEdge", {"--strict"}, "[abcdefghijklmno",
     "abcdefghijklmno00000000  5b 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  |[abcdefghijklmno|\n" +
         full_row_carets + error_lead + "end of input inside a display hint\n" + blank_after_full_row,
     "", 2},
};

const InputFile open_list{"open", "("};
const InputFile close_list{"close", ")"};
const InputFile clean{"clean", "(1:a)"};

// Several inputs: each is checked on its own, the worst outcome decides.
const std::vector<Case> file_cases = {
    {"EachFileCheckedOnItsOwn", {"--strict", "open", "close"}, "",
     golden(R"--(
00000000  28                                                |(|
          ^                                                  ^
          Error: 1 list left open
00000001                                                    | |
00000001  29                                                |)|
          ^                                                  ^
          Error: unmatched close parenthesis
00000002                                                    | |
)--"),
     "", 2, {open_list, close_list}},
    {"CleanFilesGiveZero", {"--strict", "clean", "clean"}, "",
     golden(R"--(
00000000  28 31 3a 61 29                                    |(1:a)|
00000005  28 31 3a 61 29                                    |(1:a)|
)--"),
     "", 0, {clean}},
    {"CleanThenBrokenGivesTwo", {"--strict", "clean", "open"}, "",
     golden(R"--(
00000000  28 31 3a 61 29                                    |(1:a)|
00000005  28                                                |(|
          ^                                                  ^
          Error: 1 list left open
00000006                                                    | |
)--"),
     "", 2, {clean, open_list}},
    {"MissingFileWinsOverSyntaxErrors", {"--strict", "open", "missing"}, "",
     golden(R"--(
00000000  28                                                |(|
          ^                                                  ^
          Error: 1 list left open
00000001                                                    | |
)--"),
     "tarnel: can't open `missing': No such file or directory\n\n", 1, {open_list}},
    {"ReadErrorWinsOverSyntaxErrors", {"--strict", ".", "open"}, "",
     golden(R"--(
00000000  28                                                |(|
          ^                                                  ^
          Error: 1 list left open
00000001                                                    | |
)--"),
     "tarnel: error reading input: Is a directory\n\n", 1, {open_list}},
    {"MissingFileWithoutErrors", {"--strict", "missing", "clean"}, "",
     "00000000  28 31 3a 61 29                                    |(1:a)|\n",
     "tarnel: can't open `missing': No such file or directory\n\n", 1, {clean}},
};

// One fixture a table, so that each table's cases are named by it.
class EndStatesTest : public testing::TestWithParam<Case> {};
class BalanceTest : public testing::TestWithParam<Case> {};
class RowEdgeTest : public testing::TestWithParam<Case> {};
class FilesTest : public testing::TestWithParam<Case> {};
TEST_P(EndStatesTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
TEST_P(BalanceTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
TEST_P(RowEdgeTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
TEST_P(FilesTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
INSTANTIATE_TEST_SUITE_P(TarnelStrict, EndStatesTest, testing::ValuesIn(end_state_cases), case_name);
INSTANTIATE_TEST_SUITE_P(TarnelStrict, BalanceTest, testing::ValuesIn(balance_cases), case_name);
INSTANTIATE_TEST_SUITE_P(TarnelStrict, RowEdgeTest, testing::ValuesIn(row_edge_cases), case_name);
INSTANTIATE_TEST_SUITE_P(TarnelStrict, FilesTest, testing::ValuesIn(file_cases), case_name);

// Output that cannot be written gives 1, syntax errors or not.
TEST(TarnelStrict, WriteErrorWinsOverSyntaxErrors) {
    for (const std::string input : {"(((", "%", "(1:a)"}) {
        SCOPED_TRACE(input);
        qvx_test::RunOptions options;
        options.args = {"--strict"};
        options.stdin_data = input;
        options.stdout_path = "/dev/full";
        const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
        EXPECT_EQ(result.err, "tarnel: error writing output: No space left on device\n\n");
        EXPECT_EQ(result.status, 1);
    }
}

// ---------------------------------------------------------------------------
// In process

// Every prefix of inputs that pass through each state, and whose runs cross
// and end on row edges: the strict reports of the fast machine and of the
// byte-at-a-time one must be the same bytes, and only a complete prefix may
// end with status 0.
TEST(TarnelStrict, PassFastAndByteAtATimeAgreeAtEveryCut) {
    const std::vector<std::string> inputs = {
        "(4:name[text/plain]\"quoted \\\"s\\\" \\x41\\101\\\r\n\" #6162 63# |YWJj|)",
        "(20:abcdefghijklmnopqrst(3:key\"abcdefghijklmnopqrstuvwxyz0123\"))",
        "(token-abcdefghijklmnopqrstuvwxyz [abcdefghijklmnopqrstu] |abcdefghijklmnopqrstuvwxyz0123|)",
    };
    for (const std::string& whole : inputs) {
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            for (const bool verbose : {false, true}) {
                const std::string input = whole.substr(0, cut);
                SCOPED_TRACE(testing::Message() << "input \"" << input << "\" verbose " << verbose);
                tarnel::pass_options options;
                options.strict = true;
                options.verbose = verbose;
                const PassResult fast = run_in_memory(input, options);
                options.byte_at_a_time = true;
                const PassResult plain = run_in_memory(input, options);
                EXPECT_EQ(fast.out, plain.out);
                EXPECT_EQ(fast.err, plain.err);
                EXPECT_EQ(fast.status, plain.status);
                const bool complete = cut == 0 || cut == whole.size();
                EXPECT_EQ(fast.status, complete ? 0 : 2);
            }
        }
    }
}

}  // namespace
}  // namespace tarnel_test
