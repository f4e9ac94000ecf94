// The NUL-separated name list of tagsum --files0-from (see tagsum_name_list.h).
// The list is read into a buffer of its own rather than through stdio, so
// that the reader knows whether a whole name is held without reading on: a
// pipe that has nothing yet must not keep earlier results waiting.
#include "tagsum_name_list.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tagsum_name_list {
namespace {

// Each read asks for at least this much: a few system calls for a long list.
constexpr std::size_t read_size = 64 * 1024;

}  // namespace

bool name_reader::whole_entry_held() const {
    return start_ < end_ && std::memchr(buffer_.data() + start_, '\0', end_ - start_) != nullptr;
}

// Room for a read after the bytes held, moving them to the front or growing
// the buffer for a name longer than it; false when it cannot grow.
bool name_reader::make_room() {
    if (start_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    try {
        if (buffer_.size() - end_ < read_size) buffer_.resize(std::max(buffer_.size() * 2, end_ + read_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Reads once more after the bytes held; false at the end or a failure.
bool name_reader::fill() {
    if (!make_room()) {
        error_number_ = ENOMEM;
        return false;
    }
    ssize_t count = 0;
    do {
        count = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    } while (count < 0 && errno == EINTR);
    if (count < 0) error_number_ = errno;
    if (count <= 0) return false;
    end_ += static_cast<std::size_t>(count);
    return true;
}

bool name_reader::ready() {
    if (at_end_ || whole_entry_held()) return true;
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return false;
    if (!fill()) at_end_ = true;
    return at_end_ || whole_entry_held();
}

bool name_reader::read_to_end() {
    while (!at_end_) {
        if (!make_room()) return false;
        if (!fill()) at_end_ = true;
    }
    return true;
}

got name_reader::next() {
    name_ = {};
    while (!at_end_ && !whole_entry_held())
        if (!fill()) at_end_ = true;
    // A read that failed after whole entries (read ahead) fails after them.
    if (error_number_ != 0 && !whole_entry_held()) {
        if (failure_told_) return got::end;
        failure_told_ = true;
        start_ = end_;  // a name cut short by the failure is no name
        return got::cant_read;
    }
    if (start_ == end_) return got::end;
    const char* first = buffer_.data() + start_;
    const void* nul = std::memchr(first, '\0', end_ - start_);
    const std::size_t length = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - first)
                                              : end_ - start_;
    name_ = std::string_view(first, length);
    start_ += nul != nullptr ? length + 1 : length;
    ++entries_;
    return length == 0 ? got::empty_name : got::name;
}

}  // namespace tagsum_name_list
