// The FIFO writer of the tests.
#include "fifo_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <gtest/gtest.h>

namespace qvx_test {

// Feeds FIFOs to programs under test in two ways. FifoWriter hands the whole content to a thread
// whose blocking open waits for a reader, and its destructor acts as that reader if needed.
// HeldFifo writes from the caller's thread without blocking, polling for a reader and then for
// room against one deadline per write.
FifoWriter::FifoWriter(std::string fifo_path, std::string content) : path(std::move(fifo_path)) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer = std::thread([this, all = std::move(content)] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t at = 0; at < all.size();) {
            const ssize_t put = ::write(fd, all.data() + at, all.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
}

FifoWriter::~FifoWriter() {
    // Without O_NONBLOCK this open would wait for a writer, and none comes once the thread has
    // finished.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        std::array<char, 4096> sink{};
        while (::read(fd, sink.data(), sink.size()) > 0) {
        }
        ::close(fd);
    }
    // A thread must be joined before its std::thread is destroyed, and this one reads path through
    // this object.
    writer.join();
    ::unlink(path.c_str());
}

HeldFifo::HeldFifo(std::string fifo_path, mode_t mode) : path_(std::move(fifo_path)) {
    ::signal(SIGPIPE, SIG_IGN);  // a reader that died shows as a failed write
    EXPECT_EQ(::mkfifo(path_.c_str(), mode), 0);
    EXPECT_EQ(::chmod(path_.c_str(), mode), 0);  // whatever the umask took away
}

HeldFifo::~HeldFifo() {
    close();
    ::unlink(path_.c_str());
}

bool HeldFifo::write(std::string_view data, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd_ >= 0) break;
        // ENXIO: no reader yet; look again shortly, up to the deadline.
        if (errno != ENXIO || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::size_t at = 0; at < data.size();) {
        pollfd room{fd_, POLLOUT, 0};
        if (std::chrono::steady_clock::now() >= until) return false;
        if (::poll(&room, 1, 50) <= 0) continue;
        const ssize_t put = ::write(fd_, data.data() + at, data.size() - at);
        // Even after POLLOUT a small write that does not fit whole can be refused; it is tried
        // again until the deadline.
        if (put < 0 && errno == EAGAIN) continue;
        if (put <= 0) return false;
        at += static_cast<std::size_t>(put);
    }
    return true;
}

void HeldFifo::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, and a later write waits for a reader anew.
    fd_ = -1;
}

}  // namespace qvx_test
