// Where tagsum's key comes from: the command line, a file or an environment
// variable, taken as bytes or decoded from hex. Key bytes this module reads
// or decodes stay in one buffer of its own until wipe_key().
#pragma once

#include <cstddef>
#include <cstdint>

namespace tagsum_key {

enum class source {
    argument,     // `text` is the key itself
    file,         // `text` names the file holding it
    environment,  // `text` names the variable holding it
};

struct request {
    source from;
    const char* text;
    bool hex;  // decode hex digits, ignoring white space
};

// A key file larger than this is refused rather than truncated.
constexpr std::size_t max_file_size = std::size_t{1} << 20;

enum class problem {
    none,
    cant_open,      // the key file; error_number says why
    cant_read,      // the key file; error_number says why (EFBIG: larger than max_file_size)
    not_set,        // the environment variable
    odd_digits,     // hex: the digits do not make whole bytes
    not_hex,        // hex: `position` (from 1) is neither a digit nor white space
    cant_allocate,  // no memory for the decoded key
};

struct outcome {
    problem what;
    int error_number;
    std::size_t position;
};

struct key_bytes {
    const std::uint8_t* bytes;  // never null once loaded, even for the empty key
    std::size_t length;
};

// Fills `key` on success. The bytes stay valid until wipe_key().
outcome load_key(const request& wanted, key_bytes& key);

// Overwrites and frees the bytes read from a file or decoded from hex, if
// any; the argument and the environment are left as they are. Safe to call
// more than once.
void wipe_key();

}  // namespace tagsum_key
