// Inside the hashing module, for tagsum's file engine only: feeds two
// contexts at once so that their whole blocks go through the two-message
// block function together. Not part of the library's interface: the shared
// library does not export it (hidden visibility), and tagsum links the
// module's objects into itself to reach it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/tagsum.h"

namespace qvx::tagsum_internal {

// The same as _qvx_tagsum_update(a, data_a, length_a) followed by
// _qvx_tagsum_update(b, data_b, length_b), for two distinct contexts; the
// blocks both have whole are compressed side by side.
void update_two(tagsum_ctx* a, const std::uint8_t* data_a, std::size_t length_a, tagsum_ctx* b,
                const std::uint8_t* data_b, std::size_t length_b);

}  // namespace qvx::tagsum_internal
