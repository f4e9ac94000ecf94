// tagsum's status line (--progress): on a terminal, one line on standard
// error that says how far a long run is, redrawn by a thread of its own at
// most ten times a second and first after half a second, so a short run
// shows nothing. Everything else written to that terminal, results and
// messages, is written between hold() and release(): the line is erased
// first and drawn again at the next tick, so every other line stays whole.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "tagsum_output.h"
#include "tagsum_thread_safety.h"

namespace tagsum_progress {

// What the line is about: check mode counts failures, and a total known at
// the start gives the percentage and the time left.
struct shape {
    bool check_mode = false;
    std::optional<std::uint64_t> total_bytes{};
};

// The counts at one moment.
struct snapshot {
    std::uint64_t files = 0;     // done
    std::uint64_t bytes = 0;     // hashed
    std::uint64_t failures = 0;  // check mode: files that failed
    double seconds = 0;          // since the start
};

// "512 B", "4.2 GiB": powers of 1024, one decimal above bytes.
std::string size_text(std::uint64_t bytes);

// The text of the line, without any control characters:
//   "12 files, 4.2 GiB, 1.9 GiB/s"            (", 3 failed" in check mode)
//   "37%, 12 files, 4.2 GiB, 1.9 GiB/s, 0:07 left"   with a known total
std::string status_text(const shape& what, const snapshot& now);

// True when `fd` is a terminal and the same one as `terminal_fd`, so that
// writes to it must make way for the line drawn there.
bool same_terminal(int fd, int terminal_fd);

class status_line final : public tagsum_output::write_guard {
public:
    // Draws on `fd` only when it is a terminal; otherwise counts and writes
    // nothing.
    status_line(int fd, shape what);
    // Stops the thread and erases the line.
    ~status_line();
    status_line(const status_line&) = delete;
    status_line& operator=(const status_line&) = delete;

    // For the engine, whose threads add every byte they hash.
    std::atomic<std::uint64_t>* bytes_hashed() { return &bytes_; }
    // On the delivering thread, once for each file done.
    void file_done(bool failed);

    // Around every other write to the terminal: erases the line and keeps
    // the thread from drawing until release(). The lock is held from one
    // call to the other, across the caller's write, where the analysis
    // cannot follow it (the callers hold it only when there is a line).
    void hold() NO_THREAD_SAFETY_ANALYSIS;
    void release() NO_THREAD_SAFETY_ANALYSIS;
    void before_write() override { hold(); }
    void after_write() override { release(); }

    // Stops the thread and erases the line, for good.
    void stop();

private:
    void draw_until_stopped();
    void draw() REQUIRES(lock_);
    void erase() REQUIRES(lock_);

    int fd_;
    shape what_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> files_{0};
    std::atomic<std::uint64_t> failures_{0};
    tagsum_sync::mutex lock_{};
    std::condition_variable wake_{};
    bool stopping_ GUARDED_BY(lock_) = false;
    bool drawn_ GUARDED_BY(lock_) = false;  // the line is on the screen
    std::thread thread_{};
};

}  // namespace tagsum_progress
