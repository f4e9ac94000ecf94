// tarnel's dump pass: the annotated hex dump and the S-expression scanner
// behind it, for the program's command line, the tests, the benchmarks and
// the fuzz targets alike.
//
// A run is begin_pass, then parse_and_print once per input, then
// finish_pass. The dump state (row, offset) lives for the run, so offsets go
// on from one input to the next; the scanner starts afresh on every input.
// All state is the pass's own, one run at a time; nothing is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace tarnel {

struct pass_options {
    bool verbose = false;     // mark scanner events under the dump
    bool decimal = false;     // decimal offsets instead of hexadecimal
    bool assume_hex = false;  // the input is hex-dump text, decoded first
    bool advanced = false;    // no event marks, even with verbose
    // Also report a ")" that closes no list and, at the end of each input,
    // an unfinished element, an open display hint and lists left open; a
    // run that reported a syntax error then ends with status 2.
    bool strict = false;
    // Colour the carets, the error lines, the event marks and the byte
    // classes with SGR sequences; without them the dump is the plain one.
    bool color = false;
    // Write each dump line as soon as it is complete, as a terminal wants,
    // instead of gathering 32 KiB writes.
    bool line_at_a_time = false;
    // Offset shown for the first byte of the run; tests start near 4 GiB to
    // reach wide offsets without 4 GiB of input.
    std::uint64_t first_offset = 0;
    // The scanner handles every byte through its state machine, without the
    // runs that take string, token and data bytes a row at a time: the plain
    // machine that tests and fuzzing compare the fast one against.
    bool byte_at_a_time = false;
    // Clean rows by the table method even where the processor has vector
    // instructions for them: the referee that tests and fuzzing compare the
    // vector rows against.
    bool table_rows = false;
    // At most this many bytes a read (0: the whole input buffer); tests set
    // it to make runs cross the reads at every place.
    std::size_t read_size = 0;
    // The scanner's state at the start of each input; only tests set it, to
    // reach the internal-fault branch that no input reaches.
    int first_state = 0;
};

// Starts a run writing the dump to `output` and diagnostics to
// `diagnostics`; forgets everything of an earlier run.
void begin_pass(const pass_options& options, std::FILE* output, std::FILE* diagnostics);

// One input through the dump and the scanner. The stream must not have been
// read yet: the pass reads it into its own buffer, through its descriptor
// where it has one. Returns 0, or -1 after
// reporting a read error. Syntax errors are reports, not failures. Once a
// write to the output has failed the pass stops reading; see output_failed.
int parse_and_print(std::FILE* stream);

// True once a write to the run's output has failed: nothing more of the run
// can reach the user, so no further input should be read.
bool output_failed();

// Syntax errors reported since begin_pass.
std::uint64_t syntax_errors_reported();

// Writes `text` to the run's output through the dump's own writer.
void write_text(std::string_view text);

// One diagnostic: "tarnel: ", the formatted text and a newline. The dump
// written so far goes out first, so the two streams read in order when they
// share a terminal or a file.
[[gnu::format(printf, 1, 2)]] void logit(const char* format, ...);

// Ends the run: writes what is held and checks that all output went out.
// Returns 1 after reporting a write error; else `status`, except that a
// strict run with a syntax error reported turns a 0 into 2.
int finish_pass(int status);

// A whole run over one input, as the program makes it for one file; returns
// the exit status the program would give.
int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics,
             const pass_options& options);

}  // namespace tarnel
