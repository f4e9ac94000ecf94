// tarnel's conversion run: each input goes through the reader, each element
// of it as it is read through a writer into the run's output, and
// the first error of an input into a report drawn as the dump draws one.
// The output and the diagnostics go through the output writer the dump
// writes through, so a failed write is caught and reported the same way.

#include "tarnel_convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>

#include "tarnel_dump.h"
#include "tarnel_output.h"
#include "tarnel_read.h"
#include "tarnel_writer.h"

namespace tarnel {
namespace {

// The run's state in one block: its options, what its inputs read as the
// dump does not, and the stage and the writer, which the first input makes.
struct conversion_run {
    convert_options options;
    readings_unlike_dump unlike_dump;  // of every input of the run so far
    std::unique_ptr<text_stage> stage;
    std::unique_ptr<expression_writer> writer;
};

conversion_run run;

// On a terminal each piece of text goes out as it comes: the stage hands
// over only complete expressions there.
void to_output(void*, std::string_view text) {
    write_text(text);
    end_output_line();
}

// Before a read that would wait, the text of every complete expression goes
// out, so that whoever reads the output sees it at once.
void write_before_waiting() {
    run.writer->settle();
    run.stage->write_complete();
    write_held_output();
}

// A regular file always has its bytes ready, as polling it says at once,
// so its reads are not asked about first: that would be one more system
// call for each read, for nothing.
bool may_wait(std::FILE* stream) {
    struct stat about {};
    const int fd = fileno(stream);
    return fd < 0 || fstat(fd, &about) != 0 || !S_ISREG(about.st_mode);
}

// Made by the first input, where running out of memory is that input's
// failure like any other.
void make_the_writer() {
    if (!run.stage) run.stage = std::make_unique<text_stage>(to_output, nullptr);
    if (run.writer) return;
    run.writer = make_writer({.format = run.options.format,
                              .hash = run.options.hash,
                              .width = run.options.width,
                              .build_first = run.options.build_first},
                             *run.stage);
}

void note_unlike_dump(const readings_unlike_dump& input) {
    run.unlike_dump.empty_string |= input.empty_string;
    run.unlike_dump.transport |= input.transport;
    run.unlike_dump.join_kept_byte |= input.join_kept_byte;
}

void report(std::string_view name, const read_error& error) {
    write_error_report(name, error.offset, error.message,
                       std::span(error.row).first(error.row_length));
}

}  // namespace

void begin_conversion(const convert_options& run_options, std::FILE* output,
                      std::FILE* diagnostics) {
    run = conversion_run{};
    run.options = run_options;
    pass_options dump_options;
    dump_options.decimal = run_options.decimal;
    dump_options.color = run_options.color;
    dump_options.line_at_a_time = run_options.line_at_a_time;
    begin_output(output, diagnostics, run_options.line_at_a_time);
    dump_begin(dump_options);
}

int convert_input(std::FILE* stream, std::string_view name) {
    byte_source source{.stream = stream,
                       .assume_hex = run.options.assume_hex,
                       .read_size = run.options.read_size,
                       .before_wait = may_wait(stream) ? write_before_waiting : nullptr};
    const read_choice choice{.byte_at_a_time = run.options.byte_at_a_time,
                             .at_once = run.options.line_at_a_time};
    try {
        make_the_writer();
        const read_result result = read_expressions(source, choice, *run.writer);
        note_unlike_dump(result.unlike_dump);
        // The text of the complete expressions goes before the report of
        // what followed them.
        run.writer->settle();
        run.stage->write_complete();
        int status = 0;
        if (result.error) {
            report(name, *result.error);
            status = 2;
        }
        if (result.end.read_failed) {
            logit("`%.*s': error reading input: %s\n", static_cast<int>(name.size()), name.data(),
                  std::strerror(result.end.read_errno));
            status = 1;
        }
        return status;
    } catch (const std::bad_alloc&) {
        if (run.writer) run.writer->drop_expression();
        if (run.stage) run.stage->write_complete();
        logit("`%.*s': out of memory\n", static_cast<int>(name.size()), name.data());
        return 1;
    }
}

int finish_conversion(int status) {
    if (run.writer) run.writer->settle();
    if (run.stage) run.stage->release();
    run.writer.reset();
    run.stage.reset();
    const std::optional<int> write_error = finish_output();
    if (!write_error) return status;
    logit("error writing output: %s\n", std::strerror(*write_error));
    return 1;
}

readings_unlike_dump conversion_readings_unlike_dump() { return run.unlike_dump; }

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
