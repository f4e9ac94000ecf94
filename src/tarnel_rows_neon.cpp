// Clean rows with NEON, one row at a time: each of the line's five stores
// is one lookup in all four sources at once, or-ed with its fixed characters.
#include "tarnel_rows_layout.h"

#if QVX_ROWS_ARM
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

namespace tarnel::rows_detail {
namespace {

inline uint8x16_t load16(const void* at) { return vld1q_u8(static_cast<const std::uint8_t*>(at)); }

// The digits of each nibble, high digit first: bytes 0-7 in the first
// result, bytes 8-15 in the second.
inline uint8x16x2_t hex_digits_of(uint8x16_t bytes) {
    const uint8x16_t digits = load16(hex_digits.data());
    const uint8x16_t high = vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4));
    const uint8x16_t low = vqtbl1q_u8(digits, vandq_u8(bytes, vdupq_n_u8(0x0f)));
    return {{vzip1q_u8(high, low), vzip2q_u8(high, low)}};
}

inline uint8x16_t text_of(uint8x16_t bytes) {
    const uint8x16_t printable = vandq_u8(vcgeq_u8(bytes, vdupq_n_u8(0x20)), vcleq_u8(bytes, vdupq_n_u8(0x7e)));
    const uint8x16_t shown = vbicq_u8(printable, vceqq_u8(bytes, vdupq_n_u8('|')));
    return vbslq_u8(shown, bytes, vdupq_n_u8('.'));
}

// The eight digits of `offset` in bytes 0-7: its bytes turned most
// significant first, then their digit pairs.
inline uint8x16_t offset_digits_of(std::uint32_t offset) {
    return hex_digits_of(vrev32q_u8(vreinterpretq_u8_u32(vdupq_n_u32(offset)))).val[0];
}

// Each store is one lookup in all four sources and its fixed characters.
inline void format_row_neon(char* out, const unsigned char* bytes, std::uint32_t offset) {
    const uint8x16_t row = load16(bytes);
    const uint8x16x2_t pairs = hex_digits_of(row);
    const uint8x16x4_t from = {{offset_digits_of(offset), pairs.val[0], pairs.val[1], text_of(row)}};
    for (std::size_t s = 0; s < store_count; ++s) {
        const uint8x16_t line = vorrq_u8(load16(store_fixed[s].data()), vqtbl4q_u8(from, load16(store_slots[s].data())));
        vst1q_u8(reinterpret_cast<std::uint8_t*>(out + store_at[s]), line);
    }
}

}  // namespace

char* format_rows_neon(char* out, const unsigned char* bytes, std::size_t nrows, std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n, out += full_row_line)
        format_row_neon(out, bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
    return out;
}

void place_rows_neon(char* out, const std::uint32_t* line_at, const unsigned char* bytes, std::size_t nrows,
                     std::uint32_t first_offset) {
    for (std::size_t n = 0; n < nrows; ++n)
        format_row_neon(out + line_at[n], bytes + n * row_bytes, first_offset + static_cast<std::uint32_t>(n * row_bytes));
}

bool cpu_has_neon() { return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0; }

}  // namespace tarnel::rows_detail

#endif
