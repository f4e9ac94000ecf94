// The screen a terminal shows; see screen_model.h.
#include "screen_model.h"

#include <algorithm>

namespace qvx_test {

// Replays the bytes against the last row and a column that never passes that row's end; the first
// unsupported byte stops it, leaving the rows so far beside the error.
Screen screen_after(std::string_view bytes) {
    Screen screen;
    screen.rows.emplace_back();
    std::size_t column = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string& row = screen.rows.back();
        const char c = bytes[at];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            screen.rows.emplace_back();
            column = 0;
        } else if (c == '\033') {
            // A sequence cut short by the end of the input compares unequal too, so it is an
            // error.
            if (bytes.substr(at, 3) != "\033[K") {
                screen.error = "an escape sequence other than ESC [ K at byte " + std::to_string(at);
                return screen;
            }
            row.resize(std::min(row.size(), column));
            // The loop's own increment takes the third byte.
            at += 2;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            screen.error = "control byte " + std::to_string(static_cast<unsigned char>(c)) + " at byte " +
                           std::to_string(at);
            return screen;
        } else {
            // Overwriting keeps what lies to the right: "abc\rX" leaves "Xbc".
            if (column >= row.size()) row.resize(column + 1, ' ');
            row[column++] = c;
        }
    }
    // Only one empty row goes, so "a\n\n" gives "a" and "", as lines_of does.
    if (screen.rows.back().empty()) screen.rows.pop_back();
    return screen;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        // Without this break, npos + 1 would wrap to 0 and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace qvx_test
