// Throughput of each clean-row formatter this processor runs, plain and
// coloured, over 64 KiB of random bytes formatted into a buffer the size of
// the dump's 32 KiB writes, so that the figures are the formatting alone,
// without the scanner or any output call.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnel_rows.h"

namespace {

constexpr std::size_t input_size = 1 << 16;

// How the lines go into one write: as many as surely fit, `line_room` bytes
// counted for each, and what a formatter may store past them.
struct write_room {
    std::size_t line_room;
    std::size_t overstore;
};

constexpr write_room plain_room = {tarnel::full_row_line, 0};
// With colour the lines are longer, so fewer go into one write.
constexpr write_room coloured_room = {tarnel::max_coloured_row_line, tarnel::coloured_row_overstore};

void BM_Rows(benchmark::State& state, tarnel::row_formatter* format, write_room room) {
    std::mt19937 random(19);
    std::vector<unsigned char> input(input_size);
    for (unsigned char& byte : input) byte = static_cast<unsigned char>(random());
    const std::size_t rows_per_write = 32 * 1024 / room.line_room;
    std::vector<char> out(rows_per_write * room.line_room + room.overstore);
    const std::size_t nrows = input_size / tarnel::row_bytes;
    for (auto _ : state) {
        for (std::size_t row = 0; row < nrows; row += rows_per_write) {
            const std::size_t count = std::min(rows_per_write, nrows - row);
            format(out.data(), input.data() + row * tarnel::row_bytes, count,
                   static_cast<std::uint32_t>(row * tarnel::row_bytes));
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input_size));
}

const bool registered = [] {
    for (const tarnel::row_implementation& impl : tarnel::available_row_formatters()) {
        benchmark::RegisterBenchmark((std::string("BM_Rows/") + impl.name).c_str(), BM_Rows, impl.format,
                                     plain_room)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_ColouredRows/") + impl.name).c_str(), BM_Rows,
                                     impl.colour_rows, coloured_room)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
