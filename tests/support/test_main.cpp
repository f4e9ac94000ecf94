// The main of every GoogleTest program of the project: GoogleTest's own,
// plus a watchdog. A test that runs past its limit (twenty seconds, times
// QVX_TEST_TIME_SCALE; every test ends within a few in a debug build) is a
// hang: the watchdog names it on standard error and ends the program with
// status 1, so a hang in process (an engine that never stops, a reader that
// never quits) fails within seconds and says where, instead of waiting for
// ctest's timeout, which names nothing. The programs a test started, and
// whatever they started, are killed with it (run_program.h).
//
// The watchdog is an alarm, not a thread: a death test's forked child
// inherits no alarm, and has no thread it would miss (LeakSanitizer stops
// every thread it knows of, and reports one that is not there).
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

// What the alarm writes, made when the test starts: the handler may only
// write and exit.
std::array<char, 512> hang_message{};
std::size_t hang_message_length = 0;

extern "C" void on_alarm(int) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, hang_message.data(), hang_message_length);
    qvx_test::kill_every_child();
    ::_exit(1);
}

class Watchdog : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(unsigned limit_seconds) : limit_seconds_(limit_seconds) {}

    void OnTestStart(const testing::TestInfo& test) override {
        const int length = std::snprintf(hang_message.data(), hang_message.size(),
                                         "watchdog: %s.%s still running after %u s: a hang; the test program ends here\n",
                                         test.test_suite_name(), test.name(), limit_seconds_);
        hang_message_length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), hang_message.size() - 1);
        ::alarm(limit_seconds_);
    }

    void OnTestEnd(const testing::TestInfo&) override { ::alarm(0); }

private:
    unsigned limit_seconds_;
};

constexpr double test_limit_seconds = 20.0;

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    struct sigaction on_hang{};
    on_hang.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &on_hang, nullptr);
    const auto limit = static_cast<unsigned>(std::ceil(test_limit_seconds * qvx_test::time_scale()));
    // Owned by GoogleTest's list of listeners from here on.
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(limit));
    return RUN_ALL_TESTS();
}
