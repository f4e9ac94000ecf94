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
    // Offset shown for the first byte of the run; tests start near 4 GiB to
    // reach wide offsets without 4 GiB of input.
    std::uint64_t first_offset = 0;
    // The scanner handles every byte through its state machine, without the
    // runs that take string, token and data bytes a row at a time: the plain
    // machine that tests and fuzzing compare the fast one against.
    bool byte_at_a_time = false;
    // The scanner's state at the start of each input; only tests set it, to
    // reach the internal-fault branch that no input reaches.
    int first_state = 0;
};

// Starts a run writing the dump to `output` and diagnostics to
// `diagnostics`; forgets everything of an earlier run.
void begin_pass(const pass_options& options, std::FILE* output, std::FILE* diagnostics);

// One input through the dump and the scanner. The stream must not have been
// read yet: the pass gives it its own buffer. Returns 0, or -1 after
// reporting a read error. Syntax errors are reports, not failures.
int parse_and_print(std::FILE* stream);

// Syntax errors reported since begin_pass.
std::uint64_t syntax_errors_reported();

// Writes `text` to the run's output through the dump's own writer.
void write_text(std::string_view text);

// One diagnostic: "tarnel: ", the formatted text and a newline.
[[gnu::format(printf, 1, 2)]] void logit(const char* format, ...);

// Ends the run: writes what is held and checks that all output went out.
// Returns `status`, or 1 after reporting a write error.
int finish_pass(int status);

// A whole run over one input, as the program makes it for one file; returns
// the exit status the program would give.
int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics,
             const pass_options& options);

}  // namespace tarnel
