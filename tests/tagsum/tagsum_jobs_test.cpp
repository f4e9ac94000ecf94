// tagsum with --jobs, as a user runs it: the same bytes and status for every
// number of jobs, the first failure in its place, and a failed write that
// ends the run even with an endless input still to come.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "digest_helpers.h"
#include "fifo_writer.h"
#include "run_program.h"

namespace {

const std::string tagsum_program = TAGSUM_PROGRAM;

// HMAC-SHA-256 under "secret", from Python's hmac.new(b"secret", data, hashlib.sha256).
const std::string secret_empty = "f9e66e179b6747ae54108f82f8ade8b3c25d76fd30afde6c395822c530196169";  // b""
const std::string secret_one = "117eca332f7e13ccb8e4574e4f33daa212a9231353670c2b8b4797df0bb77afa";    // b"x"
// bytes(i % 251 for i in range(n)) for n = 64 and 3 MiB + 5
const std::string secret_64 = "5f5d485f2228776ad7710aa47d15a4d61744dbb9a2a3e5647f5a1bbfcf8015e1";
const std::string secret_3m = "cfc1b998a5ab967ac1091cfea5800f71fa81c804e1637470ced0c0064f07d541";
const std::string secret_stdin = "abd12ce8bc1fc9dc4f91311a3a56bd05e28134e63533af3ecf456842b187ff98";  // below
const std::string secret_fifo = "5e2435becf462cbe2f22e72e0295d5b037dbabda321fca517aef9331c5f90793";   // below
const std::string secret_x1 = "2806befd52fe82c3ce2b9bc5e832b3db745b3797e9a5244a80732013ac6998aa";     // b"x1\n"
const std::string stdin_text = "from standard input\n";
const std::string fifo_line = "through a fifo\n";
constexpr int fifo_lines = 5000;
constexpr std::size_t three_mib = 3 * 1024 * 1024 + 5;
// bytes(i % 251 for i in range(9 * 1024 * 1024 + 7)): past the 8 MiB read
// before the reader thread starts
const std::string secret_9m = "0365759bba978b943a4704d7551d3780cff91920782ac6d1fbd125ecb2d7f1f5";
constexpr std::size_t nine_mib = 9 * 1024 * 1024 + 7;

// The empty entry runs without the option: the default number of jobs.
const std::vector<std::string> job_options = {"--jobs=1", "--jobs=2", "--jobs=3", "--jobs=64", ""};

// `args` with the --jobs option (if any) in front.
std::vector<std::string> jobs_and(const std::string& jobs, std::vector<std::string> args) {
    if (!jobs.empty()) args.insert(args.begin(), jobs);
    return args;
}

std::string raw(const std::string& hex) {
    const auto data = tagsum_test::from_hex(hex);
    return {data.begin(), data.end()};
}

struct Inputs {
    qvx_test::TempDir dir;
    Inputs() {
        dir.write("empty", "");
        dir.write("one", "x");
        const auto block = tagsum_test::message_pattern(64);
        dir.write("sixty-four", std::string(block.begin(), block.end()));
        const auto large = tagsum_test::message_pattern(three_mib);
        dir.write("large", std::string(large.begin(), large.end()));
        dir.write("x1", "x1\n");
        ::mkdir((dir.path() + "/sub").c_str(), 0700);
    }
};

// The inputs' FIFO, filled with `fifo_lines` copies of `fifo_line` once it is opened.
struct Fifo : qvx_test::FifoWriter {
    explicit Fifo(const Inputs& inputs) : FifoWriter(inputs.dir.path() + "/fifo", fifo_content()) {}
    static std::string fifo_content() {
        std::string all;
        for (int i = 0; i < fifo_lines; ++i) all += fifo_line;
        return all;
    }
};

qvx_test::RunResult run_in(const Inputs& inputs, std::vector<std::string> args, const std::string& stdin_data = {}) {
    qvx_test::RunOptions options;
    options.args = std::move(args);
    options.stdin_data = stdin_data;
    options.argv0 = "tagsum";
    options.cwd = inputs.dir.path();
    return qvx_test::run_program(tagsum_program, options);
}

// Empty, one byte, one block, a few MiB, standard input (through
// /dev/stdin), a FIFO and the same file twice, in hex and in --binary.
TEST(TagsumJobs, OutputIsTheSameForEveryNumberOfJobs) {
    const Inputs inputs;
    const std::vector<std::string> files = {"large", "empty", "one", "/dev/stdin", "fifo",
                                            "sixty-four", "large", "one"};
    const std::vector<std::string> tags = {secret_3m, secret_empty, secret_one, secret_stdin,
                                           secret_fifo, secret_64, secret_3m, secret_one};
    std::string hex_listing;
    std::string binary;
    for (std::size_t i = 0; i < files.size(); ++i) {
        hex_listing += tags[i] + "  " + files[i] + "\n";
        binary += raw(tags[i]);
    }
    for (const std::string& jobs : job_options) {
        for (const bool as_binary : {false, true}) {
            SCOPED_TRACE(jobs + (as_binary ? ", --binary" : ", hex"));
            const Fifo fifo(inputs);
            std::vector<std::string> args = files;
            args.insert(args.begin(), "secret");
            if (as_binary) args.insert(args.begin(), "--binary");
            args = jobs_and(jobs, args);
            const auto result = run_in(inputs, args, stdin_text);
            EXPECT_EQ(result.out, as_binary ? binary : hex_listing);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
        }
    }
}

TEST(TagsumJobs, StandardInputAloneAndTheOptionsForm) {
    const Inputs inputs;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--jobs=1"}, {"--jobs", "3"}, {"--jobs=64"}, {"--jobs", "1", "--binary"}}) {
        SCOPED_TRACE(options.front() + " " + options.back());
        std::vector<std::string> args = options;
        args.push_back("secret");
        const bool as_binary = options.back() == "--binary";
        const auto result = run_in(inputs, args, stdin_text);
        EXPECT_EQ(result.out, as_binary ? raw(secret_stdin) : secret_stdin + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// 9 MiB on standard input, from a file and through a pipe (which gives
// less than a chunk per read): read ahead of the hashing like a file.
TEST(TagsumJobs, LargeStandardInput) {
    const Inputs inputs;
    const auto large = tagsum_test::message_pattern(nine_mib);
    const std::string data(large.begin(), large.end());
    inputs.dir.write("huge", data);
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs);
        const auto from_file = run_in(inputs, jobs_and(jobs, {"secret"}), data);
        EXPECT_EQ(from_file.out, secret_9m + "\n");
        EXPECT_EQ(from_file.err, "");
        EXPECT_EQ(from_file.status, 0);
        qvx_test::RunOptions options;
        options.args = jobs_and(jobs, {"secret"});
        options.args.insert(options.args.begin(), {"-c", "cat huge | \"$0\" \"$@\"", tagsum_program});
        options.cwd = inputs.dir.path();
        const auto through_pipe = qvx_test::run_program("/bin/sh", options);
        EXPECT_EQ(through_pipe.out, secret_9m + "\n");
        EXPECT_EQ(through_pipe.err, "");
        EXPECT_EQ(through_pipe.status, 0);
    }
}

TEST(TagsumJobs, ValueMustBeANumberFromOneTo1024) {
    const Inputs inputs;
    struct Case {
        std::vector<std::string> args;
        std::string value;
    };
    const std::vector<Case> cases = {
        {{"--jobs=0", "secret"}, "0"},       {{"--jobs=1025", "secret"}, "1025"},
        {{"--jobs=", "secret"}, ""},         {{"--jobs=two", "secret"}, "two"},
        {{"--jobs=-1", "secret"}, "-1"},     {{"--jobs=+2", "secret"}, "+2"},
        {{"--jobs= 2", "secret"}, " 2"},     {{"--jobs=2x", "secret"}, "2x"},
        {{"--jobs", "secret", "one"}, "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const auto result = run_in(inputs, c.args);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tagsum: option `--jobs': `" + c.value + "' is not a number from 1 to 1024\n");
        EXPECT_EQ(result.status, 1);
    }
    const auto last = run_in(inputs, {"secret", "--jobs=2"});
    EXPECT_EQ(last.err, "tagsum: can't open `--jobs=2': No such file or directory\n") << "after the key it is a file";
    const auto no_value = run_in(inputs, {"--jobs"});
    EXPECT_EQ(no_value.err, "tagsum: option `--jobs' needs a value\n");
    EXPECT_EQ(no_value.status, 1);
}

// The results before the failing input, its one message, status 1, and
// nothing of a later input, whatever the number of jobs.
TEST(TagsumJobs, AFailureInTheMiddleLeavesExactlyTheEarlierResults) {
    const Inputs inputs;
    struct Case {
        const char* what;
        std::string name;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"missing", "missing", "tagsum: can't open `missing': No such file or directory\n"},
        {"directory", "sub", "tagsum: error reading `sub': Is a directory\n"},
        {"read error", "/proc/self/mem", "tagsum: error reading `/proc/self/mem': Input/output error\n"},
    };
    for (const Case& c : cases) {
        // tagsum makes itself non-dumpable, after which only root may open
        // its /proc/self/mem (and reads an error at address 0 from it).
        if (c.name == "/proc/self/mem" && ::geteuid() != 0) continue;
        for (const std::string& jobs : job_options) {
            SCOPED_TRACE(std::string(c.what) + ", " + jobs);
            const auto result =
                run_in(inputs, jobs_and(jobs, {"secret", "one", "large", c.name, "empty", "large", "one", "sixty-four"}));
            EXPECT_EQ(result.out, secret_one + "  one\n" + secret_3m + "  large\n");
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.status, 1);
        }
    }
}

TEST(TagsumJobs, AnUnreadableFileInTheMiddle) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permission bits say";
    const Inputs inputs;
    const std::string locked = inputs.dir.write("locked", "secret stuff");
    ::chmod(locked.c_str(), 0);
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs);
        const auto result = run_in(inputs, jobs_and(jobs, {"secret", "one", "locked", "empty"}));
        EXPECT_EQ(result.out, secret_one + "  one\n");
        EXPECT_EQ(result.err, "tagsum: can't open `locked': Permission denied\n");
        EXPECT_EQ(result.status, 1);
    }
}

// Standard output on a full device: the run must end, with the one message,
// although /dev/zero is among the inputs still to come. A run that never
// ends is killed at the harness's deadline and fails the case instead of
// hanging the suite; nothing here depends on how fast it is.
TEST(TagsumJobs, AFailedWriteEndsTheRunAtOnce) {
    const Inputs inputs;
    std::vector<std::string> many(300, "x1");
    many.push_back("/dev/zero");
    const std::string listing_line = secret_x1 + "  x1\n";
    std::string listing;
    for (int i = 0; i < 1000; ++i) listing += listing_line;
    listing += secret_x1 + "  /dev/zero\n";
    inputs.dir.write("listing", listing);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> operands;
    };
    const std::vector<Case> cases = {
        {"hex", {}, many},
        {"--binary", {"--binary"}, many},
        {"--check", {"--check"}, {"listing"}},
    };
    for (const Case& c : cases) {
        for (const std::string& jobs : {std::string("--jobs=1"), std::string("--jobs=4"), std::string()}) {
            SCOPED_TRACE(std::string(c.what) + ", " + jobs);
            qvx_test::RunOptions options;
            if (!jobs.empty()) options.args.push_back(jobs);
            options.args.insert(options.args.end(), c.options.begin(), c.options.end());
            options.args.push_back("secret");
            options.args.insert(options.args.end(), c.operands.begin(), c.operands.end());
            options.cwd = inputs.dir.path();
            options.stdout_path = "/dev/full";
            const auto result = qvx_test::run_program(tagsum_program, options);
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.err, "tagsum: error writing output: No space left on device\n");
            EXPECT_EQ(result.status, 1);
        }
    }
}

}  // namespace
