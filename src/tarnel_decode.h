// The text-to-byte decodings the converter's reader runs over whole runs of
// a string's contents: base64 a vector register of characters at a time
// where the processor has the instructions, hex digits a pair at a time.
// Each stops short of anything that needs a judgement (white space, "=",
// a character of no alphabet), which the reader's character-at-a-time
// decoder then takes, so errors stay where that decoder finds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnel {

// What a group decoder did: the characters it took from the front of the
// text, always whole groups of four, and the bytes it wrote, three a group.
struct base64_groups {
    std::size_t taken = 0;
    std::size_t written = 0;
};

// Decodes the groups of four base64 characters (A-Z a-z 0-9 + /) at the
// front of `text` into `out`, up to the first group that holds any other
// byte or the end of the whole groups. `out` must have room for
// text.size() / 4 * 3 + base64_overstore bytes: the vector decoders store a
// register at a time and may write that far past what they decode.
using base64_group_decoder = base64_groups(std::span<const unsigned char> text, unsigned char* out);

inline constexpr std::size_t base64_overstore = 64;

struct base64_decoder_implementation {
    const char* name;
    base64_group_decoder* decode;
};

// The decoders this processor runs, the fastest first and the portable one,
// their referee, last.
std::span<const base64_decoder_implementation> available_base64_decoders();

// The fastest of them.
base64_groups decode_base64_groups(std::span<const unsigned char> text, unsigned char* out);

// The value of a base64 character, or not_base64.
inline constexpr int not_base64 = -1;

inline constexpr std::array<std::int8_t, 256> base64_values = [] {
    std::array<std::int8_t, 256> values{};
    for (std::int8_t& value : values) value = not_base64;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

inline int base64_value(unsigned char ch) { return base64_values[ch]; }

}  // namespace tarnel
