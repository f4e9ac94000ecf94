// tarnel's output writer: the writes of what is held, the first failure
// kept, and the one diagnostic path, logit.

#include "tarnel_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace tarnel {
namespace {

#if defined(__GLIBC__)
// Skips the stream's lock on each call, so no other thread may use the stream during a run.
std::size_t write_block(const char* text, std::size_t length, std::FILE* stream) {
    return fwrite_unlocked(text, 1, length, stream);
}
#else
std::size_t write_block(const char* text, std::size_t length, std::FILE* stream) {
    return std::fwrite(text, 1, length, stream);
}
#endif

// Call this straight after the failing call, before anything else can change errno. Later failures
// leave the stored number alone.
void note_write_error() {
    if (!run_output.write_failed) run_output.write_errno = errno;
    run_output.write_failed = true;
}

}  // namespace

void begin_output(std::FILE* output, std::FILE* diagnostics, bool line_at_a_time) {
    run_output = output_vars{};
    run_output.out = output;
    run_output.diagnostics = diagnostics;
    run_output.line_at_a_time = line_at_a_time;
}

void set_held_output_filler(void (*fill)()) { run_output.fill_held_output = fill; }

void write_held_output() {
    if (run_output.held_length == 0) return;
    // Lines still to be formatted already count in held_length, so their room must be filled
    // before the bytes are written.
    if (run_output.fill_held_output != nullptr) run_output.fill_held_output();
    if (!run_output.write_failed &&
        write_block(held_output.data(), run_output.held_length, run_output.out) != run_output.held_length)
        note_write_error();
    // Emptied even when the write failed or was skipped, so callers that need room always find it.
    run_output.held_length = 0;
}

void write_long_text(std::string_view text) {
    write_held_output();
    // Nothing is held now, so any text that fits the buffer is copied by write_text without coming
    // back here. With 32,000 bytes held, 768 are free: a text of 1,000 is gathered after the
    // write, one of 40,000 goes straight out.
    if (text.size() > held_output.size()) {
        if (write_block(text.data(), text.size(), run_output.out) != text.size()) note_write_error();
        return;
    }
    write_text(text);
}

void end_output_line() {
    if (run_output.line_at_a_time) write_held_output();
}

void divert_held_output() {
    if (run_output.fill_held_output != nullptr) run_output.fill_held_output();
    std::fwrite(held_output.data(), 1, run_output.held_length, run_output.diagnostics);
    run_output.held_length = 0;
}

void logit(const char* format, ...) {
    write_held_output();
    // The held bytes may still sit in the stream's own buffer, so only a flush puts them ahead of
    // the message.
    if (std::fflush(run_output.out) != 0) note_write_error();
    std::fputs("tarnel: ", run_output.diagnostics);
    va_list args;
    va_start(args, format);
    std::vfprintf(run_output.diagnostics, format, args);
    va_end(args);
    std::fputc('\n', run_output.diagnostics);
}

std::optional<int> finish_output() {
    write_held_output();
    if (std::fflush(run_output.out) != 0) note_write_error();
    if (!run_output.write_failed && !std::ferror(run_output.out)) return std::nullopt;
    return run_output.write_failed ? run_output.write_errno : errno;
}

}  // namespace tarnel
