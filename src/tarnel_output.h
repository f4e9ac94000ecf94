// tarnel's output writer, one for the whole process: the dump, the
// conversion's text and the messages all go through it, so that the two
// streams read in order when they share a terminal or a file, and a failed
// write is caught once and reported the same way whatever wrote. What it
// holds is gathered here and written in chunks; the dump formats its rows
// straight into the room at the end of it.
//
// A run is begin_output, the writes, then finish_output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tarnel {

// The output is gathered here and handed on in writes of up to 32 KiB: a
// library call per dump line cost a tenth of the run, and measured on a
// dump of 64 MiB, 32 KiB writes go through a pipe far faster than 4 KiB or
// 128 KiB ones, and to a file nearly as fast as 64 KiB ones. Static, because
// the program allocates nothing.
inline constexpr std::size_t output_chunk_size = 32 * 1024;

// The run's output side, in one block; begin_output resets it. Visible
// here only so that the checks and copies every byte of the dump pays for
// are inlined: everything else goes through the functions below.
struct output_vars {
    std::FILE* out = nullptr;          // the dump, reports and converted text
    std::FILE* diagnostics = nullptr;  // logit's messages
    bool line_at_a_time = false;       // a terminal sees each line at once
    // The first write failure on `out`, kept until the end of the run: the
    // error text must be the one of the failing write, not of whatever came later.
    bool write_failed = false;
    int write_errno = 0;
    std::size_t held_length = 0;  // bytes held in held_output
    // Run before what is held is handed on: the dump leaves room in it for
    // lines it formats later, many at a time, and fills that room here.
    void (*fill_held_output)() = nullptr;
};

inline output_vars run_output;
inline std::array<char, output_chunk_size> held_output;

// Starts a run writing to `output` and diagnostics to `diagnostics`;
// forgets everything of an earlier run.
void begin_output(std::FILE* output, std::FILE* diagnostics, bool line_at_a_time);

// Has `fill` run before what is held is written or diverted, until the
// next begin_output.
void set_held_output_filler(void (*fill)());

// Writes what is held. After a failed write the rest is dropped: it could
// not reach the user, and each further attempt would only fail again.
void write_held_output();

// True once a write to the run's output has failed: nothing more of the run
// can reach the user, so no further input should be read.
inline bool output_failed() { return run_output.write_failed; }

// Writes `text` to the run's output, through what is held unless it is
// larger than all of that.
void write_long_text(std::string_view text);

inline void write_text(std::string_view text) {
    if (text.size() > held_output.size() - run_output.held_length) {
        write_long_text(text);
        return;
    }
    std::memcpy(held_output.data() + run_output.held_length, text.data(), text.size());
    run_output.held_length += text.size();
}

inline void write_char(int ch) {
    if (run_output.held_length == held_output.size()) write_held_output();
    held_output[run_output.held_length++] = static_cast<char>(ch);
}

// The free room at the end of what is held, at least `length` bytes
// (at most output_chunk_size), what is held written out first if need be.
// What is put there counts once output_taken is told its length.
inline std::span<char> output_room(std::size_t length) {
    if (held_output.size() - run_output.held_length < length) write_held_output();
    return std::span(held_output).subspan(run_output.held_length);
}

inline void output_taken(std::size_t length) { run_output.held_length += length; }

// Ends a line of text: a terminal sees it now.
void end_output_line();

// Writes what is held to the diagnostics instead, and forgets it: a report
// drawn with the dump's own code goes there.
void divert_held_output();

// One diagnostic: "tarnel: ", the formatted text and a newline. The output
// held so far goes out first, so the two streams read in order when they
// share a terminal or a file.
[[gnu::format(printf, 1, 2)]] void logit(const char* format, ...);

// Writes what is held and flushes; the error number of the first write that
// failed, or nothing when all of the output went out.
std::optional<int> finish_output();

}  // namespace tarnel
