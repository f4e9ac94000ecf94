// Decimal, hex and base64 text for the conversion writers. The hex and base64
// encoders write straight into the grown string from constant tables, since
// coded data is most of what large keys and signatures turn into.

#include "tarnel_encode.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tarnel {
namespace {

constexpr std::string_view lower_hex_digits = "0123456789abcdef";
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base64_pad = '=';
constexpr unsigned sextet_mask = 0x3f;

// The two hex digits of every byte value, so that a byte costs one copy.
constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t byte = 0; byte < pairs.size(); ++byte) {
        pairs[byte] = {lower_hex_digits[byte >> 4], lower_hex_digits[byte & 0xf]};
    }
    return pairs;
}();

// Grows `out` by `count` characters and returns where they go.
char* grow(std::string& out, std::size_t count) {
    const std::size_t old_size = out.size();
    out.resize(old_size + count);
    return out.data() + old_size;
}

std::uint32_t byte_at(std::string_view bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

char sextet(std::uint32_t group, unsigned shift) {
    return base64_alphabet[(group >> shift) & sextet_mask];
}

}  // namespace

void append_decimal(std::string& out, std::size_t value) {
    std::array<char, std::numeric_limits<std::size_t>::digits10 + 1> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void append_lower_hex(std::string& out, std::string_view bytes) {
    char* cursor = grow(out, bytes.size() * 2);
    for (const char byte : bytes) {
        const auto& pair = hex_pairs[static_cast<unsigned char>(byte)];
        *cursor++ = pair[0];
        *cursor++ = pair[1];
    }
}

void append_base64(std::string& out, std::string_view bytes) {
    char* cursor = grow(out, base64_length(bytes.size()));
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        const std::uint32_t group =
            byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
        cursor[0] = sextet(group, 18);
        cursor[1] = sextet(group, 12);
        cursor[2] = sextet(group, 6);
        cursor[3] = sextet(group, 0);
        cursor += 4;
    }
    const std::size_t left = bytes.size() - whole;
    if (left == 0) {
        return;
    }
    std::uint32_t group = byte_at(bytes, whole) << 16;
    if (left == 2) {
        group |= byte_at(bytes, whole + 1) << 8;
    }
    cursor[0] = sextet(group, 18);
    cursor[1] = sextet(group, 12);
    cursor[2] = left == 2 ? sextet(group, 6) : base64_pad;
    cursor[3] = base64_pad;
}

}  // namespace tarnel
