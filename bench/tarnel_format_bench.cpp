// Throughput of tarnel's conversion writers on expressions built in memory:
// what the writers cost apart from reading, per format and width.
#include <cstddef>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnel_format.h"

namespace {

// Builds expressions directly in the form the writers take: a flat list of items, plus one string
// holding the bytes of all atoms one after another. Three builders give different shapes: large
// binary atoms, a million short atoms in one list, and a million lists nested in each other.
// run_writer times append_expression on them, while the hash line has its own loop. Only the
// binary shape is sized by input_size; the other two are sized by item count.
constexpr std::size_t input_size = 16 << 20;
constexpr std::size_t million = 1000000;

void add(tarnel::expression& expression, tarnel::expr_kind kind, const std::string& bytes = {}) {
    // The offset must be taken before the bytes are appended. After "item" at offset 0, a 20-byte
    // atom is recorded with offset 4 and length 20; a parenthesis records the current end and
    // length 0.
    expression.items.push_back({kind, expression.bytes.size(), bytes.size()});
    expression.bytes += bytes;
}

// Lists of a token and a binary string of 16 to 4096 bytes, as keys and
// signatures are, in one list: about 16 MiB of canonical text.
tarnel::expression binary_items() {
    std::mt19937 random(6);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(16, 4096);
    tarnel::expression expression;
    add(expression, tarnel::expr_kind::list_open);
    // Counts atom bytes only, without parentheses or length prefixes. Each round adds 4 bytes for
    // "item" and 16 to 4096 more, so the total passes the limit by less than 4100.
    while (expression.bytes.size() < input_size) {
        std::string bytes(length(random), '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        add(expression, tarnel::expr_kind::list_open);
        add(expression, tarnel::expr_kind::atom, "item");
        add(expression, tarnel::expr_kind::atom, bytes);
        add(expression, tarnel::expr_kind::list_close);
    }
    add(expression, tarnel::expr_kind::list_close);
    return expression;
}

tarnel::expression flat_tokens() {
    tarnel::expression expression;
    add(expression, tarnel::expr_kind::list_open);
    // In canonical form each atom is "3:abc", 5 bytes, so the list comes to about 5 MB, mostly
    // per-item work and little copying.
    for (std::size_t i = 0; i < million; ++i) add(expression, tarnel::expr_kind::atom, "abc");
    add(expression, tarnel::expr_kind::list_close);
    return expression;
}

tarnel::expression nested_pairs() {
    tarnel::expression expression;
    // No list is closed inside this loop, so each one opens within the last and the depth reaches
    // a million. A writer that recursed once per level would need a million stack frames here.
    for (std::size_t i = 0; i < million; ++i) {
        add(expression, tarnel::expr_kind::list_open);
        add(expression, tarnel::expr_kind::atom, "abc");
    }
    for (std::size_t i = 0; i < million; ++i) add(expression, tarnel::expr_kind::list_close);
    return expression;
}

void run_writer(benchmark::State& state, const tarnel::expression& expression,
                tarnel::output_format format, std::size_t width) {
    std::string out;
    for (auto _ : state) {
        // Clearing normally keeps the string's capacity, so after the first pass the writer
        // appends without growing the buffer.
        out.clear();
        tarnel::append_expression(out, expression, format, width);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the bytes written, taken from the last pass, as every pass writes the same text.
    // Formats that expand the data are therefore credited with their longer output.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void BM_BinaryItems(benchmark::State& state, tarnel::output_format format, std::size_t width) {
    // The library may call this function several times while it settles on an iteration count. The
    // static is built on the first call and then shared by every format and width registered for
    // it.
    static const tarnel::expression expression = binary_items();
    run_writer(state, expression, format, width);
}

void BM_FlatTokens(benchmark::State& state, tarnel::output_format format, std::size_t width) {
    static const tarnel::expression expression = flat_tokens();
    run_writer(state, expression, format, width);
}

void BM_NestedPairs(benchmark::State& state, tarnel::output_format format, std::size_t width) {
    static const tarnel::expression expression = nested_pairs();
    run_writer(state, expression, format, width);
}

void BM_BinaryItemsHashLine(benchmark::State& state) {
    // A separate copy from the one in BM_BinaryItems, but with equal contents, since binary_items
    // seeds its generator the same way each time.
    static const tarnel::expression expression = binary_items();
    std::string out;
    for (auto _ : state) {
        out.clear();
        if (!tarnel::append_hash_line(out, expression)) state.SkipWithError("out of memory");
    }
    // Counts the atom bytes of the expression and not the line written, so this rate has a
    // different base from run_writer's.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(expression.bytes.size()));
}

using tarnel::output_format;
// The second argument only names the variant, giving "BM_BinaryItems/canonical"; the format and
// the width after it are what the function receives.
BENCHMARK_CAPTURE(BM_BinaryItems, canonical, output_format::canonical, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BinaryItems, advanced_72, output_format::advanced, 72)->Unit(benchmark::kMillisecond);
// Differs from advanced_72 in the width alone, so comparing the two shows what the width costs.
BENCHMARK_CAPTURE(BM_BinaryItems, advanced_0, output_format::advanced, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BinaryItems, hex_72, output_format::hex, 72)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BinaryItems, transport_72, output_format::transport, 72)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryItemsHashLine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatTokens, advanced_72, output_format::advanced, 72)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatTokens, canonical, output_format::canonical, 0)->Unit(benchmark::kMillisecond);
// Has as many atoms as the flat list but a million levels instead of one, so a gap between the two
// points to the cost of depth and of the extra parentheses.
BENCHMARK_CAPTURE(BM_NestedPairs, advanced_72, output_format::advanced, 72)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NestedPairs, canonical, output_format::canonical, 0)->Unit(benchmark::kMillisecond);

}  // namespace
