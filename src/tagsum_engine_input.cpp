// Inside the file engine: one input, with no thread of its own (see
// tagsum_engine_input.h).
#include "tagsum_engine_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tagsum_engine::internal {
namespace {

constexpr int standard_input = 0;

}  // namespace

void hold(held_operand& into, const operand& from) {
    // assign would reuse the larger buffer, so an oversized one is dropped first. After a
    // 10000-byte name, a 20-byte one starts with fresh storage, while a 5000-byte one goes on
    // using what is there.
    if (into.name.capacity() > kept_name_capacity && from.name.size() <= kept_name_capacity)
        std::string().swap(into.name);
    into.name.assign(from.name);
    into.input = from;
    // The struct copy above left this view on the source's bytes, which the source may overwrite
    // at its next call.
    into.input.name = into.name;
}

pull source::next(bool may_block, held_operand& into) {
    if (replayed < ahead.size()) {
        operand again = ahead[replayed].input;
        // The view stored in `input` may be stale: when `ahead` grows, its strings move, and a
        // short name's bytes lie inside the string object itself. The string is the copy to rely
        // on.
        again.name = ahead[replayed++].name;
        hold(into, again);
        return pull::operand;
    }
    // Checked only after the replay, since the source may have ended while operands pulled ahead
    // are still to be handed out.
    if (ended) return pull::end;
    operand got;
    const pull answer = with.next(with.context, may_block, got);
    // A source that blocks anyway is taken at its word.
    ended = answer == pull::end;
    blocked = answer == pull::would_block;
    if (answer == pull::operand) hold(into, got);
    return answer;
}

void source::look_ahead(std::size_t wanted, std::size_t name_bytes) {
    std::size_t held = 0;
    // The name budget is checked before each pull, so the last name may overrun it: with 100
    // allowed and names of 60 bytes, two are pulled.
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

read_outcome read_chunk(int fd, std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return {static_cast<std::size_t>(got), 0};
        // A signal that interrupts the read is no failure, so the read is repeated. Other errors
        // come back with length 0, which only error_number tells apart from the end.
        if (errno != EINTR) return {0, errno};
    }
}

// For a file of 40000 bytes read 32768 at a time, the second read brings 7232, reaches the size
// and ends it. One of exactly 32768 fills its first read and needs another that brings nothing. A
// failed read also counts as ended, and finish_stream then gets its error.
bool input_ended(stream& s, std::size_t got, std::size_t asked) {
    s.bytes_read += got;
    return got == 0 || (got < asked && s.size_seen != 0 && s.bytes_read >= s.size_seen);
}

bool may_wait(stream& s) {
    if (s.examined) return false;
    struct stat about{};
    // None of these waits on another process; a directory or a bad descriptor shows its error at
    // the first read.
    if (::fstat(s.fd, &about) != 0 || S_ISDIR(about.st_mode) || S_ISBLK(about.st_mode)) return false;
    if (S_ISREG(about.st_mode)) {
        s.size_seen = static_cast<std::uint64_t>(about.st_size);
        return false;
    }
    s.fifo = S_ISFIFO(about.st_mode);
    return true;
}

void wait_for_its_input(stream& s) {
    // Status flags belong to the open file description, which other processes may share for
    // standard input, so they are left alone.
    if (!s.close_fd) return;
    if (s.fifo) {
        // Read without blocking, a FIFO that no writer has opened yet would look like an empty
        // input.
        pollfd writer_came{s.fd, POLLIN, 0};
        while (::poll(&writer_came, 1, -1) < 0 && errno == EINTR) {
        }
    }
    const int flags = ::fcntl(s.fd, F_GETFL);
    // With the flag still set, a read that finds no data yet would fail with EAGAIN, and
    // read_chunk would report that as an error.
    if (flags >= 0) ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
}

namespace {

// A walked file, opened relative to its directory: a link put in its place
// is not followed (ELOOP), nor is a socket opened (ENXIO), and a FIFO or a
// device opens without waiting and is not read. Its size is taken from the
// same look, so that may_wait() need not look again.
std::optional<outcome> open_walked(const held_operand& input, stream& s) {
    // With the name "dir/sub/a.txt" and offset 8, "a.txt" is opened relative to the directory's
    // descriptor.
    const char* name = input.name.c_str() + input.input.name_offset;
    s.fd = ::openat(input.input.directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (s.fd < 0) {
        const int why = errno;
        return outcome{why == ELOOP || why == ENXIO ? failure::not_regular : failure::cant_open, why, {}};
    }
    struct stat about{};
    if (::fstat(s.fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        ::close(s.fd);
        s.fd = -1;
        return outcome{failure::not_regular, 0, {}};
    }
    s.size_seen = static_cast<std::uint64_t>(about.st_size);
    s.examined = true;
    return std::nullopt;
}

}  // namespace

// After a failure `ctx` is null and no descriptor opened here stays open, so the stream needs no
// close_stream.
std::optional<outcome> open_stream(const settings& run, const held_operand& input, stream& s) {
    const bool from_stdin = input.input.kind == operand_kind::standard_input;
    s.close_fd = !from_stdin;
    s.hashed = run.bytes_hashed;
    if (input.input.directory >= 0) {
        if (std::optional<outcome> failed = open_walked(input, s)) return failed;
    } else {
        s.fd = from_stdin ? standard_input
                          : ::open(input.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (s.fd < 0) return outcome{failure::cant_open, errno, {}};
    }
    s.ctx = _qvx_tagsum_new(run.key, run.key_length);
    if (s.ctx == nullptr) {
        // Saved before close, which may change errno.
        const int why = errno;
        if (s.close_fd) ::close(s.fd);
        s.fd = -1;
        return outcome{failure::cant_allocate, why, {}};
    }
    return std::nullopt;
}

void close_stream(stream& s) {
    _qvx_tagsum_release(s.ctx);
    // A null context marks the stream as closed: the crew's destructor closes just those streams
    // that still have one.
    s.ctx = nullptr;
    if (s.close_fd) ::close(s.fd);
    s.fd = -1;
}

bool short_of_descriptors(const outcome& not_opened) {
    return not_opened.what == failure::cant_open &&
           (not_opened.error_number == EMFILE || not_opened.error_number == ENFILE);
}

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
    // Comes after the copy of the tag, since the context is released here.
    close_stream(s);
    return done;
}

// The result refers to `held` rather than copying it, so the slot must stay unchanged until the
// caller's function returns.
bool deliver_one(const caller& with, std::size_t index, const held_operand& held, const outcome& done) {
    const result delivered{index, held.input, done.what, done.error_number, done.tag};
    return with.deliver(with.context, delivered);
}

// A caller without a flush counts as having flushed, so the run goes on.
bool flush_caller(const caller& with) { return with.flush == nullptr || with.flush(with.context); }

bool source_gives_back_descriptor(const caller& with) {
    return with.give_back_descriptor != nullptr && with.give_back_descriptor(with.context);
}

}  // namespace tagsum_engine::internal
