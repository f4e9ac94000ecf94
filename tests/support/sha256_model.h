// SHA-256 as FIPS 180-2 lays it out, kept apart from the hash context so the
// tests and fuzz targets can check that context and every block function
// against it: the padding that ends a message, and a whole digest through any
// block function. Needs only the block-function header, so the standalone
// cross build of the block vectors can use it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sha256_blocks.h"

namespace qvx_test::sha256_model {

using digest_bytes = std::array<std::uint8_t, 32>;

inline constexpr qvx::sha256::chain_words initial_chain = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The one or two blocks that end a message of `message_length` bytes, given
// its last `message_length % 64` bytes at `tail`: those bytes, 0x80, zeros
// and the length in bits, big-endian, in the last eight bytes.
std::vector<std::uint8_t> final_blocks(const std::uint8_t* tail, std::uint64_t message_length);

// The whole message of `length` bytes followed by its final blocks' padding:
// a whole number of blocks, for a block function to take in one call.
std::vector<std::uint8_t> padded(const std::uint8_t* message, std::size_t length);

// The chaining words written out big-endian: the digest they stand for.
digest_bytes digest_of(const qvx::sha256::chain_words& chain);

// SHA-256 of `length` bytes through `compress`: every whole block straight
// from the message in one call, as the hash context does, then the final
// blocks in a second.
digest_bytes sha256(qvx::sha256::compress_function* compress, const std::uint8_t* message,
                    std::size_t length);

}  // namespace qvx_test::sha256_model
