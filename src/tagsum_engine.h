// The file engine of tagsum: hashes a list of operands under one key and hands
// each result to the caller in operand order. The command line decides what a
// result means (a listing line, a check line, a message); the engine decides
// only how inputs are read and hashed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvex/tagsum.h"

namespace tagsum_engine {

using result_bytes = std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE>;

struct operand {
    const char* name;  // as the user gave it; shown in messages
    bool from_stdin;   // read standard input instead of opening `name`
};

enum class failure {
    none,
    cant_open,      // fopen failed; error_number says why
    cant_read,      // a read failed part way; error_number says why
    cant_allocate,  // _qvx_tagsum_new returned null
    cant_finish,    // _qvx_tagsum_finalize returned null
};

struct result {
    std::size_t index;  // position of the operand in the span given to hash_all
    failure what;
    int error_number;   // errno at the failure, 0 when what == failure::none
    result_bytes tag;   // valid when what == failure::none
};

struct settings {
    const std::uint8_t* key;  // never null for HMAC; the key bytes are not copied past the run
    std::size_t key_length;
    unsigned jobs;            // files read at once; 0 picks the default for the CPUs this process may use
};

// Receives each result, strictly in operand order, on the calling thread.
// Returns false to end the run at once: no later operand is delivered, and
// reading and hashing stop as soon as they can.
using deliver_fn = bool (*)(void* context, const result& outcome);

// Hashes the operands and delivers one result for each, in order, until the
// last one or until `deliver` returns false. Returns true when every operand
// was delivered. Never fails on its own: when threads or buffers cannot be
// had, it falls back to reading one file at a time from a buffer of its own.
bool hash_all(const settings& run, std::span<const operand> operands, deliver_fn deliver,
              void* context);

}  // namespace tagsum_engine
