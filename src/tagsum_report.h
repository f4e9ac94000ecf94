// What tagsum says: the results on standard output and the messages on
// standard error, in one object that the command line hands to each mode.
// Every message first writes out what is pending of the results, so that
// both streams read in order through one pipe.
#pragma once

#include <cstdarg>
#include <string_view>

#include "tagsum_engine.h"
#include "tagsum_output.h"
#include "tagsum_progress.h"

namespace tagsum_report {

constexpr int status_failure = 1;
constexpr int status_selftest_failed = 2;

// What a note of a tree did to the run.
enum class note_outcome {
    fine,           // a skipped entry
    trouble,        // a failure the run goes on after, with status 1
    output_failed,  // the results before it could not be written
};

class reporter {
public:
    reporter(const char* program, int results_fd);

    const char* const program_name;
    tagsum_output::writer results;

    // One diagnostic, after what is pending of the results.
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);
    // One diagnostic, then the end of the run with the failure status; the
    // key is wiped on the way out (by the exit handler).
    [[noreturn]] [[gnu::format(printf, 2, 3)]] void fail(const char* format, ...);
    [[noreturn]] void fail_usage();
    [[noreturn]] void fail_output();
    // Standard output flushed, then the exit with `status`.
    [[noreturn]] void finish(int status);

    // A buffered write succeeds even to a full disk until the flush, so
    // standard output is flushed before its error indicator means anything.
    // The help and the version go through stdio, the results through
    // `results`.
    bool output_flushed();
    // The message for results that could not be written; false, which ends a
    // run.
    bool report_output_error();
    // The message for an input the engine could not hash; false, which ends
    // a run.
    bool report_failure(std::string_view name, const tagsum_engine::result& outcome);
    // A note of the tree source, in its place among the results: what is
    // written of them goes out before the message.
    note_outcome take_tree_note(const tagsum_engine::operand& note);

    // From now on messages, and results that go to the same terminal, make
    // way for `line` (null: no line any more).
    void show_progress(tagsum_progress::status_line* line);
    // One file done, for the status line.
    void file_done(bool failed) {
        if (progress_ != nullptr) progress_->file_done(failed);
    }

private:
    // The message, after what is pending of the results, with the status
    // line held; the caller decides whether it is drawn again.
    [[gnu::format(printf, 2, 0)]] void write_message(const char* format, std::va_list args);
    int output_error() const;

    tagsum_progress::status_line* progress_ = nullptr;
};

// The engine's flush for a mode's run, a `Run` whose `out` is its reporter:
// before the engine opens an input that may wait for another process, or
// waits for more of a listing, what is pending of the results goes out, so
// that nothing waiting on them waits for ever.
template <class Run>
bool flush_results(void* context) {
    reporter& out = *static_cast<Run*>(context)->out;
    return out.results.flush() || out.report_output_error();
}

}  // namespace tagsum_report
