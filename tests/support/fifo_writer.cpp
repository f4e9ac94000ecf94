// The FIFO writer of the tests.
#include "fifo_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

#include <gtest/gtest.h>

namespace qvx_test {

// The FIFO is made before the thread starts, so the thread's open finds it and waits there for a
// reader while the constructor returns.
FifoWriter::FifoWriter(std::string fifo_path, std::string content) : path(std::move(fifo_path)) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer = std::thread([this, all = std::move(content)] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t at = 0; at < all.size();) {
            const ssize_t put = ::write(fd, all.data() + at, all.size() - at);
            if (put <= 0) break;
            // A write may take only part of the rest, so the next one starts after it.
            at += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
}

FifoWriter::~FifoWriter() {
    // With O_NONBLOCK this open returns even when the writer has already finished; a blocking one
    // would wait for another writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        std::array<char, 4096> sink{};
        // Reads block again by now, so a briefly empty pipe doesn't end the loop.
        while (::read(fd, sink.data(), sink.size()) > 0) {
        }
        ::close(fd);
    }
    writer.join();
    ::unlink(path.c_str());
}

}  // namespace qvx_test
