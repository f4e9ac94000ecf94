// Linked only into the fault-injection build of tagsum: arms the allocation
// hooks before main from QVX_TAGSUM_FAIL_ALLOCATION, QVX_TAGSUM_FAIL_THREAD_START
// and QVX_TAGSUM_FAIL_BUFFER, and at exit writes the number of allocations
// made to the file QVX_TAGSUM_ALLOCATION_COUNT_FILE names (see
// tagsum_test_hooks.h).
//
// It also replaces operator new, so that the program's own C++ allocations
// on its main thread can fail: with QVX_TAGSUM_FAIL_NEW=n the nth of them
// throws std::bad_alloc (the nothrow forms return null), as when memory runs
// out. The allocator hook's own tables and other threads are not counted.
// At exit the file QVX_TAGSUM_REPORT_FILE names gets "news N live L unwiped U
// fired A T B": the allocations counted, the hashing module's blocks still
// allocated and released unwiped, and the armed failures that happened, of
// allocations, thread starts and worker buffers.
//
// And it changes a walked tree at the tree source's seam: when the walk
// hands on the file QVX_TAGSUM_SWAP_AT (its path as the walk spells it), the
// entry QVX_TAGSUM_SWAP_TARGET is renamed aside (to its name and ".gone")
// and QVX_TAGSUM_SWAP_WITH, which the test made beforehand (a link, a FIFO),
// is renamed into its place (or nothing is, when it is not set: the entry
// is gone): every run, at that moment, with no sleep. At
// that moment too, QVX_TAGSUM_LIVE_AT_FILE, if set, gets the number of the
// hashing module's blocks then allocated (the key read from a file is one).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "tagsum_test_hooks.h"

namespace {

const char* count_file = nullptr;
const char* report_file = nullptr;
std::thread::id main_thread;
std::atomic<unsigned long> news{0};
unsigned long failing_new = 0;  // 0: none fails

bool new_may_succeed() {
    if (std::this_thread::get_id() != main_thread || qvx_tagsum_test_in_hook() != 0) return true;
    return ++news != failing_new;
}

void write_report() {
    std::FILE* file = std::fopen(report_file, "w");
    if (file == nullptr) return;
    std::fprintf(file, "news %lu live %ld unwiped %lu fired %lu %lu %lu\n", news.load(),
                 qvx_tagsum_test_live_allocations(), qvx_tagsum_test_unwiped_releases_total(),
                 qvx_tagsum_test_failed_allocations(), qvx_tagsum_test_failed_thread_starts(),
                 qvx_tagsum_test_failed_buffers());
    std::fclose(file);
}

void write_allocation_count() {
    std::FILE* file = std::fopen(count_file, "w");
    if (file == nullptr) return;  // the test reading it then fails
    std::fprintf(file, "%lu\n", qvx_tagsum_test_allocations());
    std::fclose(file);
}

const char* swap_at = nullptr;

void swap_entry(const char* path) {
    if (swap_at == nullptr || std::strcmp(path, swap_at) != 0) return;
    swap_at = nullptr;  // once
    if (const char* live_file = std::getenv("QVX_TAGSUM_LIVE_AT_FILE")) {
        if (std::FILE* file = std::fopen(live_file, "w")) {
            std::fprintf(file, "%ld\n", qvx_tagsum_test_live_allocations());
            std::fclose(file);
        }
    }
    const char* target = std::getenv("QVX_TAGSUM_SWAP_TARGET");
    const char* replacement = std::getenv("QVX_TAGSUM_SWAP_WITH");
    if (target == nullptr) return;
    std::rename(target, (std::string(target) + ".gone").c_str());
    if (replacement != nullptr) std::rename(replacement, target);
}

bool arm_from_environment() {
    swap_at = std::getenv("QVX_TAGSUM_SWAP_AT");
    if (swap_at != nullptr) qvx_tagsum_test_on_walked_file(swap_entry);
    const char* nth = std::getenv("QVX_TAGSUM_FAIL_ALLOCATION");
    if (nth != nullptr) qvx_tagsum_test_fail_allocation(std::strtoul(nth, nullptr, 10));
    const char* thread = std::getenv("QVX_TAGSUM_FAIL_THREAD_START");
    if (thread != nullptr) qvx_tagsum_test_fail_thread_start(std::strtoul(thread, nullptr, 10));
    const char* buffer = std::getenv("QVX_TAGSUM_FAIL_BUFFER");
    if (buffer != nullptr) qvx_tagsum_test_fail_buffer(std::strtoul(buffer, nullptr, 10));
    count_file = std::getenv("QVX_TAGSUM_ALLOCATION_COUNT_FILE");
    if (count_file != nullptr) std::atexit(write_allocation_count);
    const char* new_nth = std::getenv("QVX_TAGSUM_FAIL_NEW");
    if (new_nth != nullptr) failing_new = std::strtoul(new_nth, nullptr, 10);
    report_file = std::getenv("QVX_TAGSUM_REPORT_FILE");
    if (report_file != nullptr) {
        // The hook's tables, made now, outlive the report: statics go in
        // the reverse order of their making and of atexit's registrations.
        qvx_tagsum_test_live_allocations();
        qvx_tagsum_test_unwiped_releases_total();
        std::atexit(write_report);
    }
    main_thread = std::this_thread::get_id();
    return true;
}

[[maybe_unused]] const bool armed = arm_from_environment();

}  // namespace

void* operator new(std::size_t size) {
    if (!new_may_succeed()) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return new_may_succeed() ? std::malloc(size == 0 ? 1 : size) : nullptr;
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
