/* Hooks of the test-only build of the hashing module (target
 * qvx_tagsum_test_hooks, compiled with QVX_TAGSUM_TEST_HOOKS). The shipped
 * library has none of them.
 *
 * Fault injection: qvx_tagsum_test_fail_allocation(n) makes the n-th
 * allocation from now fail once (1 = the next one), as malloc does: null and
 * errno = ENOMEM. Allocation points, in the order they happen:
 *   _qvx_tagsum_new       the context; then, for a key over 64 bytes, the
 *                         short-lived context that hashes the key
 *   _qvx_tagsum_finalize  on a keyed context, the short-lived outer context
 *   _qvx_tagsum_file      _qvx_tagsum_new's, then the read buffer, then
 *                         _qvx_tagsum_finalize's
 * The program built against this library (target tagsum_fault_injection) arms
 * the hook at start-up from the environment variable QVX_TAGSUM_FAIL_ALLOCATION
 * (a count from process start). Its self-test makes 14 allocations (two per
 * case, three for each 131-byte key), so 1..14 fail the self-test, and then
 * each input makes two under a key of up to 64 bytes: 15 fails the first
 * input's context ("can't allocate context"), 16 its outer hash ("error
 * computing HMAC"), 17 the second input's context, and so on, when the
 * inputs are taken one at a time (--jobs=1); with more jobs, files are opened
 * side by side and the numbers fall to them in no fixed order.
 *
 * The same build of tagsum's file engine (src/tagsum_engine.cpp) has two more:
 * the nth thread start from now fails (as if std::thread could not start
 * one), and the nth buffer the engine allocates for its workers fails. The
 * fault-injection program arms them from QVX_TAGSUM_FAIL_THREAD_START and
 * QVX_TAGSUM_FAIL_BUFFER. */
#ifndef QVX_TAGSUM_TEST_HOOKS_H
#define QVX_TAGSUM_TEST_HOOKS_H

#include <stdint.h>

#include "quorvex/tagsum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The nth allocation from now fails once; 0 disarms. */
void qvx_tagsum_test_fail_allocation(unsigned long nth);

/* Allocations attempted since the process started, failed ones included. */
unsigned long qvx_tagsum_test_allocations(void);

/* Successful allocations not yet freed. */
long qvx_tagsum_test_live_allocations(void);

/* Contexts released with any byte of the record not wiped to zero. */
unsigned long qvx_tagsum_test_unwiped_releases(void);

/* Pretends `blocks` 64-byte blocks were already compressed into an open ctx. */
void qvx_tagsum_test_set_block_count(tagsum_ctx* ctx, uint64_t blocks);

/* Engine: the nth thread start from now fails once; 0 disarms. */
void qvx_tagsum_test_fail_thread_start(unsigned long nth);

/* Engine: the nth worker buffer allocation from now fails once; 0 disarms. */
void qvx_tagsum_test_fail_buffer(unsigned long nth);

#ifdef __cplusplus
}
#endif

#endif /* QVX_TAGSUM_TEST_HOOKS_H */
