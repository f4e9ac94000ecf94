// The hashing module's comparison of tags must not branch on the bytes it
// compares. Run under valgrind's memcheck, this program marks the expected
// tag undefined before each comparison, as if it were a secret nobody may
// look at: a branch or an early exit that depends on it is then a
// "conditional jump depends on uninitialised value" report, and with
// --error-exitcode the check fails. Only the verdict is marked defined again
// before the program looks at it. Without valgrind (or its header) it still
// checks that the verdicts are right.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tagsum_memory.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(address, size) ((void)(address), (void)(size))
#define VALGRIND_MAKE_MEM_DEFINED(address, size) ((void)(address), (void)(size))
#endif

namespace {

using tag = std::array<std::uint8_t, 32>;

struct comparison_case {
    const char* name;
    std::size_t differing_byte;  // the byte the computed tag changes; tag size: none
    bool equal;
};

constexpr std::size_t no_byte = 32;

constexpr std::array<comparison_case, 4> cases = {{
    {"the same tag", no_byte, true},
    {"the first byte differs", 0, false},
    {"a middle byte differs", 17, false},
    {"the last byte differs", 31, false},
}};

bool compare_as_secret(tag& expected, const tag& computed) {
    VALGRIND_MAKE_MEM_UNDEFINED(expected.data(), expected.size());
    bool equal = qvx::tagsum_internal::equal_in_constant_time(expected.data(), computed.data(), expected.size());
    VALGRIND_MAKE_MEM_DEFINED(expected.data(), expected.size());
    VALGRIND_MAKE_MEM_DEFINED(&equal, sizeof equal);
    return equal;
}

}  // namespace

int main() {
    int status = 0;
    for (const comparison_case& c : cases) {
        tag expected{};
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(7 * i + 3);
        tag computed = expected;
        if (c.differing_byte < computed.size()) computed[c.differing_byte] ^= 0x10;
        if (compare_as_secret(expected, computed) != c.equal) {
            std::fprintf(stderr, "constant_time_check: %s: wrong verdict\n", c.name);
            status = 1;
        }
    }
    return status;
}
