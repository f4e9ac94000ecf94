// The hashing module: a SHA-256 context over the block function, and the
// HMAC-SHA-256 interface built on it.
#include "quorvex/tagsum.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sha256_blocks.h"
#include "tagsum_context.h"
#include "tagsum_memory.h"
#include "tagsum_two_streams.h"

#ifdef QVX_TAGSUM_TEST_HOOKS
#include "tagsum_test_hooks.h"
#endif

namespace qvx::tagsum_internal {

#ifdef QVX_TAGSUM_TEST_HOOKS
// The one test seam: test builds hand every allocation and release to the
// test's allocator hook, which can fail one and checks what comes back.
void* allocate(std::size_t size) { return qvx_tagsum_test_allocate(size); }
void release(void* memory) { qvx_tagsum_test_deallocate(memory); }
#else
void* allocate(std::size_t size) { return std::malloc(size); }
void release(void* memory) { std::free(memory); }
#endif

// explicit_bzero, not memset: at -O2 the compiler may drop a memset of
// memory that is freed next (it did, leaving `jmp free`). No unit test can
// see that happen: the test builds hand release() to the test's hook, which
// reads the block, so the stores are live there whatever call makes them;
// only the shipped build, which no test inspects, would lose them.
void wipe(void* memory, std::size_t size) { ::explicit_bzero(memory, size); }

// Every byte pair is combined into one difference before anything looks at
// it: no branch and no early exit depends on a byte, so the time taken says
// nothing about how many leading bytes of a forged tag were right.
bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    unsigned difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference |= unsigned{a[i]} ^ unsigned{b[i]};
    return difference == 0;
}

}  // namespace qvx::tagsum_internal

namespace {

using qvx::sha256::block_size;
using qvx::tagsum_internal::allocate;
using qvx::tagsum_internal::release;
using qvx::tagsum_internal::wipe;

constexpr std::size_t digest_size = QVX_TAGSUM_RESULT_SIZE;
constexpr std::size_t length_offset = block_size - 8;  // where the bit length goes
constexpr std::uint8_t padding_marker = 0x80;
constexpr std::uint8_t inner_pad_byte = 0x36;
constexpr std::uint8_t outer_pad_byte = 0x5c;
constexpr std::size_t file_buffer_size = 32768;

constexpr qvx::sha256::chain_words initial_chain = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

void store_big_endian32(std::uint8_t* bytes, std::uint32_t word) {
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

void store_big_endian64(std::uint8_t* bytes, std::uint64_t value) {
    store_big_endian32(bytes, static_cast<std::uint32_t>(value >> 32));
    store_big_endian32(bytes + 4, static_cast<std::uint32_t>(value));
}

void reset(tagsum_ctx& ctx) {
    ctx.chain = initial_chain;
    ctx.block_count = 0;
    ctx.fill = 0;
    ctx.closed = false;
    ctx.keyed = false;
}

// Compresses `block` once it is full.
void flush(tagsum_ctx& ctx) {
    if (ctx.fill != block_size) return;
    qvx::sha256::compress(ctx.chain, ctx.block.data(), 1);
    ctx.fill = 0;
    ++ctx.block_count;
}

// The part of `update` before the whole blocks: tops up a partial block.
// Afterwards either no input is left or `block` is empty.
void fill_partial_block(tagsum_ctx& ctx, const std::uint8_t*& data, std::size_t& length) {
    flush(ctx);
    if (ctx.fill == 0) return;
    const std::size_t take = length < block_size - ctx.fill ? length : block_size - ctx.fill;
    std::memcpy(ctx.block.data() + ctx.fill, data, take);
    ctx.fill += take;
    data += take;
    length -= take;
    flush(ctx);
}

// Only a partial head or tail goes through `block`; every whole block goes to
// the block function in one call, straight from the caller's bytes.
void update(tagsum_ctx& ctx, const std::uint8_t* data, std::size_t length) {
    if (ctx.closed) return;
    if (data == nullptr) {
        flush(ctx);
        return;
    }
    fill_partial_block(ctx, data, length);
    if (length == 0) return;
    const std::size_t whole_blocks = length / block_size;
    if (whole_blocks > 0) {
        qvx::sha256::compress(ctx.chain, data, whole_blocks);
        ctx.block_count += whole_blocks;
        data += whole_blocks * block_size;
        length -= whole_blocks * block_size;
    }
    std::memcpy(ctx.block.data(), data, length);
    ctx.fill = length;
}

// Pads the message, compresses what is left and leaves the digest in block[0..31].
void finalize(tagsum_ctx& ctx) {
    if (ctx.closed) return;
    flush(ctx);
    const std::uint64_t bit_length = (ctx.block_count * block_size + ctx.fill) * 8;
    std::size_t used = ctx.fill;
    ctx.block[used++] = padding_marker;
    if (used > length_offset) {  // no room for the length: it goes in one more block
        std::memset(ctx.block.data() + used, 0, block_size - used);
        ctx.fill = block_size;
        flush(ctx);
        used = 0;
    }
    std::memset(ctx.block.data() + used, 0, length_offset - used);
    store_big_endian64(ctx.block.data() + length_offset, bit_length);
    qvx::sha256::compress(ctx.chain, ctx.block.data(), 1);
    for (std::size_t i = 0; i < ctx.chain.size(); ++i)
        store_big_endian32(ctx.block.data() + 4 * i, ctx.chain[i]);
    ctx.closed = true;
}

// Puts the key, or the digest of a key longer than a block, at the start of
// both (zeroed) pads: the inner one is `ctx.block`, compressed as the first
// block of the message. False when the key's hash context cannot be allocated.
bool load_key(tagsum_ctx& ctx, const std::uint8_t* key, std::size_t keylen) {
    if (keylen <= block_size) {
        std::memcpy(ctx.block.data(), key, keylen);
        std::memcpy(ctx.outer_pad.data(), key, keylen);
        return true;
    }
    tagsum_ctx* key_hash = _qvx_tagsum_new(nullptr, 0);
    if (key_hash == nullptr) return false;
    update(*key_hash, key, keylen);
    finalize(*key_hash);
    std::memcpy(ctx.block.data(), key_hash->block.data(), digest_size);
    std::memcpy(ctx.outer_pad.data(), key_hash->block.data(), digest_size);
    _qvx_tagsum_release(key_hash);
    return true;
}

// Closes the inner hash and replaces it by the outer one. The outer context is
// allocated first, so a failure leaves `ctx` open and a later call can still
// give the right result.
bool finalize_keyed(tagsum_ctx& ctx) {
    tagsum_ctx* outer = _qvx_tagsum_new(nullptr, 0);
    if (outer == nullptr) return false;
    finalize(ctx);
    update(*outer, ctx.outer_pad.data(), block_size);
    update(*outer, ctx.block.data(), digest_size);
    finalize(*outer);
    std::memcpy(ctx.block.data(), outer->block.data(), digest_size);
    _qvx_tagsum_release(outer);
    return true;
}

// Feeds the whole stream through a heap buffer; false when the buffer cannot
// be allocated or the stream fails.
bool update_from_file(tagsum_ctx& ctx, std::FILE* file) {
    auto* buffer = static_cast<std::uint8_t*>(allocate(file_buffer_size));
    if (buffer == nullptr) return false;
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, file_buffer_size, file)) > 0) update(ctx, buffer, got);
    release(buffer);
    return std::ferror(file) == 0;
}

}  // namespace

void qvx::tagsum_internal::update_two(tagsum_ctx* a, const std::uint8_t* data_a, std::size_t length_a,
                                      tagsum_ctx* b, const std::uint8_t* data_b, std::size_t length_b) {
    if (!a->closed && !b->closed && data_a != nullptr && data_b != nullptr) {
        fill_partial_block(*a, data_a, length_a);
        fill_partial_block(*b, data_b, length_b);
        const std::size_t blocks_a = a->fill == 0 ? length_a / block_size : 0;
        const std::size_t blocks_b = b->fill == 0 ? length_b / block_size : 0;
        const std::size_t common = blocks_a < blocks_b ? blocks_a : blocks_b;
        if (common > 0) {
            qvx::sha256::compress_two(a->chain, data_a, b->chain, data_b, common);
            a->block_count += common;
            b->block_count += common;
            data_a += common * block_size;
            data_b += common * block_size;
            length_a -= common * block_size;
            length_b -= common * block_size;
        }
    }
    update(*a, data_a, length_a);
    update(*b, data_b, length_b);
}

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" tagsum_ctx* _qvx_tagsum_new(const void* key, size_t keylen) {
    auto* ctx = static_cast<tagsum_ctx*>(allocate(sizeof(tagsum_ctx)));
    if (ctx == nullptr) return nullptr;
    reset(*ctx);
    if (key == nullptr) return ctx;
    // K xor ipad is built in place in the context's block, never on the
    // stack: it stays there until later input overwrites it, and release
    // wipes the whole record.
    ctx->block.fill(0);
    ctx->outer_pad.fill(0);
    if (!load_key(*ctx, static_cast<const std::uint8_t*>(key), keylen)) {
        _qvx_tagsum_release(ctx);
        return nullptr;
    }
    for (auto& byte : ctx->block) byte ^= inner_pad_byte;
    for (auto& byte : ctx->outer_pad) byte ^= outer_pad_byte;
    ctx->keyed = true;
    ctx->fill = block_size;
    flush(*ctx);
    return ctx;
}

extern "C" void _qvx_tagsum_update(tagsum_ctx* ctx, const void* data, size_t len) {
    update(*ctx, static_cast<const std::uint8_t*>(data), len);
}

extern "C" const uint8_t* _qvx_tagsum_finalize(tagsum_ctx* ctx, size_t* len) {
    if (!ctx->closed) {
        if (!ctx->keyed) {
            finalize(*ctx);
        } else if (!finalize_keyed(*ctx)) {
            return nullptr;
        }
    }
    if (len != nullptr) *len = digest_size;
    return ctx->block.data();
}

// The whole record is wiped, not only the outer pad: the chaining words of a
// keyed context, and of the short-lived ones that hash a long key or the outer
// pad, are as good as the key for making tags.
extern "C" void _qvx_tagsum_release(tagsum_ctx* ctx) {
    if (ctx == nullptr) return;
    wipe(ctx, sizeof *ctx);
    release(ctx);
}

extern "C" int _qvx_tagsum_file(uint8_t* result, size_t resultsize, const char* filename,
                                const void* key, size_t keylen) {
    std::FILE* file = std::fopen(filename, "rb");
    if (file == nullptr) return -1;
    tagsum_ctx* ctx = _qvx_tagsum_new(key, keylen);
    if (ctx == nullptr) {
        std::fclose(file);
        return -1;
    }
    const bool read_whole = update_from_file(*ctx, file);
    std::fclose(file);
    std::size_t length = 0;
    const std::uint8_t* digest = read_whole ? _qvx_tagsum_finalize(ctx, &length) : nullptr;
    if (digest == nullptr) {
        _qvx_tagsum_release(ctx);
        return -1;
    }
    if (length > resultsize) {
        _qvx_tagsum_release(ctx);
        errno = EINVAL;
        return -1;
    }
    std::memcpy(result, digest, length);
    _qvx_tagsum_release(ctx);
    return static_cast<int>(length);
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
