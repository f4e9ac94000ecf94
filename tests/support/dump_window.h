// What tarnel's dump of a window (--skip, --length) must be, made from the
// whole dump of the same input: the lines the window's bytes show on, each
// with those bytes alone, and the carets, marks and echoes of those bytes.
// Written from the rule a user reads in the manual, over the dump reader of
// dump_model.h, not from the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dump_model.h"

namespace qvx_test {

// The offsets [begin, end) of the bytes a window shows, as the dump counts them.
struct DumpWindow {
    std::uint64_t begin = 0;
    std::uint64_t end = UINT64_MAX;
};

inline constexpr char ambiguous_echo[] = "echoed characters that could stand for two bytes";

struct WindowedDump {
    std::string text;             // the dump of the window
    const char* fault = nullptr;  // why the whole dump could not be filtered, or null
    std::string fault_line;
};

// The whole dump `full`, laid out as `layout`, filtered by `window`:
// - a dump line that shows bytes of the window shows those alone, each in
//   its own column, the others blank; its offset is that of the first of
//   them and its text column ends after the last; its echoed characters are
//   those of the window's bytes;
// - a dump line that shows no byte of the window is left out, except a line
//   of blank columns only, kept when the byte shown last before it (the one
//   whose cut it follows) is inside;
// - a caret line, with its error line, is kept when the byte it marks (the
//   one shown last) is inside.
// Echoed characters must map onto the line's bytes one way only; a dump
// where they could stand for either of two bytes is a fault of the case,
// `ambiguous_echo`.
WindowedDump window_of_dump(std::string_view full, const DumpLayout& layout, const DumpWindow& window);

}  // namespace qvx_test
