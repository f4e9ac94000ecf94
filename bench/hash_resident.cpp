// The hashing time that tagsum's one-file target is measured against: 1 GiB
// (or the MiB given as the argument) hashed through _qvx_tagsum_update from one
// 128 KiB buffer that stays in the cache, no file and no read. bench/compare
// times it as a whole process beside tagsum on a page-cached file.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quorvex/tagsum.h"

namespace {

constexpr std::size_t buffer_size = 128 * 1024;
constexpr std::size_t default_mebibytes = 1024;

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : default_mebibytes;
    static std::array<std::uint8_t, buffer_size> buffer;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + 17);
    tagsum_ctx* ctx = _qvx_tagsum_new("KEY", 3);
    if (ctx == nullptr) return 1;
    const std::size_t rounds = mebibytes * (1024 * 1024 / buffer_size);
    for (std::size_t i = 0; i < rounds; ++i) _qvx_tagsum_update(ctx, buffer.data(), buffer.size());
    std::size_t length = 0;
    const std::uint8_t* result = _qvx_tagsum_finalize(ctx, &length);
    if (result == nullptr) return 1;
    for (std::size_t i = 0; i < length; ++i) std::printf("%02x", result[i]);
    std::printf("\n");
    _qvx_tagsum_release(ctx);
    return 0;
}
