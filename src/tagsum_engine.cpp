// The file engine of tagsum. Operands are pulled from the caller on the
// calling thread, which also hands the results back in operand order. Two
// ways through it:
//  - one input at a time (--jobs=1, or a single operand): the calling thread
//    hashes while a reader thread fills a small ring of chunks ahead of it,
//    so the copy out of the page cache no longer adds to the hashing time;
//  - many inputs: up to --jobs files in flight on worker threads, one per
//    usable CPU, each carrying two files at once through the two-message
//    block function and handing them back to a pool every MiB, so that any
//    worker carries any file on and every worker stays busy to the last
//    file; the calling thread pulls operands into a window of slots and
//    delivers their results in order (drive_parallel_run owns that order;
//    the window bounds how far the workers run ahead).
// Whatever cannot be had (a thread, a worker's buffers) makes the run go on
// with fewer workers, or one input at a time with its reads inline, over
// static buffers, which cannot fail.
#include "tagsum_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tagsum_two_streams.h"

#ifdef QVX_TAGSUM_TEST_HOOKS
#include "tagsum_test_hooks.h"
#endif

namespace tagsum_engine {
namespace {

// Every read of one input at a time asks for this much. 128 KiB makes the
// system calls a negligible share of the time.
constexpr std::size_t chunk_size = 128 * 1024;
// When threads hash files side by side, each reads less at a time: with
// all CPUs busy, 32 files of 32 MiB took 8 % less CPU time in 32 KiB reads
// than in 128 KiB ones, as less of what was copied out of the page cache
// has left the cache shared by the cores when it is hashed. The calling
// thread alone has that cache to itself and keeps the larger reads, a
// quarter of the system calls.
constexpr std::size_t shared_chunk_size = 32 * 1024;
// A thread's two chunks lie apart by a stride that is no multiple of 4 KiB:
// side by side, chunks of a power of two put the two messages' blocks on
// the same cache sets, which cost 6 % more CPU time.
constexpr std::size_t chunk_gap = 16 * 1024 + 192;
constexpr std::size_t chunk_stride(std::size_t chunk) { return chunk + chunk_gap; }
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
// small files to run on while a large one ahead of them is hashed.
constexpr std::size_t window_per_file = 16;
constexpr std::size_t minimum_window = 1024;
// Operands pulled, and results delivered, per lock of the window.
constexpr std::size_t pull_batch = 64;
constexpr std::size_t delivery_batch = 64;
static_assert(minimum_window >= pull_batch, "the window holds a whole batch of operands");
// A slot keeps the storage of the longest name it held, up to this much; a
// longer name's storage goes with its delivery, so that one huge name in a
// listing does not stay in every slot it passes through.
constexpr std::size_t kept_name_capacity = 4096;
// Name bytes the window may hold beyond its first operand: a listing of
// names longer than any path needs no more memory than a short one.
constexpr std::size_t window_name_bytes = std::size_t{1} << 20;
// Files in flight by default: four per usable CPU, enough for every worker
// to carry two and for the rotation among them to keep every worker busy to
// the last file.
constexpr unsigned in_flight_per_cpu = 4;
constexpr int standard_input = 0;
constexpr std::uint64_t size_unknown = ~std::uint64_t{0};

// ---- Test seams (test builds only) ----------------------------------------
#ifdef QVX_TAGSUM_TEST_HOOKS
bool thread_may_start() { return qvx_tagsum_test_thread_may_start() != 0; }
bool buffer_may_be_allocated() { return qvx_tagsum_test_buffer_may_be_allocated() != 0; }
#else
constexpr bool thread_may_start() { return true; }
constexpr bool buffer_may_be_allocated() { return true; }
#endif

// std::thread reports a failed start only by throwing (std::system_error, or
// std::bad_alloc for its state); this is the one place that catches, so the
// rest of the engine sees a plain false.
template <typename Body>
bool start_thread(std::thread& thread, Body body) {
    if (!thread_may_start()) return false;
    try {
        thread = std::thread(body);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::uint8_t* allocate_buffer(std::size_t size) {
    if (!buffer_may_be_allocated()) return nullptr;
    return static_cast<std::uint8_t*>(std::malloc(size));
}

unsigned default_jobs(unsigned cpus) { return in_flight_per_cpu * cpus; }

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

// ---- Operands ---------------------------------------------------------------

// The engine's copy of an operand, from its pull to its delivery. The copy
// stays where it was made, so input.name keeps pointing into `name`.
struct held_operand {
    operand input{};
    std::string name{};
};

void hold(held_operand& into, const operand& from) {
    if (into.name.capacity() > kept_name_capacity && from.name.size() <= kept_name_capacity)
        std::string().swap(into.name);
    into.name.assign(from.name);
    into.input = from;
    into.input.name = into.name;
}

// The caller's source, with the operands pulled to plan the run played back
// first. `ended` and `blocked` say what it answered last.
struct source {
    const caller& with;
    std::vector<held_operand> ahead{};
    std::size_t replayed = 0;
    bool ended = false;
    bool blocked = false;

    pull next(bool may_block, held_operand& into) {
        if (replayed < ahead.size()) {
            operand again = ahead[replayed].input;
            again.name = ahead[replayed++].name;
            hold(into, again);
            return pull::operand;
        }
        if (ended) return pull::end;
        operand got;
        const pull answer = with.next(with.context, may_block, got);
        // A source that blocks anyway is taken at its word.
        ended = answer == pull::end;
        blocked = answer == pull::would_block;
        if (answer == pull::operand) hold(into, got);
        return answer;
    }

    // True once every operand is out, those pulled ahead included.
    bool exhausted() const { return ended && replayed == ahead.size(); }

    // Pulls up to `wanted` operands ahead, without waiting, to plan the
    // run; fewer when their names come to more than `name_bytes`.
    void look_ahead(std::size_t wanted, std::size_t name_bytes) {
        std::size_t held = 0;
        while (ahead.size() < wanted && !ended && held <= name_bytes) {
            operand got;
            const pull answer = with.next(with.context, false, got);
            ended = answer == pull::end;
            blocked = answer == pull::would_block;
            if (answer != pull::operand) return;
            ahead.emplace_back();
            hold(ahead.back(), got);
            held += got.name.size();
        }
    }
};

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

// What hashing an input came to.
struct outcome {
    failure what = failure::none;
    int error_number = 0;
    result_bytes tag{};
};

// An input being hashed: its descriptor and its context.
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
};

// True when the read of `asked` bytes that brought `got` ended the stream's input.
bool input_ended(stream& s, std::size_t got, std::size_t asked) {
    s.bytes_read += got;
    return got == 0 || (got < asked && s.size_seen != 0 && s.bytes_read >= s.size_seen);
}

// Inputs are opened without waiting (O_NONBLOCK): a FIFO opens at once,
// even with no writer yet, and is examined through its descriptor, which
// costs no second look-up of its name. True when the input may wait on
// another process (a FIFO, a terminal, a character device, standard input
// that is not a regular file), so that it is read only once every earlier
// result is out, as one at a time would: no earlier failure can then be
// left waiting behind it. A regular file's size is taken.
bool may_wait(stream& s) {
    struct stat about{};
    if (::fstat(s.fd, &about) != 0 || S_ISDIR(about.st_mode) || S_ISBLK(about.st_mode)) return false;
    if (S_ISREG(about.st_mode)) {
        s.size_seen = static_cast<std::uint64_t>(about.st_size);
        return false;
    }
    s.fifo = S_ISFIFO(about.st_mode);
    return true;
}

// Once its turn has come, an input that may wait is read as a blocking open
// and read would: a FIFO from when a writer has written or gone, and every
// read waiting for data. Standard input is read as it was given.
void wait_for_its_input(stream& s) {
    if (!s.close_fd) return;
    if (s.fifo) {
        pollfd writer_came{s.fd, POLLIN, 0};
        while (::poll(&writer_came, 1, -1) < 0 && errno == EINTR) {
        }
    }
    const int flags = ::fcntl(s.fd, F_GETFL);
    if (flags >= 0) ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens the operand and makes its context; an outcome says why not.
std::optional<outcome> open_stream(const settings& run, const held_operand& input, stream& s) {
    const bool from_stdin = input.input.kind == operand_kind::standard_input;
    s.close_fd = !from_stdin;
    s.fd = from_stdin ? standard_input : ::open(input.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (s.fd < 0) return outcome{failure::cant_open, errno, {}};
    s.ctx = _qvx_tagsum_new(run.key, run.key_length);
    if (s.ctx == nullptr) {
        const int why = errno;
        if (s.close_fd) ::close(s.fd);
        s.fd = -1;
        return outcome{failure::cant_allocate, why, {}};
    }
    return std::nullopt;
}

void close_stream(stream& s) {
    _qvx_tagsum_release(s.ctx);
    s.ctx = nullptr;
    if (s.close_fd) ::close(s.fd);
    s.fd = -1;
}

// The outcome of a stream whose input has ended (read_error 0) or failed.
outcome finish_stream(stream& s, int read_error) {
    outcome done;
    if (read_error != 0) {
        done = {failure::cant_read, read_error, {}};
    } else {
        std::size_t length = 0;
        const std::uint8_t* tag = _qvx_tagsum_finalize(s.ctx, &length);
        if (tag == nullptr || length != done.tag.size())
            done = {failure::cant_finish, errno, {}};
        else
            std::copy(tag, tag + length, done.tag.begin());
    }
    close_stream(s);
    return done;
}

bool deliver_one(const caller& with, std::size_t index, const held_operand& held, const outcome& done) {
    const result delivered{index, held.input, done.what, done.error_number, done.tag};
    return with.deliver(with.context, delivered);
}

bool flush_caller(const caller& with) { return with.flush == nullptr || with.flush(with.context); }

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
// run at a time uses it, which is all tagsum does.
alignas(64) std::uint8_t sequential_storage[ring_chunks * ring_chunk_size + chunk_size];
// The calling thread of a run of many files works from the same storage.
static_assert(sizeof sequential_storage >= streams_per_worker * chunk_stride(chunk_size));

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
                      const held_operand& current) {
    if (current.input.kind == operand_kind::note) return deliver_one(with, index, current, outcome{});
    stream s;
    s.index = index;
    s.buffer = sequential_storage + ring_chunks * ring_chunk_size;
    const std::optional<outcome> not_opened = open_stream(run, current, s);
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

bool hash_one_at_a_time(const settings& run, source& from, const caller& with) {
    read_ahead ahead;
    const reader_scope scope{ahead};
    for (std::size_t i = 0; i < ring_chunks; ++i) ahead.chunks[i].data = sequential_storage + i * ring_chunk_size;
    held_operand current;
    for (std::size_t index = 0;; ++index) {
        pull got = pull::end;
        if (!next_in_turn(with, from, current, got)) return false;
        if (got == pull::end) return true;
        if (!hash_and_deliver(run, ahead, with, index, current)) return false;
    }
}

// ---- Many inputs: workers, and results delivered in order -------------------

// Bytes a worker carries a stream on for before it goes back to the pool:
// 1 MiB, so that every open stream moves on and all of them end close
// together, with a lock taken only once per MiB and stream.
constexpr std::size_t rotation_bytes = 1024 * 1024;

// A queue of streams with room for every stream of the run, so that nothing
// allocates once the run has started.
struct stream_queue {
    std::unique_ptr<stream*[]> items;
    std::size_t capacity = 0;
    std::size_t first = 0;
    std::size_t count = 0;

    bool empty() const { return count == 0; }
    stream* front() const { return items[first]; }
    void push(stream* s) {
        assert(count < capacity);
        items[(first + count++) % capacity] = s;
    }
    stream* pop() {
        stream* s = items[first];
        first = (first + 1) % capacity;
        --count;
        return s;
    }
};

// One operand from its pull to its delivery.
struct result_slot {
    held_operand held{};       // the calling thread's until the operand is published
    outcome done{};            // the worker's that finished it, until `ready`
    bool ready = false;        // guarded by the run's lock
    stream* parked = nullptr;  // guarded: an in-turn operand's stream, not yet opened
};

constexpr std::size_t no_operand = ~std::size_t{0};

// What the threads of a run share. Every input in flight has one of the
// `streams` from its claim to its result: in a worker's hand, waiting in the
// pool for the next worker to carry it on, parked in its slot until its turn,
// or waiting for a descriptor in `retries`. The marks are operand indices
// and move only forward:
//   passed <= next_claim <= pulled <= passed + window
// - The pass mark never passes the first unpublished operand (passed <=
//   pulled): a result is handed on only once its operand was published and
//   its result made ready.
// - A result slot is reused only after delivery has passed it (pulled <=
//   passed + window): the calling thread fills slot i % window only then.
// - Claims follow the pass mark (passed <= next_claim): notes need no worker
//   and may be delivered before any worker looked at them, so passing them
//   moves the claim mark too, and a claim never reads a slot already reused.
// - An input that may wait is read only once it is at the pass mark and
//   the caller has flushed (granted == passed), so no earlier failure can
//   be left waiting behind it; and no worker ever waits with a stream in
//   hand (it parks such an input, opened without waiting, and goes on) or
//   with a result it has not published, so the earlier streams it would
//   wait for are always carried on by someone.
// check_marks asserts the marks in debug builds whenever one moves; the
// other two are asserted where they matter.
struct shared_run {
    const settings& run;
    std::size_t max_in_flight;
    std::size_t window;
    result_slot* slots;  // `window` of them; operand i uses slots[i % window]
    std::size_t chunk;   // what each read of the run's threads asks for

    std::mutex lock{};
    std::condition_variable result_ready{};  // the calling thread waits on it
    std::condition_variable room{};          // workers wait on it for something to do
    // Guarded by lock, as is everything below but `stop`. Only the calling
    // thread moves `pulled` and `passed`, so it reads them without the lock.
    std::size_t pulled = 0;            // operands published to the workers
    bool all_pulled = false;           // the source has ended
    std::size_t next_claim = 0;
    std::size_t passed = 0;            // results `deliver` accepted
    std::size_t granted = no_operand;  // the in-turn operand whose turn it is
    stream_queue idle{};               // streams no input holds
    stream_queue pool{};               // open streams waiting for a worker
    stream_queue retries{};            // claimed; their open ran out of descriptors
    std::size_t open_descriptors = 0;  // of the run's streams
    std::size_t openings = 0;          // opens under way, or made and not yet counted by
                                       // the worker that made them: either may hold one
    // Descriptors the run's streams closed, and moments when none was open
    // or being opened any more: either is when an open that ran short of
    // descriptors is tried again.
    unsigned long closes = 0;
    std::size_t workers_waiting = 0;
    bool deliverer_waits = false;      // for the result of operand `passed`
    bool stopping = false;
    std::atomic<bool> stop{false};     // the same as `stopping`, read between chunks

    result_slot& slot(std::size_t index) { return slots[index % window]; }
    std::size_t in_flight() const { return max_in_flight - idle.count; }
    // Operands are pulled a whole batch at a time, not one for each result
    // delivered: the lock and the wake-up go with the batch.
    bool room_for_a_batch() const { return passed + window - pulled >= pull_batch; }
};

// Called with the lock held.
void check_marks([[maybe_unused]] const shared_run& shared) {
    assert(shared.passed <= shared.next_claim);
    assert(shared.next_claim <= shared.pulled);
    assert(shared.pulled <= shared.passed + shared.window);
    assert(shared.open_descriptors <= shared.in_flight());
}

// The wake-ups a change made under the lock calls for, sent once the lock is
// released: a thread woken while it is still held only blocks on it again,
// and with small files that pile-up on the lock cost more than the files.
// Only as many waiting workers are woken as there are new things to take.
struct wakes {
    std::size_t workers = 0;
    bool deliverer = false;  // the calling thread waits for a result now ready
};

// Called with the lock held.
void owe_workers(const shared_run& shared, wakes& owed, std::size_t things_to_take) {
    owed.workers = std::min(shared.workers_waiting, owed.workers + things_to_take);
}

// Called with the lock released.
void send(shared_run& shared, const wakes& owed) {
    if (owed.workers == 1)
        shared.room.notify_one();
    else if (owed.workers > 1)
        shared.room.notify_all();
    if (owed.deliverer) shared.result_ready.notify_one();
}

// Hands the result of the stream's input to its slot and frees the stream;
// `closed` when the stream's descriptor was closed on the way. Called with
// the lock held. The freed stream is a claim for a worker that waits for
// one, the closed descriptor a new try for an open that ran short.
void publish_locked(shared_run& shared, stream& s, const outcome& done, bool closed, wakes& owed) {
    result_slot& slot = shared.slot(s.index);
    slot.done = done;
    slot.ready = true;
    if (closed) {
        --shared.open_descriptors;
        ++shared.closes;
        owe_workers(shared, owed, shared.retries.count);
    }
    shared.idle.push(&s);
    if (shared.next_claim < shared.pulled) owe_workers(shared, owed, 1);
    owed.deliverer = owed.deliverer || (shared.deliverer_waits && s.index == shared.passed);
}

// An operand a worker is to open: a new claim, one whose turn has come, or
// one that waited for a descriptor.
struct opening {
    stream* s;
    bool turn_granted;          // an open input whose turn has come
    unsigned long closes_seen;  // descriptors closed before the open was tried
};

// Called with the lock held. The granted turn comes first, then the retries
// once a descriptor was closed since they failed, then a new claim within
// the files in flight.
std::optional<opening> pick_opening(shared_run& shared) {
    if (shared.granted != no_operand && shared.slot(shared.granted).parked != nullptr) {
        assert(shared.granted == shared.passed);
        ++shared.openings;
        return opening{std::exchange(shared.slot(shared.granted).parked, nullptr), true, shared.closes};
    }
    if (!shared.retries.empty() && shared.retries.front()->closes_seen < shared.closes) {
        ++shared.openings;
        return opening{shared.retries.pop(), false, shared.closes};
    }
    while (shared.next_claim < shared.pulled &&
           shared.slot(shared.next_claim).held.input.kind == operand_kind::note)
        ++shared.next_claim;
    if (shared.next_claim == shared.pulled || shared.idle.empty()) return std::nullopt;
    stream* s = shared.idle.pop();
    *s = stream{};
    s->index = shared.next_claim++;
    ++shared.openings;
    check_marks(shared);
    return opening{s, false, shared.closes};
}

// Once nothing of the run is open or being opened, no close will come for
// the opens that wait for one: they are tried again now, and one that runs
// short once more is then the file's failure. Called with the lock held.
void free_retries_if_nothing_is_open(shared_run& shared, wakes& owed) {
    if (shared.open_descriptors > 0 || shared.openings > 0 || shared.retries.empty()) return;
    ++shared.closes;
    owe_workers(shared, owed, shared.retries.count);
}

// How an open went, for settle_open.
enum class opened { open, in_turn, failed };

// Opens and examines a claimed operand without the lock, or readies one
// whose turn has come; `not_opened` gets why the open failed.
opened try_open(shared_run& shared, const opening& next, outcome& not_opened) {
    stream& s = *next.s;
    if (next.turn_granted) {
        wait_for_its_input(s);
        return opened::open;
    }
    const std::optional<outcome> failed_open = open_stream(shared.run, shared.slot(s.index).held, s);
    if (failed_open) {
        not_opened = *failed_open;
        return opened::failed;
    }
    return may_wait(s) ? opened::in_turn : opened::open;
}

// With the lock held again after try_open: true when the stream is open and
// goes into the worker's hand. Otherwise it is parked in its slot until its
// turn, or waits for a descriptor (and is the file's failure only when no
// other file of the run is open), or its failure is published.
bool settle_open(shared_run& shared, const opening& next, opened how, const outcome& not_opened,
                 wakes& owed) {
    stream& s = *next.s;
    --shared.openings;
    switch (how) {
    case opened::open:
        if (s.close_fd && !next.turn_granted) ++shared.open_descriptors;
        check_marks(shared);
        return true;
    case opened::in_turn:
        // Parked open: its descriptor counts, its reads wait for its turn.
        if (s.close_fd) ++shared.open_descriptors;
        shared.slot(s.index).parked = &s;
        owed.deliverer = owed.deliverer || (shared.deliverer_waits && s.index == shared.passed);
        free_retries_if_nothing_is_open(shared, owed);
        return false;
    case opened::failed:
        break;
    }
    const bool short_of_descriptors = not_opened.what == failure::cant_open &&
                                      (not_opened.error_number == EMFILE || not_opened.error_number == ENFILE);
    const bool closed_meanwhile = shared.closes != next.closes_seen;
    if (short_of_descriptors && (closed_meanwhile || shared.open_descriptors > 0 || shared.openings > 0)) {
        // Tried again once closes_seen < closes: at once when one was closed meanwhile.
        s.closes_seen = closed_meanwhile ? shared.closes - 1 : shared.closes;
        shared.retries.push(&s);
        free_retries_if_nothing_is_open(shared, owed);
        return false;
    }
    publish_locked(shared, s, not_opened, false, owed);
    free_retries_if_nothing_is_open(shared, owed);
    return false;
}

// What a thread working on the run's files holds between two locks of the
// run: the streams in hand, the results it finished and has not yet
// published, and the opens it made and has not yet counted. With small
// files a worker finishes both of its files in one read each; their results
// and its next picks then go through one lock, not four.
struct hand {
    std::array<stream*, streams_per_worker> streams{};
    std::size_t count = 0;
    struct finished {
        stream* s;
        outcome done;
        bool closed;  // its descriptor was closed with it
    };
    std::array<finished, streams_per_worker> results{};
    std::size_t finished_count = 0;
    // Opens that went through and still count as opens under way; once
    // counted, `descriptors` of them hold a descriptor of the run's count.
    std::size_t uncounted_opens = 0;
    std::size_t uncounted_descriptors = 0;
};

// Called with the lock held, first thing each time the hand's thread takes
// it: brings the counts up to date and publishes what the hand finished.
void settle_hand_locked(shared_run& shared, hand& mine, wakes& owed) {
    shared.openings -= std::exchange(mine.uncounted_opens, 0);
    shared.open_descriptors += std::exchange(mine.uncounted_descriptors, 0);
    for (std::size_t i = 0; i < mine.finished_count; ++i)
        publish_locked(shared, *mine.results[i].s, mine.results[i].done, mine.results[i].closed, owed);
    mine.finished_count = 0;
    check_marks(shared);
}

// Called with the lock held: true when a worker woken now would find a new
// claim to open.
bool claims_left(const shared_run& shared) { return shared.next_claim < shared.pulled && !shared.idle.empty(); }

// Opens what was picked, without the lock. True when all went through as
// plain opens, which are then counted with the hand's next lock; otherwise
// they are settled at once, under the lock `held` is taken again for.
bool open_picked(shared_run& shared, std::unique_lock<std::mutex>& held, hand& mine,
                 const std::array<opening, streams_per_worker>& picked, std::size_t picks, wakes& owed) {
    held.unlock();
    send(shared, std::exchange(owed, wakes{}));
    std::array<outcome, streams_per_worker> not_opened{};
    std::array<opened, streams_per_worker> how{};
    bool all_open = true;
    for (std::size_t i = 0; i < picks; ++i) {
        how[i] = try_open(shared, picked[i], not_opened[i]);
        all_open = all_open && how[i] == opened::open;
    }
    if (all_open) {
        for (std::size_t i = 0; i < picks; ++i) {
            stream* s = picked[i].s;
            mine.streams[mine.count++] = s;
            ++mine.uncounted_opens;
            if (s->close_fd && !picked[i].turn_granted) ++mine.uncounted_descriptors;
        }
        return true;
    }
    held.lock();
    for (std::size_t i = 0; i < picks; ++i)
        if (settle_open(shared, picked[i], how[i], not_opened[i], owed)) mine.streams[mine.count++] = picked[i].s;
    return false;
}

// Fills a hand, with the lock held: operands to open first, then open
// streams from the pool. Waits, when `may_wait`, only with nothing in hand.
// False when there is nothing to do: the run is over, or it stops, or
// (without `may_wait`) nothing is to be had now. Returns with the lock
// released when it opened files, held otherwise.
bool fill_hand(shared_run& shared, std::unique_lock<std::mutex>& held, hand& mine, bool may_wait, wakes& owed) {
    for (;;) {
        settle_hand_locked(shared, mine, owed);
        if (shared.stopping) return mine.count > 0;
        if (mine.count < mine.streams.size()) {
            // Those to open are picked, opened and settled together.
            std::array<opening, streams_per_worker> picked{};
            std::size_t picks = 0;
            while (mine.count + picks < mine.streams.size()) {
                const std::optional<opening> next = pick_opening(shared);
                if (!next) break;
                picked[picks++] = *next;
            }
            if (picks > 0) {
                if (claims_left(shared)) owe_workers(shared, owed, 1);
                if (open_picked(shared, held, mine, picked, picks, owed) && mine.count == mine.streams.size())
                    return true;
                if (!held.owns_lock()) held.lock();
                continue;
            }
            while (mine.count < mine.streams.size() && !shared.pool.empty())
                mine.streams[mine.count++] = shared.pool.pop();
        }
        if (mine.count > 0) return true;
        if (!may_wait || (shared.all_pulled && shared.next_claim == shared.pulled && shared.in_flight() == 0))
            return false;
        if (owed.workers > 0 || owed.deliverer) {
            // Sent before this thread sleeps; then everything is looked at again.
            held.unlock();
            send(shared, std::exchange(owed, wakes{}));
            held.lock();
            continue;
        }
        ++shared.workers_waiting;
        shared.room.wait(held);
        --shared.workers_waiting;
    }
}

bool take_work(shared_run& shared, hand& mine, bool may_wait) {
    wakes owed;
    std::unique_lock held(shared.lock);
    const bool took = fill_hand(shared, held, mine, may_wait, owed);
    if (held.owns_lock()) held.unlock();
    send(shared, owed);
    return took;
}

// Carries the streams in hand on for a few chunks each, two together while
// both have data. A stream whose input ended is finished; the rest go back
// to the pool for whichever worker comes next. The finished ones are
// published with that lock, or else, when `publish_later`, with the hand's
// next one.
void hash_round(shared_run& shared, hand& mine, std::uint8_t* buffers, bool publish_later) {
    std::array<stream*, streams_per_worker>& in_hand = mine.streams;
    std::size_t& count = mine.count;
    const std::size_t chunk = shared.chunk;
    const std::size_t rounds = rotation_bytes / chunk;
    for (std::size_t round = 0; round < rounds && count > 0; ++round) {
        if (shared.stop.load(std::memory_order_relaxed)) break;
        std::array<read_outcome, streams_per_worker> got{};
        std::array<std::uint8_t*, streams_per_worker> data{};
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = buffers + i * chunk_stride(chunk);
            got[i] = read_chunk(in_hand[i]->fd, data[i], chunk);
        }
        if (count == 2 && got[0].length > 0 && got[1].length > 0) {
            qvx::tagsum_internal::update_two(in_hand[0]->ctx, data[0], got[0].length, in_hand[1]->ctx, data[1],
                                             got[1].length);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                if (got[i].length > 0) _qvx_tagsum_update(in_hand[i]->ctx, data[i], got[i].length);
        }
        for (std::size_t i = count; i-- > 0;) {
            if (!input_ended(*in_hand[i], got[i].length, chunk)) continue;
            const bool closes = in_hand[i]->close_fd;
            mine.results[mine.finished_count++] = {in_hand[i], finish_stream(*in_hand[i], got[i].error_number), closes};
            in_hand[i] = in_hand[--count];
        }
    }
    if (count == 0 && (publish_later || mine.finished_count == 0)) return;
    wakes owed;
    {
        const std::lock_guard held(shared.lock);
        settle_hand_locked(shared, mine, owed);
        owe_workers(shared, owed, count);
        while (count > 0) shared.pool.push(in_hand[--count]);
    }
    send(shared, owed);
}

// No lock is held while a block is hashed or a file opened: the lock guards
// only the marks, the queues and the result slots. A published operand's
// slot is read without the lock: nobody writes it until delivery has passed it.
void worker_main(shared_run& shared, std::uint8_t* buffers) {
    hand mine;
    while (take_work(shared, mine, true)) hash_round(shared, mine, buffers, true);
}

// Fills free slots with operands, a batch at a time, and publishes them
// under one lock. A note is ready as it comes: it needs no worker. Names
// held beyond `window_name_bytes` wait for delivery to make room.
void pull_into_window(shared_run& shared, source& from, std::size_t& name_bytes, bool may_block) {
    const std::size_t at = shared.pulled;
    const std::size_t room = std::min(shared.passed + shared.window - at, pull_batch);
    std::size_t got = 0;
    while (got < room && (at + got == shared.passed || name_bytes <= window_name_bytes) &&
           from.next(may_block && got == 0, shared.slot(at + got).held) == pull::operand)
        name_bytes += shared.slot(at + got++).held.name.size();
    if (got == 0 && !from.exhausted()) return;
    wakes owed;
    {
        const std::lock_guard held(shared.lock);
        for (std::size_t i = at; i < at + got; ++i) {
            result_slot& slot = shared.slot(i);
            slot.ready = slot.held.input.kind == operand_kind::note;
            slot.parked = nullptr;
            slot.done = outcome{};
        }
        shared.pulled = at + got;
        shared.all_pulled = from.exhausted();
        check_marks(shared);
        // One worker is woken; it wakes the next if it leaves work behind,
        // so the wake-ups are not all paid for by the thread that delivers.
        owe_workers(shared, owed, got > 0 ? 1 : 0);
    }
    send(shared, owed);
}

// Moves the pass mark to `to`; the slots before it may be reused.
void pass_to(shared_run& shared, std::size_t to) {
    const std::lock_guard held(shared.lock);
    for (std::size_t i = shared.passed; i < to; ++i) shared.slot(i).ready = false;
    shared.passed = to;
    shared.next_claim = std::max(shared.next_claim, to);
    check_marks(shared);
}

// Hands the results that are ready from the pass mark on to `deliver`,
// without the lock held; false when one is refused. `count` gets how many
// were accepted, `name_bytes` loses their names.
bool deliver_ready(shared_run& shared, const caller& with, std::size_t& count, std::size_t& name_bytes) {
    const std::size_t at = shared.passed;
    std::size_t ready = 0;
    {
        const std::lock_guard held(shared.lock);
        while (ready < delivery_batch && at + ready < shared.pulled && shared.slot(at + ready).ready) ++ready;
    }
    for (count = 0; count < ready; ++count) {
        result_slot& slot = shared.slot(at + count);
        if (!deliver_one(with, at + count, slot.held, slot.done)) return false;
        name_bytes -= slot.held.name.size();
        // A slot is the calling thread's again once delivered: a huge name's
        // storage goes now rather than staying in the slot.
        if (slot.held.name.capacity() > kept_name_capacity) std::string().swap(slot.held.name);
    }
    if (ready > 0) pass_to(shared, at + ready);
    return true;
}

// Waits until the result at the pass mark is ready, working as one more
// worker meanwhile (with one usable CPU, the only one). An in-turn operand
// is granted its turn here, once the caller has written out what it holds.
// False when that flush fails.
bool wait_for_result(shared_run& shared, const caller& with, std::uint8_t* buffers) {
    hand mine;
    std::unique_lock held(shared.lock);
    for (;;) {
        const result_slot& slot = shared.slot(shared.passed);
        if (slot.ready) return true;
        if (slot.parked != nullptr && shared.granted != shared.passed) {
            held.unlock();
            if (!flush_caller(with)) return false;
            wakes owed;
            held.lock();
            shared.granted = shared.passed;
            owe_workers(shared, owed, 1);
            held.unlock();
            send(shared, owed);
            held.lock();
            continue;
        }
        held.unlock();
        // The calling thread publishes at once what it finishes: the result
        // it waits for may be among them.
        const bool took = take_work(shared, mine, false);
        if (took) hash_round(shared, mine, buffers, false);
        held.lock();
        if (took || shared.slot(shared.passed).ready) continue;
        shared.deliverer_waits = true;
        shared.result_ready.wait(held);
        shared.deliverer_waits = false;
    }
}

// The calling thread's part: pulls operands while the window has room,
// delivers what is ready, and waits only when it can do neither. The one
// place that owns the order of results: operand i is delivered only after
// operand i - 1.
bool drive_parallel_run(shared_run& shared, source& from, const caller& with) {
    std::size_t name_bytes = 0;  // of the operands in the window
    for (;;) {
        if (!from.exhausted() && shared.room_for_a_batch()) pull_into_window(shared, from, name_bytes, false);
        std::size_t delivered = 0;
        if (!deliver_ready(shared, with, delivered, name_bytes)) return false;
        if (shared.passed == shared.pulled) {
            if (from.exhausted()) return true;
            // Everything before is out; the source may now wait for its input.
            if (from.blocked) {
                if (!flush_caller(with)) return false;
                pull_into_window(shared, from, name_bytes, true);
            }
            continue;
        }
        const bool window_full = !shared.room_for_a_batch() || name_bytes > window_name_bytes;
        if (delivered == 0 && (from.exhausted() || from.blocked || window_full) &&
            !wait_for_result(shared, with, sequential_storage))
            return false;
    }
}

struct worker {
    std::thread thread{};
    std::uint8_t* buffers = nullptr;
};

// The workers of a run, as a scope: however the run ends, a delivery that
// refuses or a caller's function that throws, they are stopped and joined,
// and every stream still open is closed, before the run's state goes.
struct crew {
    shared_run& shared;
    worker* workers;
    stream* streams;
    std::size_t started = 0;

    crew(shared_run& run, worker* hands, stream* store) : shared(run), workers(hands), streams(store) {}
    crew(const crew&) = delete;
    crew& operator=(const crew&) = delete;
    ~crew() {
        {
            const std::lock_guard held(shared.lock);
            shared.stopping = true;
            shared.stop.store(true, std::memory_order_relaxed);
        }
        shared.room.notify_all();
        for (std::size_t i = 0; i < started; ++i) {
            workers[i].thread.join();
            std::free(workers[i].buffers);
        }
        for (std::size_t i = 0; i < shared.max_in_flight; ++i)
            if (streams[i].ctx != nullptr) close_stream(streams[i]);
    }

    // Starts up to `wanted` workers; fewer when a thread or its buffers
    // cannot be had.
    void start(std::size_t wanted) {
        for (; started < wanted; ++started) {
            worker& w = workers[started];
            w.buffers = allocate_buffer(streams_per_worker * chunk_stride(shared.chunk));
            if (w.buffers == nullptr) return;
            std::uint8_t* buffers = w.buffers;
            shared_run& run = shared;
            if (!start_thread(w.thread, [&run, buffers] { worker_main(run, buffers); })) {
                std::free(w.buffers);
                w.buffers = nullptr;
                return;
            }
        }
    }
};

bool make_queue(stream_queue& queue, std::size_t capacity) {
    queue.items.reset(new (std::nothrow) stream*[capacity]);
    queue.capacity = capacity;
    return queue.items != nullptr;
}

struct parallel_plan {
    std::size_t workers;
    std::size_t max_in_flight;
};

// Empty when the run's state cannot be allocated; the caller then goes one
// at a time, with every operand pulled so far still to come from `from`.
// Workers that cannot be started leave more to the calling thread.
std::optional<bool> hash_in_parallel(const settings& run, source& from, const parallel_plan& plan,
                                     const caller& with) {
    const std::size_t window = std::max(minimum_window, window_per_file * plan.max_in_flight);
    const std::unique_ptr<result_slot[]> slots(new (std::nothrow) result_slot[window]);
    const std::unique_ptr<worker[]> workers(new (std::nothrow) worker[plan.workers]);
    const std::unique_ptr<stream[]> streams(new (std::nothrow) stream[plan.max_in_flight]);
    if (slots == nullptr || workers == nullptr || streams == nullptr) return std::nullopt;
    shared_run shared{run, plan.max_in_flight, window, slots.get(),
                      plan.workers > 0 ? shared_chunk_size : chunk_size};
    if (!make_queue(shared.idle, plan.max_in_flight) || !make_queue(shared.pool, plan.max_in_flight) ||
        !make_queue(shared.retries, plan.max_in_flight))
        return std::nullopt;
    for (std::size_t i = 0; i < plan.max_in_flight; ++i) shared.idle.push(&streams[i]);
    crew team{shared, workers.get(), streams.get()};
    team.start(plan.workers);
    return drive_parallel_run(shared, from, with);
}

// Descriptors this process may still open, less one for a listing the
// source may open meanwhile: the files in flight never need more.
std::size_t descriptors_to_spare() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return no_operand;
    std::size_t open = 0;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(listing);
        --open;  // the listing's own
    } else {
        return no_operand;  // the retries of opens that run short still keep it right
    }
    const std::size_t reserve = open + 1;
    return limit.rlim_cur > reserve ? static_cast<std::size_t>(limit.rlim_cur) - reserve : 1;
}

// `operands` is how many the run has, or no_operand when it is not known yet.
parallel_plan plan_for(unsigned jobs, unsigned cpus, std::size_t operands) {
    const std::size_t in_flight = std::max<std::size_t>(1, std::min({std::size_t{jobs}, operands, descriptors_to_spare()}));
    // The calling thread works too while it waits for a result.
    return {std::min(std::size_t{cpus} - 1, in_flight), in_flight};
}

}  // namespace

bool hash_all(const settings& run, const caller& with) {
    source from{with};
    const unsigned cpus = usable_cpus();
    const unsigned jobs = run.jobs != 0 ? run.jobs : default_jobs(cpus);
    if (jobs > 1) {
        // Enough operands to see whether the run has more than one, and
        // more than one for each worker.
        from.look_ahead(std::max<std::size_t>(2, std::min(jobs, cpus) + 1), window_name_bytes);
        const std::size_t operands = from.ended ? from.ahead.size() : no_operand;
        if (operands > 1) {
            const parallel_plan plan = plan_for(jobs, cpus, operands);
            if (plan.max_in_flight > 1) {
                const std::optional<bool> done = hash_in_parallel(run, from, plan, with);
                if (done) return *done;
            }
        }
    }
    return hash_one_at_a_time(run, from, with);
}

}  // namespace tagsum_engine

