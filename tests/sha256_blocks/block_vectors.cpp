// Runs every SHA-256 block function this CPU offers, and the dispatching
// `compress`, through the same known answers, and checks each accelerated one
// against the portable one on pseudo-random multi-block input. A plain program
// rather than GoogleTest so that cross-built copies run under an emulator.
//
// Usage: sha256_block_vectors [--require NAME]...
// Each --require names an implementation that must be among those found, so a
// machine known to have the instructions cannot silently test only the
// portable code.
#include "sha256_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plain_checks.h"
#include "sha256_model.h"

namespace {

using qvx_test::plain_checks::check;
using qvx::sha256::block_size;
using qvx::sha256::chain_words;
using qvx::sha256::compress_two_function;
using qvx::sha256::implementation;
using qvx_test::sha256_model::sha256;

std::string to_hex(const std::array<unsigned char, 32>& digest) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

struct known_answer {
    const char* name;
    std::string message;
    const char* digest;
};

// The three FIPS 180-2 examples and the empty message.
std::vector<known_answer> known_answers() {
    return {
        {"empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"56-byte message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

void check_known_answers(const implementation& impl, const std::vector<known_answer>& answers) {
    for (const known_answer& answer : answers) {
        // Also one byte off alignment: the block functions accept any address.
        std::vector<unsigned char> shifted(answer.message.size() + 1);
        std::memcpy(shifted.data() + 1, answer.message.data(), answer.message.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(answer.message.data());
        check(to_hex(sha256(impl.compress, bytes, answer.message.size())) == answer.digest, impl.name,
              answer.name);
        check(to_hex(sha256(impl.compress, shifted.data() + 1, answer.message.size())) == answer.digest,
              impl.name, std::string(answer.name) + ", unaligned");
    }
}

// SHA-256 of the concatenated digests of the messages of length 0 .. 999 of
// the byte pattern (31 i + 7) mod 256: one value for every padding case and
// block count up to sixteen, computed independently with Python's hashlib.
void check_consolidated_digest(const implementation& impl) {
    constexpr std::size_t lengths = 1000;
    constexpr const char* expected = "dfaf6af8dd215b143c3241a15a850f5a1b6b4fbab7994660668f66bc2c029013";
    std::vector<unsigned char> pattern(lengths);
    for (std::size_t i = 0; i < lengths; ++i) pattern[i] = static_cast<unsigned char>(i * 31 + 7);
    std::vector<unsigned char> digests;
    for (std::size_t n = 0; n < lengths; ++n) {
        const auto digest = sha256(impl.compress, pattern.data(), n);
        digests.insert(digests.end(), digest.begin(), digest.end());
    }
    check(to_hex(sha256(impl.compress, digests.data(), digests.size())) == expected, impl.name,
          "consolidated digest of lengths 0..999");
}

std::uint64_t next_random(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Random data and a random starting chain, at several block counts and
// alignments, in one call and split in two calls: the accelerated versions
// keep the chain in registers across blocks, so the carried state matters.
void check_against_portable(const implementation& impl) {
    constexpr std::array<std::size_t, 10> block_counts = {0, 1, 2, 3, 4, 7, 8, 17, 33, 64};
    constexpr std::array<std::size_t, 4> offsets = {0, 1, 3, 8};
    std::uint64_t seed = 0x9e3779b97f4a7c15;
    std::vector<unsigned char> data(64 * block_size + 8);
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(next_random(seed) >> 56);
    for (std::size_t nblocks : block_counts) {
        for (std::size_t offset : offsets) {
            chain_words start{};
            for (std::uint32_t& word : start) word = static_cast<std::uint32_t>(next_random(seed));
            chain_words reference = start;
            qvx::sha256::compress_portable(reference, data.data() + offset, nblocks);
            chain_words whole = start;
            impl.compress(whole, data.data() + offset, nblocks);
            chain_words split = start;
            const std::size_t first = nblocks / 3;
            impl.compress(split, data.data() + offset, first);
            impl.compress(split, data.data() + offset + first * block_size, nblocks - first);
            const std::string what = std::to_string(nblocks) + " blocks at offset " + std::to_string(offset);
            check(whole == reference, impl.name, "random " + what);
            check(split == reference, impl.name, "random " + what + ", split");
        }
    }
}

// ---- Two messages at once --------------------------------------------------

using qvx::sha256::two_stream_implementation;

// Both padded messages through the two-message function for the blocks they
// have in common, the longer one's rest through the portable one, as the
// hash context does with two files of different lengths.
void sha256_two(compress_two_function* compress_two, const std::vector<std::uint8_t>& a,
                const std::vector<std::uint8_t>& b, chain_words& chain_a, chain_words& chain_b) {
    const std::size_t blocks_a = a.size() / block_size;
    const std::size_t blocks_b = b.size() / block_size;
    const std::size_t common = std::min(blocks_a, blocks_b);
    compress_two(chain_a, a.data(), chain_b, b.data(), common);
    qvx::sha256::compress_portable(chain_a, a.data() + common * block_size, blocks_a - common);
    qvx::sha256::compress_portable(chain_b, b.data() + common * block_size, blocks_b - common);
}

// Every pairing of message lengths 0..max_length (each stream checked against
// the portable function alone), and random chains and data at block counts
// up to 64 with the data at odd offsets.
void check_two_stream(const two_stream_implementation& impl) {
    constexpr std::size_t max_length = 200;
    std::vector<std::uint8_t> pattern(max_length);
    for (std::size_t i = 0; i < max_length; ++i) pattern[i] = static_cast<std::uint8_t>(i * 131 + 17);
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<chain_words> expected;
    std::size_t misfits = 0;
    for (std::size_t length = 0; length <= max_length; ++length) {
        const std::uint8_t* message = pattern.data() + (max_length - length);
        messages.push_back(qvx_test::sha256_model::padded(message, length));
        chain_words chain = qvx_test::sha256_model::initial_chain;
        qvx::sha256::compress_portable(chain, messages.back().data(), messages.back().size() / block_size);
        expected.push_back(chain);
        // The padded messages are the model's digests in another shape, which
        // the known answers above hold: a slip in padding them shows here.
        if (qvx_test::sha256_model::digest_of(chain) != sha256(qvx::sha256::compress_portable, message, length))
            ++misfits;
    }
    check(misfits == 0, impl.name, "the padded messages of lengths 0.." + std::to_string(max_length));
    std::size_t wrong = 0;
    for (std::size_t la = 0; la <= max_length; ++la) {
        for (std::size_t lb = 0; lb <= max_length; ++lb) {
            chain_words chain_a = qvx_test::sha256_model::initial_chain;
            chain_words chain_b = qvx_test::sha256_model::initial_chain;
            sha256_two(impl.compress_two, messages[la], messages[lb], chain_a, chain_b);
            if (chain_a != expected[la] || chain_b != expected[lb]) {
                if (wrong++ == 0) {
                    check(false, impl.name,
                          "lengths " + std::to_string(la) + " and " + std::to_string(lb) + " differ from portable");
                }
            }
        }
    }
    check(wrong == 0, impl.name, "every pairing of lengths 0.." + std::to_string(max_length));

    constexpr std::array<std::size_t, 8> block_counts = {0, 1, 2, 3, 7, 16, 33, 64};
    std::uint64_t seed = 0x2545f4914f6cdd1d;
    std::vector<unsigned char> data(2 * 64 * block_size + 16);
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(next_random(seed) >> 56);
    for (std::size_t nblocks : block_counts) {
        chain_words start_a{};
        chain_words start_b{};
        for (std::uint32_t& word : start_a) word = static_cast<std::uint32_t>(next_random(seed));
        for (std::uint32_t& word : start_b) word = static_cast<std::uint32_t>(next_random(seed));
        const unsigned char* blocks_a = data.data() + 1;
        const unsigned char* blocks_b = data.data() + 64 * block_size + 7;
        chain_words reference_a = start_a;
        chain_words reference_b = start_b;
        qvx::sha256::compress_portable(reference_a, blocks_a, nblocks);
        qvx::sha256::compress_portable(reference_b, blocks_b, nblocks);
        chain_words got_a = start_a;
        chain_words got_b = start_b;
        impl.compress_two(got_a, blocks_a, got_b, blocks_b, nblocks);
        // The same message in both streams must not disturb either.
        chain_words same_a = start_a;
        chain_words same_b = start_a;
        impl.compress_two(same_a, blocks_a, same_b, blocks_a, nblocks);
        const std::string what = "random " + std::to_string(nblocks) + " blocks";
        check(got_a == reference_a && got_b == reference_b, impl.name, what);
        check(same_a == reference_a && same_b == reference_a, impl.name, what + ", one message twice");
    }
}

void check_two_stream_functions() {
    std::vector<two_stream_implementation> tested(qvx::sha256::available_two_stream_implementations().begin(),
                                                  qvx::sha256::available_two_stream_implementations().end());
    check(std::string_view(tested.back().name) == "portable-x2", "portable-x2", "always available, listed last");
    tested.push_back({"compress_two", qvx::sha256::compress_two});
    for (const two_stream_implementation& impl : tested) {
        std::printf("checking %s\n", impl.name);
        check_two_stream(impl);
    }
}

bool is_available(std::string_view name) {
    for (const implementation& impl : qvx::sha256::available_implementations()) {
        if (name == impl.name) return true;
    }
    for (const two_stream_implementation& impl : qvx::sha256::available_two_stream_implementations()) {
        if (name == impl.name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qvx_test::plain_checks::take_requirements(argc, argv, is_available)) return 2;
    std::vector<implementation> tested(qvx::sha256::available_implementations().begin(),
                                       qvx::sha256::available_implementations().end());
    tested.push_back({"compress", qvx::sha256::compress});
    check(std::string_view(tested[tested.size() - 2].name) == "portable", "portable",
          "always available, listed last");

    const std::vector<known_answer> answers = known_answers();
    for (const implementation& impl : tested) {
        std::printf("checking %s\n", impl.name);
        check_known_answers(impl, answers);
        check_consolidated_digest(impl);
        check_against_portable(impl);
    }
    check_two_stream_functions();
    return qvx_test::plain_checks::finish();
}
