// tagsum --progress: the text of the status line, the line drawn and erased
// on a real pseudo-terminal in process, and the program in a pseudo-terminal
// as a user sees it, over a run that lasts as long as the test keeps a FIFO
// open: the line appears while it runs, the screen at the end holds exactly
// the result lines and messages, results to a file are byte for byte those
// of a run without it, named regular files give the percentage and the
// time left (a run held up by its own unread output), and nothing is
// written when standard error is no terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fifo_writer.h"
#include "pseudo_terminal.h"
#include "run_program.h"
#include "screen_model.h"
#include "tagsum_progress.h"

namespace {

using namespace std::chrono_literals;
using tagsum_progress::shape;
using tagsum_progress::snapshot;

const std::string tagsum = TAGSUM_PROGRAM;
// Well inside the watchdog's 20 s, so that a line that never comes fails its test
// with what was seen.
constexpr double deadline = 8.0;

TEST(TagsumProgress, TextSizesWithUnits) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1.0 MiB"},  // not "1024.0 KiB"
        {3 * 1048576ULL + 3, "3.0 MiB"},
        {4509715660ULL, "4.2 GiB"},
        {1ULL << 50, "1.0 PiB"},
        {~0ULL, "16.0 EiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(tagsum_progress::size_text(bytes), text) << bytes;
}

TEST(TagsumProgress, TextCountsRateFailuresPercentageAndTimeLeft) {
    const std::uint64_t gib = 1ULL << 30;
    struct text_case {
        const char* what;
        shape about;
        snapshot now;
        std::string text;
    };
    const std::vector<text_case> cases = {
        {"hash mode", {false, std::nullopt}, {12, 4 * gib, 0, 2.0}, "12 files, 4.0 GiB, 2.0 GiB/s"},
        {"one file", {false, std::nullopt}, {1, 512, 0, 0.5}, "1 file, 512 B, 1.0 KiB/s"},
        {"nothing yet", {false, std::nullopt}, {0, 0, 0, 0.5}, "0 files, 0 B, 0 B/s"},
        {"check mode", {true, std::nullopt}, {3, gib, 1, 0.5}, "3 files, 1.0 GiB, 2.0 GiB/s, 1 failed"},
        {"a known total", {false, 10 * gib}, {2, 4 * gib, 0, 2.0}, "40%, 2 files, 4.0 GiB, 2.0 GiB/s, 0:03 left"},
        {"hours left", {false, 10000 * gib}, {0, gib, 0, 1.0}, "0%, 0 files, 1.0 GiB, 1.0 GiB/s, 2:46:39 left"},
        {"no rate, no time left", {false, gib}, {0, 0, 0, 0.5}, "0%, 0 files, 0 B, 0 B/s"},
        {"an empty total is done", {false, 0}, {1, 0, 0, 0.5}, "100%, 1 file, 0 B, 0 B/s"},
        {"a file that grew", {false, gib}, {0, 2 * gib, 0, 1.0}, "200%, 0 files, 2.0 GiB, 2.0 GiB/s"},
    };
    for (const text_case& c : cases) EXPECT_EQ(tagsum_progress::status_text(c.about, c.now), c.text) << c.what;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "512 B", "4.2 GiB", and with `per_second` "1.9 GiB/s".
bool size_shaped(std::string_view field, bool per_second) {
    if (per_second) {
        if (!field.ends_with("/s")) return false;
        field.remove_suffix(2);
    }
    const std::size_t space = field.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view number = field.substr(0, space);
    const std::string_view unit = field.substr(space + 1);
    if (unit == "B") return all_digits(number);
    const std::size_t point = number.find('.');
    const bool decimal = point != std::string_view::npos && point + 2 == number.size() &&
                         all_digits(number.substr(0, point)) && all_digits(number.substr(point + 1));
    return decimal && (unit == "KiB" || unit == "MiB" || unit == "GiB" || unit == "TiB");
}

// The fields of one status line, as the manual describes them: a
// percentage only with a known total, the failures only in check mode.
bool status_shaped(std::string_view line, bool percent, bool check_mode) {
    std::vector<std::string_view> fields;
    for (std::size_t at; (at = line.find(", ")) != std::string_view::npos; line.remove_prefix(at + 2))
        fields.push_back(line.substr(0, at));
    fields.push_back(line);
    std::size_t next = 0;
    const auto take = [&] { return next < fields.size() ? fields[next++] : std::string_view{}; };
    if (percent) {
        const std::string_view share = take();
        if (!share.ends_with('%') || !all_digits(share.substr(0, share.size() - 1))) return false;
    }
    const std::string_view files = take();
    const std::size_t space = files.find(' ');
    if (space == std::string_view::npos || !all_digits(files.substr(0, space))) return false;
    if (files.substr(space) != (files.substr(0, space) == "1" ? " file" : " files")) return false;
    if (!size_shaped(take(), false) || !size_shaped(take(), true)) return false;
    if (check_mode) {
        const std::string_view failed = take();
        if (!failed.ends_with(" failed") || !all_digits(failed.substr(0, failed.size() - 7))) return false;
    }
    if (percent && next < fields.size() && !fields[next++].ends_with(" left")) return false;
    return next == fields.size();
}

// The lines drawn in `bytes`: each "\r", its text and "\033[K"; an erase
// alone is none.
std::vector<std::string> drawn_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
        const std::size_t end = bytes.find("\033[K", at);
        if (end == std::string::npos || end == at + 1) continue;
        const std::string text = bytes.substr(at + 1, end - at - 1);
        if (text.find_first_of("\r\n\033") == std::string::npos) lines.push_back(text);
    }
    return lines;
}

// At least one status line is drawn in `bytes`, and every one is whole and
// has the fields expected.
void expect_drawn_lines_shaped(const std::string& bytes, bool percent, bool check_mode) {
    const std::vector<std::string> drawn = drawn_lines(bytes);
    EXPECT_FALSE(drawn.empty()) << bytes;
    for (const std::string& line : drawn) EXPECT_TRUE(status_shaped(line, percent, check_mode)) << line;
}

TEST(TagsumProgress, TextEveryTextHasTheShapeTheTestsLookFor) {
    EXPECT_TRUE(status_shaped("12 files, 4.2 GiB, 1.9 GiB/s", false, false));
    EXPECT_TRUE(status_shaped("1 file, 512 B, 0 B/s, 0 failed", false, true));
    EXPECT_TRUE(status_shaped("37%, 1 file, 512 B, 1.0 KiB/s, 0:07 left", true, false));
    EXPECT_FALSE(status_shaped("1 files, 512 B, 0 B/s", false, false));
    EXPECT_FALSE(status_shaped("2 files, 512 B, 0 B/s, 1 failed", false, false));
    EXPECT_FALSE(status_shaped("37%, 2 files, 4.2 GiB, 1.9 GiB/s", false, false));
    EXPECT_FALSE(status_shaped("2 files, 4.25 GiB, 1.9 GiB/s", false, false));
    EXPECT_EQ(drawn_lines("\r1 file, 0 B, 0 B/s\033[K\r\033[Kresult\n\rx\033[K"),
              (std::vector<std::string>{"1 file, 0 B, 0 B/s", "x"}));
}

// The line with a known total as a terminal gets it: drawn with the
// percentage, erased for a hold, and erased at the end, leaving nothing.
TEST(TagsumProgress, StatusLineDrawnHeldAndErasedOnATerminal) {
    const qvx_test::PseudoTerminal screen(qvx_test::TerminalMode::raw);
    std::string seen;
    {
        tagsum_progress::status_line line(screen.slave, shape{false, 1000});
        line.bytes_hashed()->fetch_add(250);
        line.file_done(false);
        ASSERT_TRUE(screen.read_until(seen, "25%, 1 file, 250 B, ", deadline)) << seen;
        line.hold();
        ASSERT_TRUE(screen.read_until(seen, "\033[K\r\033[K", deadline)) << seen;
        const std::size_t held_at = seen.size();
        ::write(screen.slave, "a result\n", 9);
        line.release();
        line.bytes_hashed()->fetch_add(750);
        ASSERT_TRUE(screen.read_until(seen, "100%, 1 file, 1000 B, ", deadline)) << seen;
        EXPECT_EQ(seen.substr(held_at, 9), "a result\n");
    }
    ::write(screen.slave, "end", 3);
    ASSERT_TRUE(screen.read_until(seen, "end", deadline));
    const qvx_test::Screen shown = qvx_test::screen_after(seen);
    EXPECT_EQ(shown.error, "");
    EXPECT_EQ(shown.rows, (std::vector<std::string>{"a result", "end"})) << seen;
    // Every line drawn is whole: back to the start, the text, the rest cleared.
    expect_drawn_lines_shaped(seen, true, false);
}

const std::string first_part(3 << 20, 'x');  // 3 MiB before the test looks for the line
const std::string last_part(1 << 20, 'y');
// What the line says once a.txt and the first part are hashed.
const std::string line_after_first_part = "\r1 file, 3.0 MiB, ";

// The files of a run: a.txt and b.txt, and `fifo` either a FIFO the test
// feeds or a regular file with the same bytes, for the run without
// --progress.
void write_files(const qvx_test::TempDir& dir, bool fifo_as_file) {
    dir.write("a.txt", "abc");
    dir.write("b.txt", "bravo\n");
    if (fifo_as_file) dir.write("fifo", first_part + last_part);
}

// The results of the same run without --progress, through pipes.
qvx_test::RunResult plain_run(const std::vector<std::string>& args, const std::string& listing = {},
                              qvx_test::OutputTo output = qvx_test::OutputTo::pipes) {
    const qvx_test::TempDir dir;
    write_files(dir, true);
    if (!listing.empty()) dir.write("listing", listing);
    qvx_test::RunOptions options;
    options.args = args;
    options.cwd = dir.path();
    options.output = output;
    return qvx_test::run_program(tagsum, options);
}

struct progress_run {
    qvx_test::RunResult result;
    bool line_seen = false;
};

// Runs tagsum with `args` in a directory whose `fifo` the test feeds: the
// first part, then, once the status line shows it (on `out`, or on `err`
// when standard error has a terminal of its own), the rest.
progress_run run_over_fifo(qvx_test::RunOptions options, const std::string& listing = {}) {
    const qvx_test::TempDir dir;
    write_files(dir, false);
    if (!listing.empty()) dir.write("listing", listing);
    qvx_test::HeldFifo fifo(dir.path() + "/fifo");
    options.cwd = dir.path();
    progress_run run;
    qvx_test::Child child(tagsum, options);
    const bool fed = fifo.write(first_part, deadline);
    EXPECT_TRUE(fed);
    const bool on_err = options.stdout_path.has_value() || options.output == qvx_test::OutputTo::pipes;
    if (fed)
        run.line_seen = on_err ? child.wait_for_error_output(line_after_first_part, deadline)
                               : child.wait_for_output(line_after_first_part, deadline);
    EXPECT_TRUE(fifo.write(last_part, deadline));
    fifo.close();
    run.result = child.finish(deadline);
    return run;
}

qvx_test::RunOptions on_one_terminal(std::vector<std::string> args) {
    qvx_test::RunOptions options;
    options.args = std::move(args);
    options.output = qvx_test::OutputTo::terminal;
    options.stderr_terminal = true;
    return options;
}

// Runs `args` with --progress in front on one terminal, over the FIFO: the
// line was seen, the run ended with `status`, the screen left holds just
// the lines of `plain_out`, and every line drawn is whole, with no
// percentage since a FIFO's length is not known at the start.
progress_run expect_screen_of_plain_run(const std::vector<std::string>& args, const std::string& plain_out,
                                        int status, bool check_mode, const std::string& listing = {}) {
    std::vector<std::string> with = args;
    with.insert(with.begin(), "--progress");
    progress_run run = run_over_fifo(on_one_terminal(with), listing);
    EXPECT_TRUE(run.line_seen) << run.result.out;
    EXPECT_EQ(run.result.status, status);
    const qvx_test::Screen shown = qvx_test::screen_after(run.result.out);
    EXPECT_EQ(shown.error, "");
    EXPECT_EQ(shown.rows, qvx_test::lines_of(plain_out)) << run.result.out;
    expect_drawn_lines_shaped(run.result.out, false, check_mode);
    EXPECT_EQ(run.result.out.find('%'), std::string::npos);
    return run;
}

TEST(TagsumProgress, HashModeOnATerminalEndsWithTheResultLinesOnly) {
    const std::vector<std::string> args = {"secret", "a.txt", "fifo", "b.txt"};
    const qvx_test::RunResult plain = plain_run(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    expect_screen_of_plain_run(args, plain.out, 0, false);
}

// With --quiet the line is still drawn when the message about the missing
// file, listed after the FIFO, comes: it must make way for the message.
TEST(TagsumProgress, CheckModeCountsFailuresAndKeepsEveryLineWhole) {
    const std::vector<std::string> make = {"secret", "a.txt", "fifo", "b.txt"};
    const qvx_test::RunResult listed = plain_run(make);
    ASSERT_EQ(listed.status, 0) << listed.err;
    // a.txt's tag made wrong (its first digit changed), and a missing file
    // after the FIFO.
    std::string listing = listed.out;
    listing[0] = listing[0] == '0' ? '1' : '0';
    const std::size_t b_line = listing.rfind('\n', listing.size() - 2) + 1;
    listing.insert(b_line, listing.substr(b_line, 66) + "missing\n");
    const std::vector<std::string> args = {"--check", "--quiet", "secret", "listing"};
    const qvx_test::RunResult plain = plain_run(args, listing, qvx_test::OutputTo::one_pipe);
    ASSERT_EQ(plain.out, "a.txt: FAILED\ntagsum: can't open `missing': No such file or directory\n"
                         "missing: FAILED open or read\ntagsum: WARNING: 1 listed file could not be read\n"
                         "tagsum: WARNING: 1 computed checksum did NOT match\n");
    const progress_run run = expect_screen_of_plain_run(args, plain.out, 1, true, listing);
    EXPECT_NE(run.result.out.find(", 1 failed\033[K"), std::string::npos) << run.result.out;
}

TEST(TagsumProgress, ResultsToAFileAreThoseOfARunWithoutIt) {
    const std::vector<std::string> args = {"secret", "a.txt", "fifo", "b.txt"};
    const qvx_test::RunResult plain = plain_run(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const qvx_test::TempDir out;
    const std::string results = out.write("results", "");
    qvx_test::RunOptions options;
    options.args = {"--progress", "secret", "a.txt", "fifo", "b.txt"};
    options.stdout_path = results;
    options.stderr_terminal = true;
    const progress_run run = run_over_fifo(options);
    EXPECT_TRUE(run.line_seen) << run.result.err;
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(qvx_test::read_file(results), plain.out);
    const qvx_test::Screen shown = qvx_test::screen_after(run.result.err);
    EXPECT_EQ(shown.error, "");
    EXPECT_TRUE(shown.rows.empty()) << run.result.err;
}

// Named regular files give the total: the line has the percentage and the
// time left. The run is held up by its own output: standard output is a
// FIFO with a small buffer that the test leaves unread until the line has
// been seen, so the results fill it and tagsum waits, with no seam and no
// sleep; then the test reads it all, and it holds byte for byte the results
// of a run without --progress.
TEST(TagsumProgress, AKnownTotalGivesThePercentageAndTheTimeLeft) {
    const qvx_test::TempDir dir;
    std::vector<std::string> args = {"--progress", "secret"};
    for (int i = 0; i < 600; ++i) {
        const std::string name = "f" + std::to_string(1000 + i);
        dir.write(name, std::string(16384, static_cast<char>('a' + i % 26)) + name);
        args.push_back(name);
    }
    qvx_test::RunOptions plain;
    plain.args = std::vector<std::string>(args.begin() + 1, args.end());
    plain.cwd = dir.path();
    const qvx_test::RunResult expected = qvx_test::run_program(tagsum, plain);
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_GT(expected.out.size(), 4u * 4096) << "the results must overfill the FIFO";

    const std::string results_path = dir.path() + "/results";
    ASSERT_EQ(::mkfifo(results_path.c_str(), 0600), 0);
    const int results = ::open(results_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(results, 0);
    ::fcntl(results, F_SETPIPE_SZ, 4096);
    qvx_test::RunOptions options;
    options.args = args;
    options.cwd = dir.path();
    options.stdout_path = results_path;
    options.stderr_terminal = true;
    qvx_test::Child child(tagsum, options);
    const bool line_seen = child.wait_for_error_output(" left\033[K", deadline);
    std::string written;
    std::thread drain([&] {
        ::fcntl(results, F_SETFL, 0);
        char buffer[65536];
        for (ssize_t got; (got = ::read(results, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            written.append(buffer, static_cast<std::size_t>(got));
        }
    });
    const qvx_test::RunResult result = child.finish(deadline);
    drain.join();
    ::close(results);
    EXPECT_TRUE(line_seen) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(written, expected.out);
    expect_drawn_lines_shaped(result.err, true, false);
    const qvx_test::Screen shown = qvx_test::screen_after(result.err);
    EXPECT_EQ(shown.error, "");
    EXPECT_TRUE(shown.rows.empty()) << result.err;
}

TEST(TagsumProgress, NothingWhenStandardErrorIsNoTerminal) {
    const std::vector<std::string> args = {"secret", "a.txt", "fifo", "b.txt"};
    const qvx_test::RunResult plain = plain_run(args);
    const qvx_test::TempDir dir;
    write_files(dir, false);
    qvx_test::HeldFifo fifo(dir.path() + "/fifo");
    qvx_test::RunOptions options;
    options.args = {"--progress", "secret", "a.txt", "fifo", "b.txt"};
    options.cwd = dir.path();
    qvx_test::Child child(tagsum, options);
    EXPECT_TRUE(fifo.write(first_part, deadline));
    // Not a synchronisation: the run must outlast the half second after
    // which a terminal would have had its line.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(fifo.write(last_part, deadline));
    fifo.close();
    const qvx_test::RunResult result = child.finish(deadline);
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
