// Fuzz target: tarnel's conversion, in process. The input's first byte picks
// how the rest is read (bit 0: as hex-dump text; bit 1: by the scanner's
// byte-at-a-time machine); the rest is the input.
//
// Whatever the converter accepts must make every round trip
// (tests/support/round_trip.h): written canonical, advanced, hex or as
// transport data at widths 0, 16 and 72 and read back, it gives the same
// canonical text; no line of that text ends in a space; transport lines keep
// to the width; and the strict dump reports nothing on the input, unless the
// converter read in it an empty string, transport data or a byte kept after
// a line joined by a backslash, which the dump reads differently by design.
// What an input that has an error writes before it
// must itself be canonical text that reads back to itself. The fast scanner
// and the byte-at-a-time one must agree on the canonical text, the
// diagnostics and the status.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "round_trip.h"

namespace {

constexpr std::uint8_t assume_hex_bit = 1;
constexpr std::uint8_t byte_at_a_time_bit = 2;

[[noreturn]] void fault(const std::string& what, std::string_view input) {
    std::fprintf(stderr, "tarnel conversion fuzz check failed: %s\n  input: %zu bytes\n",
                 what.c_str(), input.size());
    std::abort();
}

void check_the_referee(std::string_view input, bool assume_hex) {
    tarnel::convert_options options;
    options.assume_hex = assume_hex;
    const qvx_test::Conversion fast = qvx_test::convert_in_memory(input, options);
    options.byte_at_a_time = true;
    const qvx_test::Conversion plain = qvx_test::convert_in_memory(input, options);
    if (fast.out != plain.out || fast.err != plain.err || fast.status != plain.status) {
        fault("the fast scanner and the byte-at-a-time one read differently", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool assume_hex = (choice & assume_hex_bit) != 0;
    const bool byte_at_a_time = (choice & byte_at_a_time_bit) != 0;
    if (const auto failed = qvx_test::round_trip_fault({input, assume_hex, byte_at_a_time})) {
        fault(*failed, input);
    }
    check_the_referee(input, assume_hex);
    return 0;
}
