// Throughput of each SHA-256 block function this CPU runs, at the sizes of a
// short message, a small file and a large read.
#include "sha256_blocks.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr std::array<std::size_t, 3> sizes = {64, 1024, 1024 * 1024};

void compress_buffer(benchmark::State& state, qvx::sha256::compress_function* compress,
                     std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 131 + 17);
    qvx::sha256::chain_words chain{};
    for (auto _ : state) {
        compress(chain, data.data(), bytes / qvx::sha256::block_size);
        benchmark::DoNotOptimize(chain);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// One benchmark per implementation and size, named e.g. "compress/x86-sha/1024".
const bool registered = [] {
    for (const qvx::sha256::implementation& impl : qvx::sha256::available_implementations()) {
        for (std::size_t bytes : sizes) {
            const std::string name = std::string("compress/") + impl.name + "/" + std::to_string(bytes);
            benchmark::RegisterBenchmark(name.c_str(), compress_buffer, impl.compress, bytes);
        }
    }
    return true;
}();

}  // namespace
