// The window filter over a whole dump, one line at a time, counting the
// bytes shown as the dump reader does.
#include "dump_window.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qvx_test {
namespace {

using namespace dump_line;

// Cuts a whole dump down to the bytes of a window. read_dump goes over the dump first, and only
// one it finds no fault in reaches WindowFilter, whose slicing takes the line layout for granted.
// The filter must see the lines in order from the first: next_ counts shown bytes from row to row,
// and caret_kept_ carries a caret line's verdict to its error line. A fault ends the loop and
// leaves in the result what was kept before it.
std::string offset_text(std::uint64_t offset, bool decimal) {
    constexpr std::string_view digits = "0123456789abcdef";
    const unsigned base = decimal ? 10 : 16;
    std::string text;
    do {
        text.insert(text.begin(), digits[offset % base]);
        offset /= base;
    } while (offset != 0);
    // Pads to eight digits and lets longer offsets grow: 26 gives 0000001a in hexadecimal and
    // 00000026 in decimal.
    if (text.size() < offset_min_width) text.insert(0, offset_min_width - text.size(), '0');
    return text;
}

// One dump line taken apart: what precedes the offset, the text column's
// start, the shown columns [first, first + count).
struct RowLine {
    std::string_view echo;
    std::size_t area = 0;       // where the hex area starts
    std::size_t text_open = 0;  // the "|" that opens the text column
    std::size_t first = 0;
    std::size_t count = 0;
};

class WindowFilter {
public:
    WindowFilter(const DumpLayout& layout, const DumpWindow& window, WindowedDump& result)
        : layout_(layout), window_(window), result_(result), next_(layout.first_offset) {}

    bool line(std::string_view line) {
        if (!line.empty() && line.back() == '|') return row_line(line);
        if (line.starts_with(error_lead)) {
            if (caret_kept_) keep(line);
            return true;
        }
        // Neither a row nor an error line, so this marks the byte shown last; that byte's place
        // decides for this line and for an error line after it.
        caret_kept_ = last_shown_inside();
        if (caret_kept_) keep(line);
        return true;
    }

private:
    const DumpLayout& layout_;
    const DumpWindow& window_;
    WindowedDump& result_;
    std::uint64_t next_;  // the offset of the next byte to show
    bool caret_kept_ = false;

    bool inside(std::uint64_t offset) const { return offset >= window_.begin && offset < window_.end; }
    // Before the first shown byte there is no last one, and with a first offset of 0 next_ - 1
    // would wrap around.
    bool last_shown_inside() const { return next_ > layout_.first_offset && inside(next_ - 1); }

    void keep(std::string_view line) {
        result_.text += line;
        result_.text += '\n';
    }

    bool fail(const char* what, std::string_view line) {
        result_.fault = what;
        result_.fault_line = std::string(line);
        return false;
    }

    bool take_apart(std::string_view line, RowLine& row) {
        row.text_open = line.rfind('|', line.size() - 2);
        // Counted back from the bar, as echoed characters and long offsets shift the front: with
        // no echo and eight digits, the bar at 60 puts the area at 60 - 2 - 49 = 9.
        row.area = row.text_open - 2 - hex_area_width;
        const std::size_t columns = line.size() - 2 - row.text_open;
        for (std::size_t i = 0; i < columns; ++i) {
            if (line.substr(row.area + hex_cell(i), 3) == "   ") continue;
            if (row.count == 0) row.first = i;
            ++row.count;
        }
        const std::string offset = offset_text(next_, layout_.decimal);
        const std::size_t offset_at = row.area - 1 - offset.size();
        // The expected offset is looked for right before the hex area, so whatever precedes it is
        // echo, even when that ends in digits.
        if (line.substr(offset_at, offset.size()) != offset) return fail("offset not the one expected", line);
        row.echo = line.substr(0, offset_at);
        return true;
    }

    // The columns the echoed characters stand for, when only one mapping
    // onto the line's shown bytes is possible: the leftmost and the
    // rightmost mapping are then the same.
    bool echo_columns(std::string_view line, const RowLine& row, std::string& columns) {
        std::string leftmost;
        std::string rightmost(row.echo.size(), '\0');
        std::size_t at = row.first;
        // Greedy from the left here, then from the right below. For an echo of a over the text aba
        // they give columns 0 and 2, which is ambiguous; over abc both give 0.
        for (const char ch : row.echo) {
            while (at < row.first + row.count && line[row.text_open + 1 + at] != ch) ++at;
            leftmost += static_cast<char>(at++);
        }
        std::size_t back = row.first + row.count;
        for (std::size_t i = row.echo.size(); i-- > 0;) {
            while (back > row.first && line[row.text_open + back] != row.echo[i]) --back;
            rightmost[i] = static_cast<char>(--back);
        }
        if (leftmost != rightmost) return fail(ambiguous_echo, line);
        columns = leftmost;
        return true;
    }

    bool row_line(std::string_view line) {
        RowLine row;
        if (!take_apart(line, row)) return false;
        const std::uint64_t first_offset = next_;
        // Counts rows outside the window too, or the offset check would fail on the next row.
        next_ += row.count;
        if (row.count == 0) {
            if (last_shown_inside()) keep(line);
            return true;
        }
        const std::uint64_t from = std::max(first_offset, window_.begin);
        const std::uint64_t to = std::min(next_, window_.end);
        if (from >= to) return true;
        // For a full row at offset 16 and a window of [20, 24), from and to are 20 and 24, so
        // columns 4 to 7 stay and the new offset reads 00000014 in hexadecimal.
        const std::size_t shown_from = row.first + static_cast<std::size_t>(from - first_offset);
        const std::size_t shown_to = row.first + static_cast<std::size_t>(to - first_offset);
        std::string columns;
        // Asked only of rows that show window bytes, so an ambiguous echo elsewhere is no fault.
        if (!echo_columns(line, row, columns)) return false;
        std::string windowed;
        for (std::size_t i = 0; i < row.echo.size(); ++i) {
            const auto column = static_cast<std::size_t>(static_cast<unsigned char>(columns[i]));
            if (column >= shown_from && column < shown_to) windowed += row.echo[i];
        }
        windowed += offset_text(from, layout_.decimal);
        windowed += ' ';
        std::string area(hex_area_width, ' ');
        for (std::size_t i = shown_from; i < shown_to; ++i)
            area.replace(hex_cell(i), 3, line.substr(row.area + hex_cell(i), 3));
        windowed += area;
        windowed += "  |";
        windowed += std::string(shown_from, ' ');
        windowed += line.substr(row.text_open + 1 + shown_from, shown_to - shown_from);
        windowed += '|';
        keep(windowed);
        return true;
    }
};

}  // namespace

WindowedDump window_of_dump(std::string_view full, const DumpLayout& layout, const DumpWindow& window) {
    WindowedDump result;
    const DumpReading reading = read_dump(full, layout);
    if (reading.fault != nullptr) {
        result.fault = reading.fault;
        result.fault_line = std::string(reading.fault_line);
        return result;
    }
    WindowFilter filter(layout, window, result);
    for (std::size_t at = 0; at < full.size();) {
        const std::size_t end = full.find('\n', at);
        if (!filter.line(full.substr(at, end - at))) break;
        at = end + 1;
    }
    return result;
}

}  // namespace qvx_test
