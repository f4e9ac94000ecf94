// Throughput of each SHA-256 block function this CPU runs, at the sizes of a
// short message, a small file and a large read.
#include "sha256_blocks.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Times bare block compression, with no padding and no context, for the one-message and the
// two-message functions. A lambda run during static initialisation, before main, registers each
// implementation at each size; the library later calls compress_buffer or compress_two_buffers
// with the function pointer given there. Sizes must stay multiples of the 64-byte block, because
// the block count is a plain division: 64, 1024 and 1 MiB give 1, 16 and 16384 blocks.
constexpr std::array<std::size_t, 3> sizes = {64, 1024, 1024 * 1024};

void compress_buffer(benchmark::State& state, qvx::sha256::compress_function* compress,
                     std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 131 + 17);
    qvx::sha256::chain_words chain{};
    for (auto _ : state) {
        // The chain carries over from pass to pass, so each pass depends on the one before and
        // none can be folded away.
        compress(chain, data.data(), bytes / qvx::sha256::block_size);
        benchmark::DoNotOptimize(chain);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Two messages of `bytes` each; the rate counts both.
void compress_two_buffers(benchmark::State& state, qvx::sha256::compress_two_function* compress_two,
                          std::size_t bytes) {
    std::vector<unsigned char> data(2 * bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 17);
    qvx::sha256::chain_words chain_a{};
    qvx::sha256::chain_words chain_b{};
    for (auto _ : state) {
        // The second message starts right after the first, at offset `bytes`, and both have the
        // same number of blocks.
        compress_two(chain_a, data.data(), chain_b, data.data() + bytes, bytes / qvx::sha256::block_size);
        benchmark::DoNotOptimize(chain_a);
        benchmark::DoNotOptimize(chain_b);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * bytes));
}

// One benchmark per implementation and size, named e.g. "compress/x86-sha/1024".
const bool registered = [] {
    for (const qvx::sha256::implementation& impl : qvx::sha256::available_implementations()) {
        for (std::size_t bytes : sizes) {
            const std::string name = std::string("compress/") + impl.name + "/" + std::to_string(bytes);
            // The function pointer and the size are copied into the benchmark, so it can run after
            // these loop variables are gone.
            benchmark::RegisterBenchmark(name.c_str(), compress_buffer, impl.compress, bytes);
        }
    }
    for (const qvx::sha256::two_stream_implementation& impl : qvx::sha256::available_two_stream_implementations()) {
        for (std::size_t bytes : sizes) {
            const std::string name = std::string("compress_two/") + impl.name + "/" + std::to_string(bytes);
            benchmark::RegisterBenchmark(name.c_str(), compress_two_buffers, impl.compress_two, bytes);
        }
    }
    return true;
}();

}  // namespace
