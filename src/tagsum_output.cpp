// Whole results on standard output; see tagsum_output.h.
#include "tagsum_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tagsum_output {

// Results gather in a buffer of PIPE_BUF bytes and leave through write_all(), between the guard's
// two calls; the first error number stays in error_ and makes every later put() and flush() return
// false.
writer::writer(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

bool writer::write_all(const char* bytes, std::size_t length) {
    if (guard_ != nullptr) guard_->before_write();
    while (length > 0 && error_ == 0) {
        const ssize_t wrote = ::write(fd_, bytes, length);
        if (wrote < 0) {
            // An interrupted write leaves error_ at 0, so the same bytes are tried again.
            if (errno != EINTR) error_ = errno;
            continue;
        }
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    if (guard_ != nullptr) guard_->after_write();
    return error_ == 0;
}

bool writer::flush() {
    const std::size_t held = held_;
    // Emptied before the write, so bytes of a failed flush are never sent twice.
    held_ = 0;
    return held == 0 ? error_ == 0 : write_all(buffer_.data(), held);
}

bool writer::put(std::string_view whole) {
    if (error_ != 0) return false;
    // With a 4096-byte buffer, 4000 held and 200 new bytes, the 4000 go first.
    if (held_ + whole.size() > buffer_.size() && !flush()) return false;
    // Longer than a pipe takes at once: it cannot go whole anyway.
    if (whole.size() > buffer_.size()) return write_all(whole.data(), whole.size());
    std::memcpy(buffer_.data() + held_, whole.data(), whole.size());
    held_ += whole.size();
    return !terminal_ || flush();
}

}  // namespace tagsum_output
