// Fuzz target: tarnel's conversion, in process. The input's first byte picks
// how the rest is read (bit 0: as hex-dump text; bit 1: by the scanner's
// byte-at-a-time machine; bit 2: the fast machine's reads cut to 1 to 32
// bytes, as the bits above it say); the rest is the input.
//
// Whatever the converter accepts must make every round trip
// (tests/support/round_trip.h): written canonical, advanced, hex or as
// transport data at widths 0, 1, 16, 40 and 72 and read back, it gives the same
// canonical text; no line of that text ends in a space; transport lines keep
// to the width; and the strict dump reports nothing on the input, unless the
// converter read in it an empty string, transport data or a byte kept after
// a line joined by a backslash, which the dump reads differently by design.
// What an input that has an error writes before it
// must itself be canonical text that reads back to itself. The fast scanner
// and the byte-at-a-time one must agree on the canonical text, the
// diagnostics and the status, and so must the streaming writers and the
// writers of an expression built first, in every format and width.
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
constexpr std::uint8_t small_reads_bit = 4;
constexpr unsigned read_size_shift = 3;

[[noreturn]] void fault(const std::string& what, std::string_view input) {
    std::fprintf(stderr, "tarnel conversion fuzz check failed: %s\n  input: %zu bytes\n",
                 what.c_str(), input.size());
    std::abort();
}

void check_the_referee(std::string_view input, bool assume_hex, std::size_t read_size) {
    tarnel::convert_options options;
    options.assume_hex = assume_hex;
    options.read_size = read_size;
    const qvx_test::Conversion fast = qvx_test::convert_in_memory(input, options);
    options.byte_at_a_time = true;
    options.read_size = 0;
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
    const std::size_t read_size = (choice & small_reads_bit) != 0 ? 1 + (choice >> read_size_shift) : 0;
    check_the_referee(input, assume_hex, read_size);
    return 0;
}
