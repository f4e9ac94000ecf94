#pragma once

// The watchdog of every GoogleTest program of the project (test_main.cpp)
// fails a test still running after twenty seconds, times
// QVX_TEST_TIME_SCALE: a hang then fails fast and says where. The few tests
// whose work is heavy by design (millions of elements, memory bounds over
// large inputs) take a few seconds on an idle machine and several times that
// on a busy one; they ask for a longer limit here, so that the others keep
// the short one.
namespace qvx_test {

// Re-arms the running test's limit: `seconds`, times QVX_TEST_TIME_SCALE,
// from now.
void allow_seconds_for_this_test(double seconds);

// What a heavy test asks for: a million elements, or inputs past the
// converter's memory bounds, take a few seconds in a debug build and several
// times that on a busy machine.
inline constexpr double heavy_test_seconds = 60.0;

}  // namespace qvx_test
