// The converter's reader: the scanner's sink that reads one input as one
// top-level expression after another, handing each element to a writer as
// it comes, with the checks that make the reading
// sound (lengths, escapes, base64, display hints, transport data), and keeps
// the first error with the row that shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnel_row_text.h"
#include "tarnel_scan.h"
#include "tarnel_writer.h"

namespace tarnel {

// The first error of an input, where it stands.
struct read_error {
    std::string message;
    std::uint64_t offset = 0;  // of the byte, counted within the input
    // The input's row holding that byte, from the row's start up to and
    // including it; empty for a hex-dump decoding error, which has no byte.
    std::array<unsigned char, row_bytes> row{};
    std::size_t row_length = 0;
};

// The readings in which the converter parts from the dump by design, as
// far as it read; an input read with none of them is read as the strict
// dump reads it.
struct readings_unlike_dump {
    bool empty_string = false;    // "0:" as the empty string, "0" before a string as its length
    bool transport = false;       // "{" as the start of transport data
    bool join_kept_byte = false;  // the byte after a joined line break kept

    bool any() const { return empty_string || transport || join_kept_byte; }
};

struct read_result {
    std::optional<read_error> error;
    scan_end end;
    readings_unlike_dump unlike_dump;
};

struct read_choice {
    bool byte_at_a_time = false;  // the scanner's referee machine
    bool at_once = false;         // each expression's text goes out at its end
};

// Reads `source` to its end or its first error, handing each element to
// `writer` as it is read and ending each top-level expression as soon as its
// last byte is read; one cut short by the error or the end is dropped. Stops
// once the output has failed. May throw std::bad_alloc.
read_result read_expressions(byte_source& source, const read_choice& choice, expression_writer& writer);

}  // namespace tarnel
