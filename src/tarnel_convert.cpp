// tarnel's conversion run: each input goes through the reader, each
// complete top-level expression through a writer into the run's output, and
// the first error of an input into a report drawn as the dump draws one.
// The output and the diagnostics go through the output writer the dump
// writes through, so a failed write is caught and reported the same way.

#include "tarnel_convert.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "tarnel_dump.h"
#include "tarnel_output.h"
#include "tarnel_read.h"

namespace tarnel {
namespace {

convert_options options;
std::string text;  // one expression's text, reused
readings_unlike_dump unlike_dump;  // of every input of the run so far

bool write_expression(const expression& expr) {
    text.clear();
    if (options.hash) {
        if (!append_hash_line(text, expr)) throw std::bad_alloc();
    } else {
        append_expression(text, expr, options.format, options.width);
    }
    write_text(text);
    end_output_line();
    return !output_failed();
}

void note_unlike_dump(const readings_unlike_dump& input) {
    unlike_dump.empty_string |= input.empty_string;
    unlike_dump.transport |= input.transport;
    unlike_dump.join_kept_byte |= input.join_kept_byte;
}

void report(std::string_view name, const read_error& error) {
    write_error_report(name, error.offset, error.message,
                       std::span(error.row).first(error.row_length));
}

}  // namespace

void begin_conversion(const convert_options& run_options, std::FILE* output,
                      std::FILE* diagnostics) {
    options = run_options;
    unlike_dump = {};
    pass_options dump_options;
    dump_options.decimal = options.decimal;
    dump_options.color = options.color;
    dump_options.line_at_a_time = options.line_at_a_time;
    begin_output(output, diagnostics, options.line_at_a_time);
    dump_begin(dump_options);
}

int convert_input(std::FILE* stream, std::string_view name) {
    byte_source source{.stream = stream, .assume_hex = options.assume_hex, .read_size = options.read_size};
    try {
        const read_result result = read_expressions(source, options.byte_at_a_time, write_expression);
        note_unlike_dump(result.unlike_dump);
        int status = 0;
        if (result.error) {
            report(name, *result.error);
            status = 2;
        }
        if (result.end.read_failed) {
            logit("error reading input: %s\n", std::strerror(result.end.read_errno));
            status = 1;
        }
        return status;
    } catch (const std::bad_alloc&) {
        text = std::string();
        logit("`%.*s': out of memory\n", static_cast<int>(name.size()), name.data());
        return 1;
    }
}

int finish_conversion(int status) {
    text = std::string();
    const std::optional<int> write_error = finish_output();
    if (!write_error) return status;
    logit("error writing output: %s\n", std::strerror(*write_error));
    return 1;
}

readings_unlike_dump conversion_readings_unlike_dump() { return unlike_dump; }

int run_conversion(const convert_options& run_options, std::span<const convert_stream> inputs,
                   std::FILE* output, std::FILE* diagnostics) {
    begin_conversion(run_options, output, diagnostics);
    int status = 0;
    for (const convert_stream& input : inputs) {
        if (output_failed()) break;
        const int input_status = convert_input(input.stream, input.name);
        status = combined_status(status, input_status);
    }
    return finish_conversion(status);
}

}  // namespace tarnel
