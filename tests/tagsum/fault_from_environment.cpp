// Linked only into the fault-injection build of tagsum: arms the allocation
// hook before main from QVX_TAGSUM_FAIL_ALLOCATION (see tagsum_test_hooks.h).
#include <cstdlib>

#include "tagsum_test_hooks.h"

namespace {

bool arm_from_environment() {
    const char* nth = std::getenv("QVX_TAGSUM_FAIL_ALLOCATION");
    if (nth != nullptr) qvx_tagsum_test_fail_allocation(std::strtoul(nth, nullptr, 10));
    return nth != nullptr;
}

[[maybe_unused]] const bool armed = arm_from_environment();

}  // namespace
