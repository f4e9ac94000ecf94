// Throughput of tarnel's whole pass (scanner, dump rows, caret lines) and
// of its conversion (scanner, reader, writer) over in-memory input, through
// the libraries the program links.
#include <array>
#include <cstdio>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnel_convert.h"
#include "tarnel_pass.h"

namespace {

// Builds an input in memory before the timed loop, then has run_dump or run_conversion reopen it
// as a stream for every pass, with the output going to /dev/null. The canonical generator uses a
// fixed seed and the advanced one repeats a single line, so repeated runs of one build see the
// same bytes. This size is a floor and not an exact length: both generators stop after the item or
// line that reaches it, which is why rates are computed from the real sizes.
constexpr std::size_t input_size = 1 << 20;

// Length-prefixed binary items, as canonical S-expressions are.
std::string canonical_input() {
    std::mt19937 random(6);
    // Drawn as int and cast later, because the standard does not allow character types in
    // uniform_int_distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(16, 4096);
    std::string text;
    while (text.size() < input_size) {
        const int n = length(random);
        // For n = 300 this writes "(4:item300:", followed by 300 raw bytes and ")". The raw bytes
        // may themselves be parentheses or digits, so only the count tells where the item ends.
        text += "(4:item" + std::to_string(n) + ":";
        for (int i = 0; i < n; ++i) text += static_cast<char>(byte(random));
        text += ")";
    }
    return text;
}

// Tokens, quoted strings with escapes, hex and base64 strings, display hints.
std::string advanced_input() {
    std::string text;
    // Once the C++ escapes are resolved, the quoted string still holds backslash escapes for the
    // scanner to handle; \x41 and \101 are the same byte, 65, in hex and in octal.
    while (text.size() < input_size)
        text += "(key-id \"quoted \\\"text\\\" with\\n escapes\\x41\\101\" #0123456789abcdef# "
                "[text/plain]|YWJjZGVmZ2hpamtsbW5vcA==| (name 5:hello))\n";
    return text;
}

std::string hex_dump_text(const std::string& bytes) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Must be unsigned before the shift: where char is signed, 0xe9 would be -23 and its high
        // half a negative index. As 233 it gives 'e' and '9'.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
        // Each byte takes three characters, and bytes 15, 31 and so on end a line, so the text is
        // three times as long as the input.
        text += i % 16 == 15 ? '\n' : ' ';
    }
    return text;
}

// The byte count is a parameter of its own because input.size() would be three times too large for
// hex text. The input is taken by value because fmemopen needs a pointer to non-const data.
void run_dump(benchmark::State& state, std::string input, tarnel::pass_options options,
              std::size_t bytes_per_pass) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    static std::array<char, 32 * 1024> sink_buffer;  // the program's own output buffer size
    // setvbuf has to come before any other operation on the stream, and the buffer has to outlive
    // it; being static, it does.
    std::setvbuf(sink, sink_buffer.data(), _IOFBF, sink_buffer.size());
    for (auto _ : state) {
        // A new stream makes every pass start at the first byte. Opening and closing it are part
        // of the measured time.
        std::FILE* in = fmemopen(input.data(), input.size(), "rb");
        const int status = tarnel::run_pass(in, sink, stderr, options);
        std::fclose(in);
        benchmark::DoNotOptimize(status);
    }
    std::fclose(sink);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_pass));
}

void BM_DumpCanonical(benchmark::State& state) {
    const std::string input = canonical_input();
    run_dump(state, input, {}, input.size());
}

void BM_DumpCanonicalVerbose(benchmark::State& state) {
    const std::string input = canonical_input();
    run_dump(state, input, {.verbose = true}, input.size());
}

// Colour for binary data changes class at nearly every byte, its worst case.
void BM_DumpCanonicalColour(benchmark::State& state) {
    const std::string input = canonical_input();
    run_dump(state, input, {.color = true}, input.size());
}

void BM_DumpAdvanced(benchmark::State& state) {
    const std::string input = advanced_input();
    run_dump(state, input, {}, input.size());
}

void BM_DumpAdvancedColour(benchmark::State& state) {
    const std::string input = advanced_input();
    run_dump(state, input, {.color = true}, input.size());
}

// Counted in decoded bytes, so the figure compares with the raw dumps.
void BM_DumpHexInput(benchmark::State& state) {
    const std::string bytes = canonical_input();
    run_dump(state, hex_dump_text(bytes), {.assume_hex = true}, bytes.size());
}

void run_conversion(benchmark::State& state, std::string input, tarnel::convert_options options) {
    // This sink keeps the C library's default buffering, unlike the one in run_dump.
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        std::FILE* in = fmemopen(input.data(), input.size(), "rb");
        // Rebuilt for every pass because it holds that pass's FILE pointer; the call below passes
        // it as a pointer and a count of one.
        const tarnel::convert_stream stream{in, "memory"};
        const int status = tarnel::run_conversion(options, {&stream, 1}, sink, stderr);
        std::fclose(in);
        benchmark::DoNotOptimize(status);
    }
    std::fclose(sink);
    // Counts the bytes read, however long the output format makes the result.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// Canonical to canonical is mostly the reading; to advanced the layout too.
void BM_ConvertCanonicalToCanonical(benchmark::State& state) {
    run_conversion(state, canonical_input(), {.format = tarnel::output_format::canonical});
}

void BM_ConvertCanonicalToAdvanced(benchmark::State& state) {
    run_conversion(state, canonical_input(), {.format = tarnel::output_format::advanced});
}

void BM_ConvertAdvancedToCanonical(benchmark::State& state) {
    run_conversion(state, advanced_input(), {.format = tarnel::output_format::canonical});
}

}  // namespace

// The unit only changes how times are shown; the library still chooses the number of iterations.
BENCHMARK(BM_ConvertCanonicalToCanonical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertCanonicalToAdvanced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAdvancedToCanonical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpCanonical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpCanonicalVerbose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpCanonicalColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpAdvanced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpAdvancedColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpHexInput)->Unit(benchmark::kMillisecond);
