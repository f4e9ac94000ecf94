// Inside the file engine: one input, with no thread of its own. The
// engine's copy of an operand and the caller's source it comes from, the
// open, the reads and the finish of one input, and its delivery. Both ways
// through a run (tagsum_engine_reader.h, tagsum_engine_parallel.h) are
// built on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tagsum_engine.h"

namespace tagsum_engine::internal {

// Every read of one input at a time asks for this much. 128 KiB makes the
// system calls a negligible share of the time.
constexpr std::size_t chunk_size = 128 * 1024;
// A count or an index that is not known, or no operand at all.
constexpr std::size_t no_operand = ~std::size_t{0};

// ---- Operands ---------------------------------------------------------------

// The engine's copy of an operand, from its pull to its delivery. The copy
// stays where it was made, so input.name keeps pointing into `name`.
struct held_operand {
    operand input{};
    std::string name{};
};

// A slot keeps the storage of the longest name it held, up to this much; a
// longer name's storage goes with its delivery, so that one huge name in a
// listing does not stay in every slot it passes through.
constexpr std::size_t kept_name_capacity = 4096;

void hold(held_operand& into, const operand& from);

// The caller's source, with the operands pulled to plan the run played back
// first. `ended` and `blocked` say what it answered last. Only the calling
// thread uses it.
struct source {
    const caller& with;
    std::vector<held_operand> ahead{};
    std::size_t replayed = 0;
    bool ended = false;
    bool blocked = false;

    pull next(bool may_block, held_operand& into);
    // True once every operand is out, those pulled ahead included.
    bool exhausted() const { return ended && replayed == ahead.size(); }
    // Pulls up to `wanted` operands ahead, without waiting, to plan the
    // run; fewer when their names come to more than `name_bytes`.
    void look_ahead(std::size_t wanted, std::size_t name_bytes);
};

// ---- One input --------------------------------------------------------------

struct read_outcome {
    std::size_t length;  // bytes read; 0 at the end or on failure
    int error_number;    // 0 unless the read failed
};

read_outcome read_chunk(int fd, std::uint8_t* buffer, std::size_t size = chunk_size);

// What hashing an input came to.
struct outcome {
    failure what = failure::none;
    int error_number = 0;
    result_bytes tag{};
};

constexpr std::uint64_t size_unknown = ~std::uint64_t{0};

// An input being hashed: its descriptor and its context. Whoever holds the
// stream (one thread at a time) owns all of it.
struct stream {
    std::size_t index = 0;
    int fd = -1;
    bool close_fd = false;
    tagsum_ctx* ctx = nullptr;
    std::uint8_t* buffer = nullptr;  // chunk_size bytes of the one-at-a-time path
    // For a regular file, its size when it was examined, and the bytes read
    // so far: a short read once that size is reached is the end, and no read
    // is spent on finding that out. Files of /proc and /sys report sizes that
    // are not theirs (0, or a page) and read in short pieces, so for them only
    // a read of nothing ends the input.
    std::uint64_t size_seen = size_unknown;
    std::uint64_t bytes_read = 0;
    unsigned long closes_seen = 0;  // waiting for a descriptor: the run's closes when its open failed
    bool fifo = false;              // opened without waiting: a writer may not have come yet
    bool examined = false;          // known to be a regular file, its size taken
    std::atomic<std::uint64_t>* hashed = nullptr;  // the run's count of bytes hashed, or null
};

// Adds what was just hashed to the run's count, which a progress display
// reads on another thread; nothing is ordered by it, so it is relaxed.
inline void count_hashed(const stream& s, std::size_t length) {
    if (s.hashed != nullptr) s.hashed->fetch_add(length, std::memory_order_relaxed);
}

// True when the read of `asked` bytes that brought `got` ended the stream's input.
bool input_ended(stream& s, std::size_t got, std::size_t asked);

// Inputs are opened without waiting (O_NONBLOCK): a FIFO opens at once,
// even with no writer yet, and is examined through its descriptor, which
// costs no second look-up of its name. True when the input may wait on
// another process (a FIFO, a terminal, a character device, standard input
// that is not a regular file), so that it is read only once every earlier
// result is out, as one at a time would: no earlier failure can then be
// left waiting behind it. A regular file's size is taken.
bool may_wait(stream& s);

// Once its turn has come, an input that may wait is read as a blocking open
// and read would: a FIFO from when a writer has written or gone, and every
// read waiting for data. Standard input is read as it was given.
void wait_for_its_input(stream& s);

// Opens the operand and makes its context; an outcome says why not.
std::optional<outcome> open_stream(const settings& run, const held_operand& input, stream& s);

void close_stream(stream& s);

// True when the open failed for want of a descriptor (of the process or of
// the system), which a close anywhere in the process may cure.
bool short_of_descriptors(const outcome& not_opened);

// The outcome of a stream whose input has ended (read_error 0) or failed;
// the stream is closed.
outcome finish_stream(stream& s, int read_error);

// ---- Delivery ---------------------------------------------------------------

bool deliver_one(const caller& with, std::size_t index, const held_operand& held, const outcome& done);

bool flush_caller(const caller& with);

// Asks the source to give back a descriptor it holds (see
// caller::give_back_descriptor); false when it has none to give.
bool source_gives_back_descriptor(const caller& with);

}  // namespace tagsum_engine::internal
