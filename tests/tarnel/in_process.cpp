// tarnel's pass over memory streams.
#include "in_process.h"

#include <gtest/gtest.h>

namespace tarnel_test {
PassResult run_in_memory(std::string input, const tarnel::pass_options& options) {
    PassResult result;
    // fmemopen may refuse an empty buffer; an empty temporary file is the same input.
    std::FILE* in = input.empty() ? std::tmpfile() : fmemopen(input.data(), input.size(), "rb");
    MemoryOutput out;
    MemoryOutput err;
    if (in == nullptr || out.stream == nullptr || err.stream == nullptr) {
        ADD_FAILURE() << "cannot open the pass's streams";
        return result;
    }
    result.status = tarnel::run_pass(in, out.stream, err.stream, options);
    result.errors = tarnel::syntax_errors_reported();
    std::fclose(in);
    result.out = out.take();
    result.err = err.take();
    return result;
}

}  // namespace tarnel_test
