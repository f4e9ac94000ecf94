// tagsum against the machine and the people reading its output: a low
// descriptor limit, a pipeline that waits for the results before it feeds
// the next input, both streams through one pipe, a run killed mid-way, a
// listing whose reader fails, memory that runs out, and a key and an input
// that both want standard input. Every run is under the harness's deadline,
// so an output held back shows as a failure, not as a hang.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fifo_writer.h"
#include "run_program.h"

namespace {

const std::string tagsum_program = TAGSUM_PROGRAM;
const std::string fault_program = TAGSUM_FAULT_PROGRAM;

// From Python: hmac.new(b"secret", b"x", hashlib.sha256).hexdigest(), and the
// same under b"key".
const std::string secret_x = "117eca332f7e13ccb8e4574e4f33daa212a9231353670c2b8b4797df0bb77afa";
const std::string key_x = "4fc3b7eaf34d7e594a6f51d9517ba543abf41067b27587ffd82ba3584e4d3cdd";
const std::string wrong_tag(64, '0');

// The empty entry runs without the option: the default number of jobs.
const std::vector<std::string> job_options = {"--jobs=1", "--jobs=4", "--jobs=64", ""};

std::vector<std::string> jobs_and(const std::string& jobs, std::vector<std::string> args) {
    if (!jobs.empty()) args.insert(args.begin(), jobs);
    return args;
}

std::string hash_line(const std::string& name) { return secret_x + "  " + name + "\n"; }

// Long outputs compare equal, or fail with the first line that differs
// rather than with both of them whole.
testing::AssertionResult same_lines(const std::string& got, const std::string& expected) {
    if (got == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const std::size_t line_start = got.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    return testing::AssertionFailure() << "the output differs from byte " << at << ": got \""
                                       << got.substr(from, 80) << "\", expected \"" << expected.substr(from, 80)
                                       << "\" (" << got.size() << " bytes against " << expected.size() << ")";
}

// `count` files named f0, f1, ... holding "x", in a scratch directory, with
// the listing of them and what hashing and checking them print.
struct ManyFiles {
    qvx_test::TempDir dir;
    std::vector<std::string> names;
    std::string listing;
    std::string checked;

    explicit ManyFiles(int count) {
        for (int i = 0; i < count; ++i) {
            names.push_back("f" + std::to_string(i));
            dir.write(names.back(), "x");
            listing += hash_line(names.back());
            checked += names.back() + ": OK\n";
        }
        dir.write("list", listing);
    }
    std::string fifo(const std::string& name) const {
        const std::string path = dir.path() + "/" + name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    qvx_test::RunOptions options(std::vector<std::string> args) const {
        qvx_test::RunOptions run;
        run.args = std::move(args);
        run.argv0 = "tagsum";
        run.cwd = dir.path();
        return run;
    }
    // tagsum run in the directory with at most `limit` descriptors open.
    qvx_test::RunResult run_with_descriptors(unsigned long long limit, std::vector<std::string> args) const {
        qvx_test::RunOptions run = options(std::move(args));
        run.limits = {{RLIMIT_NOFILE, limit}};
        return qvx_test::run_program(tagsum_program, run);
    }
};

// Standard input, output and error, and one: room for the one descriptor a
// listing or a list of names holds.
constexpr unsigned long long room_for_one = 4;
// The runs with room for one: one file at a time, two, more than the room,
// and the default.
const std::vector<std::string> one_two_many = {"--jobs=1", "--jobs=2", "--jobs=64", ""};

// Under a descriptor limit that leaves room for one file, or a few, the
// output is that of --jobs=1 with no limit: a shortage of descriptors is
// never a file's fault while other files are open.
TEST(TagsumLimits, ALowDescriptorLimitChangesNothing) {
    const ManyFiles inputs(400);
    std::vector<std::string> hash_args = {"secret"};
    hash_args.insert(hash_args.end(), inputs.names.begin(), inputs.names.end());
    // Standard input, output and error, the listing, and one file.
    for (unsigned long long limit : {5ULL, 8ULL, 20ULL}) {
        for (const std::string& jobs : job_options) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", " + (jobs.empty() ? "default" : jobs));
            const qvx_test::RunResult hashed = inputs.run_with_descriptors(limit, jobs_and(jobs, hash_args));
            EXPECT_EQ(hashed.err, "");
            EXPECT_TRUE(same_lines(hashed.out, inputs.listing));
            EXPECT_EQ(hashed.status, 0);
            const qvx_test::RunResult checked =
                inputs.run_with_descriptors(limit, jobs_and(jobs, {"--check", "secret", "list", "list"}));
            EXPECT_EQ(checked.err, "");
            EXPECT_TRUE(same_lines(checked.out, inputs.checked + inputs.checked));
            EXPECT_EQ(checked.status, 0);
        }
    }
}

// Room for the listing alone: the listing's own descriptor is the only one
// its files can have. A listing on a regular file is read to its end ahead
// and closed when a file needs it, so the output is that of a run with no
// limit, for every number of jobs. A listing on a FIFO may never end: there
// a file that finds no descriptor fails as it finds it, and nothing waits.
TEST(TagsumLimits, RoomForOneListingIsEnoughToCheckIt) {
    // More lines than tagsum holds results for at once (a thousand or so),
    // so that its first files are opened while the listing is still open,
    // however the threads run.
    const ManyFiles inputs(1200);
    inputs.dir.write("odd", hash_line("f1") + "not a line\n" + hash_line("gone") + hash_line("f2"));
    const std::string odd_checked = "f1: OK\ngone: FAILED open or read\nf2: OK\n";
    const std::string odd_messages =
        "tagsum: can't open `gone': No such file or directory\n"
        "tagsum: WARNING: 1 line is improperly formatted\n"
        "tagsum: WARNING: 1 listed file could not be read\n";
    for (const std::string& jobs : one_two_many) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        const qvx_test::RunResult checked =
            inputs.run_with_descriptors(room_for_one, jobs_and(jobs, {"--check", "secret", "list", "odd", "list"}));
        EXPECT_TRUE(same_lines(checked.err, odd_messages));
        EXPECT_TRUE(same_lines(checked.out, inputs.checked + odd_checked + inputs.checked));
        EXPECT_EQ(checked.status, 1);
    }
    // One at a time, every file is opened while the FIFO is open.
    const qvx_test::FifoWriter fifo(inputs.dir.path() + "/fifo", hash_line("f0") + hash_line("f1"));
    const qvx_test::RunResult checked =
        inputs.run_with_descriptors(room_for_one, {"--jobs=1", "--check", "secret", "fifo"});
    EXPECT_EQ(checked.err,
              "tagsum: can't open `f0': Too many open files\n"
              "tagsum: can't open `f1': Too many open files\n"
              "tagsum: WARNING: 2 listed files could not be read\n");
    EXPECT_EQ(checked.out, "f0: FAILED open or read\nf1: FAILED open or read\n");
    EXPECT_EQ(checked.status, 1);
}

// The same for a --files0-from list, which is held to the end of the run:
// one on a regular file is read to its end ahead and closed when a file
// needs its descriptor; one on a FIFO is not, and the files fail.
TEST(TagsumLimits, RoomForOneNameListIsEnoughToHashIt) {
    const ManyFiles inputs(1200);
    std::string names;
    for (const std::string& name : inputs.names) names += name + std::string(1, '\0');
    inputs.dir.write("names", names);
    for (const std::string& jobs : one_two_many) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        const qvx_test::RunResult hashed =
            inputs.run_with_descriptors(room_for_one, jobs_and(jobs, {"--files0-from=names", "secret"}));
        EXPECT_TRUE(same_lines(hashed.err, ""));
        EXPECT_TRUE(same_lines(hashed.out, inputs.listing));
        EXPECT_EQ(hashed.status, 0);
    }
    const qvx_test::FifoWriter fifo(inputs.dir.path() + "/fifo", std::string("f0\0f1", 5));
    const qvx_test::RunResult hashed =
        inputs.run_with_descriptors(room_for_one, {"--jobs=1", "--files0-from=fifo", "secret"});
    EXPECT_EQ(hashed.err,
              "tagsum: can't open `f0': Too many open files\n"
              "tagsum: can't open `f1': Too many open files\n");
    EXPECT_EQ(hashed.out, "");
    EXPECT_EQ(hashed.status, 1);
}

// A walk needs two free descriptors whatever the number of jobs: the
// directories it holds for the files in flight, and the one it reads, never
// take the room a file needs to open, so no file fails for want of a
// descriptor that only the walk's own directories hold.
TEST(TagsumLimits, ALowDescriptorLimitChangesNothingInAWalk) {
    const ManyFiles inputs(0);
    std::string listing;
    ASSERT_EQ(::mkdir((inputs.dir.path() + "/t").c_str(), 0755), 0);
    for (const std::string d : {"d0", "d1", "d2", "d3"}) {
        ASSERT_EQ(::mkdir((inputs.dir.path() + "/t/" + d).c_str(), 0755), 0);
        for (const std::string e : {"e0", "e1", "e2"}) {
            const std::string level = "t/" + d + "/" + e;
            ASSERT_EQ(::mkdir((inputs.dir.path() + "/" + level).c_str(), 0755), 0);
            for (const std::string f : {"f0", "f1"}) {
                inputs.dir.write(level + "/" + f, "x");
                listing += hash_line(level + "/" + f);
            }
            std::string deep = level;
            for (const std::string g : {"/g", "/h", "/i"}) {
                deep += g;
                ASSERT_EQ(::mkdir((inputs.dir.path() + "/" + deep).c_str(), 0755), 0);
            }
            inputs.dir.write(deep + "/j", "x");
            listing += hash_line(deep + "/j");
        }
    }
    inputs.dir.write("names", std::string("t", 2));
    // Standard input, output and error, the list of names when there is one,
    // and two free.
    const struct {
        std::vector<std::string> args;
        unsigned long long fewest;
    } runs[] = {{{"--recursive", "secret", "t"}, 5}, {{"--recursive", "--files0-from=names", "secret"}, 6}};
    for (const auto& run : runs) {
        for (unsigned long long limit : {run.fewest, run.fewest + 1, run.fewest + 3, 20ULL}) {
            for (const std::string& jobs : job_options) {
                SCOPED_TRACE(run.args[1] + ", limit " + std::to_string(limit) + ", " +
                             (jobs.empty() ? "default" : jobs));
                const qvx_test::RunResult hashed = inputs.run_with_descriptors(limit, jobs_and(jobs, run.args));
                EXPECT_EQ(hashed.err, "");
                EXPECT_TRUE(same_lines(hashed.out, listing));
                EXPECT_EQ(hashed.status, 0);
            }
        }
    }
}

// A pipeline whose writer waits for the first result before it writes the
// FIFO that comes next: the result must be out before tagsum waits on it.
TEST(TagsumLimits, AResultIsOutBeforeAFifoAfterItIsOpened) {
    const ManyFiles inputs(2);
    const std::string fifo = inputs.fifo("fifo");
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        qvx_test::Child child(tagsum_program, inputs.options(jobs_and(jobs, {"secret", "f0", "fifo", "f1"})));
        const bool first_out = child.wait_for_output(hash_line("f0"), 10);
        EXPECT_TRUE(first_out) << "the first result was held back";
        // Opened without waiting, so that a tagsum that no longer reads the
        // FIFO fails the test instead of holding it: ENXIO while no reader.
        int writer = -1;
        for (int tries = 0; first_out && writer < 0 && tries < 1000; ++tries) {
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) ::usleep(10000);
        }
        EXPECT_GE(writer, 0) << "tagsum did not read the FIFO";
        if (writer >= 0) {
            EXPECT_EQ(::write(writer, "x", 1), 1);
            ::close(writer);
        }
        const qvx_test::RunResult result = child.finish(first_out ? 20 : 1);
        EXPECT_EQ(result.out, hash_line("f0") + hash_line("fifo") + hash_line("f1"));
        EXPECT_EQ(result.status, 0);
    }
}

// A listing on a pipe, fed a line at a time by a writer that waits for
// each verdict before the next line.
TEST(TagsumLimits, AListingOnAPipeIsAnsweredLineByLine) {
    const ManyFiles inputs(3);
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        qvx_test::Child child(tagsum_program, inputs.options(jobs_and(jobs, {"--check", "secret"})));
        bool answered = true;
        for (const std::string& name : inputs.names) {
            child.write_input(hash_line(name));
            answered = answered && child.wait_for_output(name + ": OK\n", 10);
        }
        EXPECT_TRUE(answered) << "a verdict was held back while the listing waited";
        const qvx_test::RunResult result = child.finish(answered ? 20 : 1);
        EXPECT_EQ(result.out, inputs.checked);
        EXPECT_EQ(result.status, 0);
    }
}

// `2>&1 | ...`: each message comes after the results before it and before
// those after it, and the summary last.
TEST(TagsumLimits, MessagesAndResultsKeepTheirOrderThroughOnePipe) {
    const ManyFiles inputs(2);
    inputs.dir.write("mixed", hash_line("f0") + secret_x + "  missing\n" + wrong_tag + "  f1\n" + "junk\n" +
                                  hash_line("f1"));
    const std::string check_expected =
        "f0: OK\n"
        "tagsum: can't open `missing': No such file or directory\n"
        "missing: FAILED open or read\n"
        "f1: FAILED\n"
        "tagsum: mixed: 4: improperly formatted line\n"
        "f1: OK\n"
        "tagsum: WARNING: 1 line is improperly formatted\n"
        "tagsum: WARNING: 1 listed file could not be read\n"
        "tagsum: WARNING: 1 computed checksum did NOT match\n";
    const std::string hash_expected =
        hash_line("f0") + hash_line("f1") + "tagsum: can't open `missing': No such file or directory\n";
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        qvx_test::RunOptions check = inputs.options(jobs_and(jobs, {"--check", "--warn", "secret", "mixed"}));
        check.output = qvx_test::OutputTo::one_pipe;
        const qvx_test::RunResult checked = qvx_test::run_program(tagsum_program, check);
        EXPECT_EQ(checked.out, check_expected);
        EXPECT_EQ(checked.status, 1);
        qvx_test::RunOptions hash = inputs.options(jobs_and(jobs, {"secret", "f0", "f1", "missing", "f0"}));
        hash.output = qvx_test::OutputTo::one_pipe;
        const qvx_test::RunResult hashed = qvx_test::run_program(tagsum_program, hash);
        EXPECT_EQ(hashed.out, hash_expected);
        EXPECT_EQ(hashed.status, 1);
    }
}

// A run that waits on a FIFO nobody writes and is killed there has written
// every result before, each line whole.
TEST(TagsumLimits, ARunKilledMidwayLeavesEveryResultBeforeInWholeLines) {
    const ManyFiles inputs(1000);
    inputs.fifo("stuck");
    std::vector<std::string> args = {"secret"};
    args.insert(args.end(), inputs.names.begin(), inputs.names.end());
    args.push_back("stuck");
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        qvx_test::Child child(tagsum_program, inputs.options(jobs_and(jobs, args)));
        EXPECT_TRUE(child.wait_for_output(hash_line(inputs.names.back()), 10));
        child.send_signal(SIGKILL);
        const qvx_test::RunResult result = child.finish(20);
        EXPECT_TRUE(same_lines(result.out, inputs.listing));
        EXPECT_EQ(result.status, 128 + SIGKILL);
    }
}

// A FIFO that nobody writes, after a file that is missing: the run ends at
// the missing file, and nothing waits for the FIFO (that would hang).
TEST(TagsumLimits, AFifoNobodyWritesAfterAFailingFileHoldsUpNothing) {
    const ManyFiles inputs(1);
    inputs.fifo("fifo");
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        qvx_test::RunOptions run = inputs.options(jobs_and(jobs, {"secret", "f0", "missing", "fifo"}));
        run.deadline_seconds = 10;
        const qvx_test::RunResult result = qvx_test::run_program(tagsum_program, run);
        EXPECT_EQ(result.out, hash_line("f0"));
        EXPECT_EQ(result.err, "tagsum: can't open `missing': No such file or directory\n");
        EXPECT_EQ(result.status, 1);
    }
}

// A listing on a socket that is reset after three lines: the three are
// checked and reported, then the error.
TEST(TagsumLimits, LinesBeforeAListingsReadErrorAreCheckedFirst) {
    const ManyFiles inputs(3);
    for (const std::string& jobs : job_options) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs);
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const std::string lines = inputs.listing;
        ASSERT_EQ(::write(ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        // Unread data on the closing end makes the other end read a reset
        // once it has read what was sent.
        ASSERT_EQ(::write(ends[0], "?", 1), 1);
        ::close(ends[1]);
        qvx_test::RunOptions run = inputs.options(jobs_and(jobs, {"--check", "secret"}));
        run.stdin_fd = ends[0];
        const qvx_test::RunResult result = qvx_test::run_program(tagsum_program, run);
        ::close(ends[0]);
        EXPECT_EQ(result.out, inputs.checked);
        EXPECT_EQ(result.err, "tagsum: error reading `-': Connection reset by peer\n");
        EXPECT_EQ(result.status, 1);
    }
}

// A key file that is standard input, when the input is standard input too.
TEST(TagsumLimits, KeyAndInputBothOnStandardInputIsAUsageError) {
    const ManyFiles inputs(1);
    const std::string clash =
        "tagsum: option `--key-file': the key and the input can't both come from standard input\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--key-file=/dev/stdin"}, {"--key-file", "/dev/fd/0"},
          {"--check", "--key-file=/dev/stdin"}}) {
        SCOPED_TRACE(args.back());
        // Refused before anything is read: nothing is written to a program
        // that may have ended already.
        qvx_test::Child child(tagsum_program, inputs.options(args));
        const qvx_test::RunResult result = child.finish(20);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, clash);
        EXPECT_EQ(result.status, 1);
    }
    // With a file to hash, the key may come from standard input.
    qvx_test::Child child(tagsum_program, inputs.options({"--key-file=/dev/stdin", "f0"}));
    child.write_input("key");
    const qvx_test::RunResult result = child.finish(20);
    EXPECT_EQ(result.out, key_x + "  f0\n");
    EXPECT_EQ(result.status, 0);
}

const std::string out_of_memory = "tagsum: can't allocate memory: Cannot allocate memory\n";

// What the fault-injection program reports at exit: its counted
// allocations, and the hashing module's blocks still allocated and
// released unwiped.
struct report {
    unsigned long news = 0;
    long live = -1;
    unsigned long unwiped = ~0UL;
};

report read_report(const std::string& path) {
    report got;
    std::ifstream file(path);
    std::string word;
    file >> word >> got.news >> word >> got.live >> word >> got.unwiped;
    return got;
}

bool whole_lines_of(const std::string& part, const std::string& whole) {
    return whole.compare(0, part.size(), part) == 0 && (part.empty() || part.back() == '\n');
}

// Every C++ allocation of the program's own fails in turn: each run ends
// with its whole output, or with the results before the failure, whole, and
// the one message, status 1. Either way the key (from a file, so in the
// hashing module's memory) is wiped and nothing is left allocated.
TEST(TagsumLimits, MemoryThatRunsOutAnywhereIsTheMessage) {
    const ManyFiles inputs(5);
    inputs.dir.write("key", "secret");
    const std::string report_path = inputs.dir.path() + "/report";
    std::vector<std::string> hash_args = {"--key-file=key"};
    hash_args.insert(hash_args.end(), inputs.names.begin(), inputs.names.end());
    const std::vector<std::string> check_args = {"--check", "--key-file=key", "list"};
    for (const std::vector<std::string>* args : {&std::as_const(hash_args), &check_args}) {
        for (const std::string& jobs : {std::string("--jobs=1"), std::string("--jobs=4")}) {
            qvx_test::RunOptions run = inputs.options(jobs_and(jobs, *args));
            run.env = {"QVX_TAGSUM_REPORT_FILE=" + report_path};
            const qvx_test::RunResult whole = qvx_test::run_program(fault_program, run);
            ASSERT_EQ(whole.status, 0) << whole.err;
            const unsigned long news = read_report(report_path).news;
            ASSERT_GT(news, 0U);
            unsigned long failed_runs = 0;
            for (unsigned long nth = 1; nth <= news; ++nth) {
                SCOPED_TRACE(jobs + ", " + args->front() + ", allocation " + std::to_string(nth));
                run.env = {"QVX_TAGSUM_REPORT_FILE=" + report_path, "QVX_TAGSUM_FAIL_NEW=" + std::to_string(nth)};
                const qvx_test::RunResult result = qvx_test::run_program(fault_program, run);
                if (result.status == 0) {
                    // A thread or a table that could not be had: one file at a time.
                    EXPECT_EQ(result.out, whole.out);
                    EXPECT_EQ(result.err, "");
                } else {
                    ++failed_runs;
                    EXPECT_EQ(result.status, 1);
                    EXPECT_EQ(result.err, out_of_memory);
                    EXPECT_TRUE(whole_lines_of(result.out, whole.out)) << result.out;
                }
                const report after = read_report(report_path);
                EXPECT_EQ(after.live, 0);
                EXPECT_EQ(after.unwiped, 0U);
            }
            EXPECT_GT(failed_runs, 0U);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_limits_work = false;  // the sanitizers reserve terabytes
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool address_space_limits_work = false;
#else
constexpr bool address_space_limits_work = true;
#endif
#else
constexpr bool address_space_limits_work = true;
#endif

// Under address-space limits from too small to start up to plenty, over
// 3,000 operands: the whole output, or whole lines and a message with
// status 1, never a crash or an abort. (A self-test that cannot have its
// contexts fails as a self-test, with status 2.)
TEST(TagsumLimits, AnAddressSpaceLimitEndsInAMessage) {
    if (!address_space_limits_work) GTEST_SKIP() << "a sanitizer's shadow memory needs more than any limit here";
    const ManyFiles inputs(50);
    std::vector<std::string> args = {"secret"};
    std::string whole;
    for (int i = 0; i < 3000; ++i) {
        args.push_back(inputs.names[static_cast<std::size_t>(i) % inputs.names.size()]);
        whole += hash_line(args.back());
    }
    const std::vector<std::string> allowed = {out_of_memory, "tagsum: can't allocate context: Cannot allocate memory\n",
                                              "tagsum: error computing HMAC: Cannot allocate memory\n"};
    for (unsigned long long kib = 6000; kib <= 40000; kib += 1000) {
        SCOPED_TRACE("limit " + std::to_string(kib) + " KiB");
        qvx_test::RunOptions run = inputs.options(args);
        run.limits = {{RLIMIT_AS, kib * 1024}};
        const qvx_test::RunResult result = qvx_test::run_program(tagsum_program, run);
        // 127: the loader could not map the program at all.
        if (result.status == 127) continue;
        if (result.status == 0) {
            EXPECT_TRUE(same_lines(result.out, whole));
            continue;
        }
        if (result.status == 2) {
            EXPECT_EQ(result.err, "tagsum: fatal error: self-test failed\n");
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), result.err), allowed.end())
            << "status " << result.status << ": " << result.err << " / " << result.out.substr(0, 200);
        EXPECT_TRUE(whole_lines_of(result.out, whole));
    }
}

// A listing of names longer than any path can be, more of them than fit in
// the address space at once: each is a file that cannot be opened, reported
// in its place, and memory does not grow with them.
TEST(TagsumLimits, NamesLongerThanAnyPathNeedNoMoreMemory) {
    if (!address_space_limits_work) GTEST_SKIP() << "a sanitizer's shadow memory needs more than any limit here";
    const ManyFiles inputs(0);
    constexpr int lines = 300;
    const std::string name(128 * 1024, 'n');
    std::string listing;
    for (int i = 0; i < lines; ++i) listing += secret_x + "  " + name + "\n";
    inputs.dir.write("long-names", listing);
    qvx_test::RunOptions run = inputs.options({"--check", "--status", "secret", "long-names"});
    run.limits = {{RLIMIT_AS, 40ULL << 20}};
    const qvx_test::RunResult result = qvx_test::run_program(tagsum_program, run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string message = "tagsum: can't open `" + name + "': File name too long\n";
    std::string expected;
    for (int i = 0; i < lines; ++i) expected += message;
    EXPECT_TRUE(result.err == expected) << result.err.size() << " bytes of messages, " << expected.size()
                                        << " expected; they end: " << result.err.substr(result.err.size() > 100 ? result.err.size() - 100 : 0);
}

}  // namespace
