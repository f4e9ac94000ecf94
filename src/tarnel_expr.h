// One top-level S-expression as the converter holds it: a flat sequence of
// items in reading order, with every atom's decoded bytes in one arena, so
// that reading, laying out and writing need no tree and no recursion however
// deep the expression nests.
//
// The reader appends items as the scanner finds the elements; the writers
// walk them front to back. A hinted string is two items, the hint's text and
// then the string, so a writer meets the pair as one element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

enum class expr_kind : std::uint8_t {
    list_open,   // "("
    list_close,  // ")"
    hint,        // a display hint's text; the next item is the string it hints
    atom,        // a string's decoded bytes
};

struct expr_item {
    expr_kind kind;
    std::size_t begin = 0;   // hint and atom: the bytes in expression::bytes
    std::size_t length = 0;
};

struct expression {
    std::vector<expr_item> items;
    std::string bytes;  // the decoded bytes of every hint and atom, end to end

    std::string_view text_of(const expr_item& item) const {
        return std::string_view(bytes).substr(item.begin, item.length);
    }
    void clear() {
        items.clear();
        bytes.clear();
    }
};

}  // namespace tarnel
