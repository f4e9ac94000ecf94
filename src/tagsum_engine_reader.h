// Inside the file engine: one input at a time. The calling thread hashes
// while a reader thread fills a small ring of chunks ahead of it, so the
// copy out of the page cache does not add to the hashing time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tagsum_engine.h"
#include "tagsum_engine_input.h"

namespace tagsum_engine::internal {

// The reader thread's ring, held for the run: four chunks of 512 KiB. The
// reader is woken when half the ring is free, once per MiB hashed; with
// 128 KiB chunks the wake-ups (a system call on the hashing thread each)
// cost 4 to 8 % of the hashing time, with 256 or 512 KiB they were lost in
// the noise, and the larger reads halve the read calls again.
constexpr std::size_t ring_chunks = 4;
constexpr std::size_t ring_chunk_size = 512 * 1024;
// The storage of a run one at a time: the ring, then the buffer of the
// reads made inline.
constexpr std::size_t one_at_a_time_storage = ring_chunks * ring_chunk_size + chunk_size;

// Hashes and delivers every operand of `from`, one after the other, over
// `storage` (one_at_a_time_storage bytes), which cannot fail; the reads go
// inline when the reader thread cannot be started. True when every operand
// was delivered.
bool hash_one_at_a_time(const settings& run, source& from, const caller& with, std::uint8_t* storage);

}  // namespace tagsum_engine::internal
