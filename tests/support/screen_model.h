// What a terminal shows after a program wrote `bytes` to it: the rows of
// text, for tests of output that redraws a line in place. It knows what
// such output uses: printable bytes written over the row at the cursor,
// a carriage return (back to the row's start), a newline (to the start of
// the next row, as a terminal that turns "\n" into "\r\n" does) and
// "\033[K" (the row cleared from the cursor to its end). Anything else, an
// other escape sequence or control byte, is an error, so a test sees
// output it does not expect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvx_test {

struct Screen {
    std::vector<std::string> rows;  // without a last empty row, where the cursor waits
    std::string error;              // empty, or what could not be read
};

Screen screen_after(std::string_view bytes);

// The rows of `text` cut at its newlines, for comparing with a Screen.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace qvx_test
