// What a run of the dump pass is asked to do: the options of the dump and
// of the scanner beneath it, set by the command line and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// The end of a window that goes on to the end of the input.
inline constexpr std::uint64_t no_window_end = UINT64_MAX;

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
    // Only the bytes at the offsets [window_begin, window_end) are shown,
    // with the carets, marks and echoes of those bytes; the scan still
    // starts at the first byte, so they are the ones the whole dump writes.
    // Without strict, reading ends soon after the window does.
    std::uint64_t window_begin = 0;
    std::uint64_t window_end = no_window_end;
    // The scanner handles every byte through its state machine, without the
    // runs that take string, token and data bytes a row at a time: the plain
    // machine that tests and fuzzing compare the fast one against. Its dump
    // also writes the rows before each token's echo at once, without
    // keeping their lines' room for a later batch.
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

}  // namespace tarnel
