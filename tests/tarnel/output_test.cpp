// Where the dump goes, as a user meets it: a full disk stops the run at
// once, a terminal gets each line as it is complete, the two streams read in
// order when they share a pipe, and the output file is never read back as an
// input.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "run_program.h"
#include "tarnel_cases.h"
#include "tarnel_pass.h"

namespace tarnel_test {
namespace {

const std::string no_space = "tarnel: error writing output: No space left on device\n\n";

qvx_test::ChildOptions to_full_disk(std::vector<std::string> args) {
    qvx_test::ChildOptions options;
    options.args = std::move(args);
    options.output = qvx_test::OutputTo::file;
    options.stdout_path = "/dev/full";
    options.stdin_path = "/dev/zero";
    return options;
}

// An endless input into a full disk: the first failed write ends the run,
// with one message, and the inputs after it are not even opened.
TEST(TarnelOutput, FullEndlessInputEndsAtTheFirstFailedWrite) {
    const std::vector<std::vector<std::string>> runs = {
        {"/dev/zero"},
        {},  // standard input, which is /dev/zero too
        {"--verbose", "--strict", "/dev/zero"},
        {"--color=always", "/dev/zero"},
        {"/dev/zero", "/nonexistent/after", "/dev/zero"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        qvx_test::Child tarnel(TARNEL_PROGRAM, to_full_disk(args));
        const qvx_test::ChildResult result = tarnel.finish(1.0);
        EXPECT_FALSE(result.timed_out) << "still running after a second";
        EXPECT_EQ(result.err, no_space);
        EXPECT_EQ(result.status, 1);
    }
}

// In process: after a failed write the pass stops reading within a row or
// two, whether the bytes go through the state machine one at a time or in
// the runs of a data item, a string, a token or a base64 string.
TEST(TarnelOutput, FullPassStopsReadingAfterAFailedWrite) {
    const std::string filler(1 << 20, 'a');
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"errors", std::string(1 << 20, '\0')},
        {"data item", "4294967295:" + filler},
        {"quoted string", "\"" + filler},
        {"token", filler},
        {"base64", "|" + filler},
    };
    for (const bool byte_at_a_time : {false, true}) {
        for (auto& [name, input] : inputs) {
            SCOPED_TRACE(name + (byte_at_a_time ? ", byte at a time" : ""));
            std::FILE* in = fmemopen(input.data(), input.size(), "rb");
            std::FILE* full = std::fopen("/dev/full", "w");
            std::FILE* diagnostics = std::tmpfile();
            ASSERT_NE(in, nullptr);
            ASSERT_NE(full, nullptr);
            ASSERT_NE(diagnostics, nullptr);
            std::setvbuf(full, nullptr, _IONBF, 0);
            tarnel::pass_options options;
            options.byte_at_a_time = byte_at_a_time;
            tarnel::begin_pass(options, full, diagnostics);
            EXPECT_EQ(tarnel::parse_and_print(in), 0);
            EXPECT_TRUE(tarnel::output_failed());
            // The first 32 KiB write fails; the input buffer is 64 KiB.
            EXPECT_LE(std::ftell(in), 128 * 1024);
            EXPECT_EQ(tarnel::finish_pass(0), 1);
            std::fclose(in);
            std::fclose(full);
            std::fclose(diagnostics);
        }
    }
}

const std::string open_row = "00000000  28                                                |(|\n";
const std::string close_row = "00000001  29                                                |)|\n";
const std::string missing = "tarnel: can't open `missing': No such file or directory\n\n";

// Standard output and standard error on one pipe: each message comes after
// the dump written before it, not ahead of the whole dump.
TEST(TarnelOutput, SharedMessagesFollowTheDumpBeforeThem) {
    qvx_test::TempDir dir;
    dir.write("good1", "(");
    dir.write("good2", ")");
    dir.write("odd.hex", "282");
    dir.write("close.hex", "29");
    // Seventeen bytes, then a stray character: the first row is complete
    // when the decoding error is found, the second still open.
    dir.write("rows.hex", "31 34 3a 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e x");
    struct OrderCase {
        std::vector<std::string> args;
        std::string out;
        int status = 1;  // a file is missing
    };
    const std::vector<OrderCase> cases = {
        {{"good1", "missing", "good2"}, open_row + missing + close_row},
        {{"--strict", "good1", "missing", "good2"},
         open_row + golden(R"--(
          ^                                                  ^
          Error: 1 list left open
00000001                                                    | |
)--") + missing + golden(R"--(
00000001  29                                                |)|
          ^                                                  ^
          Error: unmatched close parenthesis
00000002                                                    | |
)--")},
        // The decoding error is found while the row is still open, before
        // the end of the input writes it.
        {{"--assume-hex", "odd.hex", "missing", "close.hex"},
         "tarnel: error reading second hex nibble\n\n" + open_row + missing + close_row},
        {{"--assume-hex", "rows.hex"},
         "00000000  31 34 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |14:abcdefghijklm|\n"
         "tarnel: non hex-digit encountered\n\n"
         "00000010  6e                                                |n|\n",
         0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        qvx_test::ChildOptions options;
        options.args = c.args;
        options.cwd = dir.path();
        options.stdin_path = "/dev/null";
        options.output = qvx_test::OutputTo::one_pipe;
        qvx_test::Child tarnel(TARNEL_PROGRAM, options);
        const qvx_test::ChildResult result = tarnel.finish(10.0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.status);
    }
}

// Seventeen bytes complete the first row; the eighteenth report is an error.
const std::string first_row = "00000000  31 34 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |14:abcdefghijklm|\n";

// A terminal gets each line once it is complete, while the input is still
// open, as `tail -f log | tarnel` needs.
TEST(TarnelOutput, TerminalEachLineGoesOutAtOnce) {
    for (const bool byte_at_a_time_input : {false, true}) {
        SCOPED_TRACE(byte_at_a_time_input ? "input a byte at a time" : "input in one piece");
        qvx_test::ChildOptions options;
        options.output = qvx_test::OutputTo::terminal;
        options.env = {"NO_COLOR=1"};  // the plain dump, for the golden text
        qvx_test::Child tarnel(TARNEL_PROGRAM, options);
        const std::string input = "14:abcdefghijklmn";
        if (byte_at_a_time_input) {
            for (const char ch : input) tarnel.write_input(std::string_view(&ch, 1));
        } else {
            tarnel.write_input(input);
        }
        EXPECT_TRUE(tarnel.wait_for_output(first_row, 10.0)) << "the first row waits for more input";
        tarnel.write_input("%");
        EXPECT_TRUE(tarnel.wait_for_output("Error: bad character detected\n", 10.0))
            << "the report waits for more input";
        const qvx_test::ChildResult result = tarnel.finish(10.0);
        EXPECT_EQ(result.out, first_row + golden(R"--(
00000010  6e 25                                             |n%|
             ^                                                ^
          Error: bad character detected
00000012                                                    |  |
)--"));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// A pipe keeps the gathered writes: nothing of a short dump shows before
// the input ends.
TEST(TarnelOutput, TerminalPipeGetsTheDumpAtTheEnd) {
    qvx_test::ChildOptions options;
    options.output = qvx_test::OutputTo::pipes;
    qvx_test::Child tarnel(TARNEL_PROGRAM, options);
    tarnel.write_input("14:abcdefghijklmn%");
    EXPECT_FALSE(tarnel.wait_for_output("00000000", 0.3));
    const qvx_test::ChildResult result = tarnel.finish(10.0);
    EXPECT_TRUE(result.out.starts_with(first_row));
    EXPECT_EQ(result.status, 0);
}

// `tarnel f >> f` would read its own dump back without end; the output
// file is refused as an input under any name, the other inputs go on.
TEST(TarnelOutput, SelfOutputFileIsNotReadBack) {
    qvx_test::TempDir dir;
    const std::string out_path = dir.write("f", "(");
    dir.write("a", "(");
    dir.write("c", ")");
    ASSERT_EQ(::link(out_path.c_str(), (dir.path() + "/other-name").c_str()), 0);
    struct SelfCase {
        std::vector<std::string> args;
        std::optional<std::string> stdin_path;
        std::string err;
        std::string appended;
    };
    const std::vector<SelfCase> cases = {
        {{"a", "f", "c"}, "/dev/null", "tarnel: `f' is the output file, skipped\n\n", open_row + close_row},
        {{"other-name"}, "/dev/null", "tarnel: `other-name' is the output file, skipped\n\n", ""},
        {{}, out_path, "tarnel: standard input is the output file, skipped\n\n", ""},
    };
    for (const SelfCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        dir.write("f", "(");
        qvx_test::ChildOptions options;
        options.args = c.args;
        options.cwd = dir.path();
        options.stdin_path = c.stdin_path;
        options.output = qvx_test::OutputTo::file;
        options.stdout_path = out_path;
        qvx_test::Child tarnel(TARNEL_PROGRAM, options);
        const qvx_test::ChildResult result = tarnel.finish(10.0);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(qvx_test::read_file(out_path), "(" + c.appended);
    }
}

// Only a regular file can grow without end: a device as both input and
// output is dumped as usual.
TEST(TarnelOutput, SelfDeviceMayBeBothInputAndOutput) {
    qvx_test::ChildOptions options;
    options.args = {"/dev/null"};
    options.stdin_path = "/dev/null";
    options.output = qvx_test::OutputTo::file;
    options.stdout_path = "/dev/null";
    qvx_test::Child tarnel(TARNEL_PROGRAM, options);
    const qvx_test::ChildResult result = tarnel.finish(10.0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The manual's way to check a binary file through its hex text: od must be
// told not to fold repeated lines into "*", or decoding stops there.
TEST(TarnelOutput, HexInputOdWithoutFoldingGivesTheSameDump) {
    qvx_test::TempDir dir;
    dir.write("key.sexp", "(6:repeat48:" + std::string(48, 'z') + ")");
    qvx_test::RunOptions options;
    options.cwd = dir.path();
    options.args = {"-c", "od -An -v -tx1 key.sexp | '" TARNEL_PROGRAM "' --assume-hex"};
    const qvx_test::RunResult via_od = qvx_test::run_program("/bin/sh", options);
    options.args = {"-c", "'" TARNEL_PROGRAM "' key.sexp"};
    const qvx_test::RunResult direct = qvx_test::run_program("/bin/sh", options);
    EXPECT_EQ(via_od.out, direct.out);
    EXPECT_EQ(via_od.err, "");
    EXPECT_EQ(via_od.status, 0);
}

}  // namespace
}  // namespace tarnel_test
