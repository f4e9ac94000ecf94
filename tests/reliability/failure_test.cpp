// Both programs when the system lets them down: an allocation that fails, an
// input that cannot be opened, output that nobody reads. Each run must end
// with its one message and status; built against the sanitizer build or run
// through valgrind (see CMakeLists.txt), also with no memory error or leak.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

const std::string tarnel_program = TARNEL_PROGRAM;
const std::string tagsum_program = TAGSUM_PROGRAM;
// tagsum whose N-th allocation from process start fails, N taken from
// QVX_TAGSUM_FAIL_ALLOCATION; it writes the number it made to the file
// QVX_TAGSUM_ALLOCATION_COUNT_FILE names.
const std::string tagsum_fault_program = TAGSUM_FAULT_PROGRAM;

// Python: hmac.new(key, data, hashlib.sha256).hexdigest()
const std::string secret_a = "9946dad4e00e913fc8be8e5d3f7e110a4a9e832f83fb09c345285d78638d8a0e";     // "secret", "abc"
const std::string secret_b = "777d9f802e9d3f07ad5cea5da791d6565883f20f5f7efc59e6e06c279af06504";     // "secret", b.txt
const std::string long_key_a = "b58b2b694fdba0dd76da3ebe99174f728d327560f36ece224e90867972479922";   // "k" * 100, "abc"
const std::string secret_stdin = "171b5670f7b4037fb90bef773b022130e48100fdd40ea023730097da9a68f4ff"; // "secret", "hello\n"

const std::string b_txt = "(3:xyz)\n";
const std::string b_txt_dump = "00000000  28 33 3a 78 79 7a 29 0a                           |(3:xyz).|\n";
const std::string long_key(100, 'k');  // hashed first: one more allocation per input

const std::string self_test_failed = "tagsum: fatal error: self-test failed\n";
const std::string no_context = "tagsum: can't allocate context: Cannot allocate memory\n";
const std::string no_hmac = "tagsum: error computing HMAC: Cannot allocate memory\n";

// A scratch directory holding the inputs the cases name.
class Inputs {
public:
    Inputs() {
        dir_.write("a.txt", "abc");
        dir_.write("b.txt", b_txt);
    }
    const std::string& path() const { return dir_.path(); }
    std::string at(const std::string& name) const { return dir_.path() + "/" + name; }

private:
    qvx_test::TempDir dir_;
};

qvx_test::RunResult run_with_failing_allocation(const Inputs& inputs, unsigned long nth,
                                                std::vector<std::string> args) {
    qvx_test::RunOptions options;
    options.args = std::move(args);
    options.stdin_data = "hello\n";
    options.argv0 = "tagsum";
    options.cwd = inputs.path();
    options.env = {"QVX_TAGSUM_FAIL_ALLOCATION=" + std::to_string(nth)};
    return qvx_test::run_program(tagsum_fault_program, options);
}

// The allocations the self-test makes, counted rather than assumed, so that a
// change to its table moves every number below with it: tagsum opens an input
// before it allocates anything for it, so a run whose only input cannot be
// opened makes the self-test's allocations and no others.
unsigned long selftest_allocations(const Inputs& inputs) {
    const std::string count_file = inputs.at("allocations");
    qvx_test::RunOptions options;
    options.args = {"secret", "missing.txt"};
    options.argv0 = "tagsum";
    options.cwd = inputs.path();
    options.env = {"QVX_TAGSUM_ALLOCATION_COUNT_FILE=" + count_file};
    const auto result = qvx_test::run_program(tagsum_fault_program, options);
    EXPECT_EQ(result.err, "tagsum: can't open `missing.txt': No such file or directory\n");
    EXPECT_EQ(result.status, 1);
    std::ifstream counted(count_file);
    unsigned long count = 0;
    EXPECT_TRUE(counted >> count) << "no count in " << count_file;
    return count;
}

// Whichever of the self-test's allocations fails, the program refuses to hash
// anything.
TEST(Failure, AllocationFailureDuringTheSelfTestRefusesToRun) {
    const Inputs inputs;
    const unsigned long selftest = selftest_allocations(inputs);
    ASSERT_GT(selftest, 0U);
    for (unsigned long nth = 1; nth <= selftest; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth);
        const auto result = run_with_failing_allocation(inputs, nth, {"secret", "a.txt"});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, self_test_failed);
        EXPECT_EQ(result.status, 2);
    }
}

// After the self-test each input allocates its context, then (for a key over
// 64 bytes) the context that hashes the key, then the outer hash's context,
// one input after the other with --jobs=1.
// The first failure ends the run; the lines already written stand.
TEST(Failure, AllocationFailureAtEachPointOfEachInputEndsTheRun) {
    struct Case {
        const char* name;
        unsigned long nth;  // counted from the end of the self-test
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {"first input's context", 1, {"secret", "a.txt", "b.txt"}, "", no_context, 1},
        {"first input's outer hash", 2, {"secret", "a.txt", "b.txt"}, "", no_hmac, 1},
        {"second input's context", 3, {"secret", "a.txt", "b.txt"}, secret_a + "  a.txt\n", no_context, 1},
        {"second input's outer hash", 4, {"secret", "a.txt", "b.txt"}, secret_a + "  a.txt\n", no_hmac, 1},
        {"none left to fail", 5, {"secret", "a.txt", "b.txt"},
         secret_a + "  a.txt\n" + secret_b + "  b.txt\n", "", 0},
        {"long key: the context", 1, {long_key, "a.txt"}, "", no_context, 1},
        {"long key: the key's hash", 2, {long_key, "a.txt"}, "", no_context, 1},
        {"long key: the outer hash", 3, {long_key, "a.txt"}, "", no_hmac, 1},
        {"long key: none left to fail", 4, {long_key, "a.txt"}, long_key_a + "  a.txt\n", "", 0},
        {"standard input, binary: the context", 1, {"--binary", "secret"}, "", no_context, 1},
        {"standard input, binary: the outer hash", 2, {"--binary", "secret"}, "", no_hmac, 1},
        {"standard input: none left to fail", 3, {"secret"}, secret_stdin + "\n", "", 0},
    };
    const Inputs inputs;
    const unsigned long selftest = selftest_allocations(inputs);
    ASSERT_GT(selftest, 0U);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The numbering above is that of one input at a time; with more
        // jobs the inputs make their allocations side by side.
        std::vector<std::string> args = {"--jobs=1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_with_failing_allocation(inputs, selftest + c.nth, args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

// With several jobs the allocations fall to the inputs in no fixed order, so
// whichever one fails, the run must end the same clean way: whole lines of
// the earlier inputs in order, then one of the two messages, status 1; or
// every line when the failing allocation came after the last one.
TEST(Failure, AllocationFailureWithSeveralJobsEveryPointEndsTheRunCleanly) {
    const Inputs inputs;
    const unsigned long selftest = selftest_allocations(inputs);
    ASSERT_GT(selftest, 0U);
    const std::vector<std::string> names = {"a.txt", "b.txt", "a.txt", "b.txt"};
    std::vector<std::string> lines;
    for (const std::string& name : names) lines.push_back((name == "a.txt" ? secret_a : secret_b) + "  " + name + "\n");
    for (unsigned long nth = 1; nth <= 2 * names.size() + 1; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " after the self-test");
        std::vector<std::string> args = {"--jobs=3", "secret"};
        args.insert(args.end(), names.begin(), names.end());
        const auto result = run_with_failing_allocation(inputs, selftest + nth, args);
        std::string prefix;
        std::size_t whole = 0;
        while (whole < lines.size() && result.out.size() >= prefix.size() + lines[whole].size() &&
               result.out.compare(prefix.size(), lines[whole].size(), lines[whole]) == 0)
            prefix += lines[whole++];
        EXPECT_EQ(result.out, prefix) << "not whole lines of the inputs in order";
        if (whole == lines.size()) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
        } else {
            EXPECT_TRUE(result.err == no_context || result.err == no_hmac) << result.err;
            EXPECT_EQ(result.status, 1);
        }
    }
}

// A thread that cannot start, or a worker's buffers that cannot be had: the
// engine goes on with fewer workers or one input at a time, and the output
// is the same. (The large input takes the reader thread when it can.)
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
}

// The armed failures of thread starts and of worker buffers that happened
// in a run of the fault-injection program, from the report it writes at exit.
struct fired_failures {
    unsigned long threads = 0;
    unsigned long buffers = 0;
};

fired_failures read_fired(const std::string& report) {
    std::ifstream file(report);
    std::string word;
    long number = 0;
    fired_failures fired;
    unsigned long allocations = 0;
    file >> word >> number >> word >> number >> word >> number >> word >> allocations >> fired.threads >>
        fired.buffers;
    EXPECT_TRUE(file) << "no report in " << report;
    return fired;
}

// A thread or a worker's buffers that cannot be had: the same output. The
// files are small, so one at a time no thread starts and no worker buffer
// is allocated (the engine test fails the reader thread of a large file);
// with more jobs, on more than one CPU, a worker starts, so the first of
// either seam fires.
TEST(Failure, ThreadFailureFallsBackToTheSameOutput) {
    const Inputs inputs;
    qvx_test::TempDir big;
    const std::string large = big.write("large", std::string(300 * 1024, 'z'));
    const std::string report = big.path() + "/report";
    // Python: hmac.new(b"secret", b"z" * (300 * 1024), hashlib.sha256).hexdigest()
    const std::string secret_large = "2a3996e615c2ada4d3e85f15d38560b37eb4463b319525ad8fe4b3077d3c0ddd";
    const std::string expected =
        secret_a + "  a.txt\n" + secret_large + "  " + large + "\n" + secret_b + "  b.txt\n";
    const bool workers_start = usable_cpus() > 1;
    struct seam {
        const char* variable;
        unsigned long fired_failures::*fired;
    };
    for (const seam s : {seam{"QVX_TAGSUM_FAIL_THREAD_START", &fired_failures::threads},
                         seam{"QVX_TAGSUM_FAIL_BUFFER", &fired_failures::buffers}}) {
        for (const std::string jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
            for (int nth = 1; nth <= 3; ++nth) {
                SCOPED_TRACE(testing::Message() << s.variable << "=" << nth << ", " << jobs);
                qvx_test::RunOptions options;
                options.args = {jobs, "secret", "a.txt", large, "b.txt"};
                options.argv0 = "tagsum";
                options.cwd = inputs.path();
                options.env = {std::string(s.variable) + "=" + std::to_string(nth), "QVX_TAGSUM_REPORT_FILE=" + report};
                const auto result = qvx_test::run_program(tagsum_fault_program, options);
                EXPECT_EQ(result.out, expected);
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(result.status, 0);
                const unsigned long fired = read_fired(report).*s.fired;
                EXPECT_LE(fired, 1U);
                if (nth == 1 && (jobs == "--jobs=1" || workers_start)) {
                    EXPECT_EQ(fired, jobs == "--jobs=1" ? 0U : 1U) << "the armed failure fired or not";
                }
            }
        }
    }
}

// Ways a named input can fail to open, each with the system's own text.
struct UnopenableInput {
    const char* why;
    std::string name;
    std::string error_text;
};

std::vector<UnopenableInput> unopenable_inputs(const Inputs& inputs) {
    namespace fs = std::filesystem;
    // A file that was there and went: only a link to it is left.
    fs::copy_file(inputs.at("a.txt"), inputs.at("removed"));
    fs::create_symlink("removed", inputs.at("vanished"));
    fs::remove(inputs.at("removed"));
    fs::create_symlink("loop", inputs.at("loop"));
    return {
        {"vanished", "vanished", "No such file or directory"},
        {"symbolic link loop", "loop", "Too many levels of symbolic links"},
        {"a file used as a directory", "a.txt/inner", "Not a directory"},
        {"name too long", std::string(300, 'n'), "File name too long"},
    };
}

TEST(Failure, UnopenableInputTarnelSaysWhyAndGoesOnWithTheNextFile) {
    const Inputs inputs;
    for (const UnopenableInput& input : unopenable_inputs(inputs)) {
        SCOPED_TRACE(input.why);
        qvx_test::RunOptions options;
        options.args = {input.name, "b.txt"};
        options.cwd = inputs.path();
        const auto result = qvx_test::run_program(tarnel_program, options);
        EXPECT_EQ(result.out, b_txt_dump);
        EXPECT_EQ(result.err, "tarnel: can't open `" + input.name + "': " + input.error_text + "\n\n");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(Failure, UnopenableInputTagsumSaysWhyAndStops) {
    const Inputs inputs;
    for (const UnopenableInput& input : unopenable_inputs(inputs)) {
        SCOPED_TRACE(input.why);
        qvx_test::RunOptions options;
        options.args = {"secret", "a.txt", input.name, "b.txt"};
        options.cwd = inputs.path();
        const auto result = qvx_test::run_program(tagsum_program, options);
        EXPECT_EQ(result.out, secret_a + "  a.txt\n");
        EXPECT_EQ(result.err, "tagsum: can't open `" + input.name + "': " + input.error_text + "\n");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(Failure, UnopenableInputFileWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permission bits say";
    const Inputs inputs;
    ASSERT_EQ(::chmod(inputs.at("b.txt").c_str(), 0), 0);
    qvx_test::RunOptions options;
    options.cwd = inputs.path();
    options.args = {"b.txt", "a.txt"};
    auto result = qvx_test::run_program(tarnel_program, options);
    // The token abc is echoed as it is read, ahead of the row that shows it.
    EXPECT_EQ(result.out, "abc00000000  61 62 63                                          |abc|\n");
    EXPECT_EQ(result.err, "tarnel: can't open `b.txt': Permission denied\n\n");
    EXPECT_EQ(result.status, 1);
    options.args = {"secret", "b.txt", "a.txt"};
    result = qvx_test::run_program(tagsum_program, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tagsum: can't open `b.txt': Permission denied\n");
    EXPECT_EQ(result.status, 1);
}

// Standard output is a pipe whose reader has gone. With SIGPIPE at its
// default action the first write ends the program as it ends any other;
// with SIGPIPE ignored the write fails and the program says so, once.
TEST(Failure, ClosedPipeWritersEndBySignalOrWithTheWriteError) {
    const std::string tarnel_broken = "tarnel: error writing output: Broken pipe\n\n";
    const std::string tagsum_broken = "tagsum: error writing output: Broken pipe\n";
    const std::string large_dump_input = "200000:" + std::string(200000, 'a');
    constexpr int killed_by_sigpipe = 128 + SIGPIPE;
    struct Case {
        const char* name;
        const std::string* program;
        std::vector<std::string> args;
        std::string input;
        bool sigpipe_ignored;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {"tarnel", &tarnel_program, {}, "(3:abc)", false, "", killed_by_sigpipe},
        {"tarnel, SIGPIPE ignored", &tarnel_program, {}, "(3:abc)", true, tarnel_broken, 1},
        {"tarnel, dump larger than any buffer", &tarnel_program, {}, large_dump_input, false, "",
         killed_by_sigpipe},
        {"tarnel, dump larger than any buffer, SIGPIPE ignored", &tarnel_program, {}, large_dump_input, true,
         tarnel_broken, 1},
        {"tarnel --help, SIGPIPE ignored", &tarnel_program, {"--help"}, "", true, tarnel_broken, 1},
        {"tarnel --version", &tarnel_program, {"--version"}, "", false, "", killed_by_sigpipe},
        {"tagsum", &tagsum_program, {"secret", "a.txt"}, "", false, "", killed_by_sigpipe},
        {"tagsum, SIGPIPE ignored", &tagsum_program, {"secret", "a.txt", "b.txt"}, "", true, tagsum_broken, 1},
        {"tagsum --binary, SIGPIPE ignored", &tagsum_program, {"--binary", "secret", "a.txt"}, "", true,
         tagsum_broken, 1},
        {"tagsum --binary, standard input, SIGPIPE ignored", &tagsum_program, {"--binary", "secret"}, "abc",
         true, tagsum_broken, 1},
        {"tagsum --version, SIGPIPE ignored", &tagsum_program, {"--version"}, "", true, tagsum_broken, 1},
        {"tarnel --convert, SIGPIPE ignored", &tarnel_program, {"--convert=advanced"}, large_dump_input,
         true, tarnel_broken, 1},
    };
    const Inputs inputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvx_test::RunOptions options;
        options.args = c.args;
        options.stdin_data = c.input;
        options.cwd = inputs.path();
        options.stdout_closed_pipe = true;
        options.sigpipe_ignored = c.sigpipe_ignored;
        const auto result = qvx_test::run_program(*c.program, options);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

// Conversion's ways to fail, each with its message and status and, under
// valgrind, no memory error or leak: a syntax error that ends one input, a
// file that cannot be opened, an input that cannot be read, a full disk.
TEST(Failure, ConversionFailureEachEndsWithItsMessageAndStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_path;
        std::string stdout_path;
        std::string out;
        std::string err;
        int status;
    };
    const std::string broken_report =
        "tarnel: `broken' at offset 00000001: 1 list left open\n"
        "00000000  28 62                                             |(b|\n"
        "             ^                                                ^\n";
    const std::vector<Case> cases = {
        {"a syntax error in one input", {"--convert=advanced", "broken", "b.txt"}, "", "", "(xyz)\n",
         broken_report, 2},
        {"a file that cannot be opened", {"--hash", "missing", "b.txt"}, "", "",
         "b3c63295f6ca968e13f1a8d6fcca997e3ab00608735f9db0ef01f791840697a3\n",
         "tarnel: can't open `missing': No such file or directory\n\n", 1},
        {"an input that cannot be read", {"--convert=canonical"}, ".", "", "",
         "tarnel: `standard input': error reading input: Is a directory\n\n", 1},
        {"a full disk", {"--convert=transport", "b.txt"}, "", "/dev/full", "",
         "tarnel: error writing output: No space left on device\n\n", 1},
    };
    const Inputs inputs;
    const std::string broken = inputs.at("broken");
    std::ofstream(broken) << "(b";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvx_test::RunOptions options;
        options.args = c.args;
        options.cwd = inputs.path();
        if (!c.stdin_path.empty()) options.stdin_path = inputs.path() + "/" + c.stdin_path;
        if (!c.stdout_path.empty()) options.stdout_path = c.stdout_path;
        const auto result = qvx_test::run_program(tarnel_program, options);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

}  // namespace
