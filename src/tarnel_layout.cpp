// The advanced and hex text of one expression. Each string is written in the
// first form that fits: a token, a quoted string, or coded data (#hex# or
// |base64|), which alone may be broken over lines. A list stays on one line
// when it fits in the width; otherwise each element after the first goes on
// a line of its own, indented one column past the "(" but never beyond half
// the width, which keeps the output linear in the input at any depth.
//
// Two passes over the flat items, neither recursive: the first finds each
// string's form and each list's one-line length with a stack of open lists
// (without a width limit it is skipped and the forms are found as they are
// written), the second writes, holding only the indentation of the lists it
// broke.

#include "tarnel_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tarnel_chars.h"
#include "tarnel_encode.h"

namespace tarnel {
namespace {

using namespace layout_rules;

// The least the output grows by.
constexpr std::size_t first_room = 256;


enum class atom_form : std::uint8_t { token, quoted, hex, base64 };

// A string's form and the length of its unbroken text, in one word: the
// first pass keeps one per string.
class atom_shape {
public:
    constexpr atom_shape(atom_form form, std::size_t length)
        : packed_(length << form_bits | static_cast<std::size_t>(form)) {}
    atom_form form() const { return static_cast<atom_form>(packed_ & form_mask); }
    std::size_t length() const { return packed_ >> form_bits; }

private:
    static constexpr unsigned form_bits = 2;
    static constexpr std::size_t form_mask = (1u << form_bits) - 1;
    std::size_t packed_;
};

unsigned char rules_of(char byte) {
    return byte_rules[static_cast<unsigned char>(byte)];
}

std::size_t escapes_in(std::string_view bytes) {
    std::size_t escapes = 0;
    for (const char byte : bytes) {
        escapes += escape_letters[static_cast<unsigned char>(byte)] != 0 ? 1 : 0;
    }
    return escapes;
}

atom_shape shape_of(std::string_view bytes, coded_form coded) {
    unsigned char common = token_bit | quotable_bit;
    for (const char byte : bytes) {
        common &= rules_of(byte);
        if (common == 0) {
            break;  // coded data: the rest of the bytes change nothing
        }
    }
    const bool digit_first = !bytes.empty() && bytes.front() >= '0' && bytes.front() <= '9';
    if (!bytes.empty() && !digit_first && (common & token_bit) != 0) {
        return {atom_form::token, bytes.size()};
    }
    if ((common & quotable_bit) != 0) {
        return {atom_form::quoted, bytes.size() + escapes_in(bytes) + 2};
    }
    if (coded == coded_form::hex_only || bytes.size() <= longest_short_hex) {
        return {atom_form::hex, bytes.size() * 2 + 2};
    }
    return {atom_form::base64, base64_length(bytes.size()) + 2};
}

// What a layout holds beyond its output. It is kept from one expression to
// the next, so that a stream of small expressions costs no allocation each,
// and given back after a large one.
struct layout_scratch {
    std::vector<std::size_t> list_lengths;  // each list's one-line length, in the order they open
    std::vector<atom_shape> shapes;         // each atom's and hint's shape, in order
    std::vector<std::size_t> open;          // the first pass's lists still open, by index
    std::vector<std::size_t> broken_indents;  // per broken list, its later elements' column

    void clear() {
        list_lengths.clear();
        shapes.clear();
        open.clear();
        broken_indents.clear();
    }

    void release_if_large() {
        constexpr std::size_t kept_entries = 1 << 16;
        if (shapes.capacity() > kept_entries || list_lengths.capacity() > kept_entries ||
            open.capacity() > kept_entries || broken_indents.capacity() > kept_entries) {
            *this = layout_scratch();
        }
    }
};

// The first pass: each atom's shape, and the one-line length of every list.
// While a list is open its entry gathers its elements' lengths plus one each
// (the space after it); a stack holds the indices of the lists still open.
// Returns the one-line length of the whole expression.
std::size_t measure(const expression& expression, coded_form coded, layout_scratch& scratch) {
    const std::vector<expr_item>& items = expression.items;
    std::vector<std::size_t>& lengths = scratch.list_lengths;
    std::vector<std::size_t>& open = scratch.open;
    std::size_t whole = 0;
    auto add_element = [&](std::size_t length) {
        if (open.empty()) {
            whole = length;
        } else {
            lengths[open.back()] += length + 1;
        }
    };
    auto atom_length = [&](std::size_t item) {
        scratch.shapes.push_back(shape_of(expression.text_of(items[item]), coded));
        return scratch.shapes.back().length();
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        switch (items[i].kind) {
        case expr_kind::list_open:
            open.push_back(lengths.size());
            lengths.push_back(0);
            break;
        case expr_kind::list_close: {
            // Every element is at least one character long, so a sum of 0
            // means no elements, and otherwise one space too many was counted.
            std::size_t& length = lengths[open.back()];
            open.pop_back();
            length = 2 + (length > 0 ? length - 1 : 0);
            add_element(length);
            break;
        }
        case expr_kind::hint: {
            const std::size_t hint_length = atom_length(i);
            add_element(hint_length + atom_length(i + 1) + 2);
            ++i;
            break;
        }
        case expr_kind::atom:
            add_element(atom_length(i));
            break;
        }
    }
    return whole;
}

// The second pass, item by item, keeping the column the next character goes
// to. Lists that fit on their line are only counted; a broken list keeps the
// column its later elements start at.
class layout_writer {
public:
    // With a width limit, `scratch` holds what measure found; without one
    // nothing of it is needed, and each atom's shape is found as it is written.
    layout_writer(std::string& out, const expression& expression, coded_form coded,
                  layout_scratch& scratch, std::size_t width)
        : out_(out), expression_(expression), coded_(coded), scratch_(scratch),
          broken_indents_(scratch.broken_indents), width_(width), start_(out.size()),
          end_(out.size()) {}

    // `expected` is what the text will about take: the room made first.
    void write(std::size_t expected) {
        room(expected);
        const std::vector<expr_item>& items = expression_.items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            switch (items[i].kind) {
            case expr_kind::list_open:
                open_list();
                break;
            case expr_kind::list_close:
                close_list();
                break;
            case expr_kind::hint:
                start_element();
                put('[');
                put_atom(i);
                put(']');
                put_atom(++i);
                break;
            case expr_kind::atom:
                start_element();
                put_atom(i);
                break;
            }
        }
        *room(1) = '\n';
        out_.resize(end_ + 1);
    }

private:
    // The output is written through a pointer into `out`, which grows in
    // steps and is cut to what was written at the end: one check of the room
    // per piece of text instead of one per character.
    char* room(std::size_t count) {
        if (out_.size() - end_ < count) [[unlikely]] {
            grow(count);
        }
        return out_.data() + end_;
    }

    // At least doubles this expression's room, so that growing stays linear.
    void grow(std::size_t count) {
        out_.resize(end_ + std::max(count, end_ - start_ + first_room));
    }

    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        end_ += text.size();
        column_ += text.size();
    }

    void put(char c) {
        *room(1) = c;
        ++end_;
        ++column_;
    }

    // The indentation goes in whole blocks of spaces, which may run past it
    // into the room, where the next text overwrites them.
    void new_line(std::size_t indent) {
        char* const at = room(1 + indent + blank_block.size());
        *at = '\n';
        for (std::size_t done = 0; done < indent; done += blank_block.size()) {
            std::memcpy(at + 1 + done, blank_block.data(), blank_block.size());
        }
        end_ += 1 + indent;
        column_ = indent;
    }

    // What goes before an element: nothing first in a list or at the top, a
    // space in a list on one line, a new line in a broken list.
    void start_element() {
        if (list_start_) {
            list_start_ = false;
        } else if (flat_depth_ > 0) {
            put(' ');
        } else if (!broken_indents_.empty()) {
            new_line(broken_indents_.back());
        }
    }

    void open_list() {
        start_element();
        const std::size_t list = lists_opened_++;
        if (flat_depth_ > 0 || width_ == 0 || column_ + scratch_.list_lengths[list] <= width_) {
            ++flat_depth_;
        } else {
            broken_indents_.push_back(std::min(column_ + 1, width_ / 2));
        }
        put('(');
        list_start_ = true;
    }

    void close_list() {
        put(')');
        list_start_ = false;
        if (flat_depth_ > 0) {
            --flat_depth_;
        } else {
            broken_indents_.pop_back();
        }
    }

    void put_atom(std::size_t index) {
        const std::string_view bytes = expression_.text_of(expression_.items[index]);
        const atom_shape shape =
            width_ == 0 ? shape_of(bytes, coded_) : scratch_.shapes[atoms_written_++];
        switch (shape.form()) {
        case atom_form::token:
            put(bytes);
            break;
        case atom_form::quoted:
            put_quoted(bytes, shape.length());
            break;
        case atom_form::hex:
        case atom_form::base64:
            put_coded(bytes, shape);
            break;
        }
    }

    void put_quoted(std::string_view bytes, std::size_t length) {
        char* at = room(length);
        *at++ = '"';
        for (const char byte : bytes) {
            const char letter = escape_letters[static_cast<unsigned char>(byte)];
            if (letter != 0) {
                *at++ = '\\';
                *at++ = letter;
            } else {
                *at++ = byte;
            }
        }
        *at = '"';
        end_ += length;
        column_ += length;
    }

    // Coded data whose opening delimiter stands at column c goes in pieces of
    // P = max(W - c - 1, 16) characters, each after the first on a line of
    // its own indented by c + 1. The indentation stops at the width, so a
    // delimiter far out (at the end of a long run of opening parentheses)
    // cannot make each piece of a long string cost as much as that run.
    void put_coded(std::string_view bytes, const atom_shape& shape) {
        const char delimiter = shape.form() == atom_form::hex ? '#' : '|';
        const std::size_t text_length = shape.length() - 2;
        const std::size_t rest_of_line = width_ > column_ + 1 ? width_ - column_ - 1 : 0;
        const std::size_t piece = std::max(rest_of_line, shortest_piece);
        if (width_ == 0 || text_length <= piece) {
            char* const at = room(shape.length());
            *at = delimiter;
            *encode(at + 1, bytes, shape.form()) = delimiter;
            end_ += shape.length();
            column_ += shape.length();
            return;
        }
        const std::size_t indent = std::min(column_ + 1, width_);
        const std::size_t pieces = (text_length + piece - 1) / piece;
        const std::size_t length = text_length + (pieces - 1) * (1 + indent) + 2;
        char* const at = room(length);
        *at = delimiter;
        const std::size_t last = break_in_place(at + 1, bytes, shape.form(), text_length, piece, indent);
        at[length - 1] = delimiter;
        end_ += length;
        column_ = indent + last + 1;
    }

    // Encodes the coded text at the end of the output and spreads its pieces
    // apart from the back, putting a line break and the indentation before
    // each but the first; returns the length of the last piece.
    static std::size_t break_in_place(char* text, std::string_view bytes, atom_form form,
                                      std::size_t text_length, std::size_t piece, std::size_t indent) {
        encode(text, bytes, form);
        const std::size_t pieces = (text_length + piece - 1) / piece;
        const std::size_t gap = 1 + indent;
        for (std::size_t k = pieces - 1; k > 0; --k) {
            const std::size_t from = k * piece;
            char* const to = text + from + k * gap;
            std::memmove(to, text + from, std::min(piece, text_length - from));
            to[-static_cast<std::ptrdiff_t>(gap)] = '\n';
            std::memset(to - indent, ' ', indent);
        }
        return text_length - (pieces - 1) * piece;
    }

    static char* encode(char* at, std::string_view bytes, atom_form form) {
        return form == atom_form::hex ? write_lower_hex(at, bytes) : write_base64(at, bytes);
    }

    std::string& out_;
    const expression& expression_;
    coded_form coded_;
    layout_scratch& scratch_;
    std::vector<std::size_t>& broken_indents_;
    std::size_t width_;
    std::size_t start_;  // of this expression's text in out_
    std::size_t end_;    // of what is written in out_, which may hold more room
    std::size_t lists_opened_ = 0;
    std::size_t atoms_written_ = 0;
    std::size_t column_ = 0;
    bool list_start_ = false;      // right after a "(": no separator before the element
    std::size_t flat_depth_ = 0;   // lists open inside (and including) one that fits its line
};

}  // namespace

void append_layout(std::string& out, const expression& expression, coded_form coded,
                   std::size_t width) {
    thread_local layout_scratch scratch;
    scratch.clear();
    // Room for the text at once: its one-line length and a little for line
    // breaks, or without a measure what base64 would make of every byte.
    std::size_t expected = 0;
    if (width != 0) {
        const std::size_t one_line = measure(expression, coded, scratch);
        expected = one_line + one_line / 16 + 1;
    } else {
        expected = base64_length(expression.bytes.size()) + 2 * expression.items.size() + 1;
    }
    layout_writer(out, expression, coded, scratch, width).write(expected);
    scratch.release_if_large();
}

}  // namespace tarnel
