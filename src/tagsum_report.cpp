// tagsum's results writer and its messages, one object for the whole run.
#include "tagsum_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tagsum_listing.h"
#include "tagsum_tree_source.h"

namespace tagsum_report {

// Messages pass through write_message(), which flushes the results, holds the status line and
// prints to standard error; say() then releases the line, while fail() exits with it held. The
// failure reports choose a text and return a value that tells the caller whether the run can go
// on. Output errors come either from the results writer or from stdio, and output_flushed() checks
// both.
reporter::reporter(const char* program, int results_fd) : program_name(program), results(results_fd) {}

void reporter::write_message(const char* format, std::va_list args) {
    // Flushed before hold(): when results share the terminal, this write takes and releases the
    // line's lock through the guard, and hold() takes that same lock and keeps it. A failure can
    // be ignored here because the writer remembers it for output_flushed().
    results.flush();
    if (progress_ != nullptr) progress_->hold();
    std::vfprintf(stderr, format, args);
}

void reporter::say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    // Pairs with the hold() in write_message(); without it the drawing thread and the next message
    // would wait on the lock for ever.
    if (progress_ != nullptr) progress_->release();
}

// The status line stays held: nothing may be drawn after the last message.
void reporter::fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    std::exit(status_failure);
}

void reporter::fail_usage() { fail("usage: %s [--binary] key [filename]\n", program_name); }

bool reporter::output_flushed() {
    return results.flush() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// The writer's saved number comes first, since later calls may have changed errno; a stdio failure
// leaves its reason only in errno.
int reporter::output_error() const { return results.error() != 0 ? results.error() : errno; }

void reporter::fail_output() { fail("%s: error writing output: %s\n", program_name, std::strerror(output_error())); }

void reporter::finish(int status) {
    // A failed flush overrides the status asked for: finish(0) on a full disk exits with 1.
    if (!output_flushed()) fail_output();
    std::exit(status);
}

bool reporter::report_output_error() {
    say("%s: error writing output: %s\n", program_name, std::strerror(output_error()));
    return false;
}

bool reporter::report_failure(std::string_view name, const tagsum_engine::result& outcome) {
    const char* why = std::strerror(outcome.error_number);
    const std::string shown = tagsum_listing::message_name(name);
    const int length = static_cast<int>(shown.size());
    switch (outcome.what) {
    case tagsum_engine::failure::none:
        return true;
    case tagsum_engine::failure::cant_open:
        say("%s: can't open `%.*s': %s\n", program_name, length, shown.data(), why);
        break;
    case tagsum_engine::failure::cant_read:
        say("%s: error reading `%.*s': %s\n", program_name, length, shown.data(), why);
        break;
    case tagsum_engine::failure::not_regular:
        say("%s: `%.*s': changed during the walk, skipped\n", program_name, length, shown.data());
        break;
    case tagsum_engine::failure::cant_allocate:
        say("%s: can't allocate context: %s\n", program_name, why);
        break;
    case tagsum_engine::failure::cant_finish:
        say("%s: error computing HMAC: %s\n", program_name, why);
        break;
    }
    return false;
}

note_outcome reporter::take_tree_note(const tagsum_engine::operand& note) {
    using namespace tagsum_tree_source;
    // Checked before say(), which would ignore a failed flush; no message is printed here, so the
    // caller must report output_failed.
    if (!output_flushed()) return note_outcome::output_failed;
    const std::string shown = tagsum_listing::message_name(note.name);
    const int length = static_cast<int>(shown.size());
    const char* name = shown.data();
    // Used only for the open and read notes, where the number is an errno value; list_empty_name
    // prints the number itself, as in "names: 3: empty file name".
    const char* why = std::strerror(static_cast<int>(note.number));
    switch (note.note) {
    case entry_skipped:
        say("%s: `%.*s': not a regular file, skipped\n", program_name, length, name);
        return note_outcome::fine;
    case entry_changed:
        say("%s: `%.*s': changed during the walk, skipped\n", program_name, length, name);
        break;
    case directory_cant_open:
    case list_cant_open:
        say("%s: can't open `%.*s': %s\n", program_name, length, name, why);
        break;
    case directory_cant_read:
    case list_cant_read:
        say("%s: error reading `%.*s': %s\n", program_name, length, name, why);
        break;
    case list_empty_name:
        say("%s: %.*s: %llu: empty file name\n", program_name, length, name,
            static_cast<unsigned long long>(note.number));
        break;
    }
    return note_outcome::trouble;
}

void reporter::show_progress(tagsum_progress::status_line* line) {
    progress_ = line;
    // Messages hold the line whenever there is one, results only when they reach the same
    // terminal; results sent to a file or pipe get no guard and never wait for a drawing.
    const bool shares = line != nullptr && tagsum_progress::same_terminal(results.fd(), STDERR_FILENO);
    results.guard_with(shares ? line : nullptr);
}

}  // namespace tagsum_report
