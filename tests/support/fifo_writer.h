// The tests' FIFOs: one whose writer thread fills it once a reader opens it,
// for programs that must read a FIFO as it comes and no sooner; and one the
// test writes itself, piece by piece, when it chooses, every wait on it
// bounded, so that a program that stops reading fails the test instead of
// hanging it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <thread>

namespace qvx_test {

struct FifoWriter {
    std::string path;
    std::thread writer;

    // Makes the FIFO at `fifo_path`; `content` goes in once a reader opens it.
    FifoWriter(std::string fifo_path, std::string content);
    // When nothing ever opened the FIFO, the writer still waits for a reader:
    // this end reads it dry so that the writer can finish.
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
};

class HeldFifo {
public:
    // Makes the FIFO at `fifo_path` with `mode` (0600: the test's user only).
    explicit HeldFifo(std::string fifo_path, mode_t mode = 0600);
    ~HeldFifo();
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

    const std::string& path() const { return path_; }
    // Writes all of `data` once a reader has opened the FIFO, within
    // `seconds`; false when no reader came or the reader went away.
    bool write(std::string_view data, double seconds);
    // The end of the data: the reader sees end of file.
    void close();

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace qvx_test
