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

// What the watching thread shares with the listener. It is never destroyed
// and the thread is never joined: a death test's forked child has the state
// but not the thread, and would wait for it forever at exit.
struct watched {
    std::mutex lock;
    std::string running;  // the test under way, or empty
    watch_clock::time_point started{};
};

[[noreturn]] void watch(watched& state, double limit_seconds) {
    const auto limit = std::chrono::duration_cast<watch_clock::duration>(std::chrono::duration<double>(limit_seconds));
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::lock_guard<std::mutex> hold(state.lock);
        if (state.running.empty() || watch_clock::now() - state.started < limit) continue;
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
    std::thread(watch, std::ref(state), test_limit_seconds * qvx_test::time_scale()).detach();
    // Owned by GoogleTest's list of listeners from here on.
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(state));
    return RUN_ALL_TESTS();
}
