// Key sources of tagsum. A key from a file or from hex lives in one heap
// buffer that wipe_key() overwrites before freeing, so the secret does not
// outlive its use in the freed memory of the process. The buffer comes from
// the hashing module's allocator, whose test build checks that it comes back
// wiped.
#include "tagsum_key.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tagsum_memory.h"

namespace tagsum_key {
namespace {

// The one buffer holding key bytes of our own, and its size: all of it is
// wiped, since a read or a decoding that failed half-way may have written
// anywhere in it.
std::uint8_t* owned_bytes = nullptr;
std::size_t owned_size = 0;

bool allocate_owned(std::size_t size) {
    owned_bytes = static_cast<std::uint8_t*>(qvx::tagsum_internal::allocate(size));
    owned_size = owned_bytes != nullptr ? size : 0;
    return owned_bytes != nullptr;
}

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool white_space_p(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decodes `text` into `out`, which may be `text` itself: every pair of digits
// becomes one byte, written behind the digits still to be read.
outcome decode_hex(const std::uint8_t* text, std::size_t length, std::uint8_t* out, std::size_t& decoded) {
    decoded = 0;
    int high = -1;
    for (std::size_t i = 0; i < length; ++i) {
        if (white_space_p(text[i])) continue;
        const int value = hex_value(text[i]);
        if (value < 0) return {problem::not_hex, 0, i + 1};
        if (high < 0) {
            high = value;
            continue;
        }
        out[decoded++] = static_cast<std::uint8_t>(high << 4 | value);
        high = -1;
    }
    if (high >= 0) return {problem::odd_digits, 0, 0};
    return {problem::none, 0, 0};
}

// Reads the whole file into the owned buffer; one byte past the limit is
// room to tell a file of exactly the limit from a longer one.
outcome read_file(const char* name, std::size_t& length) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return {problem::cant_open, errno, 0};
    if (!allocate_owned(max_file_size + 1)) {
        const int error_number = errno;
        std::fclose(file);
        return {problem::cant_read, error_number, 0};
    }
    length = 0;
    std::size_t got = 0;
    while (length <= max_file_size &&
           (got = std::fread(owned_bytes + length, 1, max_file_size + 1 - length, file)) > 0)
        length += got;
    const int error_number = errno;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return {problem::cant_read, error_number, 0};
    if (length > max_file_size) return {problem::cant_read, EFBIG, 0};
    return {problem::none, 0, 0};
}

}  // namespace

outcome load_key(const request& wanted, key_bytes& key) {
    const std::uint8_t* text = nullptr;
    std::size_t length = 0;
    if (wanted.from == source::file) {
        const outcome read = read_file(wanted.text, length);
        if (read.what != problem::none) return read;
        text = owned_bytes;
    } else {
        const char* value = wanted.from == source::argument ? wanted.text : std::getenv(wanted.text);
        if (value == nullptr) return {problem::not_set, 0, 0};
        text = reinterpret_cast<const std::uint8_t*>(value);
        length = std::strlen(value);
    }
    if (wanted.hex) {
        if (owned_bytes == nullptr) {
            if (!allocate_owned(length / 2 + 1)) return {problem::cant_allocate, errno, 0};
        }
        std::size_t decoded_length = 0;
        const outcome decoded = decode_hex(text, length, owned_bytes, decoded_length);
        if (decoded.what != problem::none) return decoded;
        text = owned_bytes;
        length = decoded_length;
    }
    key = {text, length};
    return {problem::none, 0, 0};
}

void wipe_key() {
    if (owned_bytes == nullptr) return;
    qvx::tagsum_internal::wipe(owned_bytes, owned_size);
    qvx::tagsum_internal::release(owned_bytes);
    owned_bytes = nullptr;
    owned_size = 0;
}

}  // namespace tagsum_key
