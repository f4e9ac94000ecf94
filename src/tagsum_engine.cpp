// The file engine of tagsum. Two ways through it:
//  - one input at a time (--jobs=1, or a single operand): the calling thread
//    hashes while a reader thread fills a small ring of chunks ahead of it,
//    so the copy out of the page cache no longer adds to the hashing time;
//  - many inputs: worker threads, each hashing up to two files at once
//    through the two-message block function, and the calling thread handing
//    their results to `deliver` in operand order (deliver_in_order owns that
//    order; a window of result slots bounds how far the workers run ahead).
// Whatever cannot be had (a thread, a worker's buffers) makes the run go on
// with fewer workers, or one input at a time with its reads inline, over
// static buffers, which cannot fail.
#include "tagsum_engine.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "tagsum_two_streams.h"

#ifdef QVX_TAGSUM_TEST_HOOKS
#include "tagsum_test_hooks.h"
#endif

namespace tagsum_engine {
namespace {

// Every read asks for this much. 128 KiB makes the system calls a negligible
// share of the time and keeps a worker's two chunks within its L2 cache.
constexpr std::size_t chunk_size = 128 * 1024;
// The reader thread's ring, held for the run: four chunks of 512 KiB. The
// reader is woken when half the ring is free, once per MiB hashed; with
// 128 KiB chunks the wake-ups (a system call on the hashing thread each)
// cost 4 to 8 % of the hashing time, with 256 or 512 KiB they were lost in
// the noise, and the larger reads halve the read calls again.
constexpr std::size_t ring_chunks = 4;
constexpr std::size_t ring_chunk_size = 512 * 1024;
// Files one worker hashes at once: the round instruction of one message is a
// dependent chain, and a second message fills its idle cycles.
constexpr std::size_t streams_per_worker = 2;
// Results may be ready this far past the one being delivered: room for the
// small files to run on while a large one ahead of them is hashed, at about
// 50 bytes a slot.
constexpr std::size_t window_per_file = 64;
constexpr std::size_t minimum_window = 1024;
// Results the delivering thread takes out of the window per lock.
constexpr std::size_t delivery_batch = 64;
constexpr int standard_input = 0;

// ---- Test seams (test builds only) ----------------------------------------
#ifdef QVX_TAGSUM_TEST_HOOKS
std::atomic<unsigned long> thread_starts{0};
std::atomic<unsigned long> failing_thread_start{0};
std::atomic<unsigned long> buffer_allocations{0};
std::atomic<unsigned long> failing_buffer_allocation{0};

bool thread_may_start() { return ++thread_starts != failing_thread_start.load(); }
bool buffer_may_be_allocated() { return ++buffer_allocations != failing_buffer_allocation.load(); }
#else
constexpr bool thread_may_start() { return true; }
constexpr bool buffer_may_be_allocated() { return true; }
#endif

// std::thread reports a failed start only by throwing; this is the one place
// that catches, so the rest of the engine sees a plain false.
template <typename Body>
bool start_thread(std::thread& thread, Body body) {
    if (!thread_may_start()) return false;
    try {
        thread = std::thread(body);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::uint8_t* allocate_buffer(std::size_t size) {
    if (!buffer_may_be_allocated()) return nullptr;
    return static_cast<std::uint8_t*>(std::malloc(size));
}

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

// ---- One input --------------------------------------------------------------

struct read_outcome {
    std::size_t length;  // bytes read; 0 at the end or on failure
    int error_number;    // 0 unless the read failed
};

read_outcome read_chunk(int fd, std::uint8_t* buffer, std::size_t size = chunk_size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return {static_cast<std::size_t>(got), 0};
        if (errno != EINTR) return {0, errno};
    }
}

// An input being hashed: its descriptor and its context.
struct stream {
    std::size_t index = 0;
    int fd = -1;
    bool close_fd = false;
    tagsum_ctx* ctx = nullptr;
    std::uint8_t* buffer = nullptr;  // chunk_size bytes of the reading thread's own
    // For a regular file, its size when it was examined, and the bytes read
    // so far: a short read once that size is reached is the end, and no read
    // is spent on finding that out. Files of /proc and /sys report sizes that
    // are not theirs (0, or a page) and read in short pieces, so for them only
    // a read of nothing ends the input.
    std::uint64_t size_seen = ~std::uint64_t{0};
    std::uint64_t bytes_read = 0;
};

result failed(std::size_t index, failure what, int error_number) {
    return {index, what, error_number, {}};
}

// Opens the operand and makes its context, or says why not.
std::optional<result> open_stream(const settings& run, const operand& input, std::size_t index, stream& s) {
    s.index = index;
    s.close_fd = !input.from_stdin;
    s.fd = input.from_stdin ? standard_input : ::open(input.name, O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) return failed(index, failure::cant_open, errno);
    s.ctx = _qvx_tagsum_new(run.key, run.key_length);
    if (s.ctx == nullptr) {
        const int why = errno;
        if (s.close_fd) ::close(s.fd);
        return failed(index, failure::cant_allocate, why);
    }
    return std::nullopt;
}

void close_stream(stream& s) {
    _qvx_tagsum_release(s.ctx);
    s.ctx = nullptr;
    if (s.close_fd) ::close(s.fd);
    s.fd = -1;
}

// The result of a stream whose input has ended (read_error 0) or failed.
result finish_stream(stream& s, int read_error) {
    result outcome = failed(s.index, failure::none, 0);
    if (read_error != 0) {
        outcome = failed(s.index, failure::cant_read, read_error);
    } else {
        std::size_t length = 0;
        const std::uint8_t* tag = _qvx_tagsum_finalize(s.ctx, &length);
        if (tag == nullptr || length != outcome.tag.size()) {
            outcome = failed(s.index, failure::cant_finish, errno);
        } else {
            std::copy(tag, tag + length, outcome.tag.begin());
        }
    }
    close_stream(s);
    return outcome;
}

// ---- One input at a time, reads ahead on a reader thread -------------------

struct chunk {
    std::uint8_t* data;
    read_outcome got;
};

// The reader fills chunks[produced % ring_chunks], the hashing side empties
// chunks[consumed % ring_chunks]. A waiting reader is woken only once half
// the ring is free again, so it reads several chunks per wake-up and the
// hashing side seldom makes a system call.
struct read_ahead {
    std::array<chunk, ring_chunks> chunks{};
    std::mutex lock{};
    std::condition_variable wake_reader{};
    std::condition_variable wake_hasher{};
    std::size_t produced = 0;  // guarded by lock, as is everything below
    std::size_t consumed = 0;
    bool reader_waits = false;
    bool hasher_waits = false;
    int next_fd = -1;
    bool quit = false;
    std::thread thread{};
    bool running = false;      // only the hashing side uses this
    bool cannot_start = false; // and this: the thread failed to start once, so reads stay inline
};

// Storage of the one-at-a-time path: static, so that path never fails. One
// run at a time uses it, which is all tagsum does (check mode runs its
// batches one after the other).
alignas(64) std::uint8_t sequential_storage[ring_chunks * ring_chunk_size + chunk_size];

void read_whole_file(read_ahead& ahead, int fd) {
    for (;;) {
        std::size_t at = 0;
        {
            std::unique_lock held(ahead.lock);
            while (ahead.produced - ahead.consumed == ring_chunks) {
                ahead.reader_waits = true;
                ahead.wake_reader.wait(held);
            }
            at = ahead.produced;
        }
        chunk& next = ahead.chunks[at % ring_chunks];
        next.got = read_chunk(fd, next.data, ring_chunk_size);
        bool wake = false;
        {
            const std::lock_guard held(ahead.lock);
            ahead.produced = at + 1;
            wake = std::exchange(ahead.hasher_waits, false);
        }
        if (wake) ahead.wake_hasher.notify_one();
        if (next.got.length == 0) return;
    }
}

void reader_main(read_ahead& ahead) {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock held(ahead.lock);
            ahead.wake_reader.wait(held, [&ahead] { return ahead.quit || ahead.next_fd >= 0; });
            if (ahead.quit) return;
            fd = std::exchange(ahead.next_fd, -1);
        }
        read_whole_file(ahead, fd);
    }
}

// The reader thread starts at the first input that needs more than one read.
bool hand_to_reader(read_ahead& ahead, int fd) {
    if (ahead.cannot_start) return false;
    if (!ahead.running) {
        if (!start_thread(ahead.thread, [&ahead] { reader_main(ahead); })) {
            ahead.cannot_start = true;
            return false;
        }
        ahead.running = true;
    }
    {
        const std::lock_guard held(ahead.lock);
        ahead.next_fd = fd;
    }
    ahead.wake_reader.notify_one();
    return true;
}

void stop_reader(read_ahead& ahead) {
    if (!ahead.running) return;
    {
        const std::lock_guard held(ahead.lock);
        ahead.quit = true;
    }
    ahead.wake_reader.notify_one();
    ahead.thread.join();
    ahead.running = false;
}

// Hashes the reader's chunks of the stream's input up to its end.
read_outcome hash_from_reader(read_ahead& ahead, stream& s) {
    for (;;) {
        std::size_t at = 0;
        {
            std::unique_lock held(ahead.lock);
            while (ahead.produced == ahead.consumed) {
                ahead.hasher_waits = true;
                ahead.wake_hasher.wait(held);
            }
            at = ahead.consumed;
        }
        const chunk& next = ahead.chunks[at % ring_chunks];
        const read_outcome got = next.got;
        if (got.length > 0) _qvx_tagsum_update(s.ctx, next.data, got.length);
        bool wake = false;
        {
            const std::lock_guard held(ahead.lock);
            ahead.consumed = at + 1;
            if (ahead.reader_waits && ahead.produced - ahead.consumed <= ring_chunks / 2) {
                ahead.reader_waits = false;
                wake = true;
            }
        }
        if (wake) ahead.wake_reader.notify_one();
        if (got.length == 0) return got;
    }
}

// Starting the reader thread and first touching its ring cost about 1.3 ms
// here, which hiding the copies wins back only after 8 to 10 MiB; so an
// input's first 8 MiB are read inline until the thread runs. Once it runs,
// a read that fills a whole chunk, or a second read that still finds data
// (a pipe gives less at a time), hands the rest of the input to it.
constexpr std::uint64_t inline_before_reader = 8 * 1024 * 1024;

result hash_one(read_ahead& ahead, stream& s) {
    read_outcome got = read_chunk(s.fd, s.buffer);
    std::uint64_t inline_bytes = 0;
    for (std::size_t reads = 1; got.length > 0; ++reads) {
        inline_bytes += got.length;
        const bool more_expected = ahead.running ? got.length == chunk_size || reads >= 2
                                                 : inline_bytes >= inline_before_reader;
        const bool handed_over = more_expected && hand_to_reader(ahead, s.fd);
        _qvx_tagsum_update(s.ctx, s.buffer, got.length);
        if (handed_over) {
            got = hash_from_reader(ahead, s);
            break;
        }
        got = read_chunk(s.fd, s.buffer);
    }
    return finish_stream(s, got.error_number);
}

bool hash_one_at_a_time(const settings& run, std::span<const operand> operands, deliver_fn deliver,
                        void* context) {
    read_ahead ahead;
    for (std::size_t i = 0; i < ring_chunks; ++i) ahead.chunks[i].data = sequential_storage + i * ring_chunk_size;
    bool all_delivered = true;
    for (std::size_t index = 0; index < operands.size() && all_delivered; ++index) {
        stream s;
        s.buffer = sequential_storage + ring_chunks * ring_chunk_size;
        const std::optional<result> not_opened = open_stream(run, operands[index], index, s);
        all_delivered = deliver(context, not_opened ? *not_opened : hash_one(ahead, s));
    }
    stop_reader(ahead);
    return all_delivered;
}

// ---- Many inputs: workers, and results delivered in order -------------------

struct result_slot {
    result outcome;
    bool ready = false;
};

struct shared_run {
    const settings& run;
    std::span<const operand> operands;
    std::size_t max_in_flight;
    std::size_t streams_per_worker;
    std::size_t window;
    result_slot* slots;  // `window` of them; operand i uses slots[i % window]

    std::mutex lock{};
    std::condition_variable result_ready{};  // the delivering thread waits on it
    std::condition_variable room{};          // workers wait on it to claim or for their turn
    std::size_t next_claim = 0;              // guarded by lock, as is everything below but `stop`
    std::size_t delivered = 0;  // results taken out of the window
    std::size_t passed = 0;     // results `deliver` accepted
    std::size_t in_flight = 0;
    std::size_t workers_waiting = 0;
    bool deliverer_waits = false;  // for the result of operand `delivered`
    bool stopping = false;
    std::atomic<bool> stop{false};  // the same as `stopping`, read between chunks
};

// The next operand for a worker, in operand order, within the window and the
// number of files read at once. Waits only when `may_wait` (the worker holds
// nothing else to do); empty when every operand is taken or the run stops.
std::optional<std::size_t> claim(shared_run& shared, bool may_wait) {
    std::unique_lock held(shared.lock);
    const auto blocked = [&shared] {
        return shared.next_claim >= shared.delivered + shared.window || shared.in_flight >= shared.max_in_flight;
    };
    while (!shared.stopping && shared.next_claim < shared.operands.size() && blocked()) {
        if (!may_wait) return std::nullopt;
        ++shared.workers_waiting;
        shared.room.wait(held);
        --shared.workers_waiting;
    }
    if (shared.stopping || shared.next_claim >= shared.operands.size()) return std::nullopt;
    ++shared.in_flight;
    return shared.next_claim++;
}

// Wakes only whoever waits for this: the delivering thread when it is the
// result it waits for, workers when a file fewer is in flight.
void publish(shared_run& shared, const result& outcome) {
    bool wake_deliverer = false;
    bool wake_workers = false;
    {
        const std::lock_guard held(shared.lock);
        result_slot& slot = shared.slots[outcome.index % shared.window];
        slot.outcome = outcome;
        slot.ready = true;
        --shared.in_flight;
        wake_deliverer = shared.deliverer_waits && outcome.index == shared.delivered;
        wake_workers = shared.workers_waiting > 0;
    }
    if (wake_deliverer) shared.result_ready.notify_one();
    if (wake_workers) shared.room.notify_all();
}

// Reads one chunk of each held stream and hashes them, two together when both
// have data; a stream whose input ended is finished and published.
void advance_streams(shared_run& shared, std::array<stream, streams_per_worker>& held, std::size_t& count) {
    std::array<read_outcome, streams_per_worker> got{};
    for (std::size_t i = 0; i < count; ++i) got[i] = read_chunk(held[i].fd, held[i].buffer);
    if (count == 2 && got[0].length > 0 && got[1].length > 0) {
        qvx::tagsum_internal::update_two(held[0].ctx, held[0].buffer, got[0].length, held[1].ctx, held[1].buffer,
                                         got[1].length);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (got[i].length > 0) _qvx_tagsum_update(held[i].ctx, held[i].buffer, got[i].length);
        }
    }
    for (std::size_t i = count; i-- > 0;) {
        held[i].bytes_read += got[i].length;
        const bool ended = got[i].length == 0 ||
                           (got[i].length < chunk_size && held[i].size_seen != 0 &&
                            held[i].bytes_read >= held[i].size_seen);
        if (!ended) continue;
        publish(shared, finish_stream(held[i], got[i].error_number));
        // The finished stream's buffer moves to the free end with it.
        std::swap(held[i], held[count - 1]);
        --count;
    }
}

struct input_kind {
    bool in_turn;             // may wait on another process: opened only in its turn
    std::uint64_t size_seen;  // a regular file's size, else "unknown" (all ones)
};

// A FIFO, a terminal or a pipe may block until some other process acts, so
// such an input is opened only once every earlier result is out, as one at
// a time would: no earlier failure can then be left waiting behind it. A
// name that cannot be examined is left for the open to report.
input_kind kind_of(const operand& input) {
    constexpr std::uint64_t unknown = ~std::uint64_t{0};
    struct stat about{};
    const int examined = input.from_stdin ? ::fstat(standard_input, &about) : ::stat(input.name, &about);
    if (examined != 0) return {false, unknown};
    if (S_ISREG(about.st_mode)) return {false, static_cast<std::uint64_t>(about.st_size)};
    return {!S_ISDIR(about.st_mode) && !S_ISBLK(about.st_mode), unknown};
}

// Waits until `deliver` has accepted every result before `index`; false
// when the run stops first.
bool wait_for_turn(shared_run& shared, std::size_t index) {
    std::unique_lock held(shared.lock);
    while (!shared.stopping && shared.passed != index) {
        ++shared.workers_waiting;
        shared.room.wait(held);
        --shared.workers_waiting;
    }
    return !shared.stopping;
}

void start_stream(shared_run& shared, std::size_t index, stream& s, std::size_t& count) {
    const std::optional<result> not_opened = open_stream(shared.run, shared.operands[index], index, s);
    if (not_opened) {
        publish(shared, *not_opened);
    } else {
        ++count;
    }
}

// No lock is held while a block is hashed: the lock guards only claims and
// result slots.
void worker_main(shared_run& shared, std::uint8_t* buffers) {
    std::array<stream, streams_per_worker> held{};
    for (std::size_t i = 0; i < held.size(); ++i) held[i].buffer = buffers + i * chunk_size;
    std::size_t count = 0;
    std::optional<std::size_t> in_turn;  // claimed, to be opened once it is next
    while (!shared.stop.load(std::memory_order_relaxed)) {
        while (count < shared.streams_per_worker && !in_turn) {
            const std::optional<std::size_t> index = claim(shared, count == 0);
            if (!index) break;
            const input_kind kind = kind_of(shared.operands[*index]);
            if (kind.in_turn) {
                in_turn = index;
            } else {
                held[count].size_seen = kind.size_seen;
                held[count].bytes_read = 0;
                start_stream(shared, *index, held[count], count);
            }
        }
        // Only with nothing else in hand: the held streams come earlier.
        if (in_turn && count == 0) {
            if (!wait_for_turn(shared, *in_turn)) return;
            held[count].size_seen = ~std::uint64_t{0};
            held[count].bytes_read = 0;
            start_stream(shared, *std::exchange(in_turn, std::nullopt), held[count], count);
            continue;
        }
        if (count == 0) return;
        advance_streams(shared, held, count);
    }
    for (std::size_t i = 0; i < count; ++i) close_stream(held[i]);
}

// The one place that owns the order of results: operand i is delivered only
// after operand i - 1, on the calling thread, without the lock held. Ready
// results are taken out of the window a batch at a time.
bool deliver_in_order(shared_run& shared, deliver_fn deliver, void* context) {
    std::array<result, delivery_batch> batch;
    std::size_t index = 0;
    while (index < shared.operands.size()) {
        std::size_t taken = 0;
        bool wake_workers = false;
        {
            std::unique_lock held(shared.lock);
            result_slot* slot = &shared.slots[index % shared.window];
            while (!slot->ready) {
                shared.deliverer_waits = true;
                shared.result_ready.wait(held);
                shared.deliverer_waits = false;
            }
            while (taken < batch.size() && index + taken < shared.operands.size() && slot->ready) {
                batch[taken++] = slot->outcome;
                slot->ready = false;
                slot = &shared.slots[(index + taken) % shared.window];
            }
            shared.delivered = index + taken;
            wake_workers = shared.workers_waiting > 0;
        }
        if (wake_workers) shared.room.notify_all();
        for (std::size_t i = 0; i < taken; ++i) {
            if (!deliver(context, batch[i])) return false;
        }
        index += taken;
        {
            const std::lock_guard held(shared.lock);
            shared.passed = index;
            wake_workers = shared.workers_waiting > 0;
        }
        if (wake_workers) shared.room.notify_all();
    }
    return true;
}

void stop_workers(shared_run& shared) {
    {
        const std::lock_guard held(shared.lock);
        shared.stopping = true;
        shared.stop.store(true, std::memory_order_relaxed);
    }
    shared.room.notify_all();
}

struct worker {
    std::thread thread;
    std::uint8_t* buffers = nullptr;
};

// Starts up to `wanted` workers; fewer when a thread or its buffers cannot
// be had. Returns how many run.
std::size_t start_workers(shared_run& shared, worker* workers, std::size_t wanted) {
    std::size_t started = 0;
    for (; started < wanted; ++started) {
        worker& w = workers[started];
        w.buffers = allocate_buffer(streams_per_worker * chunk_size);
        if (w.buffers == nullptr) break;
        std::uint8_t* buffers = w.buffers;
        if (!start_thread(w.thread, [&shared, buffers] { worker_main(shared, buffers); })) {
            std::free(w.buffers);
            w.buffers = nullptr;
            break;
        }
    }
    return started;
}

void join_workers(worker* workers, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        workers[i].thread.join();
        std::free(workers[i].buffers);
    }
}

struct parallel_plan {
    std::size_t workers;
    std::size_t streams_per_worker;
    std::size_t max_in_flight;
};

parallel_plan plan_for(unsigned jobs, unsigned cpus, std::size_t operands) {
    const std::size_t workers = std::min({std::size_t{jobs}, std::size_t{cpus}, operands});
    // Pairs only when there are files enough for every worker to have two.
    const std::size_t per_worker = operands > workers ? streams_per_worker : 1;
    return {workers, per_worker, std::min(std::size_t{jobs}, workers * per_worker)};
}

// Empty when the workers cannot be had at all; the caller then goes one at a time.
std::optional<bool> hash_in_parallel(const settings& run, std::span<const operand> operands,
                                     const parallel_plan& plan, deliver_fn deliver, void* context) {
    const std::size_t window = std::max(minimum_window, window_per_file * plan.max_in_flight);
    auto* slots = new (std::nothrow) result_slot[window];
    auto* workers = new (std::nothrow) worker[plan.workers];
    if (slots == nullptr || workers == nullptr) {
        delete[] slots;
        delete[] workers;
        return std::nullopt;
    }
    shared_run shared{run, operands, plan.max_in_flight, plan.streams_per_worker, window, slots};
    const std::size_t started = start_workers(shared, workers, plan.workers);
    std::optional<bool> all_delivered;
    if (started > 0) {
        all_delivered = deliver_in_order(shared, deliver, context);
        if (!*all_delivered) stop_workers(shared);
    }
    join_workers(workers, started);
    delete[] workers;
    delete[] slots;
    return all_delivered;
}

}  // namespace

bool hash_all(const settings& run, std::span<const operand> operands, deliver_fn deliver, void* context) {
    const unsigned cpus = usable_cpus();
    const unsigned jobs = run.jobs != 0 ? run.jobs : streams_per_worker * cpus;
    if (jobs > 1 && operands.size() > 1) {
        const std::optional<bool> done = hash_in_parallel(run, operands, plan_for(jobs, cpus, operands.size()),
                                                          deliver, context);
        if (done) return *done;
    }
    return hash_one_at_a_time(run, operands, deliver, context);
}

}  // namespace tagsum_engine

#ifdef QVX_TAGSUM_TEST_HOOKS
extern "C" void qvx_tagsum_test_fail_thread_start(unsigned long nth) {
    using namespace tagsum_engine;
    failing_thread_start = nth == 0 ? 0 : thread_starts + nth;
}

extern "C" void qvx_tagsum_test_fail_buffer(unsigned long nth) {
    using namespace tagsum_engine;
    failing_buffer_allocation = nth == 0 ? 0 : buffer_allocations + nth;
}
#endif
