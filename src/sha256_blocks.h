// The SHA-256 block function: the one seam between the hash context and the
// compression code, so that CPU-specific versions can stand beside the
// portable one without the context knowing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvx::sha256 {

inline constexpr std::size_t block_size = 64;
using chain_words = std::array<std::uint32_t, 8>;

// Compresses `nblocks` consecutive 64-byte blocks at `blocks` (any alignment)
// into `chain`, with the fastest implementation this CPU supports.
void compress(chain_words& chain, const unsigned char* blocks, std::size_t nblocks);

// The portable FIPS 180-2 compression, always built; the reference for the others.
void compress_portable(chain_words& chain, const unsigned char* blocks, std::size_t nblocks);

}  // namespace qvx::sha256
