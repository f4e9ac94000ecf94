// The main of every GoogleTest program of the project: GoogleTest's own,
// plus a watchdog. A test that runs past its limit (twenty seconds, times
// QVX_TEST_TIME_SCALE; every test ends within a few in a debug build) is a
// hang: the watchdog names it on standard error and ends the program with
// status 1, so a hang in process (an engine that never stops, a reader that
// never quits) fails within seconds and says where, instead of waiting for
// ctest's timeout, which names nothing. The programs a test started die with
// it (run_program.h).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

using watch_clock = std::chrono::steady_clock;

// What the watching thread shares with the listener. It is never destroyed,
// and the thread is joined by main once the tests are over, never at exit: a
// death test's forked child has the state but not the thread, and ends
// inside the tests.
struct watched {
    std::mutex lock;
    std::condition_variable wake;  // stopping has been set
    std::string running;           // the test under way, or empty
    watch_clock::time_point started{};
    bool stopping = false;
};

void watch(watched& state, double limit_seconds) {
    const auto limit = std::chrono::duration_cast<watch_clock::duration>(std::chrono::duration<double>(limit_seconds));
    std::unique_lock<std::mutex> hold(state.lock);
    while (!state.stopping) {
        state.wake.wait_for(hold, std::chrono::milliseconds(100));
        if (state.stopping || state.running.empty() || watch_clock::now() - state.started < limit) continue;
        std::fprintf(stderr, "watchdog: %s still running after %.0f s: a hang; the test program ends here\n",
                     state.running.c_str(), limit_seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

class Watchdog : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(watched& state) : state_(state) {}

    void OnTestStart(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> hold(state_.lock);
        state_.running = std::string(test.test_suite_name()) + "." + test.name();
        state_.started = watch_clock::now();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        const std::lock_guard<std::mutex> hold(state_.lock);
        state_.running.clear();
    }

private:
    watched& state_;
};

constexpr double test_limit_seconds = 20.0;

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    static watched& state = *new watched;  // never destroyed: see `watched`
    std::thread watcher(watch, std::ref(state), test_limit_seconds * qvx_test::time_scale());
    // Owned by GoogleTest's list of listeners from here on.
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(state));
    const int status = RUN_ALL_TESTS();
    // Stopped and joined before the program ends: ThreadSanitizer waits a
    // second at exit for any thread still running, which would add that
    // second to every test under it.
    {
        const std::lock_guard<std::mutex> hold(state.lock);
        state.stopping = true;
    }
    state.wake.notify_one();
    watcher.join();
    return status;
}
