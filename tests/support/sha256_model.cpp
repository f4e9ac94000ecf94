// The padding and digest assembly of sha256_model.h.
#include "sha256_model.h"

#include <algorithm>

namespace qvx_test::sha256_model {

namespace {

using qvx::sha256::block_size;

// The length field holds 64 bits, so together with the marker byte the padding needs at least 9
// bytes after the message.
constexpr std::size_t length_size = 8;  // bytes of the bit length at the end
constexpr std::uint8_t end_marker = 0x80;

}  // namespace

std::vector<std::uint8_t> final_blocks(const std::uint8_t* tail, std::uint64_t message_length) {
    const std::size_t rest = static_cast<std::size_t>(message_length % block_size);
    // With 55 bytes left over, 55 + 1 + 8 fills one block exactly; with 56 the length no longer
    // fits, so a second block is needed.
    const std::size_t blocks = rest < block_size - length_size ? 1 : 2;
    std::vector<std::uint8_t> padded(blocks * block_size, 0);
    std::copy(tail, tail + rest, padded.begin());
    padded[rest] = end_marker;
    const std::uint64_t bits = message_length * 8;
    // The lowest byte goes last, which makes the field big-endian: a 3-byte message has 24 bits
    // and ends in 0x18.
    for (std::size_t i = 0; i < length_size; ++i)
        padded[padded.size() - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return padded;
}

std::vector<std::uint8_t> padded(const std::uint8_t* message, std::size_t length) {
    const std::size_t whole = length - length % block_size;
    std::vector<std::uint8_t> out(message, message + whole);
    // Takes the full length, not the remainder: for 130 bytes, whole is 128, and final_blocks
    // works out the 2 tail bytes itself and still encodes 1040 bits.
    const std::vector<std::uint8_t> last = final_blocks(message + whole, length);
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

digest_bytes digest_of(const qvx::sha256::chain_words& chain) {
    digest_bytes digest{};
    // Byte 5, for example, is bits 16 to 23 of word 1: 5 / 4 = 1 and 24 - 8 * 1 = 16.
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(chain[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

digest_bytes sha256(qvx::sha256::compress_function* compress, const std::uint8_t* message,
                    std::size_t length) {
    qvx::sha256::chain_words chain = initial_chain;
    const std::size_t whole = length / block_size;
    // A message shorter than one block skips this call, so compress is never asked for zero
    // blocks.
    if (whole > 0) compress(chain, message, whole);
    const std::vector<std::uint8_t> padded = final_blocks(message + whole * block_size, length);
    compress(chain, padded.data(), padded.size() / block_size);
    return digest_of(chain);
}

}  // namespace qvx_test::sha256_model
