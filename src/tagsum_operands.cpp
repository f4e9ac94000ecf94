// tagsum's operand sources: command-line names for hash mode, listing lines
// for check mode. A listing is read with read(2) into a buffer of its own,
// so that the source can tell when a line is not there yet (a listing on a
// pipe) and the engine can write out what it holds before waiting for it.
#include "tagsum_operands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace tagsum_operands {
namespace {

using tagsum_engine::operand;
using tagsum_engine::operand_kind;
using tagsum_engine::pull;

// A listing is read this much at a time; a longer line grows the buffer.
constexpr std::size_t read_size = 64 * 1024;
constexpr int standard_input = 0;

bool readable_now(int fd) {
    pollfd about{fd, POLLIN, 0};
    return ::poll(&about, 1, 0) != 0;
}

}  // namespace

pull next_argument(argument_source& from, operand& out) {
    out = operand{};
    if (from.count == 0) {
        if (std::exchange(from.stdin_given, true)) return pull::end;
        out.kind = operand_kind::standard_input;
        out.name = "-";
        return pull::operand;
    }
    if (from.next == from.count) return pull::end;
    out.name = from.names[from.next++];
    return pull::operand;
}

listing_source::~listing_source() { close_listing(); }

operand note_of(int what, std::string_view name, std::uint64_t number) {
    operand made;
    made.kind = operand_kind::note;
    made.name = name;
    made.number = number;
    made.note = what;
    return made;
}

operand listing_source::note(listing_note what, std::uint64_t number) const { return note_of(what, listing_, number); }

void listing_source::close_listing() {
    if (fd_ > standard_input) ::close(fd_);
    fd_ = -1;
}

void listing_source::end_listing() {
    close_listing();
    reading_ = false;
}

// Opens the next listing; true with `answer` set when there is something to
// say instead (the end, a wait, a listing that cannot be opened).
bool listing_source::open_next(bool may_block, operand& out, pull& answer) {
    const bool from_stdin = count_ == 0;
    if (from_stdin ? opened_stdin_ : next_listing_ == count_) {
        answer = pull::end;
        return true;
    }
    listing_ = from_stdin ? "-" : names_[next_listing_];
    const int fd = from_stdin ? standard_input : ::open(listing_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int why = errno;
        // The files in flight hold the descriptors; once they are done, try again.
        if ((why == EMFILE || why == ENFILE) && !may_block) {
            answer = pull::would_block;
            return true;
        }
        ++next_listing_;
        out = note(listing_cant_open, static_cast<std::uint64_t>(why));
        answer = pull::operand;
        return true;
    }
    if (from_stdin)
        opened_stdin_ = true;
    else
        ++next_listing_;
    struct stat about{};
    fd_ = fd;
    reading_ = true;
    regular_ = ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
    at_end_ = false;
    read_error_ = 0;
    begin_ = end_ = 0;
    line_number_ = 0;
    return false;
}

// The next line of the buffer as an operand (a listing line, a malformed
// line, or the listing's end); step::more when no whole line is there yet.
listing_source::step listing_source::take_line(operand& out) {
    for (;;) {
        const char* first = buffer_.data() + begin_;
        const std::size_t unread = end_ - begin_;
        const int end_of_line = static_cast<unsigned char>(end_of_line_);
        const auto* terminator = static_cast<const char*>(unread > 0 ? std::memchr(first, end_of_line, unread) : nullptr);
        std::size_t length = unread;
        if (terminator != nullptr) {
            length = static_cast<std::size_t>(terminator - first);
            begin_ += length + 1;
        } else if (at_end_ && read_error_ != 0) {
            // The read that failed came after these bytes: they are no line.
            begin_ = end_;
            end_listing();
            out = note(listing_cant_read, static_cast<std::uint64_t>(read_error_));
            return step::line;
        } else if (at_end_ && unread > 0) {
            begin_ = end_;  // a last line without its newline
        } else if (at_end_) {
            end_listing();
            out = note(listing_end, 0);
            return step::line;
        } else {
            return step::more;
        }
        ++line_number_;
        switch (tagsum_listing::parse_line(std::string_view(first, length), parsed_, end_of_line_)) {
        case tagsum_listing::line_kind::entry:
            out = operand{operand_kind::file, parsed_.name, parsed_.tag, line_number_, 0};
            return step::line;
        case tagsum_listing::line_kind::malformed:
            out = note(listing_malformed, line_number_);
            return step::line;
        case tagsum_listing::line_kind::skipped:
            break;
        }
    }
}

// Reads more of the listing; step::wait when that would wait and may not,
// step::line with a note when the read fails.
listing_source::step listing_source::read_more(bool may_block, operand& out) {
    if (!may_block && !regular_ && !readable_now(fd_)) return step::wait;
    int why = 0;
    if (read_once(why)) return step::more;
    end_listing();
    out = note(listing_cant_read, static_cast<std::uint64_t>(why));
    return step::line;
}

// One read of the listing into the buffer, after its unread bytes, or the
// end of the listing; false with `why` when the read fails.
bool listing_source::read_once(int& why) {
    if (begin_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < read_size / 2) buffer_.resize(std::max(read_size, 2 * buffer_.size()));
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            at_end_ = true;
            return true;
        }
        if (errno == EINTR) continue;
        why = errno;
        return false;
    }
}

bool listing_source::give_back_descriptor() {
    if (fd_ <= standard_input || !regular_) return false;
    try {
        int why = 0;
        while (!at_end_) {
            if (!read_once(why)) {
                read_error_ = why;
                at_end_ = true;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;  // what was read stays in the buffer, the listing open
    }
    close_listing();
    return true;
}

pull listing_source::next(bool may_block, operand& out) {
    for (;;) {
        if (!reading_) {
            pull answer = pull::end;
            if (open_next(may_block, out, answer)) return answer;
        }
        if (take_line(out) == step::line) return pull::operand;
        switch (read_more(may_block, out)) {
        case step::wait:
            return pull::would_block;
        case step::line:
            return pull::operand;
        case step::more:
            break;
        }
    }
}

}  // namespace tagsum_operands
