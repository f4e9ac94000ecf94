// The known-answer self-test that tagsum runs before it reads any input.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quorvex/tagsum.h"

namespace tagsum_selftest {

struct selftest_vector {
    const char* data;  // zero-terminated; none of the messages or keys holds a zero byte
    const char* key;   // zero-terminated as well
    std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE> expected;  // the full HMAC-SHA-256 result
};

// The RFC 4231 cases with full results, in the order they run: 2, 1, 3, 4, 6, 7.
std::span<const selftest_vector> known_answers();

// 0 when every case of `vectors` matches, -1 at the first mismatch or failure;
// every context is released on the way out.
int selftest(std::span<const selftest_vector> vectors);

}  // namespace tagsum_selftest

// selftest over the known answers: what tagsum runs.
int selftest();
