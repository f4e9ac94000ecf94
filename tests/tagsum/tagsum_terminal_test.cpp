// tagsum and terminals, each a real one (a pseudo-terminal): a terminal
// operand between two files is read in its turn, after the results before it
// are out, for every number of jobs; and with standard output on a terminal
// each line shows as soon as its file is done, while a long input is still
// being hashed.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pseudo_terminal.h"
#include "run_program.h"

namespace {

const std::string tagsum_program = TAGSUM_PROGRAM;

// HMAC-SHA-256 under "secret", from Python's hmac.new(b"secret", data, hashlib.sha256).
const std::string secret_one = "117eca332f7e13ccb8e4574e4f33daa212a9231353670c2b8b4797df0bb77afa";  // b"x"
const std::string secret_x1 = "2806befd52fe82c3ce2b9bc5e832b3db745b3797e9a5244a80732013ac6998aa";   // b"x1\n"

// The empty entry runs without the option: the default number of jobs.
const std::vector<std::string> job_options = {"--jobs=1", "--jobs=2", "--jobs=3", "--jobs=64", ""};

// Seconds a line may take to show; a debug build shows it in milliseconds.
constexpr double line_shows_within = 5.0;

std::vector<std::string> jobs_and(const std::string& jobs, std::vector<std::string> args) {
    if (!jobs.empty()) args.insert(args.begin(), jobs);
    return args;
}

// The first file's line is out before anything is typed: had tagsum read the
// terminal at once, it would have found nothing there (and failed, or
// waited with the line held back).
TEST(TagsumTerminal, ATerminalOperandIsReadInItsTurn) {
    qvx_test::TempDir dir;
    const std::string one = dir.write("one", "x");
    const std::string x1 = dir.write("x1", "x1\n");
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default jobs" : jobs);
        const qvx_test::PseudoTerminal terminal(qvx_test::TerminalMode::line);
        qvx_test::RunOptions options;
        options.args = jobs_and(jobs, {"secret", one, terminal.name, x1});
        options.argv0 = "tagsum";
        qvx_test::Child tagsum(tagsum_program, options);
        const std::string first = secret_one + "  " + one + "\n";
        ASSERT_TRUE(tagsum.wait_for_output(first, line_shows_within)) << "the first file's line did not show";
        terminal.type("x1\n\x04");
        const qvx_test::RunResult result = tagsum.finish(qvx_test::default_deadline_seconds());
        EXPECT_EQ(result.out, first + secret_x1 + "  " + terminal.name + "\n" + secret_x1 + "  " + x1 + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// The long input is a sparse file of 64 GiB, which no build hashes in
// seconds; the test ends the run once the first line has shown.
TEST(TagsumTerminal, EachLineShowsAtOnceOnATerminal) {
    qvx_test::TempDir dir;
    const std::string one = dir.write("one", "x");
    const std::string long_input = dir.write("long", "");
    ASSERT_EQ(::truncate(long_input.c_str(), off_t{64} << 30), 0);
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default jobs" : jobs);
        qvx_test::RunOptions options;
        options.args = jobs_and(jobs, {"secret", one, long_input});
        options.argv0 = "tagsum";
        options.output = qvx_test::OutputTo::terminal;
        qvx_test::Child tagsum(tagsum_program, options);
        ASSERT_TRUE(tagsum.wait_for_output(secret_one + "  " + one + "\n", line_shows_within))
            << "the first file's line was held back while the long input was hashed";
    }
}

}  // namespace
