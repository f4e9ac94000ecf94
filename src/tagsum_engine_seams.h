// Inside the file engine: what a run may fail to get, a thread or a
// worker's buffers, each through one seam, which test builds (with
// QVX_TAGSUM_TEST_HOOKS) can make fail as if the system had refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#ifdef QVX_TAGSUM_TEST_HOOKS
#include "tagsum_test_hooks.h"
#endif

namespace tagsum_engine::internal {

#ifdef QVX_TAGSUM_TEST_HOOKS
inline bool thread_may_start() { return qvx_tagsum_test_thread_may_start() != 0; }
inline bool buffer_may_be_allocated() { return qvx_tagsum_test_buffer_may_be_allocated() != 0; }
#else
constexpr bool thread_may_start() { return true; }
constexpr bool buffer_may_be_allocated() { return true; }
#endif

// std::thread reports a failed start only by throwing (std::system_error, or
// std::bad_alloc for its state); this is the one place that catches, so the
// rest of the engine sees a plain false.
template <typename Body>
bool start_thread(std::thread& thread, Body body) {
    if (!thread_may_start()) return false;
    try {
        thread = std::thread(body);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// `size` bytes from malloc, or null; freed with std::free.
inline std::uint8_t* allocate_buffer(std::size_t size) {
    if (!buffer_may_be_allocated()) return nullptr;
    return static_cast<std::uint8_t*>(std::malloc(size));
}

}  // namespace tagsum_engine::internal
