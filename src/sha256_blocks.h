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

// Two independent messages at once: `nblocks` blocks of `blocks_a` into
// `chain_a` and as many of `blocks_b` into `chain_b`. The SHA round
// instruction is one long dependent chain per message, so a second message
// fills the cycles the first leaves idle.
using compress_two_function = void(chain_words& chain_a, const unsigned char* blocks_a,
                                   chain_words& chain_b, const unsigned char* blocks_b,
                                   std::size_t nblocks);

// With the fastest two-message version this CPU supports; where there is none,
// the one-message `compress` runs over each in turn.
void compress_two(chain_words& chain_a, const unsigned char* blocks_a, chain_words& chain_b,
                  const unsigned char* blocks_b, std::size_t nblocks);

struct two_stream_implementation {
    const char* name;
    compress_two_function* compress_two;
};

// For tests and benchmarks: every implementation this CPU can run, fastest
// first, the portable one always last. `compress` uses the first entry, except
// in test builds compiled with QVX_SHA256_PORTABLE_ONLY, which pin the portable one.
std::span<const implementation> available_implementations();

// Likewise for the two-message versions, fastest first; the last one is always
// "portable-x2", the portable version applied to each message in turn.
std::span<const two_stream_implementation> available_two_stream_implementations();

}  // namespace qvx::sha256
