// Small helpers shared by the hashing module's tests: the byte patterns the
// expected values were computed over, and one-call digests through the C
// interface.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/tagsum.h"

namespace tagsum_test {

using bytes = std::vector<std::uint8_t>;
using result_bytes = std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE>;

struct context_release {
    void operator()(tagsum_ctx* ctx) const { _qvx_tagsum_release(ctx); }
};
using context_ptr = std::unique_ptr<tagsum_ctx, context_release>;

// Message of n bytes: byte i is i mod 251, so no block repeats another.
inline bytes message_pattern(std::size_t n) {
    bytes message(n);
    for (std::size_t i = 0; i < n; ++i) message[i] = static_cast<std::uint8_t>(i % 251);
    return message;
}

// Key of n bytes: byte j is (7 j + 3) mod 256.
inline bytes key_pattern(std::size_t n) {
    bytes key(n);
    for (std::size_t j = 0; j < n; ++j) key[j] = static_cast<std::uint8_t>((7 * j + 3) % 256);
    return key;
}

inline bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0f];
    }
    return hex;
}

inline std::uint8_t hex_value(char digit) {
    return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
}

// Lower-case hex text to bytes; the test tables are written this way.
inline bytes from_hex(std::string_view hex) {
    bytes data;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        data.push_back(static_cast<std::uint8_t>(hex_value(hex[i]) << 4 | hex_value(hex[i + 1])));
    return data;
}

inline std::string to_hex(const result_bytes& result) { return to_hex(result.data(), result.size()); }

// Null key: plain SHA-256. The whole message goes in one update.
inline result_bytes digest(const std::uint8_t* key, std::size_t keylen, const bytes& message) {
    result_bytes result{};
    context_ptr ctx(_qvx_tagsum_new(key, keylen));
    if (!ctx) return result;
    _qvx_tagsum_update(ctx.get(), message.data(), message.size());
    std::size_t length = 0;
    const std::uint8_t* out = _qvx_tagsum_finalize(ctx.get(), &length);
    if (out == nullptr || length != result.size()) return result;
    std::copy(out, out + length, result.begin());
    return result;
}

inline result_bytes sha256(const bytes& message) { return digest(nullptr, 0, message); }

inline result_bytes hmac(const bytes& key, const bytes& message) {
    // data() of an empty vector may be null, which would mean "no key".
    static constexpr std::uint8_t empty_key = 0;
    return digest(key.empty() ? &empty_key : key.data(), key.size(), message);
}

}  // namespace tagsum_test
