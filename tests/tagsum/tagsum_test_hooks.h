/* The allocator hook of the hashing module's test build (target
 * qvx_tagsum_test_hooks: src/tagsum_hash.cpp compiled with
 * QVX_TAGSUM_TEST_HOOKS, plus tagsum_test_hooks.cpp). The module's one test
 * seam is that it allocates and frees through qvx_tagsum_test_allocate and
 * qvx_tagsum_test_deallocate; everything else here is the test's: counting,
 * failing a chosen allocation, and checking what comes back. The shipped
 * library has none of it and calls malloc and free.
 *
 * Fault injection: qvx_tagsum_test_fail_allocation(n) makes the n-th
 * allocation from now fail once (1 = the next one), as malloc does: null and
 * errno = ENOMEM. Allocation points, in the order they happen:
 *   _qvx_tagsum_new       the context; then, for a key over 64 bytes, the
 *                         short-lived context that hashes the key
 *   _qvx_tagsum_finalize  on a keyed context, the short-lived outer context
 *   _qvx_tagsum_file      _qvx_tagsum_new's, then the read buffer, then
 *                         _qvx_tagsum_finalize's
 * tagsum's key sources (src/tagsum_key.cpp) allocate the buffer of a key read
 * from a file or decoded from hex through the same seam, before all of these.
 * The program built against this library (target tagsum_fault_injection) arms
 * the hook at start-up from the environment variable QVX_TAGSUM_FAIL_ALLOCATION
 * (a count from process start), and writes the number of allocations it made
 * to the file named by QVX_TAGSUM_ALLOCATION_COUNT_FILE when it exits, so a
 * test can count those of the self-test instead of assuming them. With
 * --jobs=1 the inputs make their allocations one after the other; with more
 * jobs, files are opened side by side and the numbers fall to them in no
 * fixed order.
 *
 * The same build of tagsum's file engine (src/tagsum_engine*.cpp) has two more
 * seams, whose counters and setters live here too: the nth thread start from
 * now fails (as if std::thread could not start one), and the nth buffer the
 * engine allocates for its workers fails.
 * The fault-injection program arms them from QVX_TAGSUM_FAIL_THREAD_START and
 * QVX_TAGSUM_FAIL_BUFFER. */
#ifndef QVX_TAGSUM_TEST_HOOKS_H
#define QVX_TAGSUM_TEST_HOOKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The seam, called by the module in place of malloc and free. */
void* qvx_tagsum_test_allocate(size_t size);
void qvx_tagsum_test_deallocate(void* memory);

/* The nth allocation from now fails once; 0 disarms. */
void qvx_tagsum_test_fail_allocation(unsigned long nth);

/* Armed allocation failures that happened since the process started: a test
 * that arms one checks that it fired, since an output that is right either
 * way proves nothing about a failure that never came. */
unsigned long qvx_tagsum_test_failed_allocations(void);

/* Allocations attempted since the process started, failed ones included. */
unsigned long qvx_tagsum_test_allocations(void);

/* The size asked for by the last allocation attempted. */
size_t qvx_tagsum_test_last_allocation_size(void);

/* Successful allocations not yet freed. */
long qvx_tagsum_test_live_allocations(void);

/* Releases of memory that was not live: freed twice, or never allocated here. */
unsigned long qvx_tagsum_test_stray_releases(void);

/* Releases of blocks of `size` bytes, and those among them that still held a
 * byte other than zero when they came back. */
unsigned long qvx_tagsum_test_releases(size_t size);
unsigned long qvx_tagsum_test_unwiped_releases(size_t size);

/* Nonzero while the hook itself runs (and allocates for its tables). */
int qvx_tagsum_test_in_hook(void);

/* Releases of any size that still held a byte other than zero. */
unsigned long qvx_tagsum_test_unwiped_releases_total(void);

/* The file engine's seams, called by its test build (src/tagsum_engine_seams.h
 * with QVX_TAGSUM_TEST_HOOKS) before it starts a thread and before it
 * allocates a worker's buffers: 0 makes that step fail as if the system had
 * refused it. */
int qvx_tagsum_test_thread_may_start(void);
int qvx_tagsum_test_buffer_may_be_allocated(void);

/* Engine: the nth thread start from now fails once; 0 disarms. */
void qvx_tagsum_test_fail_thread_start(unsigned long nth);

/* Engine: the nth worker buffer allocation from now fails once; 0 disarms. */
void qvx_tagsum_test_fail_buffer(unsigned long nth);

/* Engine: armed failures of each seam that happened since the process started. */
unsigned long qvx_tagsum_test_failed_thread_starts(void);
unsigned long qvx_tagsum_test_failed_buffers(void);

/* The tree source's seam (src/tagsum_tree_source.cpp in a test build):
 * called with the path of each file a walk found, after its directory was
 * read and before the file is handed on to be opened, so that a test can
 * change the tree at that moment, as a writer of the tree might, every time.
 * It calls the handler set with qvx_tagsum_test_on_walked_file, if any. */
void qvx_tagsum_test_walked_file(const char* path);
void qvx_tagsum_test_on_walked_file(void (*handler)(const char* path));

#ifdef __cplusplus
}
#endif

#endif /* QVX_TAGSUM_TEST_HOOKS_H */
