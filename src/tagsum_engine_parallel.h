// Inside the file engine: many inputs at once. Up to --jobs files in
// flight on worker threads, one per usable CPU, each carrying two files at
// once through the two-message block function and handing them back to a
// pool every MiB, so that any worker carries any file on and every worker
// stays busy to the last file; the calling thread pulls operands into a
// window of slots and delivers their results in order. The only code of
// the engine that holds the run's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tagsum_engine.h"
#include "tagsum_engine_input.h"

namespace tagsum_engine::internal {

// Files one worker hashes at once: the round instruction of one message is a
// dependent chain, and a second message fills its idle cycles.
constexpr std::size_t streams_per_worker = 2;
// A thread's two chunks lie apart by a stride that is no multiple of 4 KiB:
// side by side, chunks of a power of two put the two messages' blocks on
// the same cache sets, which cost 6 % more CPU time.
constexpr std::size_t chunk_gap = 16 * 1024 + 192;
constexpr std::size_t chunk_stride(std::size_t chunk) { return chunk + chunk_gap; }
// The buffers of the calling thread, which works as one more worker while
// it waits for a result: its chunks are of the larger size when it is the
// only thread.
constexpr std::size_t calling_thread_buffers = streams_per_worker * chunk_stride(chunk_size);
// Name bytes the window may hold beyond its first operand: a listing of
// names longer than any path needs no more memory than a short one.
constexpr std::size_t window_name_bytes = std::size_t{1} << 20;

struct parallel_plan {
    std::size_t workers;        // threads besides the calling one
    std::size_t max_in_flight;  // files open and in progress at once
};

// Hashes and delivers every operand of `from` on `plan.workers` threads and
// the calling one, which works from `buffers` (calling_thread_buffers
// bytes). Empty when the run's state cannot be allocated; the caller then
// goes one at a time, with every operand pulled so far still to come from
// `from`. Workers that cannot be started leave more to the calling thread.
std::optional<bool> hash_in_parallel(const settings& run, source& from, const parallel_plan& plan,
                                     const caller& with, std::uint8_t* buffers);

}  // namespace tagsum_engine::internal
