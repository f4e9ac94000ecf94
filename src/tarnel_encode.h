// The byte-to-text encodings the conversion writers share: decimal lengths,
// lower-case hex and padded base64, each appended to a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnel {

// The characters base64 with padding gives for `bytes` bytes.
constexpr std::size_t base64_length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

void append_decimal(std::string& out, std::size_t value);

// The two encoders below write at `at` instead, 2 characters a byte and
// base64_length(bytes.size()) characters, and return the end.
char* write_lower_hex(char* at, std::string_view bytes);
char* write_base64(char* at, std::string_view bytes);

// Two lower-case hex digits per byte.
void append_lower_hex(std::string& out, std::string_view bytes);

// Base64 of `bytes` (A-Z a-z 0-9 + /) with `=` padding to whole groups of four,
// with vector instructions where the processor has them (SSSE3 on x86-64).
void append_base64(std::string& out, std::string_view bytes);

// The same without them: the referee the tests hold the fast one to.
void append_base64_portable(std::string& out, std::string_view bytes);

}  // namespace tarnel
