// Fuzz target: tarnel's whole pass, in process. The input's first byte picks
// the options (its bits: verbose, decimal, assume_hex, advanced, a first
// offset sixteen bytes below 4 GiB, so rows and caret lines with nine- and
// ten-digit offsets get the same checks, strict, colour, and reads of at
// most seven bytes for the fast run, so that its runs cross the reads); the
// rest is the pass's input.
//
// The pass runs twice, with its fast runs and vector rows, and byte at a
// time with the table method's rows, and both must write the same bytes and
// count the same errors; with colour the fast run is coloured and the other
// plain, and the coloured dump with every SGR sequence removed must be the
// plain one. Beyond that and "no crash", the
// dump must account for every byte exactly once, as the shared dump reader
// (tests/support/dump_model.h) reads it: the hex columns read back in order
// give the input (with assume_hex, the bytes its text decodes to, worked out
// independently), each line's offset counts the bytes shown before it, a
// line is cut short only by a report or the end of the input, every caret
// line stands under the last byte of the line just written, every message is
// a known one, and the strict reports on the end of the input come after
// everything else. The reader's count of error lines must be the pass's own
// count, and the status 0, or in strict mode 2 exactly when an error was
// reported.
//
// Then a window of the dump (--skip, --length), placed by a sum of the
// input's bytes, must be the whole dump filtered by the window's rule
// (tests/support/dump_window.h), coloured or not, with the whole run's
// status and count of errors when strict. An input whose echoed token
// characters could stand for either of two bytes of their line is one the
// rule's model cannot judge; it is skipped.
//
// Last, the whole input is read as clean rows, at an offset taken from its
// first bytes, and every row formatter this processor runs must write the
// table method's lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dump_model.h"
#include "dump_window.h"
#include "tarnel_pass.h"
#include "tarnel_rows.h"

namespace {

constexpr std::uint64_t high_first_offset = 0xfffffff0;
constexpr std::size_t small_reads = 7;

// A byte gets at most two reports (an error and an event), each a cut row
// and a caret line of well under 512 bytes even in colour, so this much
// output per input byte is always enough; strict mode adds up to three
// reports on the end of the input.
constexpr std::size_t output_per_input_byte = 1024;
constexpr std::size_t end_of_input_output = 2048;

[[noreturn]] void fault(const char* what, std::string_view line = {}) {
    std::fprintf(stderr, "tarnel fuzz check failed: %s\n  line: \"%.*s\"\n", what,
                 static_cast<int>(line.size()), line.data());
    std::abort();
}

void require(bool holds, const char* what, std::string_view line = {}) {
    if (!holds) fault(what, line);
}

// A stream over a buffer kept from run to run, so that a run's output costs
// no allocation beyond the stream itself.
class MemoryOutput {
public:
    MemoryOutput(std::vector<char>& buffer, std::size_t capacity) : buffer_(buffer) {
        if (buffer_.size() < capacity) buffer_.resize(capacity);
        stream_ = fmemopen(buffer_.data(), capacity, "w");
        require(stream_ != nullptr, "fmemopen failed");
    }
    ~MemoryOutput() { std::fclose(stream_); }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    std::FILE* stream() const { return stream_; }

    // What was written; valid until the buffer is used again.
    std::string_view text() const {
        const long length = std::ftell(stream_);
        require(length >= 0, "ftell failed on a memory stream");
        return {buffer_.data(), static_cast<std::size_t>(length)};
    }

private:
    std::vector<char>& buffer_;
    std::FILE* stream_ = nullptr;
};

struct PassBuffers {
    std::vector<char> dump;
    std::vector<char> diagnostics;
};

struct PassOutput {
    std::string_view dump;
    std::string_view diagnostics;
    int status = -1;
    std::uint64_t errors = 0;
};

PassOutput run_pass(std::string& input, const tarnel::pass_options& options, PassBuffers& buffers) {
    static std::vector<char> empty_buffer(1);  // fmemopen wants a buffer even for no bytes
    std::FILE* in = fmemopen(input.empty() ? empty_buffer.data() : input.data(), input.size(), "rb");
    require(in != nullptr, "fmemopen failed");
    const MemoryOutput out(buffers.dump, output_per_input_byte * (input.size() + 1) + end_of_input_output);
    const MemoryOutput err(buffers.diagnostics, 4096);
    PassOutput result;
    result.status = tarnel::run_pass(in, out.stream(), err.stream(), options);
    result.errors = tarnel::syntax_errors_reported();
    std::fclose(in);
    result.dump = out.text();
    result.diagnostics = err.text();
    return result;
}

// The dump the reader takes: with colour, the coloured one stripped, which
// must be the plain run's dump byte for byte.
std::string_view plain_dump(const PassOutput& fast, const PassOutput& plain, bool coloured) {
    require(plain.dump.find('\x1b') == std::string_view::npos, "an escape in a plain dump");
    if (!coloured) {
        require(fast.dump == plain.dump, "the runs and the byte-at-a-time machine write different dumps");
        return fast.dump;
    }
    static std::string stripped;
    require(qvx_test::strip_sgr(fast.dump, stripped), "an escape that starts no SGR sequence");
    require(stripped == plain.dump,
            "the coloured dump without its SGR sequences differs from the plain byte-at-a-time one");
    return stripped;
}

// A window somewhere in, before or after the input's bytes, from its own
// bytes, so that the fuzzer moves it as it changes them.
qvx_test::DumpWindow window_for(std::string_view input, std::uint64_t first_offset) {
    std::uint64_t sum = 0;
    for (const char ch : input) sum = sum * 31 + static_cast<unsigned char>(ch);
    const std::uint64_t begin = first_offset + sum % (input.size() + 2);
    const std::uint64_t length = (sum >> 16) % (input.size() + 3);
    return {begin, (sum >> 40) % 5 == 0 ? UINT64_MAX : begin + length};
}

void check_window(std::string& input, tarnel::pass_options options, std::string_view whole_dump,
                  const PassOutput& whole) {
    static PassBuffers buffers;
    const qvx_test::DumpWindow window = window_for(input, options.first_offset);
    const qvx_test::WindowedDump expected = qvx_test::window_of_dump(
        whole_dump, {.decimal = options.decimal,
                     .events = options.verbose && !options.advanced,
                     .strict = options.strict,
                     .first_offset = options.first_offset},
        window);
    if (expected.fault != nullptr) {
        require(expected.fault == qvx_test::ambiguous_echo, expected.fault, expected.fault_line);
        return;
    }
    options.window_begin = window.begin;
    options.window_end = window.end;
    const PassOutput windowed = run_pass(input, options, buffers);
    std::string_view dump = windowed.dump;
    static std::string stripped;
    if (options.color) {
        require(qvx_test::strip_sgr(windowed.dump, stripped), "an escape that starts no SGR sequence");
        dump = stripped;
    }
    require(dump == expected.text, "the window is not the whole dump filtered by its rule");
    require(whole.diagnostics.starts_with(windowed.diagnostics), "the window writes other diagnostics");
    if (options.strict) {
        require(windowed.status == whole.status && windowed.errors == whole.errors &&
                    windowed.diagnostics == whole.diagnostics,
                "a strict window ends otherwise than the whole dump");
    } else {
        require(windowed.status == 0, "a window over memory ended with a failure");
    }
}

void check_pass(std::string& input, tarnel::pass_options options) {
    static PassBuffers fast_buffers;
    static PassBuffers plain_buffers;
    const bool coloured = options.color;
    options.byte_at_a_time = false;
    const PassOutput fast = run_pass(input, options, fast_buffers);
    options.byte_at_a_time = true;
    options.table_rows = true;
    options.read_size = 0;
    options.color = false;
    const PassOutput plain = run_pass(input, options, plain_buffers);
    const std::string_view dump = plain_dump(fast, plain, coloured);
    require(fast.diagnostics == plain.diagnostics,
            "the runs and the byte-at-a-time machine write different diagnostics");
    require(fast.status == plain.status && fast.errors == plain.errors,
            "the runs and the byte-at-a-time machine end differently");

    const qvx_test::HexDecoding expected =
        options.assume_hex ? qvx_test::decode_hex_text(input) : qvx_test::HexDecoding{input, {}};
    require(fast.diagnostics == expected.diagnostics, "diagnostics differ", fast.diagnostics);
    const qvx_test::DumpReading reading = qvx_test::read_dump(
        dump, {.decimal = options.decimal,
               .events = options.verbose && !options.advanced,
               .strict = options.strict,
               .first_offset = options.first_offset});
    if (reading.fault != nullptr) fault(reading.fault, reading.fault_line);
    require(reading.bytes == expected.bytes, "the hex columns do not give back the input bytes");
    // A strict pass also counts hex-dump text that would not decode, which
    // has a diagnostic and no error line.
    const bool decode_error_counted = options.strict && !expected.diagnostics.empty();
    require(reading.errors + (decode_error_counted ? 1 : 0) == fast.errors,
            "the dump's error lines and the pass's count differ");
    require(fast.status == (options.strict && fast.errors > 0 ? 2 : 0),
            "a pass over memory ended with the wrong status", fast.diagnostics);
    options.byte_at_a_time = false;
    options.table_rows = false;
    options.color = coloured;
    check_window(input, options, dump, fast);
}

// The options a first byte stands for.
tarnel::pass_options options_from(std::uint8_t choice) {
    tarnel::pass_options options;
    options.verbose = (choice & 1) != 0;
    options.decimal = (choice & 2) != 0;
    options.assume_hex = (choice & 4) != 0;
    options.advanced = (choice & 8) != 0;
    options.first_offset = (choice & 16) != 0 ? high_first_offset : 0;
    options.strict = (choice & 32) != 0;
    options.color = (choice & 64) != 0;
    options.read_size = (choice & 128) != 0 ? small_reads : 0;
    return options;
}

// The input's whole rows through each formatter beside the table method.
void check_rows(const std::uint8_t* data, std::size_t size) {
    const std::size_t nrows = size / tarnel::row_bytes;
    if (nrows == 0) return;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < sizeof offset; ++i) offset = offset << 8 | data[i];
    const std::uint64_t last_row = (nrows - 1) * tarnel::row_bytes;
    if (offset + last_row > tarnel::max_row_offset)
        offset = static_cast<std::uint32_t>(tarnel::max_row_offset - last_row);
    static std::vector<char> expected;
    static std::vector<char> got;
    expected.resize(nrows * tarnel::full_row_line);
    got.resize(nrows * tarnel::full_row_line);
    tarnel::format_rows_table(expected.data(), data, nrows, offset);
    for (const tarnel::row_implementation& impl : tarnel::available_row_formatters()) {
        const char* const end = impl.format(got.data(), data, nrows, offset);
        require(end == got.data() + got.size() && got == expected,
                "a row formatter and the table method write different rows", impl.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_pass(input, options_from(data[0]));
    check_rows(data, size);
    return 0;
}
