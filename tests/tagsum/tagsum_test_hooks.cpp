// The test's side of the hashing module's allocator seam: every allocation
// is counted and can be made to fail, and every release is matched with its
// allocation and inspected, so a test sees leaks, double frees and records
// freed with a byte of their state left.
#include "tagsum_test_hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

// Constant-initialised state (the mutex and counters) and function-local
// tables, so the hook works from the first call even when another file's
// static initialiser arms it, and the count can still be read at exit. The
// mutex is there for a module that allocates from several threads.
std::mutex hook_mutex;
unsigned long allocations_made = 0;
unsigned long failing_allocation = 0;  // 0: none fails
unsigned long failed_allocations = 0;
std::size_t last_size = 0;
unsigned long stray_releases = 0;

struct release_count {
    unsigned long released = 0;
    unsigned long unwiped = 0;
};

// Live blocks and their sizes; releases by size.
std::unordered_map<void*, std::size_t>& live_blocks() {
    static std::unordered_map<void*, std::size_t> blocks;
    return blocks;
}

std::map<std::size_t, release_count>& releases_by_size() {
    static std::map<std::size_t, release_count> counts;
    return counts;
}

bool all_zero(const void* memory, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(memory);
    return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

}  // namespace

namespace {

// Set while the hook itself allocates (its tables), for a test's own
// operator new to leave those out.
thread_local bool inside_hook = false;

struct in_hook {
    in_hook() { inside_hook = true; }
    ~in_hook() { inside_hook = false; }
    in_hook(const in_hook&) = delete;
    in_hook& operator=(const in_hook&) = delete;
};

}  // namespace

extern "C" int qvx_tagsum_test_in_hook(void) { return inside_hook ? 1 : 0; }

extern "C" void* qvx_tagsum_test_allocate(size_t size) {
    const in_hook marked;
    const std::lock_guard lock(hook_mutex);
    last_size = size;
    if (++allocations_made == failing_allocation) {
        ++failed_allocations;
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = std::malloc(size);
    if (memory != nullptr) live_blocks()[memory] = size;
    return memory;
}

extern "C" void qvx_tagsum_test_deallocate(void* memory) {
    if (memory == nullptr) return;
    const in_hook marked;
    const std::lock_guard lock(hook_mutex);
    const auto block = live_blocks().find(memory);
    if (block == live_blocks().end()) {
        // Counted, and still freed, so the sanitizers and valgrind report it
        // with its stack as they would without the hook.
        ++stray_releases;
        std::free(memory);
        return;
    }
    release_count& count = releases_by_size()[block->second];
    ++count.released;
    if (!all_zero(memory, block->second)) ++count.unwiped;
    live_blocks().erase(block);
    std::free(memory);
}

extern "C" void qvx_tagsum_test_fail_allocation(unsigned long nth) {
    const std::lock_guard lock(hook_mutex);
    failing_allocation = nth == 0 ? 0 : allocations_made + nth;
}

extern "C" unsigned long qvx_tagsum_test_failed_allocations(void) {
    const std::lock_guard lock(hook_mutex);
    return failed_allocations;
}

extern "C" unsigned long qvx_tagsum_test_allocations(void) {
    const std::lock_guard lock(hook_mutex);
    return allocations_made;
}

extern "C" size_t qvx_tagsum_test_last_allocation_size(void) {
    const std::lock_guard lock(hook_mutex);
    return last_size;
}

extern "C" long qvx_tagsum_test_live_allocations(void) {
    const std::lock_guard lock(hook_mutex);
    return static_cast<long>(live_blocks().size());
}

extern "C" unsigned long qvx_tagsum_test_stray_releases(void) {
    const std::lock_guard lock(hook_mutex);
    return stray_releases;
}

extern "C" unsigned long qvx_tagsum_test_releases(size_t size) {
    const std::lock_guard lock(hook_mutex);
    const auto count = releases_by_size().find(size);
    return count == releases_by_size().end() ? 0 : count->second.released;
}

extern "C" unsigned long qvx_tagsum_test_unwiped_releases(size_t size) {
    const std::lock_guard lock(hook_mutex);
    const auto count = releases_by_size().find(size);
    return count == releases_by_size().end() ? 0 : count->second.unwiped;
}

extern "C" unsigned long qvx_tagsum_test_unwiped_releases_total(void) {
    const std::lock_guard lock(hook_mutex);
    unsigned long unwiped = 0;
    for (const auto& [size, count] : releases_by_size()) unwiped += count.unwiped;
    return unwiped;
}

// ---- The file engine's seams ------------------------------------------------
// Counters only, so the engine's threads may call them without the hook's
// lock: each is one atomic step.
namespace {

struct engine_seam {
    std::atomic<unsigned long> attempts{0};
    std::atomic<unsigned long> failing{0};  // 0: none fails
    std::atomic<unsigned long> fired{0};

    bool may_go_on() {
        if (++attempts != failing.load()) return true;
        ++fired;
        return false;
    }
    void arm(unsigned long nth) { failing = nth == 0 ? 0 : attempts + nth; }
};

engine_seam thread_starts;
engine_seam worker_buffers;

}  // namespace

extern "C" int qvx_tagsum_test_thread_may_start(void) { return thread_starts.may_go_on() ? 1 : 0; }
extern "C" int qvx_tagsum_test_buffer_may_be_allocated(void) { return worker_buffers.may_go_on() ? 1 : 0; }
extern "C" void qvx_tagsum_test_fail_thread_start(unsigned long nth) { thread_starts.arm(nth); }
extern "C" void qvx_tagsum_test_fail_buffer(unsigned long nth) { worker_buffers.arm(nth); }
extern "C" unsigned long qvx_tagsum_test_failed_thread_starts(void) { return thread_starts.fired; }
extern "C" unsigned long qvx_tagsum_test_failed_buffers(void) { return worker_buffers.fired; }

// ---- The tree source's seam -------------------------------------------------
// Called on the thread that pulls operands, one call at a time.
namespace {

void (*walked_file_handler)(const char*) = nullptr;

}  // namespace

extern "C" void qvx_tagsum_test_walked_file(const char* path) {
    if (walked_file_handler != nullptr) walked_file_handler(path);
}

extern "C" void qvx_tagsum_test_on_walked_file(void (*handler)(const char* path)) { walked_file_handler = handler; }
