// The plain file engine: one operand after another, read through one buffer
// of its own into a fresh context each, every result delivered as soon as it
// is known.
#include "tagsum_engine.h"

#include <cerrno>
#include <cstdio>

namespace tagsum_engine {
namespace {

// With the SHA instructions, 4096-byte reads spent a sixth of the time in
// system calls; 128 KiB makes that negligible and still sits in the L2 cache.
constexpr std::size_t read_chunk_size = 128 * 1024;

// Static, so the engine never has to ask for it and so cannot fail to get it.
std::array<std::uint8_t, read_chunk_size> read_buffer;

// Feeds the whole stream into `ctx`; false with errno set when a read fails.
bool absorb(std::FILE* input, tagsum_ctx* ctx) {
    std::size_t got = 0;
    while ((got = std::fread(read_buffer.data(), 1, read_buffer.size(), input)) > 0)
        _qvx_tagsum_update(ctx, read_buffer.data(), got);
    return std::ferror(input) == 0;
}

// The file is opened before the context is made, so an input that cannot be
// opened costs no allocation.
result hash_one(const settings& run, const operand& input, std::size_t index) {
    result outcome{index, failure::none, 0, {}};
    std::FILE* stream = input.from_stdin ? stdin : std::fopen(input.name, "rb");
    if (stream == nullptr) return {index, failure::cant_open, errno, {}};
    tagsum_ctx* ctx = _qvx_tagsum_new(run.key, run.key_length);
    if (ctx == nullptr) {
        outcome = {index, failure::cant_allocate, errno, {}};
    } else if (!absorb(stream, ctx)) {
        outcome = {index, failure::cant_read, errno, {}};
    } else {
        std::size_t length = 0;
        const std::uint8_t* tag = _qvx_tagsum_finalize(ctx, &length);
        if (tag == nullptr || length != outcome.tag.size())
            outcome = {index, failure::cant_finish, errno, {}};
        else
            for (std::size_t i = 0; i < length; ++i) outcome.tag[i] = tag[i];
    }
    const int saved_errno = errno;
    if (!input.from_stdin) std::fclose(stream);
    _qvx_tagsum_release(ctx);
    errno = saved_errno;
    return outcome;
}

}  // namespace

bool hash_all(const settings& run, std::span<const operand> operands, deliver_fn deliver,
              void* context) {
    for (std::size_t index = 0; index < operands.size(); ++index) {
        const result outcome = hash_one(run, operands[index], index);
        if (!deliver(context, outcome)) return false;
    }
    return true;
}

}  // namespace tagsum_engine
