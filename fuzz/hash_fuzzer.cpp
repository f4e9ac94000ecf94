// Fuzz target: the hashing module. For any input,
//  - fed in pieces of any sizes (the sizes read from the input's last bytes,
//    with flush requests in between), a context gives the digest of one
//    whole update, and updates after the result change nothing;
//  - every block function built in and able to run here, driven directly
//    with the padding of the tests' SHA-256 model, gives that same digest;
//  - with a key taken from the first bytes (the first byte is its length),
//    the HMAC of the rest equals SHA-256(outer pad || SHA-256(inner pad ||
//    message)) assembled from plain SHA-256 contexts;
//  - split in two messages at a place the first byte chooses, every
//    two-message block function, and two contexts fed together through the
//    engine's update_two in pieces, give each message's own digest.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorvex/tagsum.h"
#include "sha256_blocks.h"
#include "sha256_model.h"
#include "tagsum_two_streams.h"

namespace {

using digest_bytes = std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE>;

constexpr std::size_t block_size = qvx::sha256::block_size;
constexpr std::uint8_t flush_request = 0xff;

struct byte_span {
    const std::uint8_t* data;
    std::size_t size;
};

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "hash fuzz check failed: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) fault(what);
}

tagsum_ctx* new_context(const std::uint8_t* key, std::size_t keylen) {
    tagsum_ctx* ctx = _qvx_tagsum_new(key, keylen);
    require(ctx != nullptr, "_qvx_tagsum_new gave no context");
    return ctx;
}

digest_bytes take_result(tagsum_ctx* ctx) {
    std::size_t length = 0;
    const std::uint8_t* result = _qvx_tagsum_finalize(ctx, &length);
    require(result != nullptr && length == QVX_TAGSUM_RESULT_SIZE, "_qvx_tagsum_finalize gave no result");
    digest_bytes digest{};
    std::copy(result, result + length, digest.begin());
    return digest;
}

// Plain SHA-256 of the pieces, each given whole to one update.
digest_bytes sha256_of(std::initializer_list<byte_span> pieces) {
    tagsum_ctx* ctx = new_context(nullptr, 0);
    for (const byte_span& piece : pieces) _qvx_tagsum_update(ctx, piece.data, piece.size);
    const digest_bytes digest = take_result(ctx);
    _qvx_tagsum_release(ctx);
    return digest;
}

// Feeds `message` in pieces whose sizes come from `sizes`, read from its end
// backwards and then round again: 0xff is a flush request (a null pointer,
// with a length that must be ignored), a byte below 0xc0 is that many bytes,
// and one above is that many whole blocks and one byte more, so pieces
// start and end at every place in a block and also span several blocks.
void feed_in_pieces(tagsum_ctx* ctx, byte_span message, byte_span sizes) {
    std::size_t at = 0;
    for (std::size_t step = 0; at < message.size; ++step) {
        if (sizes.size == 0 || step > 4 * sizes.size + 64) {  // sizes that never advance
            _qvx_tagsum_update(ctx, message.data + at, message.size - at);
            return;
        }
        const std::uint8_t size_byte = sizes.data[sizes.size - 1 - step % sizes.size];
        if (size_byte == flush_request) {
            _qvx_tagsum_update(ctx, nullptr, size_byte);
            continue;
        }
        const std::size_t wanted = size_byte < 0xc0 ? size_byte : (size_byte - 0xbfU) * block_size + 1;
        const std::size_t piece = std::min(wanted, message.size - at);
        _qvx_tagsum_update(ctx, message.data + at, piece);
        at += piece;
    }
}

void check_plain(byte_span input) {
    const digest_bytes whole = sha256_of({input});
    tagsum_ctx* ctx = new_context(nullptr, 0);
    feed_in_pieces(ctx, input, input);
    require(take_result(ctx) == whole, "pieces give another digest than one whole update");
    _qvx_tagsum_update(ctx, input.data, input.size);
    require(take_result(ctx) == whole, "input after the result changed it");
    _qvx_tagsum_release(ctx);
    for (const qvx::sha256::implementation& block_function : qvx::sha256::available_implementations()) {
        if (qvx_test::sha256_model::sha256(block_function.compress, input.data, input.size) == whole) continue;
        std::fprintf(stderr, "hash fuzz check failed: block function %s disagrees with the context\n",
                     block_function.name);
        std::abort();
    }
}

void check_hmac(byte_span input) {
    static constexpr std::uint8_t no_bytes[1] = {0};
    const std::uint8_t* key = input.size > 0 ? input.data + 1 : no_bytes;
    const std::size_t keylen = input.size > 0 ? std::min<std::size_t>(input.data[0], input.size - 1) : 0;
    const std::size_t used = input.size > 0 ? 1 + keylen : 0;
    const byte_span message{input.data + used, input.size - used};

    std::array<std::uint8_t, block_size> padded_key{};
    if (keylen > block_size) {
        const digest_bytes hashed = sha256_of({{key, keylen}});
        std::copy(hashed.begin(), hashed.end(), padded_key.begin());
    } else {
        std::copy(key, key + keylen, padded_key.begin());
    }
    std::array<std::uint8_t, block_size> inner_pad{};
    std::array<std::uint8_t, block_size> outer_pad{};
    for (std::size_t i = 0; i < block_size; ++i) {
        inner_pad[i] = static_cast<std::uint8_t>(padded_key[i] ^ 0x36);
        outer_pad[i] = static_cast<std::uint8_t>(padded_key[i] ^ 0x5c);
    }
    const digest_bytes inner = sha256_of({{inner_pad.data(), inner_pad.size()}, message});
    const digest_bytes expected = sha256_of({{outer_pad.data(), outer_pad.size()}, {inner.data(), inner.size()}});

    tagsum_ctx* ctx = new_context(key, keylen);
    feed_in_pieces(ctx, message, input);
    require(take_result(ctx) == expected, "HMAC differs from the two plain hashes");
    _qvx_tagsum_release(ctx);
}

// ---- Two messages at once --------------------------------------------------

// SHA-256 of both messages through one two-message block function: the blocks
// both have (their padding included) together, the rest of the longer alone.
std::array<digest_bytes, 2> sha256_two_with(qvx::sha256::compress_two_function* compress_two,
                                            byte_span a, byte_span b) {
    namespace model = qvx_test::sha256_model;
    const std::vector<std::uint8_t> pa = model::padded(a.data, a.size);
    const std::vector<std::uint8_t> pb = model::padded(b.data, b.size);
    qvx::sha256::chain_words chain_a = model::initial_chain;
    qvx::sha256::chain_words chain_b = model::initial_chain;
    const std::size_t common = std::min(pa.size(), pb.size()) / block_size;
    compress_two(chain_a, pa.data(), chain_b, pb.data(), common);
    qvx::sha256::compress_portable(chain_a, pa.data() + common * block_size, pa.size() / block_size - common);
    qvx::sha256::compress_portable(chain_b, pb.data() + common * block_size, pb.size() / block_size - common);
    return {model::digest_of(chain_a), model::digest_of(chain_b)};
}

// Two contexts fed together, the piece sizes of each read from the input as
// feed_in_pieces does (from its end for `a`, from its start for `b`), so the
// two are at different places in their blocks from call to call.
void feed_two_in_pieces(tagsum_ctx* ctx_a, byte_span a, tagsum_ctx* ctx_b, byte_span b, byte_span sizes) {
    const auto piece_size = [&sizes](std::size_t step, bool from_end) -> std::size_t {
        if (sizes.size == 0 || step > 4 * sizes.size + 64) return std::size_t{1} << 30;  // the rest at once
        const std::size_t at = step % sizes.size;
        const std::uint8_t size_byte = sizes.data[from_end ? sizes.size - 1 - at : at];
        return size_byte < 0xc0 ? size_byte : (size_byte - 0xbfU) * block_size + 1;
    };
    std::size_t at_a = 0;
    std::size_t at_b = 0;
    for (std::size_t step = 0; at_a < a.size || at_b < b.size; ++step) {
        const std::size_t take_a = std::min(piece_size(step, true), a.size - at_a);
        const std::size_t take_b = std::min(piece_size(step, false), b.size - at_b);
        qvx::tagsum_internal::update_two(ctx_a, a.data + at_a, take_a, ctx_b, b.data + at_b, take_b);
        at_a += take_a;
        at_b += take_b;
    }
}

void check_two_streams(byte_span input) {
    const std::size_t split = input.size > 0 ? input.size * input.data[0] / 256 : 0;
    const byte_span a{input.data, split};
    const byte_span b{input.data + split, input.size - split};
    const digest_bytes digest_a = sha256_of({a});
    const digest_bytes digest_b = sha256_of({b});
    for (const auto& two : qvx::sha256::available_two_stream_implementations()) {
        const auto digests = sha256_two_with(two.compress_two, a, b);
        if (digests[0] == digest_a && digests[1] == digest_b) continue;
        std::fprintf(stderr, "hash fuzz check failed: two-message block function %s disagrees\n", two.name);
        std::abort();
    }
    tagsum_ctx* ctx_a = new_context(nullptr, 0);
    tagsum_ctx* ctx_b = new_context(nullptr, 0);
    feed_two_in_pieces(ctx_a, a, ctx_b, b, input);
    require(take_result(ctx_a) == digest_a && take_result(ctx_b) == digest_b,
            "two contexts fed together give other digests than each alone");
    _qvx_tagsum_release(ctx_a);
    _qvx_tagsum_release(ctx_b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t no_bytes[1] = {0};
    const byte_span input{size > 0 ? data : no_bytes, size};
    check_plain(input);
    check_hmac(input);
    check_two_streams(input);
    return 0;
}
