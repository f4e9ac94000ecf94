// Linked only into the fault-injection build of tagsum: arms the allocation
// hooks before main from QVX_TAGSUM_FAIL_ALLOCATION, QVX_TAGSUM_FAIL_THREAD_START
// and QVX_TAGSUM_FAIL_BUFFER (see tagsum_test_hooks.h).
#include <cstdlib>

#include "tagsum_test_hooks.h"

namespace {

bool arm_from_environment() {
    const char* nth = std::getenv("QVX_TAGSUM_FAIL_ALLOCATION");
    if (nth != nullptr) qvx_tagsum_test_fail_allocation(std::strtoul(nth, nullptr, 10));
    const char* thread = std::getenv("QVX_TAGSUM_FAIL_THREAD_START");
    if (thread != nullptr) qvx_tagsum_test_fail_thread_start(std::strtoul(thread, nullptr, 10));
    const char* buffer = std::getenv("QVX_TAGSUM_FAIL_BUFFER");
    if (buffer != nullptr) qvx_tagsum_test_fail_buffer(std::strtoul(buffer, nullptr, 10));
    return nth != nullptr || thread != nullptr || buffer != nullptr;
}

[[maybe_unused]] const bool armed = arm_from_environment();

}  // namespace
