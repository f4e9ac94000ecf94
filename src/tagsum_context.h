// The hashing module's context record, apart from the code so that tests
// can set up states no short input reaches (a block count past 2^32). Not
// installed: users see only the opaque type of quorvex/tagsum.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sha256_blocks.h"

struct tagsum_ctx {
    qvx::sha256::chain_words chain;
    // 64 bits, so the encoded length is right for every message SHA-256 accepts.
    std::uint64_t block_count;
    std::size_t fill;  // bytes waiting in `block`, below 64 between calls
    bool closed : 1;   // `block` holds the result; further input is ignored
    bool keyed : 1;    // HMAC: `outer_pad` is valid
    std::array<std::uint8_t, qvx::sha256::block_size> block;
    std::array<std::uint8_t, qvx::sha256::block_size> outer_pad;
};
