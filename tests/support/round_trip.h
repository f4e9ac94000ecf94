// tarnel's conversion in process over inputs held in memory, and the round
// trips every input it accepts must make: canonical text read back from
// each format at each width is the canonical text of the input, and the
// strict dump finds nothing wrong with the input. Every conversion streamed
// must also be what it is with each expression built first. The suite and the
// conversion fuzz target check the same properties through this one file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarnel_convert.h"

namespace qvx_test {

struct Conversion {
    std::string out;
    std::string err;
    int status = -1;
    // What the converter read as the dump does not, up to where it stopped.
    tarnel::readings_unlike_dump unlike_dump;
};

// One whole run of the conversion over `input` as standard input.
Conversion convert_in_memory(std::string_view input, const tarnel::convert_options& options);

// How an input is read for the round trips: as it is or as hex-dump text,
// by the fast scanner or byte at a time.
struct RoundTripInput {
    std::string_view bytes;
    bool assume_hex = false;
    bool byte_at_a_time = false;
};

// Checks every round trip of `input`; returns the first that fails, said in
// a line, or nothing when all hold (or the input is not accepted, in which
// case only the complete expressions written before the error are checked).
std::optional<std::string> round_trip_fault(const RoundTripInput& input);

}  // namespace qvx_test
