// The converter's reader: the scanner's sink that reads one input into one
// top-level expression after another, with the checks that make the reading
// sound (lengths, escapes, base64, display hints, transport data), and keeps
// the first error with the row that shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tarnel_expr.h"
#include "tarnel_row_text.h"
#include "tarnel_scan.h"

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
    bool empty_string = false;    // "0:" as the empty string
    bool transport = false;       // "{" as the start of transport data
    bool join_kept_byte = false;  // the byte after a joined line break kept

    bool any() const { return empty_string || transport || join_kept_byte; }
};

struct read_result {
    std::optional<read_error> error;
    scan_end end;
    readings_unlike_dump unlike_dump;
};

// Called with each complete top-level expression as soon as its last byte is
// read; returns false to stop reading (the output failed).
using expression_taker = std::function<bool(const expression&)>;

// Reads `source` to its end or its first error, handing over the complete
// top-level expressions before it; what was read of a broken one is dropped.
// Holds one expression at a time. May throw std::bad_alloc.
read_result read_expressions(byte_source& source, bool byte_at_a_time,
                             const expression_taker& take);

}  // namespace tarnel
