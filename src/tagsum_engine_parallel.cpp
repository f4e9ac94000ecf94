// Inside the file engine: many inputs at once, on worker threads, results
// delivered in order by the calling thread (see tagsum_engine_parallel.h).
// This is the code that holds the run's lock; what it guards is marked so,
// and Clang checks every use (tagsum_thread_safety.h).
#include "tagsum_engine_parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "tagsum_engine_seams.h"
#include "tagsum_thread_safety.h"
#include "tagsum_two_streams.h"

namespace tagsum_engine::internal {
namespace {

// When threads hash files side by side, each reads less at a time: with
// all CPUs busy, 32 files of 32 MiB took 8 % less CPU time in 32 KiB reads
// than in 128 KiB ones, as less of what was copied out of the page cache
// has left the cache shared by the cores when it is hashed. The calling
// thread alone has that cache to itself and keeps the larger reads, a
// quarter of the system calls.
constexpr std::size_t shared_chunk_size = 32 * 1024;
// Results may be ready this far past the one being delivered: room for the
// small files to run on while a large one ahead of them is hashed.
constexpr std::size_t window_per_file = 16;
constexpr std::size_t minimum_window = 1024;
// Operands pulled, and results delivered, per lock of the window.
constexpr std::size_t pull_batch = 64;
constexpr std::size_t delivery_batch = 64;
static_assert(minimum_window >= pull_batch, "the window holds a whole batch of operands");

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

// One operand from its pull to its delivery: the part no lock guards. The
// calling thread writes `held` before it publishes the operand, and only
// after delivery has passed the slot again; in between the workers read it.
// A worker writes `done` under the lock before it marks the slot ready, and
// the calling thread reads it once it has seen it ready.
struct result_slot {
    held_operand held{};
    outcome done{};
};

// The part of a slot the run's lock guards.
struct slot_state {
    bool ready = false;
    stream* parked = nullptr;  // an in-turn operand's stream, not yet opened
};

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
// - A result is published once, and the pass mark moves only over ready
//   results.
// check_marks asserts the marks in debug builds whenever one moves; the
// others are asserted where they matter.
struct shared_run {
    const settings& run;
    std::size_t max_in_flight;
    std::size_t window;
    result_slot* slots;  // `window` of them; operand i uses slots[i % window]
    slot_state* states PT_GUARDED_BY(lock);  // the same, their guarded part
    std::size_t chunk;   // what each read of the run's threads asks for

    tagsum_sync::mutex lock{};
    std::condition_variable result_ready{};  // the calling thread waits on it
    std::condition_variable room{};          // workers wait on it for something to do
    std::size_t pulled GUARDED_BY(lock) = 0;     // operands published to the workers
    bool all_pulled GUARDED_BY(lock) = false;    // the source has ended
    std::size_t next_claim GUARDED_BY(lock) = 0;
    std::size_t passed GUARDED_BY(lock) = 0;     // results `deliver` accepted
    std::size_t granted GUARDED_BY(lock) = no_operand;  // the in-turn operand whose turn it is
    stream_queue idle GUARDED_BY(lock){};        // streams no input holds
    stream_queue pool GUARDED_BY(lock){};        // open streams waiting for a worker
    stream_queue retries GUARDED_BY(lock){};     // claimed; their open ran out of descriptors
    std::size_t open_descriptors GUARDED_BY(lock) = 0;  // of the run's streams
    std::size_t openings GUARDED_BY(lock) = 0;  // opens under way, or made and not yet counted by
                                                // the worker that made them: either may hold one
    // Descriptors the run's streams closed, and moments when none was open
    // or being opened any more: either is when an open that ran short of
    // descriptors is tried again.
    unsigned long closes GUARDED_BY(lock) = 0;
    // An open ran short with nothing of the run open: the calling thread is
    // to ask the source for a descriptor it holds (a listing being read).
    // Until it has answered, no open is tried again for want of a close.
    bool give_back_wanted GUARDED_BY(lock) = false;
    // The source said it holds none it can give back; asked again only once
    // it has been pulled from since, which may have opened another listing.
    bool source_holds_none GUARDED_BY(lock) = false;
    bool source_may_give_back = false;  // the caller has a give_back_descriptor
    std::size_t workers_waiting GUARDED_BY(lock) = 0;
    bool deliverer_waits GUARDED_BY(lock) = false;  // for the result of operand `passed`
    bool stopping GUARDED_BY(lock) = false;
    std::atomic<bool> stop{false};  // the same as `stopping`, read between chunks

    result_slot& slot(std::size_t index) { return slots[index % window]; }
    slot_state& state(std::size_t index) REQUIRES(lock) { return states[index % window]; }
    std::size_t in_flight() const REQUIRES(lock) { return max_in_flight - idle.count; }

    // Only the calling thread moves `pulled` and `passed` (under the lock),
    // so it reads them without the lock; no other thread may use these.
    std::size_t pulled_by_caller() const NO_THREAD_SAFETY_ANALYSIS { return pulled; }
    std::size_t passed_by_caller() const NO_THREAD_SAFETY_ANALYSIS { return passed; }
    // Operands are pulled a whole batch at a time, not one for each result
    // delivered: the lock and the wake-up go with the batch. The calling
    // thread's.
    bool room_for_a_batch() const { return passed_by_caller() + window - pulled_by_caller() >= pull_batch; }
};

void check_marks([[maybe_unused]] const shared_run& shared) REQUIRES(shared.lock) {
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

void owe_workers(const shared_run& shared, wakes& owed, std::size_t things_to_take) REQUIRES(shared.lock) {
    owed.workers = std::min(shared.workers_waiting, owed.workers + things_to_take);
}

void send(shared_run& shared, const wakes& owed) EXCLUDES(shared.lock) {
    if (owed.workers == 1)
        shared.room.notify_one();
    else if (owed.workers > 1)
        shared.room.notify_all();
    if (owed.deliverer) shared.result_ready.notify_one();
}

// Hands the result of the stream's input to its slot and frees the stream;
// `closed` when the stream's descriptor was closed on the way. The freed
// stream is a claim for a worker that waits for one, the closed descriptor
// a new try for an open that ran short.
void publish_locked(shared_run& shared, stream& s, const outcome& done, bool closed, wakes& owed)
    REQUIRES(shared.lock) {
    slot_state& state = shared.state(s.index);
    assert(!state.ready);
    shared.slot(s.index).done = done;
    state.ready = true;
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

// The granted turn comes first, then the retries once a descriptor was
// closed since they failed, then a new claim within the files in flight.
std::optional<opening> pick_opening(shared_run& shared) REQUIRES(shared.lock) {
    if (shared.granted != no_operand && shared.state(shared.granted).parked != nullptr) {
        assert(shared.granted == shared.passed);
        ++shared.openings;
        return opening{std::exchange(shared.state(shared.granted).parked, nullptr), true, shared.closes};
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
// short once more is then the file's failure.
void free_retries_if_nothing_is_open(shared_run& shared, wakes& owed) REQUIRES(shared.lock) {
    if (shared.open_descriptors > 0 || shared.openings > 0 || shared.retries.empty() || shared.give_back_wanted)
        return;
    ++shared.closes;
    owe_workers(shared, owed, shared.retries.count);
}

// How an open went, for settle_open.
enum class opened { open, in_turn, failed };

// Opens and examines a claimed operand without the lock, or readies one
// whose turn has come; `not_opened` gets why the open failed.
opened try_open(shared_run& shared, const opening& next, outcome& not_opened) EXCLUDES(shared.lock) {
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
bool settle_open(shared_run& shared, const opening& next, opened how, const outcome& not_opened, wakes& owed)
    REQUIRES(shared.lock) {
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
        shared.state(s.index).parked = &s;
        owed.deliverer = owed.deliverer || (shared.deliverer_waits && s.index == shared.passed);
        free_retries_if_nothing_is_open(shared, owed);
        return false;
    case opened::failed:
        break;
    }
    const bool short_of_one = short_of_descriptors(not_opened);
    const bool closed_meanwhile = shared.closes != next.closes_seen;
    if (short_of_one && (closed_meanwhile || shared.open_descriptors > 0 || shared.openings > 0)) {
        // Tried again once closes_seen < closes: at once when one was closed meanwhile.
        s.closes_seen = closed_meanwhile ? shared.closes - 1 : shared.closes;
        shared.retries.push(&s);
        free_retries_if_nothing_is_open(shared, owed);
        return false;
    }
    if (short_of_one && shared.source_may_give_back && !shared.source_holds_none) {
        // No file of the run will close: the source may hold one. Tried
        // again once the calling thread has asked it (ask_source_for_a_descriptor).
        s.closes_seen = shared.closes;
        shared.retries.push(&s);
        shared.give_back_wanted = true;
        owed.deliverer = owed.deliverer || shared.deliverer_waits;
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

// First thing each time the hand's thread takes the lock: brings the counts
// up to date and publishes what the hand finished.
void settle_hand_locked(shared_run& shared, hand& mine, wakes& owed) REQUIRES(shared.lock) {
    shared.openings -= std::exchange(mine.uncounted_opens, 0);
    shared.open_descriptors += std::exchange(mine.uncounted_descriptors, 0);
    for (std::size_t i = 0; i < mine.finished_count; ++i)
        publish_locked(shared, *mine.results[i].s, mine.results[i].done, mine.results[i].closed, owed);
    mine.finished_count = 0;
    check_marks(shared);
}

// True when a worker woken now would find a new claim to open.
bool claims_left(const shared_run& shared) REQUIRES(shared.lock) {
    return shared.next_claim < shared.pulled && !shared.idle.empty();
}

// The operands a hand picked to open, with how their opens went.
struct picks {
    std::array<opening, streams_per_worker> items{};
    std::size_t count = 0;
    std::array<opened, streams_per_worker> how{};
    std::array<outcome, streams_per_worker> not_opened{};
};

// Opens what was picked, without the lock. True when all went through as
// plain opens: they go into the hand, counted with its next lock; otherwise
// settle_picked settles them all under the lock.
bool open_picked(shared_run& shared, hand& mine, picks& picked) EXCLUDES(shared.lock) {
    bool all_open = true;
    for (std::size_t i = 0; i < picked.count; ++i) {
        picked.how[i] = try_open(shared, picked.items[i], picked.not_opened[i]);
        all_open = all_open && picked.how[i] == opened::open;
    }
    if (!all_open) return false;
    for (std::size_t i = 0; i < picked.count; ++i) {
        stream* s = picked.items[i].s;
        mine.streams[mine.count++] = s;
        ++mine.uncounted_opens;
        if (s->close_fd && !picked.items[i].turn_granted) ++mine.uncounted_descriptors;
    }
    return true;
}

void settle_picked(shared_run& shared, hand& mine, const picks& picked, wakes& owed) REQUIRES(shared.lock) {
    for (std::size_t i = 0; i < picked.count; ++i)
        if (settle_open(shared, picked.items[i], picked.how[i], picked.not_opened[i], owed))
            mine.streams[mine.count++] = picked.items[i].s;
}

// What fill_hand found.
enum class filled {
    took,     // streams in hand
    nothing,  // the run is over, or it stops, or (without may_wait) nothing is to be had now
    to_open,  // operands picked to open, to be opened without the lock
};

// Fills a hand: operands to open first, then open streams from the pool.
// Waits, when `may_wait`, only with nothing in hand.
filled fill_hand(shared_run& shared, hand& mine, bool may_wait, wakes& owed, picks& picked) REQUIRES(shared.lock) {
    for (;;) {
        settle_hand_locked(shared, mine, owed);
        if (shared.stopping) return mine.count > 0 ? filled::took : filled::nothing;
        if (mine.count < mine.streams.size()) {
            // Those to open are picked, opened and settled together.
            picked.count = 0;
            while (mine.count + picked.count < mine.streams.size()) {
                const std::optional<opening> next = pick_opening(shared);
                if (!next) break;
                picked.items[picked.count++] = *next;
            }
            if (picked.count > 0) {
                if (claims_left(shared)) owe_workers(shared, owed, 1);
                return filled::to_open;
            }
            while (mine.count < mine.streams.size() && !shared.pool.empty())
                mine.streams[mine.count++] = shared.pool.pop();
        }
        if (mine.count > 0) return filled::took;
        if (!may_wait || (shared.all_pulled && shared.next_claim == shared.pulled && shared.in_flight() == 0))
            return filled::nothing;
        if (owed.workers > 0 || owed.deliverer) {
            // Sent before this thread sleeps; then everything is looked at again.
            shared.lock.unlock();
            send(shared, std::exchange(owed, wakes{}));
            shared.lock.lock();
            continue;
        }
        // Nothing in hand and nothing unpublished: no earlier stream waits on this thread.
        assert(mine.count == 0 && mine.finished_count == 0);
        ++shared.workers_waiting;
        shared.lock.wait(shared.room);
        --shared.workers_waiting;
    }
}

// Fills the hand, opening what it picks without the lock; false when there
// is nothing to do (see filled::nothing).
bool take_work(shared_run& shared, hand& mine, bool may_wait) EXCLUDES(shared.lock) {
    wakes owed;
    tagsum_sync::hold held(shared.lock);
    for (;;) {
        picks picked;
        const filled found = fill_hand(shared, mine, may_wait, owed, picked);
        held.unlock();
        send(shared, std::exchange(owed, wakes{}));
        if (found != filled::to_open) return found == filled::took;
        const bool all_open = open_picked(shared, mine, picked);
        if (all_open && mine.count == mine.streams.size()) return true;
        held.lock();
        if (!all_open) settle_picked(shared, mine, picked, owed);
    }
}

// Carries the streams in hand on for a few chunks each, two together while
// both have data. A stream whose input ended is finished; the rest go back
// to the pool for whichever worker comes next. The finished ones are
// published with that lock, or else, when `publish_later`, with the hand's
// next one.
void hash_round(shared_run& shared, hand& mine, std::uint8_t* buffers, bool publish_later) EXCLUDES(shared.lock) {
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
        for (std::size_t i = 0; i < count; ++i) count_hashed(*in_hand[i], got[i].length);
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
        const tagsum_sync::hold held(shared.lock);
        settle_hand_locked(shared, mine, owed);
        owe_workers(shared, owed, count);
        while (count > 0) shared.pool.push(in_hand[--count]);
    }
    send(shared, owed);
}

// No lock is held while a block is hashed or a file opened: the lock guards
// only the marks, the queues and the slots' states. A published operand's
// slot is read without the lock: nobody writes it until delivery has passed it.
void worker_main(shared_run& shared, std::uint8_t* buffers) EXCLUDES(shared.lock) {
    hand mine;
    while (take_work(shared, mine, true)) hash_round(shared, mine, buffers, true);
}

// Fills free slots with operands, a batch at a time, and publishes them
// under one lock. A note is ready as it comes: it needs no worker. Names
// held beyond `window_name_bytes` wait for delivery to make room.
void pull_into_window(shared_run& shared, source& from, std::size_t& name_bytes, bool may_block)
    EXCLUDES(shared.lock) {
    const std::size_t at = shared.pulled_by_caller();
    const std::size_t passed = shared.passed_by_caller();
    const std::size_t room = std::min(passed + shared.window - at, pull_batch);
    std::size_t got = 0;
    while (got < room && (at + got == passed || name_bytes <= window_name_bytes) &&
           from.next(may_block && got == 0, shared.slot(at + got).held) == pull::operand)
        name_bytes += shared.slot(at + got++).held.name.size();
    if (got == 0 && !from.exhausted()) return;
    wakes owed;
    {
        const tagsum_sync::hold held(shared.lock);
        for (std::size_t i = at; i < at + got; ++i) {
            slot_state& state = shared.state(i);
            state.ready = shared.slot(i).held.input.kind == operand_kind::note;
            state.parked = nullptr;
            shared.slot(i).done = outcome{};
        }
        shared.pulled = at + got;
        shared.all_pulled = from.exhausted();
        if (got > 0) shared.source_holds_none = false;
        check_marks(shared);
        // One worker is woken; it wakes the next if it leaves work behind,
        // so the wake-ups are not all paid for by the thread that delivers.
        owe_workers(shared, owed, got > 0 ? 1 : 0);
    }
    send(shared, owed);
}

// The calling thread's answer to an open that ran short with nothing of the
// run open: the source gives back a descriptor it holds, and the opens
// waiting for one are tried again; or it holds none, and they are tried
// once more, a shortage then being the file's failure. False when nothing
// was asked for.
bool ask_source_for_a_descriptor(shared_run& shared, const caller& with) EXCLUDES(shared.lock) {
    {
        const tagsum_sync::hold held(shared.lock);
        if (!shared.give_back_wanted) return false;
    }
    const bool given = source_gives_back_descriptor(with);
    wakes owed;
    {
        const tagsum_sync::hold held(shared.lock);
        shared.give_back_wanted = false;
        shared.source_holds_none = !given;
        ++shared.closes;
        owe_workers(shared, owed, shared.retries.count);
    }
    send(shared, owed);
    return true;
}

// Moves the pass mark to `to`; the slots before it may be reused.
void pass_to(shared_run& shared, std::size_t to) EXCLUDES(shared.lock) {
    const tagsum_sync::hold held(shared.lock);
    for (std::size_t i = shared.passed; i < to; ++i) {
        assert(shared.state(i).ready);
        shared.state(i).ready = false;
    }
    shared.passed = to;
    shared.next_claim = std::max(shared.next_claim, to);
    check_marks(shared);
}

// Hands the results that are ready from the pass mark on to `deliver`,
// without the lock held; false when one is refused. `count` gets how many
// were accepted, `name_bytes` loses their names.
bool deliver_ready(shared_run& shared, const caller& with, std::size_t& count, std::size_t& name_bytes)
    EXCLUDES(shared.lock) {
    const std::size_t at = shared.passed_by_caller();
    std::size_t ready = 0;
    {
        const tagsum_sync::hold held(shared.lock);
        while (ready < delivery_batch && at + ready < shared.pulled && shared.state(at + ready).ready) ++ready;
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
bool wait_for_result(shared_run& shared, const caller& with, std::uint8_t* buffers) EXCLUDES(shared.lock) {
    hand mine;
    tagsum_sync::hold held(shared.lock);
    for (;;) {
        const slot_state& state = shared.state(shared.passed);
        if (state.ready) return true;
        if (state.parked != nullptr && shared.granted != shared.passed) {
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
        if (shared.give_back_wanted) {
            held.unlock();
            ask_source_for_a_descriptor(shared, with);
            held.lock();
            continue;
        }
        held.unlock();
        // The calling thread publishes at once what it finishes: the result
        // it waits for may be among them.
        const bool took = take_work(shared, mine, false);
        if (took) hash_round(shared, mine, buffers, false);
        held.lock();
        if (took || shared.state(shared.passed).ready || shared.give_back_wanted) continue;
        shared.deliverer_waits = true;
        shared.lock.wait(shared.result_ready);
        shared.deliverer_waits = false;
    }
}

// The calling thread's part: pulls operands while the window has room,
// delivers what is ready, and waits only when it can do neither. The one
// place that owns the order of results: operand i is delivered only after
// operand i - 1.
bool drive_parallel_run(shared_run& shared, source& from, const caller& with, std::uint8_t* buffers)
    EXCLUDES(shared.lock) {
    std::size_t name_bytes = 0;  // of the operands in the window
    for (;;) {
        if (!from.exhausted() && shared.room_for_a_batch()) pull_into_window(shared, from, name_bytes, false);
        std::size_t delivered = 0;
        if (!deliver_ready(shared, with, delivered, name_bytes)) return false;
        if (shared.passed_by_caller() == shared.pulled_by_caller()) {
            if (from.exhausted()) return true;
            // Everything before is out; the source may now wait for its input.
            if (from.blocked) {
                if (!flush_caller(with)) return false;
                pull_into_window(shared, from, name_bytes, true);
            }
            continue;
        }
        if (delivered > 0) continue;
        // A file that waits for the source to give back a descriptor holds
        // up every result after it.
        if (ask_source_for_a_descriptor(shared, with)) continue;
        const bool window_full = !shared.room_for_a_batch() || name_bytes > window_name_bytes;
        if ((from.exhausted() || from.blocked || window_full) && !wait_for_result(shared, with, buffers))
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
            const tagsum_sync::hold held(shared.lock);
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

// The run's queues, every stream idle; false when a queue cannot be had.
// Taken under the lock only for the analysis: no worker runs yet.
bool make_queues(shared_run& shared, stream* streams) EXCLUDES(shared.lock) {
    const tagsum_sync::hold held(shared.lock);
    if (!make_queue(shared.idle, shared.max_in_flight) || !make_queue(shared.pool, shared.max_in_flight) ||
        !make_queue(shared.retries, shared.max_in_flight))
        return false;
    for (std::size_t i = 0; i < shared.max_in_flight; ++i) shared.idle.push(&streams[i]);
    return true;
}

}  // namespace

std::optional<bool> hash_in_parallel(const settings& run, source& from, const parallel_plan& plan,
                                     const caller& with, std::uint8_t* buffers) {
    const std::size_t window = std::max(minimum_window, window_per_file * plan.max_in_flight);
    const std::unique_ptr<result_slot[]> slots(new (std::nothrow) result_slot[window]);
    const std::unique_ptr<slot_state[]> states(new (std::nothrow) slot_state[window]);
    const std::unique_ptr<worker[]> workers(new (std::nothrow) worker[plan.workers]);
    const std::unique_ptr<stream[]> streams(new (std::nothrow) stream[plan.max_in_flight]);
    if (slots == nullptr || states == nullptr || workers == nullptr || streams == nullptr) return std::nullopt;
    shared_run shared{run, plan.max_in_flight, window, slots.get(), states.get(),
                      plan.workers > 0 ? shared_chunk_size : chunk_size};
    if (!make_queues(shared, streams.get())) return std::nullopt;
    shared.source_may_give_back = with.give_back_descriptor != nullptr;
    crew team{shared, workers.get(), streams.get()};
    team.start(plan.workers);
    return drive_parallel_run(shared, from, with, buffers);
}

}  // namespace tagsum_engine::internal
