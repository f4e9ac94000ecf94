// tarnel's pass run in process over an input held in memory, for the tests
// that look at the pass itself rather than at the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarnel_pass.h"

namespace tarnel_test {

// A memory stream whose contents can be read once it is closed.
struct MemoryOutput {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);

    std::string take() {
        std::fclose(stream);
        std::string text(data, size);
        std::free(data);
        return text;
    }
};

struct PassResult {
    std::string out;
    std::string err;
    int status = -1;
    std::uint64_t errors = 0;  // syntax errors the pass counted
};

// One whole run over `input`; a stream that cannot be opened fails the test.
PassResult run_in_memory(std::string input, const tarnel::pass_options& options);

}  // namespace tarnel_test
