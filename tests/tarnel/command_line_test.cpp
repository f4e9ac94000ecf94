// Options, inputs, hex-dump input, diagnostics and exit statuses, compared
// byte for byte with what a user sees.
#include "tarnel_cases.h"

namespace tarnel_test {
namespace {

// Expected standard output of --version, compared byte for byte, and also the start of what --help
// prints. The table pins that options take effect from left to right: --version before --bogus
// gives this text and status 0, while the reverse order gives only the usage error and status 1.
const std::string banner =
    "tarnel (Quorvex) 1.5.2\n"
    "Copyright (c) 2026 the Quorvex authors.\n"
    "This is free software under the MIT licence: you may use, copy, change and\n"
    "share it, keeping this notice with every copy; see the LICENSE file.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Holds just the part that follows the banner, so the leading newline is the blank line between
// the two; HelpFollowsBanner expects banner + help. A new option, or a rewrapped description, has
// to be changed here in the same way.
const std::string help =
    "\n"
    "Usage: tarnel [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --strict      Also check balance and endings; exit 2 on syntax errors\n"
    "  --color=WHEN  Colour the dump: auto (default), always or never\n"
    "  --convert=FORMAT\n"
    "                Convert the S-expressions to FORMAT instead of dumping them:\n"
    "                canonical, advanced, hex or transport\n"
    "  --hash        Print the SHA-256 of each expression's canonical form\n"
    "  --width=N     Line width of converted text, 0 for none (default 72)\n"
    "  --skip=OFFSET Dump only from the byte at OFFSET on (decimal, or hex with 0x)\n"
    "  --length=N    Dump only N bytes (decimal, or hex with 0x)\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report problems to <tarnel-bugs@quorvex.example>.\n";

// Goes to standard error with nothing on standard output and status 1. When --skip or --length
// meets an option it does not go with, a line naming both comes first. colour_test.cpp has its own
// copy in its unnamed namespace, so new wording has to be entered in both places.
const std::string usage =
    "usage: tarnel [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// The plain dump of a lone "(" at offset 0. It has no closing offset row; that row shows up in the
// cases where a mark or report follows the last byte. OwnDumpIsNotHexInput also feeds this row
// back as input: its eight offset digits pair into four zero bytes at 0 to 3, then 28 becomes the
// "(" at offset 4. A change of layout here therefore alters that case's input too.
const std::string open_paren_row = golden(R"--(
00000000  28                                                |(|
)--");

// Twenty bytes, so a file dumped after it starts at offset 0x14.
const InputFile twenty_bytes{"a", "17:abcdefghijklmnopq"};
// Its single byte shows which offset a following file gets: 0x14 (20 in decimal) after
// twenty_bytes, but 0 after a missing file, a directory or an empty file, since these add no
// bytes. In WindowAcrossFiles, --skip=0x12 with --length=0x3 covers offsets 18 to 20: the last two
// bytes of "a" and this one.
const InputFile open_paren{"c", "("};

// Every case of the command line, grouped: options, files, hex-dump input.
const std::vector<Case> command_line_cases = {
    {"Version", {"--version"}, "(", banner, "", 0},
    {"HelpFollowsBanner", {"--help"}, "(", banner + help, "", 0},
    {"VersionBeforeUnknownOption", {"--version", "--bogus"}, "(", banner, "", 0},
    {"UnknownOption", {"--bogus"}, "(", "", usage, 1},
    {"UnknownOptionBeforeVersion", {"--bogus", "--version"}, "(", "", usage, 1},
    {"UnknownOptionStopsBeforeAnyFile", {"--verbose", "--bogus", "missing"}, "(", "", usage, 1},
    {"OptionsCompareWholeStrings", {"--verb"}, "(", "", usage, 1},
    {"OptionWithValueIsUnknown", {"--verbose=1"}, "(", "", usage, 1},
    {"NoArgumentsReadsStandardInput", {}, "(", open_paren_row, "", 0},
    {"RepeatedOption", {"--verbose", "--verbose"}, "(",
     golden(R"--(
00000000  28                                                |(|
          ^ open
00000001                                                    | |
)--"),
     "", 0},
    {"DoubleDashEndsOptions", {"--", "--verbose"}, "", open_paren_row, "", 0,
     {{"--verbose", "("}}},
    {"DoubleDashAloneReadsStandardInput", {"--"}, "(", open_paren_row, "", 0},
    {"LoneDashIsAFileName", {"-"}, "(", "",
     "tarnel: can't open `-': No such file or directory\n\n", 1},
    {"SingleDashWordIsAFileName", {"-v"}, "(", "",
     "tarnel: can't open `-v': No such file or directory\n\n", 1},
    {"OptionAfterFileIsAFileName", {"c", "--verbose"}, "", open_paren_row,
     "tarnel: can't open `--verbose': No such file or directory\n\n", 1, {open_paren}},

    // Files
    {"MissingFileBetweenTwo", {"a", "missing", "c"}, "(",
     golden(R"--(
00000000  31 37 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |17:abcdefghijklm|
00000010  6e 6f 70 71                                       |nopq|
00000014  28                                                |(|
)--"),
     "tarnel: can't open `missing': No such file or directory\n\n", 1, {twenty_bytes, open_paren}},
    {"OffsetCarriedOverInDecimal", {"--decimal", "a", "c"}, "",
     golden(R"--(
00000000  31 37 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |17:abcdefghijklm|
00000016  6e 6f 70 71                                       |nopq|
00000020  28                                                |(|
)--"),
     "", 0, {twenty_bytes, open_paren}},
    {"FirstFileMissing", {"missing", "c"}, "", open_paren_row,
     "tarnel: can't open `missing': No such file or directory\n\n", 1, {open_paren}},
    {"DirectoryIsAReadError", {".", "c"}, "", open_paren_row,
     "tarnel: error reading input: Is a directory\n\n", 1, {open_paren}},
    {"EmptyFileWritesNothing", {"empty", "c"}, "", open_paren_row, "", 0, {{"empty", ""}, open_paren}},

    // A window of the dump: offsets and reports as the whole dump has them,
    // across files; the status of the whole input.
    {"WindowAcrossFiles", {"--skip=0x12", "--length=0x3", "a", "c"}, "",
     golden(R"--(
00000012        70 71                                       |  pq|
00000014  28                                                |(|
)--"),
     "", 0, {twenty_bytes, open_paren}},
    {"WindowOfMarks", {"--verbose", "--skip=2", "--length=3"}, "(3:abc)",
     golden(R"--(
00000002        3a 61                                       |  :a|
                   ^ begindata
00000004              62                                    |    b|
)--"),
     "", 0},
    {"WindowEchoesItsTokenCharacters", {"--skip=3", "--length=6"}, "(abc def)%\n",
     golden(R"--(
cdef00000003           63 20 64 65 66  29                       |   c def)|
)--"),
     "", 0},
    {"WindowKeepsTheStatusOfTheWholeInput", {"--strict", "--length=2"}, "(abc (de",
     golden(R"--(
a00000000  28 61                                             |(a|
)--"),
     "", 2},
    {"WindowShowsTheEndOfInputReport", {"--strict", "--skip=7"}, "(abc (de",
     golden(R"--(
e00000007                       65                           |       e|
                               ^                                    ^
          Error: 2 lists left open
00000008                                                    |        |
)--"),
     "", 2},
    {"WindowPastTheInputWritesNothing", {"--skip=18446744073709551615"}, "(abc", "", "", 0},
    {"WindowOfNoBytes", {"--length=0"}, "(abc", "", "", 0},
    {"SkipWithConvert", {"--skip=1", "--convert=hex"}, "(", "",
     "tarnel: --skip does not go with --convert\n" + usage, 1},
    {"LengthWithHash", {"--length=1", "--hash"}, "(", "",
     "tarnel: --length does not go with --hash\n" + usage, 1},
    {"SkipWithoutValue", {"--skip"}, "(", "", usage, 1},
    {"SkipEmpty", {"--skip="}, "(", "", usage, 1},
    {"SkipHexWithoutDigits", {"--skip=0x"}, "(", "", usage, 1},
    {"SkipNotANumber", {"--skip=12a"}, "(", "", usage, 1},
    {"SkipNegative", {"--skip=-1"}, "(", "", usage, 1},
    {"LengthPast64Bits", {"--length=18446744073709551616"}, "(", "", usage, 1},
    {"LengthHexPast64Bits", {"--length=0x10000000000000000"}, "(", "", usage, 1},

    // Hex-dump input
    {"WhiteSpaceBetweenNibbles", {"--assume-hex"}, "28 2 9",
     golden(R"--(
00000000  28 29                                             |()|
)--"),
     "", 0},
    {"AllFourSeparatorsSkipped", {"--assume-hex"}, "\r2\t8\r\n2\n9 \n",
     golden(R"--(
00000000  28 29                                             |()|
)--"),
     "", 0},
    {"EmptyInput", {"--assume-hex"}, "", "", "", 0},
    {"OnlyWhiteSpace", {"--assume-hex"}, " \t\r\n\n", "", "", 0},
    {"BothLetterCases", {"--assume-hex"}, "4A4b",
     golden(R"--(
JK00000000  4a 4b                                             |JK|
)--"),
     "", 0},
    {"LoneTrailingDigit", {"--assume-hex"}, "282", open_paren_row,
     "tarnel: error reading second hex nibble\n\n", 0},
    {"NonHexCharacterEndsInput", {"--assume-hex"}, "28zz29", open_paren_row,
     "tarnel: non hex-digit encountered\n\n", 0},
    {"SecondNibbleNotHex", {"--assume-hex"}, "2z9", "",
     "tarnel: second hex nibble is not a hex-digit\n\n", 0},
    {"VerticalTabIsNotSkipped", {"--assume-hex"}, "28\v29", open_paren_row,
     "tarnel: non hex-digit encountered\n\n", 0},
    {"FormFeedBetweenNibbles", {"--assume-hex"}, "2\f8", "",
     "tarnel: second hex nibble is not a hex-digit\n\n", 0},
    {"DecodingErrorEndsOnlyThatFile", {"--assume-hex", "h1", "h2"}, "",
     golden(R"--(
00000000  28                                                |(|
00000001  29                                                |)|
)--"),
     "tarnel: error reading second hex nibble\n\n", 0, {{"h1", "282"}, {"h2", "29"}}},
    {"ReadErrorWhileDecoding", {"--assume-hex", "."}, "", "",
     "tarnel: error reading input: Is a directory\n\n", 1},
    // The offset digits decode as zero bytes; the first "|" ends the input.
    {"OwnDumpIsNotHexInput", {"--assume-hex"}, open_paren_row,
     golden(R"--(
00000000  00                                                |.|
          ^                                                  ^
          Error: bad character detected
00000001     00                                             | .|
             ^                                                ^
          Error: bad character detected
00000002        00                                          |  .|
                ^                                              ^
          Error: bad character detected
00000003           00                                       |   .|
                   ^                                            ^
          Error: bad character detected
00000004              28                                    |    (|
)--"),
     "tarnel: non hex-digit encountered\n\n", 0},
};

// An empty fixture that only fixes Case as the parameter type. The cases share no state through
// it, so they can run alone or in any order.
class CommandLineTest : public testing::TestWithParam<Case> {};
// What is expected sits wholly in the table, so a new case needs no code here. The exit status has
// to be given apart from the messages: a hex decoding error prints a message yet keeps status 0, a
// file that cannot be opened or read gives 1, and syntax errors under --strict give 2.
TEST_P(CommandLineTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
// GoogleTest needs the names that case_name returns to be unique within the suite and made of
// letters, digits and underscores; a duplicate or a hyphen stops the test program at registration.
INSTANTIATE_TEST_SUITE_P(TarnelCommandLine, CommandLineTest, testing::ValuesIn(command_line_cases), case_name);

TEST(TarnelCommandLine, MessagesNameTheProgramNotTheInvocation) {
    qvx_test::RunOptions options;
    // Differs from the prefix expected below, so the check fails if messages are ever built from
    // argv[0].
    options.argv0 = "/opt/bin/sexp-dump";
    // An absolute path, so the outcome does not depend on the directory the test runs in.
    options.args = {"/nonexistent/file"};
    const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
    EXPECT_EQ(result.out, "");
    // The second newline is part of the format: a blank line ends each diagnostic.
    EXPECT_EQ(result.err, "tarnel: can't open `/nonexistent/file': No such file or directory\n\n");
    EXPECT_EQ(result.status, 1);
}

// A directory can be opened for reading but the read itself fails, so this reaches the read error
// and not the "can't open" message. DirectoryIsAReadError gets there through a file argument; here
// no file is named.
TEST(TarnelCommandLine, StandardInputDirectoryIsAReadError) {
    qvx_test::TempDir dir;
    qvx_test::RunOptions options;
    options.stdin_path = dir.path();
    const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tarnel: error reading input: Is a directory\n\n");
    EXPECT_EQ(result.status, 1);
}

// Output that cannot be written fails the run, once, whether the failure
// shows at the final flush or in the middle of the dump.
TEST(TarnelCommandLine, WriteErrorFailsTheRun) {
    // The text for ENOSPC. In the table it is appended to whatever the run has reported before.
    const std::string no_space = "tarnel: error writing output: No space left on device\n\n";
    // Has no field for expected output, because standard output goes to the device and cannot be
    // compared, and none for the status, which is 1 in each case.
    struct WriteCase {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        // The whole of standard error, in order. After a missing file the status would be 1
        // anyway, so in that case only this text proves that the write failure was noticed.
        std::string err;
    };
    // Comes before the table because building the table already writes the file "c" into it.
    qvx_test::TempDir dir;
    // The small dump fits in a buffer and fails only when flushed. The large one is 200007 bytes
    // of input, or 12501 rows of up to 79 characters, close to a megabyte, so writes fail while
    // dumping is still going on. The banner and help cases cover output that involves no dump.
    const std::vector<WriteCase> cases = {
        {"small dump", {}, "(3:abc)", no_space},
        {"dump larger than any stream buffer", {}, "200000:" + std::string(200000, 'a'), no_space},
        {"after a file that cannot be opened", {"missing", dir.write("c", "(")}, "",
         "tarnel: can't open `missing': No such file or directory\n\n" + no_space},
        {"version banner", {"--version"}, "", no_space},
        {"help text", {"--help"}, "", no_space},
    };
    for (const WriteCase& c : cases) {
        // The checks below do not stop the loop, so the trace tells which case a failure belongs
        // to.
        SCOPED_TRACE(c.name);
        qvx_test::RunOptions options;
        options.args = c.args;
        options.stdin_data = c.input;
        // On Linux this device opens normally and fails each write with ENOSPC, so the error can
        // surface only from a write or flush, not from the opening.
        options.stdout_path = "/dev/full";
        const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
        // Exact equality is what checks "once": a second report from the final flush, after one in
        // the middle of the dump, would make the text longer.
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 1);
    }
}

// The counterpart of WriteErrorFailsTheRun: with no arguments and no input set there is nothing to
// dump, so the full device is never written to and the run succeeds. A check that reported an
// error without a failed write would break this.
TEST(TarnelCommandLine, NothingWrittenMeansNoWriteError) {
    qvx_test::RunOptions options;
    options.stdout_path = "/dev/full";
    const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace tarnel_test
