// The SHA-256 block function: the one seam between the hash context and the
// compression code, so that CPU-specific versions can stand beside the
// portable one without the context knowing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx::sha256 {

inline constexpr std::size_t block_size = 64;
using chain_words = std::array<std::uint32_t, 8>;
using compress_function = void(chain_words& chain, const unsigned char* blocks,
                               std::size_t nblocks);

// Compresses `nblocks` consecutive 64-byte blocks at `blocks` (any alignment)
// into `chain`, with the fastest implementation this CPU supports. Callers
// pass every whole block they hold in one call: the accelerated versions keep
// the chain in registers across blocks.
void compress(chain_words& chain, const unsigned char* blocks, std::size_t nblocks);

// The portable FIPS 180-2 compression, always built; the reference for the others.
void compress_portable(chain_words& chain, const unsigned char* blocks, std::size_t nblocks);

struct implementation {
    const char* name;
    compress_function* compress;
};

// For tests and benchmarks: every implementation this CPU can run, fastest
// first, the portable one always last. `compress` uses the first entry, except
// in test builds compiled with QVX_SHA256_PORTABLE_ONLY, which pin the portable one.
std::span<const implementation> available_implementations();

}  // namespace qvx::sha256
