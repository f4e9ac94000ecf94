// tarnel's pass: one run of the dump over its inputs. Each input goes
// through the scanner, which reads it into its buffer, into the dump; the run's
// end checks that all of the dump went out and turns the results into the
// exit status.

#include "tarnel_pass.h"

#include <cstdio>
#include <cstring>

#include "tarnel_dump.h"
#include "tarnel_output.h"
#include "tarnel_scan.h"

namespace tarnel {
namespace {

pass_options options;

}  // namespace

void begin_pass(const pass_options& run_options, std::FILE* output, std::FILE* diagnostics) {
    options = run_options;
    begin_output(output, diagnostics, run_options.line_at_a_time);
    dump_begin(run_options);
}

int parse_and_print(std::FILE* stream) {
    byte_source source{.stream = stream, .assume_hex = options.assume_hex, .read_size = options.read_size};
    const scan_switches switches{.strict = options.strict, .first_state = options.first_state};
    const scan_end end = dump_input(source, switches, options.byte_at_a_time);
    if (end.read_failed) {
        logit("error reading input: %s\n", std::strerror(end.read_errno));
        return -1;
    }
    return 0;
}

// A buffered write only fails for sure at the flush, so the check comes after it.
int finish_pass(int status) {
    const std::optional<int> write_error = finish_output();
    if (!write_error) {
        if (status == 0 && options.strict && syntax_errors_reported() > 0) return 2;
        return status;
    }
    logit("error writing output: %s\n", std::strerror(*write_error));
    return 1;
}

std::uint64_t syntax_errors_reported() { return dump_syntax_errors(); }

int run_pass(std::FILE* input, std::FILE* output, std::FILE* diagnostics,
             const pass_options& run_options) {
    begin_pass(run_options, output, diagnostics);
    const int status = parse_and_print(input) == 0 ? 0 : 1;
    return finish_pass(status);
}

}  // namespace tarnel
