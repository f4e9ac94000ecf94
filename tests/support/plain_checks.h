// What the plain check programs share: those that test vector and
// instruction-set code without GoogleTest, so that cross-built copies run
// under an emulator. A tally of checks with a line for each failure, and the
// --require options that name implementations the processor is known to
// have, so such a machine cannot silently test only the portable code.
#pragma once

#include <cstdio>
#include <string_view>

namespace qvx_test::plain_checks {

inline int passed = 0;
inline int failed = 0;

inline void check(bool ok, std::string_view name, std::string_view what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %.*s: %.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(what.size()),
                what.data());
}

// Checks each "--require NAME" with is_available(NAME); false, after the
// usage line, for any other argument.
template <class Available>
bool take_requirements(int argc, char** argv, Available is_available) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--require" && i + 1 < argc) {
            ++i;
            check(is_available(std::string_view(argv[i])), argv[i], "required but not available on this processor");
        } else {
            std::fprintf(stderr, "usage: %s [--require NAME]...\n", argv[0]);
            return false;
        }
    }
    return true;
}

// The closing line and the exit status: a run that checked nothing fails.
inline int finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace qvx_test::plain_checks
