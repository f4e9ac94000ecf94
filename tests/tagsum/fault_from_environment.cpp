// Linked only into the fault-injection build of tagsum: arms the allocation
// hooks before main from QVX_TAGSUM_FAIL_ALLOCATION, QVX_TAGSUM_FAIL_THREAD_START
// and QVX_TAGSUM_FAIL_BUFFER, and at exit writes the number of allocations
// made to the file QVX_TAGSUM_ALLOCATION_COUNT_FILE names (see
// tagsum_test_hooks.h).
#include <cstdio>
#include <cstdlib>

#include "tagsum_test_hooks.h"

namespace {

const char* count_file = nullptr;

void write_allocation_count() {
    std::FILE* file = std::fopen(count_file, "w");
    if (file == nullptr) return;  // the test reading it then fails
    std::fprintf(file, "%lu\n", qvx_tagsum_test_allocations());
    std::fclose(file);
}

bool arm_from_environment() {
    const char* nth = std::getenv("QVX_TAGSUM_FAIL_ALLOCATION");
    if (nth != nullptr) qvx_tagsum_test_fail_allocation(std::strtoul(nth, nullptr, 10));
    const char* thread = std::getenv("QVX_TAGSUM_FAIL_THREAD_START");
    if (thread != nullptr) qvx_tagsum_test_fail_thread_start(std::strtoul(thread, nullptr, 10));
    const char* buffer = std::getenv("QVX_TAGSUM_FAIL_BUFFER");
    if (buffer != nullptr) qvx_tagsum_test_fail_buffer(std::strtoul(buffer, nullptr, 10));
    count_file = std::getenv("QVX_TAGSUM_ALLOCATION_COUNT_FILE");
    if (count_file != nullptr) std::atexit(write_allocation_count);
    return true;
}

[[maybe_unused]] const bool armed = arm_from_environment();

}  // namespace
