// tagsum's results on standard output, written with write(2) as whole lines
// (or whole 32-byte results) only, in pieces of at most PIPE_BUF bytes that
// end where a result ends: a pipe takes such a piece at once, so a reader
// never sees a cut line, even when tagsum is killed. A terminal gets each
// line as it comes. Nothing is held by stdio, so the program can write out
// what is pending before each message and before it waits for an input.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <string_view>

namespace tagsum_output {

// Something else that draws on the terminal the results go to (the status
// line of --progress) is told before and after each write, so that it can
// erase itself first and wait until the write is done.
class write_guard {
public:
    virtual void before_write() = 0;
    virtual void after_write() = 0;

protected:
    ~write_guard() = default;
};

class writer {
public:
    explicit writer(int fd);

    int fd() const { return fd_; }
    // Every write from now on goes between the guard's two calls; null for none.
    void guard_with(write_guard* guard) { guard_ = guard; }

    // Adds one whole result; false once a write has failed (error() says why).
    bool put(std::string_view whole);
    // Writes out everything held; false once a write has failed.
    bool flush();
    int error() const { return error_; }

private:
    bool write_all(const char* bytes, std::size_t length);

    int fd_;
    bool terminal_;
    write_guard* guard_ = nullptr;
    int error_ = 0;
    std::size_t held_ = 0;
    std::array<char, PIPE_BUF> buffer_{};
};

}  // namespace tagsum_output
