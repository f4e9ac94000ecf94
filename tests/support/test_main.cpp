// The main of every GoogleTest program of the project: GoogleTest's own,
// plus a watchdog. A test that runs past its limit (twenty seconds, times
// QVX_TEST_TIME_SCALE) is a hang. Most tests end within a second in a debug
// build; the few heavy by design ask for more (watchdog.h). The
// watchdog names a hang on standard error and ends the program with
// status 1, so a hang in process (an engine that never stops, a reader that
// never quits) fails within seconds and says where, instead of waiting for
// ctest's timeout, which names nothing. The programs a test started, and
// whatever they started, are killed with it (run_program.h).
//
// The watchdog is a timer, not a thread, so that a death test's forked
// child has no thread it would miss (LeakSanitizer stops every thread it
// knows of, and reports one that is not there; a lock such a thread held at
// the fork stays held in the child for ever). Fork does not pass a timer on,
// so the watchdog gives a forked child the time its test has left: a death
// test's child that hangs ends with the test program, instead of outliving
// it and holding ctest's pipes open. The programs a test runs inherit it
// too, and so end at the moment the watchdog would kill them anyway.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "run_program.h"
#include "watchdog.h"

namespace {

// What the alarm writes, made when the test starts: the handler may only
// write and exit.
std::array<char, 512> hang_message{};
std::size_t hang_message_length = 0;

// Where the message goes: the standard error the program started with,
// since GoogleTest points descriptor 2 at a file of its own while a death
// test runs, and reads that file only once the child has ended.
int hang_report_fd = STDERR_FILENO;

extern "C" void on_alarm(int) {
    [[maybe_unused]] const ssize_t written = ::write(hang_report_fd, hang_message.data(), hang_message_length);
    qvx_test::kill_every_child();
    ::_exit(1);
}

void arm_timer(unsigned seconds) {
    const itimerval timer{.it_interval = {}, .it_value = {.tv_sec = seconds, .tv_usec = 0}};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

// The running test's time left at a fork, for the child. The parent's own
// message is the one shown, so the child's goes to its standard error
// (GoogleTest's file, in a death test).
itimerval left_at_fork{};
extern "C" void note_time_left() { ::getitimer(ITIMER_REAL, &left_at_fork); }
extern "C" void keep_time_left_in_child() {
    hang_report_fd = STDERR_FILENO;
    ::setitimer(ITIMER_REAL, &left_at_fork, nullptr);
}

// Says which test hangs and after how long; made when the limit is armed,
// since the handler may only write and exit, and with the timer stopped, so
// that it never writes a message half made.
void arm_for(const testing::TestInfo& test, unsigned seconds) {
    arm_timer(0);
    const int length = std::snprintf(hang_message.data(), hang_message.size(),
                                     "watchdog: %s.%s still running after %u s: a hang; the test program ends here\n",
                                     test.test_suite_name(), test.name(), seconds);
    hang_message_length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), hang_message.size() - 1);
    arm_timer(seconds);
}

unsigned scaled_seconds(double seconds) { return static_cast<unsigned>(std::ceil(seconds * qvx_test::time_scale())); }

class Watchdog : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(unsigned limit_seconds) : limit_seconds_(limit_seconds) {}

    void OnTestStart(const testing::TestInfo& test) override { arm_for(test, limit_seconds_); }

    void OnTestEnd(const testing::TestInfo&) override { arm_timer(0); }

private:
    unsigned limit_seconds_;
};

constexpr double test_limit_seconds = 20.0;

}  // namespace

void qvx_test::allow_seconds_for_this_test(double seconds) {
    if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info()) {
        arm_for(*test, scaled_seconds(seconds));
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    struct sigaction on_hang{};
    on_hang.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &on_hang, nullptr);
    if (const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); saved >= 0) hang_report_fd = saved;
    ::pthread_atfork(note_time_left, nullptr, keep_time_left_in_child);
    // Owned by GoogleTest's list of listeners from here on.
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(scaled_seconds(test_limit_seconds)));
    return RUN_ALL_TESTS();
}
