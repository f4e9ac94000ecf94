// Clean rows with AVX-512: the plain ones four at a time by byte permutes
// (VBMI), one line after another or each where the dump kept its room, the
// coloured ones two at a time by compression (VBMI2), each built for what
// it uses; the rows left over by the AVX2 formatters.
#include "tarnel_rows_avx2.h"

#include <array>
#include <bit>

#if QVX_ROWS_X86

namespace tarnel::rows_detail {
namespace {

// AVX-512 with VBMI2: the coloured text column by compression. Each byte
// has a slot of six bytes, its colour in full and its character, and one
// compress by a mask keeps of it what the byte takes: its character, and
// its colour where its class starts. Half a row's slots fill a 512-bit
// register; the second half's also hold the closing reset and the line's
// end. Two rows at a time, as the AVX2 rows, and no table lookup depends on
// the data.
#define QVX_TARGET_AVX512_VBMI2 [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")]]
#define QVX_TARGET_AVX512_VBMI [[gnu::target("avx512f,avx512bw,avx512vbmi")]]

// Where the slots' bytes come from: two 64-byte tables, picked from as one
// of 128 bytes. The first holds both rows' text and first digits, the
// second both rows' second digits and these bytes.
constexpr std::size_t table_bytes = 64;
enum slot_source : std::uint8_t { SS_TEXT = 0, SS_FIRST = 32, SS_SECOND = 64, SS_FIXED = 96 };
constexpr std::string_view slot_fixed = "\x1b[m0|\n";
// Fixed bytes as the first of a 16-byte register's.
constexpr std::array<char, 16> register_of(std::string_view fixed) {
    std::array<char, 16> bytes{};
    for (std::size_t i = 0; i < fixed.size(); ++i) bytes[i] = fixed[i];
    return bytes;
}
constexpr std::array<char, 16> slot_fixed_bytes = register_of(slot_fixed);
constexpr std::uint8_t fixed_slot(char ch) { return static_cast<std::uint8_t>(SS_FIXED + slot_fixed.find(ch)); }

// What decides whether a slot's byte is kept, from a third table: what
// each byte's cell starts with, and the second digits, of which the last
// byte's is not 0 when the column ends off the terminal's colour.
enum keep_source : std::uint8_t { KS_STARTS = 0, KS_SECOND = 32 };

struct compress_plan {
    alignas(table_bytes) std::array<std::uint8_t, table_bytes> picks;          // from the slot tables
    alignas(table_bytes) std::array<std::uint8_t, table_bytes> keep_by;        // from the keep table
    alignas(table_bytes) std::array<std::uint8_t, table_bytes> keep_at_least;  // kept where that is at least this
};
constexpr std::uint8_t never_kept = 0xff;
constexpr std::size_t half_row = row_bytes / 2;

// By row of the two, then by half row.
using compress_plans_table = std::array<std::array<compress_plan, 2>, 2>;

constexpr compress_plan plan_of(std::size_t row, std::size_t half) {
    compress_plan plan{};
    plan.keep_at_least.fill(never_kept);
    std::size_t at = 0;
    const auto put = [&plan, &at](std::size_t pick, std::size_t keep_by, std::uint8_t least) {
        plan.picks[at] = static_cast<std::uint8_t>(pick);
        plan.keep_by[at] = static_cast<std::uint8_t>(keep_by);
        plan.keep_at_least[at++] = least;
    };
    const std::size_t first_byte = row * row_bytes + half * half_row;
    for (std::size_t i = first_byte; i < first_byte + half_row; ++i) {
        put(fixed_slot('\x1b'), KS_STARTS + i, 1);
        put(fixed_slot('['), KS_STARTS + i, 1);
        put(SS_FIRST + i, KS_STARTS + i, 1);
        put(SS_SECOND + i, KS_STARTS + i, 2);
        put(fixed_slot('m'), KS_STARTS + i, 1);
        put(SS_TEXT + i, KS_STARTS + i, 0);
    }
    if (half == 1) {
        for (const char ch : sgr_reset) put(fixed_slot(ch), KS_SECOND + row * row_bytes + row_bytes - 1, 1);
        put(fixed_slot('|'), KS_STARTS, 0);
        put(fixed_slot('\n'), KS_STARTS, 0);
    }
    return plan;
}

constexpr compress_plans_table compress_plans = {{{plan_of(0, 0), plan_of(0, 1)}, {plan_of(1, 0), plan_of(1, 1)}}};
static_assert(half_row * (1 + sgr_frame + max_sgr_digits) + sgr_reset.size() + 2 <= table_bytes);
static_assert(coloured_row_overstore >= table_bytes, "a compressed half is stored whole");

// The zero-masking forms throughout, with every lane taken: the plain ones
// start from an undefined register, which g++ warns of.
constexpr __mmask64 every_lane = ~__mmask64{0};

QVX_TARGET_AVX512_VBMI2 inline __m512i both_halves(__m256i low, __m256i high) {
    return _mm512_maskz_inserti64x4(static_cast<__mmask8>(every_lane), _mm512_castsi256_si512(low), high, 1);
}

struct compress_tables {
    __m512i text_first, second_fixed, keep;
};

QVX_TARGET_AVX512_VBMI2 inline char* compress_half(char* out, const compress_tables& tables, const compress_plan& plan) {
    const __m512i slots = _mm512_maskz_permutex2var_epi8(every_lane, tables.text_first,
                                                         _mm512_load_si512(plan.picks.data()), tables.second_fixed);
    const __m512i keep = _mm512_maskz_permutexvar_epi8(every_lane, _mm512_load_si512(plan.keep_by.data()), tables.keep);
    const __mmask64 kept = _mm512_cmpge_epu8_mask(keep, _mm512_load_si512(plan.keep_at_least.data()));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, slots));
    return out + std::popcount(static_cast<std::uint64_t>(kept));
}

// A line up to its text column is one pick of 64 bytes from two tables as
// well: both rows' digit pairs, and their offsets' digits beside the
// line's fixed characters. What it writes past the column the text writes
// over.
constexpr std::string_view line_start_fixed = " |";
constexpr std::array<char, 16> line_start_fixed_bytes = register_of(line_start_fixed);

using line_start_plan = std::array<std::uint8_t, table_bytes>;

constexpr line_start_plan line_start_plan_of(std::size_t row) {
    line_start_plan picks{};
    constexpr std::size_t offsets_at = table_bytes;
    constexpr std::size_t fixed_at = table_bytes + 2 * source_bytes;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const std::uint8_t from = i < full_row_text ? layout.slots[i] : fixed_char;
        const std::size_t index = from % source_bytes;
        std::size_t pick = fixed_at + line_start_fixed.find(i < full_row_text ? layout.fixed[i] : ' ');
        if (from != fixed_char && from / source_bytes == SRC_OFFSET) pick = offsets_at + row * offset_digits + index;
        if (from != fixed_char && from / source_bytes == SRC_LOW_PAIRS) pick = row * source_bytes + index;
        if (from != fixed_char && from / source_bytes == SRC_HIGH_PAIRS) pick = 2 * source_bytes + row * source_bytes + index;
        picks[i] = static_cast<std::uint8_t>(pick);
    }
    return picks;
}

alignas(table_bytes) constexpr std::array<line_start_plan, 2> line_start_plans = {line_start_plan_of(0),
                                                                                  line_start_plan_of(1)};

QVX_TARGET_AVX512_VBMI2 inline char* pick_line_start(char* out, __m512i pairs, __m512i offsets_fixed,
                                               const line_start_plan& plan) {
    _mm512_storeu_si512(out, _mm512_maskz_permutex2var_epi8(every_lane, pairs, _mm512_load_si512(plan.data()),
                                                            offsets_fixed));
    return out + full_row_text;
}

// Both rows of `bytes`, or only the first: their lines up to the text
// column, then the compressed halves of their text columns.
QVX_TARGET_AVX512_VBMI2 inline char* colour_two_avx512(char* out, __m256i bytes, std::uint32_t offset, bool both) {
    const two_rows rows = sources_of_two(bytes, offset);
    const __m512i pairs = both_halves(rows.from[SRC_LOW_PAIRS], rows.from[SRC_HIGH_PAIRS]);
    const __m512i offsets_fixed = both_halves(rows.from[SRC_OFFSET], load_both(line_start_fixed_bytes.data()));
    const two_colour_digits digits = colour_digits_of(rows);
    const compress_tables tables = {both_halves(rows.from[SRC_TEXT], digits.first),
                                    both_halves(digits.second, load_both(slot_fixed_bytes.data())),
                                    both_halves(digits.starts, digits.second)};
    out = compress_half(pick_line_start(out, pairs, offsets_fixed, line_start_plans[0]), tables, compress_plans[0][0]);
    out = compress_half(out, tables, compress_plans[0][1]);
    if (!both) return out;
    out = compress_half(pick_line_start(out, pairs, offsets_fixed, line_start_plans[1]), tables, compress_plans[1][0]);
    return compress_half(out, tables, compress_plans[1][1]);
}

}  // namespace

QVX_TARGET_AVX512_VBMI2 char* colour_rows_avx512(char* out, const unsigned char* bytes, std::size_t nrows,
                                           std::uint32_t first_offset) {
    std::size_t n = 0;
    for (; n + 2 <= nrows; n += 2, bytes += 2 * row_bytes)
        out = colour_two_avx512(out, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                                first_offset + static_cast<std::uint32_t>(n * row_bytes), true);
    // A last row alone is loaded by a mask, which reads nothing past it.
    if (n < nrows)
        out = colour_two_avx512(out, _mm256_maskz_loadu_epi8(0xffff, bytes),
                                first_offset + static_cast<std::uint32_t>(n * row_bytes), false);
    return out;
}

namespace {

// The plain rows four at a time: each row's four sources (see line_layout)
// fill one 512-bit register, lane by lane, and one byte permute of it with
// the fixed characters merged in writes the first 64 bytes of its line, a
// second one the other 15 under a mask: two stores a line instead of five.
// The rows' digits, pairs and text are worked out for all four at once,
// then their lanes gathered row by row; the offsets' digits of two rows
// share a lane, so an odd row picks its own eight bytes further on.
constexpr std::size_t permuted_head = 64;
constexpr std::size_t permuted_tail = full_row_line - permuted_head;

struct permute_plan {
    alignas(64) std::array<std::uint8_t, 64> picks;  // the slot of each byte taken from the sources
    alignas(64) std::array<char, 64> fixed;          // and the fixed characters of the others
    std::uint64_t taken = 0;                         // which bytes the sources give
};

enum permute_part { PP_HEAD_EVEN, PP_HEAD_ODD, PP_TAIL, PP_COUNT };

constexpr std::array<permute_plan, PP_COUNT> permute_plans = [] {
    std::array<permute_plan, PP_COUNT> plans{};
    for (std::size_t part = 0; part < PP_COUNT; ++part) {
        permute_plan& plan = plans[part];
        const std::size_t from = part == PP_TAIL ? permuted_head : 0;
        const std::size_t count = part == PP_TAIL ? permuted_tail : permuted_head;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t at = layout.slots[from + i];
            plan.fixed[i] = layout.fixed[from + i];
            if (at == fixed_char) continue;
            const bool odd_offset = part == PP_HEAD_ODD && at / source_bytes == SRC_OFFSET;
            plan.picks[i] = static_cast<std::uint8_t>(at + (odd_offset ? offset_digits : 0));
            plan.taken |= std::uint64_t{1} << i;
        }
    }
    return plans;
}();

QVX_TARGET_AVX512_VBMI inline void put_permuted_line(char* line, __m512i sources, const permute_plan& head) {
    const permute_plan& tail = permute_plans[PP_TAIL];
    const __m512i first = _mm512_mask_permutexvar_epi8(_mm512_load_si512(head.fixed.data()), head.taken,
                                                       _mm512_load_si512(head.picks.data()), sources);
    const __m512i rest = _mm512_mask_permutexvar_epi8(_mm512_load_si512(tail.fixed.data()), tail.taken,
                                                      _mm512_load_si512(tail.picks.data()), sources);
    _mm512_storeu_si512(line, first);
    _mm512_mask_storeu_epi8(line + permuted_head, (__mmask64{1} << permuted_tail) - 1, rest);
}

// Lanes of `a` and then of `b`, as `picks` names them.
template <int picks>
QVX_TARGET_AVX512_VBMI inline __m512i gather_lanes(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i64x2(static_cast<__mmask8>(every_lane), a, b, picks);
}

constexpr std::size_t rows_at_once = 4;

// Four rows' lines, each where `lines` says.
QVX_TARGET_AVX512_VBMI inline void format_four_avx512(const std::array<char*, rows_at_once>& lines,
                                                      const unsigned char* bytes, std::uint32_t offset) {
    const __m512i rows = _mm512_loadu_si512(bytes);
    const __m512i digits = _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(every_lane), load16(hex_digits.data()));
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i high = _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(rows, 4), nibble));
    const __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(rows, nibble));
    const __m512i low_pairs = _mm512_unpacklo_epi8(high, low);
    const __m512i high_pairs = _mm512_unpackhi_epi8(high, low);
    // Printable ASCII but "|" shows itself; the signed compares leave out 0x80-0xff.
    const __mmask64 shown = _mm512_cmpgt_epi8_mask(rows, _mm512_set1_epi8(0x1f)) &
                            _mm512_cmplt_epi8_mask(rows, _mm512_set1_epi8(0x7f)) &
                            _mm512_cmpneq_epi8_mask(rows, _mm512_set1_epi8('|'));
    const __m512i text = _mm512_mask_blend_epi8(shown, _mm512_set1_epi8('.'), rows);
    // The four offsets' digits, two rows to a lane: rows 0 and 1 in lane 0,
    // rows 2 and 3 in lane 1.
    const __m128i offsets = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(offset)),
                                          _mm_setr_epi32(0, row_bytes, 2 * row_bytes, 3 * row_bytes));
    const __m128i big_endian = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const digit_pairs offset_pairs = hex_digits_of(_mm_shuffle_epi8(offsets, big_endian));
    const __m512i offset_lanes = _mm512_maskz_inserti64x4(static_cast<__mmask8>(every_lane), _mm512_setzero_si512(),
                                                          _mm256_set_m128i(offset_pairs.high, offset_pairs.low), 0);
    // Lanes [offsets, low pairs, high pairs, text] of each row, in two
    // steps: [D0 D0 L0 L1] and [H0 H1 T0 T1] give rows 0 and 1, and so on.
    const __m512i offsets_low_01 = gather_lanes<_MM_SHUFFLE(1, 0, 0, 0)>(offset_lanes, low_pairs);
    const __m512i high_text_01 = gather_lanes<_MM_SHUFFLE(1, 0, 1, 0)>(high_pairs, text);
    const __m512i offsets_low_23 = gather_lanes<_MM_SHUFFLE(3, 2, 1, 1)>(offset_lanes, low_pairs);
    const __m512i high_text_23 = gather_lanes<_MM_SHUFFLE(3, 2, 3, 2)>(high_pairs, text);
    const permute_plan& even = permute_plans[PP_HEAD_EVEN];
    const permute_plan& odd = permute_plans[PP_HEAD_ODD];
    put_permuted_line(lines[0], gather_lanes<_MM_SHUFFLE(2, 0, 2, 0)>(offsets_low_01, high_text_01), even);
    put_permuted_line(lines[1], gather_lanes<_MM_SHUFFLE(3, 1, 3, 1)>(offsets_low_01, high_text_01), odd);
    put_permuted_line(lines[2], gather_lanes<_MM_SHUFFLE(2, 0, 2, 0)>(offsets_low_23, high_text_23), even);
    put_permuted_line(lines[3], gather_lanes<_MM_SHUFFLE(3, 1, 3, 1)>(offsets_low_23, high_text_23), odd);
}

}  // namespace

// The last rows, fewer than four, by the AVX2 formatter.
QVX_TARGET_AVX512_VBMI char* format_rows_avx512(char* out, const unsigned char* bytes, std::size_t nrows,
                                           std::uint32_t first_offset) {
    std::size_t n = 0;
    for (; n + rows_at_once <= nrows; n += rows_at_once) {
        char* const line = out + n * full_row_line;
        format_four_avx512({line, line + full_row_line, line + 2 * full_row_line, line + 3 * full_row_line},
                           bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    }
    return format_rows_avx2(out + n * full_row_line, bytes + n * row_bytes, nrows - n,
                            first_offset + static_cast<std::uint32_t>(n * row_bytes));
}

QVX_TARGET_AVX512_VBMI void place_rows_avx512(char* out, const std::uint32_t* line_at, const unsigned char* bytes,
                                              std::size_t nrows, std::uint32_t first_offset) {
    std::size_t n = 0;
    for (; n + rows_at_once <= nrows; n += rows_at_once)
        format_four_avx512({out + line_at[n], out + line_at[n + 1], out + line_at[n + 2], out + line_at[n + 3]},
                           bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    place_rows_avx2(out, line_at + n, bytes + n * row_bytes, nrows - n,
                    first_offset + static_cast<std::uint32_t>(n * row_bytes));
}

bool cpu_has_avx512_vbmi() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

bool cpu_has_avx512_vbmi2() {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}

}  // namespace tarnel::rows_detail

#endif
