// Decimal, hex and base64 text for the conversion writers. The hex and base64
// encoders write straight into the grown string from constant tables, since
// coded data is most of what large keys and signatures turn into.

#include "tarnel_encode.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tarnel_row_text.h"

namespace tarnel {
namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base64_pad = '=';
constexpr unsigned sextet_mask = 0x3f;
constexpr unsigned sextet_bits = 6;
constexpr unsigned pair_mask = 0xfff;

// The two base64 characters of every 12-bit value: a group of three bytes
// is two lookups.
constexpr std::array<std::array<char, 2>, 4096> base64_pairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t value = 0; value < pairs.size(); ++value) {
        pairs[value] = {base64_alphabet[value >> sextet_bits], base64_alphabet[value & sextet_mask]};
    }
    return pairs;
}();

// Grows `out` by `count` characters and returns where they go.
char* grow(std::string& out, std::size_t count) {
    const std::size_t old_size = out.size();
    out.resize(old_size + count);
    return out.data() + old_size;
}

constexpr std::size_t wide_load_bytes = 8;

// Written out in full, so that compilers make it one load and a byte swap.
std::uint64_t load_big_endian(const char* bytes) {
    auto at = [bytes](std::size_t i) -> std::uint64_t { return static_cast<unsigned char>(bytes[i]); };
    return at(0) << 56 | at(1) << 48 | at(2) << 40 | at(3) << 32 | at(4) << 24 | at(5) << 16 |
           at(6) << 8 | at(7);
}

std::uint32_t byte_at(std::string_view bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

char sextet(std::uint32_t group, unsigned shift) {
    return base64_alphabet[(group >> shift) & sextet_mask];
}

// Writes the base64 of `bytes` at `cursor`, base64_length(bytes.size())
// characters.
using base64_encoder = void(char* cursor, std::string_view bytes);

void encode_base64_portable(char* cursor, std::string_view bytes) {
    const std::size_t whole = bytes.size() / 3 * 3;
    std::size_t i = 0;
    // Two groups at a time from one eight-byte big-endian load, while eight
    // bytes remain to be loaded; the rest a group at a time.
    for (; i + wide_load_bytes <= bytes.size(); i += 6) {
        const std::uint64_t groups = load_big_endian(bytes.data() + i) >> 16;
        std::memcpy(cursor, base64_pairs[(groups >> 36) & pair_mask].data(), 2);
        std::memcpy(cursor + 2, base64_pairs[(groups >> 24) & pair_mask].data(), 2);
        std::memcpy(cursor + 4, base64_pairs[(groups >> 12) & pair_mask].data(), 2);
        std::memcpy(cursor + 6, base64_pairs[groups & pair_mask].data(), 2);
        cursor += 8;
    }
    for (; i < whole; i += 3) {
        const std::uint32_t group =
            byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
        std::memcpy(cursor, base64_pairs[group >> 12].data(), 2);
        std::memcpy(cursor + 2, base64_pairs[group & pair_mask].data(), 2);
        cursor += 4;
    }
    const std::size_t left = bytes.size() - whole;
    if (left == 0) {
        return;
    }
    std::uint32_t group = byte_at(bytes, whole) << 16;
    if (left == 2) {
        group |= byte_at(bytes, whole + 1) << 8;
    }
    cursor[0] = sextet(group, 18);
    cursor[1] = sextet(group, 12);
    cursor[2] = left == 2 ? sextet(group, 6) : base64_pad;
    cursor[3] = base64_pad;
}

#if defined(__x86_64__)

// Four groups (12 bytes, of a 16-byte load) to 16 characters at a time. Each
// group's bytes a, b, c are spread over a 32-bit lane as b a c b; two
// multiplies move the four sextets into bytes of their own; a table of 16
// offsets, indexed by the sextet's range, turns each into its character.
[[gnu::target("ssse3")]] void encode_base64_ssse3(char* cursor, std::string_view bytes) {
    constexpr std::size_t block_bytes = 12;
    constexpr std::size_t load_bytes = 16;
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; i + load_bytes <= bytes.size(); i += block_bytes) {
        const __m128i in = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i)), spread);
        // Sextets 0 and 2 of each group to bytes 0 and 2, then 1 and 3 to 1 and 3.
        const __m128i even = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)),
                                             _mm_set1_epi32(0x04000040));
        const __m128i odd = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)),
                                            _mm_set1_epi32(0x01000010));
        const __m128i sextets = _mm_or_si128(even, odd);
        // 0-25 to 13, 26-51 to 0, 52-63 to 1-12: the offsets' indices.
        __m128i range = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), sextets),
                                                  _mm_set1_epi8(13)));
        const __m128i chars = _mm_add_epi8(sextets, _mm_shuffle_epi8(offsets, range));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), chars);
        cursor += load_bytes;
    }
    encode_base64_portable(cursor, bytes.substr(i));
}

base64_encoder* fastest_base64_encoder() {
    return __builtin_cpu_supports("ssse3") ? encode_base64_ssse3 : encode_base64_portable;
}

#else

base64_encoder* fastest_base64_encoder() {
    return encode_base64_portable;
}

#endif

}  // namespace

void append_decimal(std::string& out, std::size_t value) {
    std::array<char, std::numeric_limits<std::size_t>::digits10 + 1> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

char* write_lower_hex(char* at, std::string_view bytes) {
    for (const char byte : bytes) {
        std::memcpy(at, hex_pairs[static_cast<unsigned char>(byte)].data(), 2);
        at += 2;
    }
    return at;
}

char* write_base64(char* at, std::string_view bytes) {
    static base64_encoder* const chosen = fastest_base64_encoder();
    chosen(at, bytes);
    return at + base64_length(bytes.size());
}

void append_lower_hex(std::string& out, std::string_view bytes) {
    write_lower_hex(grow(out, bytes.size() * 2), bytes);
}

void append_base64(std::string& out, std::string_view bytes) {
    write_base64(grow(out, base64_length(bytes.size())), bytes);
}

void append_base64_portable(std::string& out, std::string_view bytes) {
    encode_base64_portable(grow(out, base64_length(bytes.size())), bytes);
}

}  // namespace tarnel
