// SHA-256 compression (FIPS 180-2): the portable version, correct on any host
// byte order, and versions built on the CPU's SHA instructions (x86-64 SHA
// extensions, ARMv8 SHA-2), picked once per process by feature detection.
#include "sha256_blocks.h"

#include <bit>

#include "implementation_choice.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QVX_SHA256_X86 1
#elif defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// (The byte swap of the message words below assumes a little-endian host.)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define QVX_SHA256_ARM 1
#endif

namespace qvx::sha256 {
namespace {

// Sixteen-byte aligned so the vector versions can load four at a time.
alignas(16) constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// ---- Portable ---------------------------------------------------------------

using schedule_words = std::array<std::uint32_t, 16>;

// Shifts, not a pointer cast: correct on any byte order and any alignment.
std::uint32_t load_big_endian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

std::uint32_t big_sigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
std::uint32_t big_sigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
std::uint32_t small_sigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
std::uint32_t small_sigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }

// Bitwise forms with one operation fewer than the textbook Ch and Maj.
std::uint32_t choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) { return g ^ (e & (f ^ g)); }
std::uint32_t majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return (a & b) | (c & (a | b)); }

// One round. The caller names the eight working words in rotated order from
// round to round, so that only `d` and `h` are written and no word is moved.
inline void one_round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                      std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                      std::uint32_t constant_plus_word) {
    const std::uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + constant_plus_word;
    d += t1;
    h = t1 + big_sigma0(a) + majority(a, b, c);
}

// Eight rounds, after which the rotation is back where it began. `word(r)`
// gives the round constant plus schedule word of the r-th of these rounds
// (r is `first` .. `first` + 7 of a group of sixteen). Always inlined: as a
// call, the working words would go through memory and `first` would not be
// a constant.
template <typename RoundWord>
[[gnu::always_inline]] inline void eight_rounds(chain_words& v, std::size_t first, RoundWord word) {
    one_round(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], word(first));
    one_round(v[7], v[0], v[1], v[2], v[3], v[4], v[5], v[6], word(first + 1));
    one_round(v[6], v[7], v[0], v[1], v[2], v[3], v[4], v[5], word(first + 2));
    one_round(v[5], v[6], v[7], v[0], v[1], v[2], v[3], v[4], word(first + 3));
    one_round(v[4], v[5], v[6], v[7], v[0], v[1], v[2], v[3], word(first + 4));
    one_round(v[3], v[4], v[5], v[6], v[7], v[0], v[1], v[2], word(first + 5));
    one_round(v[2], v[3], v[4], v[5], v[6], v[7], v[0], v[1], word(first + 6));
    one_round(v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[0], word(first + 7));
}

// The rounds run in groups of sixteen, unrolled within a group so that every
// schedule index is a constant, but not across groups. Fully unrolled, the
// function is over 10 KB of code and was measured up to twice as slow
// depending on which memory pages the executable happened to occupy; at half
// the size its speed stays steady.
void transform(chain_words& chain, const unsigned char* block) {
    schedule_words w;
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = load_big_endian(block + 4 * i);
    chain_words v = chain;
    const auto given = [&w](std::size_t r) { return round_constants[r] + w[r]; };
    eight_rounds(v, 0, given);
    eight_rounds(v, 8, given);
    for (const std::uint32_t* k = &round_constants[16]; k != round_constants.data() + round_constants.size();
         k += 16) {
        // The schedule is a ring of sixteen: each word replaces the one
        // sixteen before it, the oldest one it depends on.
        const auto extended = [&w, k](std::size_t r) {
            w[r] += small_sigma1(w[(r + 14) % 16]) + w[(r + 9) % 16] + small_sigma0(w[(r + 1) % 16]);
            return k[r] + w[r];
        };
        eight_rounds(v, 0, extended);
        eight_rounds(v, 8, extended);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) chain[i] += v[i];
}

}  // namespace

void compress_portable(chain_words& chain, const unsigned char* blocks, std::size_t nblocks) {
    for (std::size_t i = 0; i < nblocks; ++i) transform(chain, blocks + i * block_size);
}

namespace {

// One message after the other: nothing is gained, but every CPU has it.
void compress_portable_two(chain_words& chain_a, const unsigned char* blocks_a, chain_words& chain_b,
                           const unsigned char* blocks_b, std::size_t nblocks) {
    compress_portable(chain_a, blocks_a, nblocks);
    compress_portable(chain_b, blocks_b, nblocks);
}

}  // namespace

namespace {

// ---- x86-64 SHA extensions --------------------------------------------------
#if QVX_SHA256_X86

// The instructions hold the state as two halves, ABEF and CDGH, with A and C
// in the highest lanes. sha256rnds2 runs two rounds on the two words in the
// low half of its third operand, and the half it returns is the new ABEF;
// the old ABEF is the new CDGH, so the two registers swap roles every call.
#define QVX_TARGET_SHA [[gnu::target("sha,sse4.1,ssse3")]]

QVX_TARGET_SHA inline __m128i load_message(const unsigned char* bytes) {
    const __m128i word_byte_swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), word_byte_swap);
}

// Four rounds on message words `words` (rounds first_round .. first_round + 3).
QVX_TARGET_SHA inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i words, std::size_t first_round) {
    const __m128i constants = _mm_load_si128(reinterpret_cast<const __m128i*>(&round_constants[first_round]));
    const __m128i sums = _mm_add_epi32(words, constants);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sums);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sums, 0x0e));
}

// The next four schedule words from the last sixteen (w0 oldest).
QVX_TARGET_SHA inline __m128i next_words(__m128i w0, __m128i w4, __m128i w8, __m128i w12) {
    const __m128i w9 = _mm_alignr_epi8(w12, w8, 4);
    return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w4), w9), w12);
}

// chain is A..H from the lowest lane up; the instructions want ABEF and CDGH.
QVX_TARGET_SHA inline void load_state(const chain_words& chain, __m128i& abef, __m128i& cdgh) {
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&chain[0])), 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&chain[4])), 0x1b);
    abef = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh = _mm_blend_epi16(efgh, dcba, 0xf0);
}

QVX_TARGET_SHA inline void store_state(chain_words& chain, __m128i abef, __m128i cdgh) {
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&chain[0]), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&chain[4]), _mm_alignr_epi8(dchg, feba, 8));
}

QVX_TARGET_SHA void compress_x86_sha(chain_words& chain, const unsigned char* blocks, std::size_t nblocks) {
    __m128i abef;
    __m128i cdgh;
    load_state(chain, abef, cdgh);
    for (std::size_t n = 0; n < nblocks; ++n) {
        const unsigned char* block = blocks + n * block_size;
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w0 = load_message(block);
        __m128i w1 = load_message(block + 16);
        __m128i w2 = load_message(block + 32);
        __m128i w3 = load_message(block + 48);
        four_rounds(abef, cdgh, w0, 0);
        four_rounds(abef, cdgh, w1, 4);
        four_rounds(abef, cdgh, w2, 8);
        four_rounds(abef, cdgh, w3, 12);
        for (std::size_t first = 16; first < 64; first += 16) {
            w0 = next_words(w0, w1, w2, w3);
            four_rounds(abef, cdgh, w0, first);
            w1 = next_words(w1, w2, w3, w0);
            four_rounds(abef, cdgh, w1, first + 4);
            w2 = next_words(w2, w3, w0, w1);
            four_rounds(abef, cdgh, w2, first + 8);
            w3 = next_words(w3, w0, w1, w2);
            four_rounds(abef, cdgh, w3, first + 12);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    store_state(chain, abef, cdgh);
}

// The two messages' rounds alternate in groups of four, so that while one
// chain of sha256rnds2 waits for its last result the other's next one can
// start. Both states and both schedules stay in the sixteen vector registers
// (the saved states of the block start spill, which costs little).
QVX_TARGET_SHA void compress_x86_sha_two(chain_words& chain_a, const unsigned char* blocks_a,
                                         chain_words& chain_b, const unsigned char* blocks_b,
                                         std::size_t nblocks) {
    __m128i a_abef;
    __m128i a_cdgh;
    __m128i b_abef;
    __m128i b_cdgh;
    load_state(chain_a, a_abef, a_cdgh);
    load_state(chain_b, b_abef, b_cdgh);
    for (std::size_t n = 0; n < nblocks; ++n) {
        const unsigned char* block_a = blocks_a + n * block_size;
        const unsigned char* block_b = blocks_b + n * block_size;
        const __m128i a_abef_before = a_abef;
        const __m128i a_cdgh_before = a_cdgh;
        const __m128i b_abef_before = b_abef;
        const __m128i b_cdgh_before = b_cdgh;
        __m128i a0 = load_message(block_a);
        __m128i b0 = load_message(block_b);
        __m128i a1 = load_message(block_a + 16);
        __m128i b1 = load_message(block_b + 16);
        __m128i a2 = load_message(block_a + 32);
        __m128i b2 = load_message(block_b + 32);
        __m128i a3 = load_message(block_a + 48);
        __m128i b3 = load_message(block_b + 48);
        four_rounds(a_abef, a_cdgh, a0, 0);
        four_rounds(b_abef, b_cdgh, b0, 0);
        four_rounds(a_abef, a_cdgh, a1, 4);
        four_rounds(b_abef, b_cdgh, b1, 4);
        four_rounds(a_abef, a_cdgh, a2, 8);
        four_rounds(b_abef, b_cdgh, b2, 8);
        four_rounds(a_abef, a_cdgh, a3, 12);
        four_rounds(b_abef, b_cdgh, b3, 12);
        for (std::size_t first = 16; first < 64; first += 16) {
            a0 = next_words(a0, a1, a2, a3);
            b0 = next_words(b0, b1, b2, b3);
            four_rounds(a_abef, a_cdgh, a0, first);
            four_rounds(b_abef, b_cdgh, b0, first);
            a1 = next_words(a1, a2, a3, a0);
            b1 = next_words(b1, b2, b3, b0);
            four_rounds(a_abef, a_cdgh, a1, first + 4);
            four_rounds(b_abef, b_cdgh, b1, first + 4);
            a2 = next_words(a2, a3, a0, a1);
            b2 = next_words(b2, b3, b0, b1);
            four_rounds(a_abef, a_cdgh, a2, first + 8);
            four_rounds(b_abef, b_cdgh, b2, first + 8);
            a3 = next_words(a3, a0, a1, a2);
            b3 = next_words(b3, b0, b1, b2);
            four_rounds(a_abef, a_cdgh, a3, first + 12);
            four_rounds(b_abef, b_cdgh, b3, first + 12);
        }
        a_abef = _mm_add_epi32(a_abef, a_abef_before);
        a_cdgh = _mm_add_epi32(a_cdgh, a_cdgh_before);
        b_abef = _mm_add_epi32(b_abef, b_abef_before);
        b_cdgh = _mm_add_epi32(b_cdgh, b_cdgh_before);
    }
    store_state(chain_a, a_abef, a_cdgh);
    store_state(chain_b, b_abef, b_cdgh);
}

bool cpu_has_x86_sha() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool has_vector_support = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return has_vector_support && (ebx & bit_SHA) != 0;
}

#endif

// ---- ARMv8 SHA-2 ------------------------------------------------------------
#if QVX_SHA256_ARM

// vsha256hq and vsha256h2q each run four rounds, one producing the new ABCD
// and the other the new EFGH; both need the ABCD from before the rounds.
// "+crypto" rather than "+sha2": g++ 12 declares these intrinsics for the
// whole crypto extension and refuses to inline them into a narrower target.
// Nothing here emits the AES instructions it also allows.
#define QVX_TARGET_SHA [[gnu::target("+crypto")]]

QVX_TARGET_SHA inline uint32x4_t load_message(const unsigned char* bytes) {
    return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(bytes)));
}

QVX_TARGET_SHA inline void four_rounds(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t words,
                                       std::size_t first_round) {
    const uint32x4_t sums = vaddq_u32(words, vld1q_u32(&round_constants[first_round]));
    const uint32x4_t abcd_before = abcd;
    abcd = vsha256hq_u32(abcd, efgh, sums);
    efgh = vsha256h2q_u32(efgh, abcd_before, sums);
}

QVX_TARGET_SHA inline uint32x4_t next_words(uint32x4_t w0, uint32x4_t w4, uint32x4_t w8, uint32x4_t w12) {
    return vsha256su1q_u32(vsha256su0q_u32(w0, w4), w8, w12);
}

QVX_TARGET_SHA void compress_arm_sha2(chain_words& chain, const unsigned char* blocks, std::size_t nblocks) {
    uint32x4_t abcd = vld1q_u32(&chain[0]);
    uint32x4_t efgh = vld1q_u32(&chain[4]);
    for (std::size_t n = 0; n < nblocks; ++n) {
        const unsigned char* block = blocks + n * block_size;
        const uint32x4_t abcd_before = abcd;
        const uint32x4_t efgh_before = efgh;
        uint32x4_t w0 = load_message(block);
        uint32x4_t w1 = load_message(block + 16);
        uint32x4_t w2 = load_message(block + 32);
        uint32x4_t w3 = load_message(block + 48);
        four_rounds(abcd, efgh, w0, 0);
        four_rounds(abcd, efgh, w1, 4);
        four_rounds(abcd, efgh, w2, 8);
        four_rounds(abcd, efgh, w3, 12);
        for (std::size_t first = 16; first < 64; first += 16) {
            w0 = next_words(w0, w1, w2, w3);
            four_rounds(abcd, efgh, w0, first);
            w1 = next_words(w1, w2, w3, w0);
            four_rounds(abcd, efgh, w1, first + 4);
            w2 = next_words(w2, w3, w0, w1);
            four_rounds(abcd, efgh, w2, first + 8);
            w3 = next_words(w3, w0, w1, w2);
            four_rounds(abcd, efgh, w3, first + 12);
        }
        abcd = vaddq_u32(abcd, abcd_before);
        efgh = vaddq_u32(efgh, efgh_before);
    }
    vst1q_u32(&chain[0], abcd);
    vst1q_u32(&chain[4], efgh);
}

bool cpu_has_arm_sha2() { return (getauxval(AT_HWCAP) & HWCAP_SHA2) != 0; }

#endif

// ---- Choice -----------------------------------------------------------------

using qvx_choice::always;
using qvx_choice::candidate;

// Fastest first; the first one this CPU runs is the one `compress` uses.
constexpr std::array candidates = {
#if QVX_SHA256_X86
    candidate<implementation>{{"x86-sha", compress_x86_sha}, cpu_has_x86_sha},
#endif
#if QVX_SHA256_ARM
    candidate<implementation>{{"armv8-sha2", compress_arm_sha2}, cpu_has_arm_sha2},
#endif
    candidate<implementation>{{"portable", compress_portable}, always},
};

// The ARMv8 version keeps one message: under emulation a second one cannot
// be measured, and no Arm machine was at hand to show it pays.
constexpr std::array two_stream_candidates = {
#if QVX_SHA256_X86
    candidate<two_stream_implementation>{{"x86-sha-x2", compress_x86_sha_two}, cpu_has_x86_sha},
#endif
    candidate<two_stream_implementation>{{"portable-x2", compress_portable_two}, always},
};

#ifndef QVX_SHA256_PORTABLE_ONLY
// Where no two-message version exists, the fastest one-message one runs
// over each message in turn.
void compress_each(chain_words& chain_a, const unsigned char* blocks_a, chain_words& chain_b,
                   const unsigned char* blocks_b, std::size_t nblocks) {
    compress(chain_a, blocks_a, nblocks);
    compress(chain_b, blocks_b, nblocks);
}

compress_two_function* choose_two_stream() {
    const auto* first = available_two_stream_implementations().data();
    return first->compress_two == compress_portable_two ? compress_each : first->compress_two;
}
#endif

}  // namespace

std::span<const implementation> available_implementations() {
    static const auto available = qvx_choice::find_available(candidates);
    return available.runs();
}

void compress(chain_words& chain, const unsigned char* blocks, std::size_t nblocks) {
#ifdef QVX_SHA256_PORTABLE_ONLY
    // Test and benchmark builds that measure or check the reference alone.
    compress_portable(chain, blocks, nblocks);
#else
    static compress_function* const chosen = available_implementations().front().compress;
    chosen(chain, blocks, nblocks);
#endif
}

std::span<const two_stream_implementation> available_two_stream_implementations() {
    static const auto available = qvx_choice::find_available(two_stream_candidates);
    return available.runs();
}

void compress_two(chain_words& chain_a, const unsigned char* blocks_a, chain_words& chain_b,
                  const unsigned char* blocks_b, std::size_t nblocks) {
#ifdef QVX_SHA256_PORTABLE_ONLY
    compress_portable_two(chain_a, blocks_a, chain_b, blocks_b, nblocks);
#else
    static compress_two_function* const chosen = choose_two_stream();
    chosen(chain_a, blocks_a, chain_b, blocks_b, nblocks);
#endif
}

}  // namespace qvx::sha256
