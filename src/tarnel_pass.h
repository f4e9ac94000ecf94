// tarnel's dump pass: the annotated hex dump and the S-expression scanner
// behind it, for the program's command line, the tests, the benchmarks and
// the fuzz targets alike.
//
// A run is begin_pass, then parse_and_print once per input, then
// finish_pass. The dump state (row, offset) lives for the run, so offsets go
// on from one input to the next; the scanner starts afresh on every input.
// All state is the pass's own, one run at a time; nothing is allocated. The
// dump, the version text and the messages go through the output writer
// (tarnel_output.h: write_text, logit, output_failed).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarnel_output.h"
#include "tarnel_pass_options.h"

namespace tarnel {

// Starts a run writing the dump to `output` and diagnostics to
// `diagnostics`; forgets everything of an earlier run.
void begin_pass(const pass_options& options, std::FILE* output, std::FILE* diagnostics);

// One input through the dump and the scanner. The stream must not have been
// read yet: the pass reads it into its own buffer, through its descriptor
// where it has one. Returns 0, or -1 after
// reporting a read error. Syntax errors are reports, not failures. Once a
// write to the output has failed the pass stops reading; see output_failed.
int parse_and_print(std::FILE* stream);

// Syntax errors reported since begin_pass.
std::uint64_t syntax_errors_reported();

// Ends the run: writes what is held and checks that all output went out.
// Returns 1 after reporting a write error; else `status`, except that a
// strict run with a syntax error reported turns a 0 into 2.
int finish_pass(int status);

// A whole run over one input, as the program makes it for one file; returns
// the exit status the program would give.
int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics,
             const pass_options& options);

}  // namespace tarnel
