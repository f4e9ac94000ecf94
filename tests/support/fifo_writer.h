// A named pipe whose writer thread fills it once a reader opens it, for tests
// of programs that must read a FIFO as it comes and no sooner.
#pragma once

#include <string>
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

}  // namespace qvx_test
