// Inside the file engine: one input at a time, with a reader thread ahead
// of the hashing (see tagsum_engine_reader.h).
#include "tagsum_engine_reader.h"

#include <array>
#include <cassert>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

#include "tagsum_engine_seams.h"
#include "tagsum_thread_safety.h"

namespace tagsum_engine::internal {
namespace {

struct chunk {
    std::uint8_t* data;
    read_outcome got;
};

// The reader fills chunks[produced % ring_chunks], the hashing side empties
// chunks[consumed % ring_chunks]. A waiting reader is woken only once half
// the ring is free again, so it reads several chunks per wake-up and the
// hashing side seldom makes a system call.
//
// Invariants, under `lock`: consumed <= produced <= consumed + ring_chunks.
// The chunks from consumed to produced are the hashing side's to read, the
// others the reader's to fill; each side touches a chunk only between
// taking its mark under the lock and moving the mark on under it, so a
// chunk's bytes need no lock of their own.
struct read_ahead {
    std::array<chunk, ring_chunks> chunks{};
    tagsum_sync::mutex lock{};
    std::condition_variable wake_reader{};
    std::condition_variable wake_hasher{};
    std::size_t produced GUARDED_BY(lock) = 0;
    std::size_t consumed GUARDED_BY(lock) = 0;
    bool reader_waits GUARDED_BY(lock) = false;
    bool hasher_waits GUARDED_BY(lock) = false;
    int next_fd GUARDED_BY(lock) = -1;
    bool quit GUARDED_BY(lock) = false;
    std::thread thread{};
    bool running = false;      // only the hashing side uses this
    bool cannot_start = false; // and this: the thread failed to start once, so reads stay inline

    void check_marks() const REQUIRES(lock) {
        assert(consumed <= produced);
        assert(produced - consumed <= ring_chunks);
    }
};

void read_whole_file(read_ahead& ahead, int fd) EXCLUDES(ahead.lock) {
    for (;;) {
        std::size_t at = 0;
        {
            const tagsum_sync::hold held(ahead.lock);
            while (ahead.produced - ahead.consumed == ring_chunks) {
                ahead.reader_waits = true;
                ahead.lock.wait(ahead.wake_reader);
            }
            at = ahead.produced;
        }
        chunk& next = ahead.chunks[at % ring_chunks];
        next.got = read_chunk(fd, next.data, ring_chunk_size);
        bool wake = false;
        {
            const tagsum_sync::hold held(ahead.lock);
            ahead.produced = at + 1;
            ahead.check_marks();
            wake = std::exchange(ahead.hasher_waits, false);
        }
        if (wake) ahead.wake_hasher.notify_one();
        if (next.got.length == 0) return;
    }
}

void reader_main(read_ahead& ahead) EXCLUDES(ahead.lock) {
    for (;;) {
        int fd = -1;
        {
            const tagsum_sync::hold held(ahead.lock);
            while (!ahead.quit && ahead.next_fd < 0) ahead.lock.wait(ahead.wake_reader);
            if (ahead.quit) return;
            fd = std::exchange(ahead.next_fd, -1);
        }
        read_whole_file(ahead, fd);
    }
}

// The reader thread starts at the first input that needs more than one read.
bool hand_to_reader(read_ahead& ahead, int fd) EXCLUDES(ahead.lock) {
    if (ahead.cannot_start) return false;
    if (!ahead.running) {
        if (!start_thread(ahead.thread, [&ahead] { reader_main(ahead); })) {
            ahead.cannot_start = true;
            return false;
        }
        ahead.running = true;
    }
    {
        const tagsum_sync::hold held(ahead.lock);
        ahead.next_fd = fd;
    }
    ahead.wake_reader.notify_one();
    return true;
}

void stop_reader(read_ahead& ahead) EXCLUDES(ahead.lock) {
    if (!ahead.running) return;
    {
        const tagsum_sync::hold held(ahead.lock);
        ahead.quit = true;
    }
    ahead.wake_reader.notify_one();
    ahead.thread.join();
    ahead.running = false;
}

// Hashes the reader's chunks of the stream's input up to its end.
read_outcome hash_from_reader(read_ahead& ahead, stream& s) EXCLUDES(ahead.lock) {
    for (;;) {
        std::size_t at = 0;
        {
            const tagsum_sync::hold held(ahead.lock);
            while (ahead.produced == ahead.consumed) {
                ahead.hasher_waits = true;
                ahead.lock.wait(ahead.wake_hasher);
            }
            at = ahead.consumed;
        }
        const chunk& next = ahead.chunks[at % ring_chunks];
        const read_outcome got = next.got;
        if (got.length > 0) _qvx_tagsum_update(s.ctx, next.data, got.length);
        count_hashed(s, got.length);
        bool wake = false;
        {
            const tagsum_sync::hold held(ahead.lock);
            ahead.consumed = at + 1;
            ahead.check_marks();
            if (ahead.reader_waits && ahead.produced - ahead.consumed <= ring_chunks / 2) {
                ahead.reader_waits = false;
                wake = true;
            }
        }
        if (wake) ahead.wake_reader.notify_one();
        if (got.length == 0) return got;
    }
}

// Stops the reader thread on every way out of a run.
struct reader_scope {
    read_ahead& ahead;
    explicit reader_scope(read_ahead& running) : ahead(running) {}
    reader_scope(const reader_scope&) = delete;
    reader_scope& operator=(const reader_scope&) = delete;
    ~reader_scope() { stop_reader(ahead); }
};

// Starting the reader thread and first touching its ring cost about 1.3 ms
// here, which hiding the copies wins back only after 8 to 10 MiB; so an
// input's first 8 MiB are read inline until the thread runs. Once it runs,
// a read that fills a whole chunk, or a second read that still finds data
// (a pipe gives less at a time), hands the rest of the input to it.
constexpr std::uint64_t inline_before_reader = 8 * 1024 * 1024;

outcome hash_one(read_ahead& ahead, stream& s) {
    read_outcome got = read_chunk(s.fd, s.buffer);
    std::uint64_t inline_bytes = 0;
    for (std::size_t reads = 1; got.length > 0; ++reads) {
        inline_bytes += got.length;
        const bool more_expected = ahead.running ? got.length == chunk_size || reads >= 2
                                                 : inline_bytes >= inline_before_reader;
        const bool handed_over = more_expected && hand_to_reader(ahead, s.fd);
        _qvx_tagsum_update(s.ctx, s.buffer, got.length);
        count_hashed(s, got.length);
        if (handed_over) {
            got = hash_from_reader(ahead, s);
            break;
        }
        got = input_ended(s, got.length, chunk_size) ? read_outcome{0, 0} : read_chunk(s.fd, s.buffer);
    }
    return finish_stream(s, got.error_number);
}

// One operand of a run one at a time: read, hashed and delivered.
bool hash_and_deliver(const settings& run, read_ahead& ahead, const caller& with, std::size_t index,
                      const held_operand& current, std::uint8_t* buffer) {
    if (current.input.kind == operand_kind::note) return deliver_one(with, index, current, outcome{});
    stream s;
    s.index = index;
    s.buffer = buffer;
    std::optional<outcome> not_opened = open_stream(run, current, s);
    // One at a time, no other file of the run is open: only a descriptor
    // the source holds can be given back, and each one it gives back is
    // one fewer that it holds, so this ends.
    while (not_opened && short_of_descriptors(*not_opened) && source_gives_back_descriptor(with))
        not_opened = open_stream(run, current, s);
    if (not_opened) return deliver_one(with, index, current, *not_opened);
    // One at a time, every earlier result is delivered: the caller writes
    // out what it holds before an input that may wait.
    if (may_wait(s)) {
        if (!flush_caller(with)) {
            close_stream(s);
            return false;
        }
        wait_for_its_input(s);
    }
    return deliver_one(with, index, current, hash_one(ahead, s));
}

// Asks the source for the next operand; a source that would wait for a slow
// input is asked again, allowed to wait, once the caller has written out
// what it holds (everything before has been delivered). False when that
// flush fails.
bool next_in_turn(const caller& with, source& from, held_operand& into, pull& got) {
    got = from.next(false, into);
    while (got == pull::would_block) {
        if (!flush_caller(with)) return false;
        got = from.next(true, into);
    }
    return true;
}

}  // namespace

bool hash_one_at_a_time(const settings& run, source& from, const caller& with, std::uint8_t* storage) {
    read_ahead ahead;
    const reader_scope scope{ahead};
    for (std::size_t i = 0; i < ring_chunks; ++i) ahead.chunks[i].data = storage + i * ring_chunk_size;
    held_operand current;
    for (std::size_t index = 0;; ++index) {
        pull got = pull::end;
        if (!next_in_turn(with, from, current, got)) return false;
        if (got == pull::end) return true;
        if (!hash_and_deliver(run, ahead, with, index, current, storage + ring_chunks * ring_chunk_size))
            return false;
    }
}

}  // namespace tagsum_engine::internal
