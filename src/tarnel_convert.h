// tarnel's conversion: each input read as a sequence of S-expressions and
// written in one of the output formats, or as one SHA-256 line per top-level
// expression; for the program's command line and, in process, for the tests
// and the fuzz target.
//
// A run is begin_conversion, convert_input once per input, then
// finish_conversion; run_conversion makes a whole run over open streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "tarnel_format.h"
#include "tarnel_read.h"

namespace tarnel {

struct convert_options {
    output_format format = output_format::canonical;
    bool hash = false;        // one SHA-256 line per expression instead of its text
    std::size_t width = 72;   // advanced, hex and transport lines; 0: no limit
    bool decimal = false;     // error offsets in decimal
    bool assume_hex = false;  // the input is hex-dump text, decoded first
    bool color = false;       // the error report coloured as the dump colours it
    bool line_at_a_time = false;  // each expression written at once, as a terminal wants
    // The scanner's byte-at-a-time machine, without its runs: the referee
    // that tests and fuzzing compare the fast one against.
    bool byte_at_a_time = false;
    // At most this many bytes a read (0: the whole input buffer); tests set
    // it to make the runs cross the reads at every place.
    std::size_t read_size = 0;
    // Each expression built whole before it is written: the writers that
    // streaming replaced, kept as the referee tests compare it against.
    bool build_first = false;
};

// Starts a run writing to `output` and reporting on `diagnostics`.
void begin_conversion(const convert_options& options, std::FILE* output, std::FILE* diagnostics);

// Converts one input, named `name` in reports ("standard input" for
// standard input). The stream must not have been read yet: the run gives it
// its read buffer, which the inputs share one after the other. Returns 0 when it converted, 2 after a syntax
// error, 1 after a read error or when memory ran out. Once the output has
// failed, nothing more is read (see output_failed in tarnel_output.h).
int convert_input(std::FILE* stream, std::string_view name);

// Ends the run: writes what is held and checks that all of it went out.
// Returns 1 after reporting a write error, else `status`.
int finish_conversion(int status);

// The status of a run from those of its inputs: a failure (1) wins over a
// syntax error (2), which wins over success.
inline int combined_status(int status, int input_status) {
    if (status == 1 || input_status == 1) return 1;
    return status > input_status ? status : input_status;
}

struct convert_stream {
    std::FILE* stream;
    std::string_view name;
};

// The in-process entry: a whole run over `inputs`, in order, returning the
// exit status the program would give (0, 2 when some input had a syntax
// error, 1 when one failed to read, the output failed or memory ran out).
int run_conversion(const convert_options& options, std::span<const convert_stream> inputs,
                   std::FILE* output, std::FILE* diagnostics);

// What the run begun last has read, up to now, as the dump does not: the
// tests and the fuzz target ask the strict dump to agree only on the inputs
// read without any of it.
readings_unlike_dump conversion_readings_unlike_dump();

}  // namespace tarnel
