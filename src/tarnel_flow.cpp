// The advanced and hex layouts as a stream: the same text as the layout of
// a whole expression (tarnel_layout.cpp), made as the elements are read.
//
// A list stays on one line when it fits in the rest of the line; that is
// known as soon as its one-line text has outgrown the room (every string's
// text is at least as long as its bytes, so a string still being read counts
// by its bytes), or at its close. So the elements wait in a queue behind the
// oldest list not yet decided, which holds at most the room's worth of
// one-line text, and a printer takes them from the front as far as it can:
// up to a list not yet decided, or a string not yet complete, whose form
// depends on all of its bytes. Each element enters and leaves the queue
// once, so the time is linear at any depth and width; what is held is the
// queue, one string, and the indentation of each broken list.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel_encode.h"
#include "tarnel_layout.h"
#include "tarnel_writer.h"

namespace tarnel {
namespace {

using namespace layout_rules;

enum class string_form : std::uint8_t { token, quoted, hex, base64 };

// A string's form found a piece at a time, as the layout of a whole
// expression finds it from all of the bytes.
class form_finder {
public:
    void take(std::string_view piece) {
        if (bytes_ == 0 && !piece.empty()) digit_first_ = piece.front() >= '0' && piece.front() <= '9';
        bytes_ += piece.size();
        for (const char byte : piece) {
            if (common_ == 0) break;  // coded data: the rest of the bytes change nothing
            common_ &= byte_rules[static_cast<unsigned char>(byte)];
            escapes_ += escape_letters[static_cast<unsigned char>(byte)] != 0 ? 1 : 0;
        }
    }

    // A string in one piece: its escapes are counted only when it can be
    // quoted but is no token, the one form whose length they change.
    void take_whole(std::string_view bytes) {
        if (bytes.empty()) return;
        digit_first_ = bytes.front() >= '0' && bytes.front() <= '9';
        bytes_ = bytes.size();
        for (const char byte : bytes) {
            common_ &= byte_rules[static_cast<unsigned char>(byte)];
            if (common_ == 0) return;
        }
        if (!digit_first_ && (common_ & token_bit) != 0) return;
        for (const char byte : bytes) escapes_ += escape_letters[static_cast<unsigned char>(byte)] != 0 ? 1 : 0;
    }

    string_form form(coded_form coded) const {
        if (bytes_ > 0 && !digit_first_ && (common_ & token_bit) != 0) return string_form::token;
        if ((common_ & quotable_bit) != 0) return string_form::quoted;
        if (coded == coded_form::hex_only || bytes_ <= longest_short_hex) return string_form::hex;
        return string_form::base64;
    }

    // The length of its text unbroken, delimiters included.
    std::uint64_t length(string_form form) const {
        switch (form) {
        case string_form::token: return bytes_;
        case string_form::quoted: return bytes_ + escapes_ + 2;
        case string_form::hex: return bytes_ * 2 + 2;
        case string_form::base64: return (bytes_ + 2) / 3 * 4 + 2;
        }
        return 0;
    }

private:
    unsigned char common_ = token_bit | quotable_bit;
    bool digit_first_ = false;
    std::uint64_t bytes_ = 0;
    std::uint64_t escapes_ = 0;
};

enum class element : std::uint8_t { open, close, hint, hinted, string };

struct queued {
    element kind;
    bool complete = false;  // a string: all of its bytes are in; a list: its close is read
    string_form form = string_form::token;
    bool outside = false;  // a string whose bytes are still the reader's, not in the arena
    // A string: where its bytes begin in the arena; a list: the one-line
    // position of its "(".
    std::uint64_t begin = 0;
    std::size_t length = 0;   // a string's bytes
    std::uint64_t size = 0;   // a string's text; a list's one-line text, once complete
};

// The indentation of the broken lists, innermost last. Lists nested deeper
// than half the width all indent by half of it, so equal neighbours are
// kept as one entry with a count: a million deep takes a few entries.
class indent_stack {
public:
    void push(std::uint32_t indent) {
        if (!runs_.empty() && runs_.back().indent == indent && runs_.back().count < UINT32_MAX) {
            ++runs_.back().count;
        } else {
            runs_.push_back({indent, 1});
        }
    }
    void pop() {
        if (--runs_.back().count == 0) runs_.pop_back();
    }
    bool empty() const { return runs_.empty(); }
    std::uint32_t back() const { return runs_.back().indent; }
    void clear() { runs_.clear(); }

private:
    struct run {
        std::uint32_t indent;
        std::uint32_t count;
    };
    std::vector<run> runs_;
};

constexpr std::uint64_t no_limit = UINT64_MAX;
// A said length up to this is believed before the bytes come; a longer one
// may be a mistake of a broken input, and its string grows as it comes.
constexpr std::uint64_t longest_reserved = std::uint64_t{1} << 30;
constexpr std::size_t encode_text = 64 * 1024;  // characters of coded text encoded at once
constexpr std::size_t compact_after = 4096;
constexpr std::size_t short_token = 8;
// Indentation up to this goes in with the line break in one room.
constexpr std::size_t shortest_indent_run = 256;      // elements taken from the queue's front

class layout_flow final : public expression_writer {
public:
    layout_flow(text_stage& stage, coded_form coded, std::size_t width)
        : stage_(stage), coded_(coded), width_(width) {}

    void open_list() override {
        add_separator();
        push({.kind = element::open, .begin = position_});
        ++position_;
        pending_.push_back(queue_base_ + queue_.size() - 1);
        first_in_list_ = true;
        ++depth_;
        print_unless_waiting();
    }

    void close_list() override {
        ++position_;
        --depth_;
        first_in_list_ = false;
        // Nothing waits in the queue: the close is printed as it comes.
        if (queue_.empty() && pending_.size() == pending_base_) {
            print_close();
            separated_ = false;
            limit_ = no_limit;
            ++queue_base_;
            return;
        }
        queue_close();
    }

    // Out of line, so that the close printed at once saves its registers.
    [[gnu::noinline]] void queue_close() {
        push({.kind = element::close});
        if (pending_.size() > pending_base_) {
            const std::size_t number = pending_.back();
            queued& list = queue_[number - queue_base_];
            pending_.pop_back();
            list.size = position_ - list.begin;
            list.complete = true;
            // The printer waits on the list it closed, or on one around it.
            if (number - queue_base_ != head_) return print_unless_waiting();
        }
        print();
    }

    void begin_string(bool hint, std::uint64_t length) override {
        queue_string(hint);
        finder_ = form_finder();
        // A length said before the bytes is room made once: the string
        // then takes its own size and no more, however long it is.
        if (length <= longest_reserved) arena_.reserve(arena_.size() + static_cast<std::size_t>(length));
    }

    void string_bytes(std::string_view piece) override {
        arena_.append(piece);
        finder_.take(piece);
        partial_ += piece.size();
        if (position_ + partial_ > limit_) print();
    }

    // A whole string that the printer takes at once is written from the
    // reader's bytes; only one it leaves in the queue is copied to the arena.
    void whole_string(bool hint, std::uint64_t, std::string_view bytes) override {
        const element kind = string_kind(hint);
        form_finder finder;
        finder.take_whole(bytes);
        const string_form form = finder.form(coded_);
        const std::uint64_t size = finder.length(form);
        position_ += size;
        // Nothing waits in the queue: the string is printed as it comes.
        if (queue_.empty() && !waiting_) return print_string_now(kind, form, size, bytes);
        const bool held = waiting_ && position_ <= limit_;
        push({.kind = kind, .complete = true, .form = form, .outside = !held, .begin = arena_.size(),
              .length = bytes.size(), .size = size});
        if (held) {
            arena_.append(bytes);
            return;
        }
        outside_ = bytes;
        const std::size_t number = queue_base_ + queue_.size() - 1;
        print();
        if (queue_.empty() || queue_base_ + head_ > number) return;
        queued& left = queue_[number - queue_base_];
        left.outside = false;
        left.begin = arena_.size();
        arena_.append(bytes);
    }

    void end_string() override {
        finish_string(finder_);
        print_unless_waiting();
    }

    // Data items that each go on a line of their own as they come (in a
    // broken list, nothing waiting) are printed in a loop of their own.
    void canonical_elements(std::string_view text) override {
        while (!text.empty()) {
            const char ch = text.front();
            if (ch == '(') {
                open_list();
                text.remove_prefix(1);
            } else if (ch == ')') {
                close_list();
                text.remove_prefix(1);
            } else if (each_on_its_line()) {
                print_on_lines(text);
            } else {
                const std::string_view bytes = take_canonical_item(text);
                whole_string(false, bytes.size(), bytes);
            }
        }
    }

    // A whole expression that is a list fitting its line is written at
    // once from its canonical text; any other goes element by element. The
    // stage learns where complete text ends once for all of them.
    void canonical_expressions(std::string_view text) override {
        while (!text.empty()) {
            std::size_t length = text.front() == '(' ? print_fitting_list(text) : 0;
            if (length == 0) {
                length = canonical_expression_length(text);
                canonical_elements(text.substr(0, length));
                end_expression(false);
            }
            text.remove_prefix(length);
        }
        stage_.end_expression(false);
    }

    // A string enters the queue, its bytes still to come.
    void queue_string(bool hint) {
        push({.kind = string_kind(hint), .begin = arena_.size()});
        partial_ = 0;
    }

    // What a string is to the layout, its separator (and a hint's "[" or
    // "]") counted in the position.
    element string_kind(bool hint) {
        element kind = element::string;
        if (hint) {
            add_separator();
            ++position_;  // "["
            kind = element::hint;
        } else if (after_hint_) {
            ++position_;  // "]"
            kind = element::hinted;
        } else {
            add_separator();
        }
        after_hint_ = hint;
        return kind;
    }

    queued& finish_string(const form_finder& finder) {
        queued& string = queue_.back();
        string.complete = true;
        string.length = partial_;
        string.form = finder.form(coded_);
        string.size = finder.length(string.form);
        position_ += string.size;
        partial_ = 0;
        return string;
    }

    // All of a complete expression is printed, so the printer is back where
    // it began but for the column and the position.
    void end_expression(bool at_once) override {
        if (!queue_.empty()) print();
        stage_.put('\n');
        stage_.end_expression(at_once);
        column_ = position_ = 0;
        queue_base_ = 0;
        if (arena_.capacity() > text_stage::hold_limit) arena_ = std::string();
    }

    void drop_expression() override {
        stage_.drop_expression();
        reset();
    }

private:
    text_stage& stage_;
    coded_form coded_;
    std::size_t width_;

    // The reading side: the queue and the one-line position of its end.
    std::vector<queued> queue_;
    std::size_t head_ = 0;        // the printer's next element
    std::size_t queue_base_ = 0;  // elements taken off the queue's front
    std::string arena_;           // the queued strings' bytes
    std::vector<std::size_t> pending_;  // lists in the queue not yet closed, by number
    std::size_t pending_base_ = 0;      // the ones before it the printer took
    std::uint64_t position_ = 0;
    std::uint64_t partial_ = 0;  // bytes of the string being read
    form_finder finder_;
    std::string_view outside_;  // the bytes of the queued string marked outside
    std::uint64_t depth_ = 0;
    bool first_in_list_ = false;
    bool after_hint_ = false;

    // The printing side: where the text stands.
    std::uint64_t column_ = 0;
    bool list_start_ = false;        // right after a "(": no separator before the element
    std::uint64_t flat_depth_ = 0;   // lists open inside (and including) one that fits its line
    indent_stack broken_indents_;    // per broken list, its later elements' column
    bool separated_ = false;         // the front element's separator is written
    std::uint64_t limit_ = no_limit;  // past this position the list waited for is broken
    bool waiting_ = false;            // on a list not yet decided, at the front
    std::array<char, encode_text> coded_text_;  // coded text before it is cut in lines

    void reset() {
        queue_.clear();
        arena_.clear();
        pending_.clear();
        head_ = queue_base_ = pending_base_ = 0;
        position_ = partial_ = depth_ = column_ = flat_depth_ = 0;
        first_in_list_ = after_hint_ = list_start_ = separated_ = waiting_ = false;
        broken_indents_.clear();
        limit_ = no_limit;
        if (arena_.capacity() > text_stage::hold_limit) arena_ = std::string();
    }

    void push(const queued& item) { queue_.push_back(item); }

    void add_separator() {
        if (depth_ > 0 && !first_in_list_) ++position_;
        first_in_list_ = false;
    }

    // While the printer waits on a list that still fits, an element read
    // inside it changes nothing, but for the length it adds.
    void print_unless_waiting() {
        if (!waiting_ || position_ > limit_) print();
    }

    // The printer: takes elements from the front while each can be written.
    void print() {
        waiting_ = false;
        while (head_ < queue_.size()) {
            if (!print_front()) return;
            separated_ = false;
            limit_ = no_limit;
            ++head_;
        }
        queue_base_ += queue_.size();
        queue_.clear();
        arena_.clear();
        head_ = 0;
    }

    bool print_front() {
        const queued& item = queue_[head_];
        switch (item.kind) {
        case element::open: return print_open(item);
        case element::close:
            print_close();
            return true;
        case element::hint:
            if (!item.complete) return false;
            start_element();
            put('[');
            put_string(item);
            put(']');
            return true;
        case element::hinted:
            if (!item.complete) return false;
            put_string(item);
            compact();
            return true;
        case element::string:
            if (!item.complete) return false;
            start_element();
            put_string(item);
            compact();
            return true;
        }
        return true;
    }

    void print_close() {
        put(')');
        list_start_ = false;
        if (flat_depth_ > 0) {
            --flat_depth_;
        } else {
            broken_indents_.pop();
        }
    }

    // A list fits when its one-line text fits in the rest of the line; one
    // still being read is broken once what is read of it no longer fits,
    // and waited for until then.
    bool print_open(const queued& list) {
        if (!separated_) {
            start_element();
            separated_ = true;
        }
        const std::uint64_t room = width_ > column_ ? width_ - column_ : 0;
        if (flat_depth_ == 0 && list.complete && list.size <= room && list.size <= text_stage::block_size) {
            print_short_list(list.size);
            return true;
        }
        if (flat_depth_ > 0 || width_ == 0 || (list.complete && list.size <= room)) {
            ++flat_depth_;
        } else if (list.complete || position_ + partial_ - list.begin > room) {
            broken_indents_.push(static_cast<std::uint32_t>(std::min<std::uint64_t>(column_ + 1, width_ / 2)));
        } else {
            limit_ = list.begin + room;
            waiting_ = true;
            return false;
        }
        if (!list.complete) drop_printed_pending();
        put('(');
        list_start_ = true;
        return true;
    }

    // A list that fits its line, written at once: its one-line text is
    // exactly `size` characters, so the room is made once and every element
    // goes in without a check. The front is left at its close.
    void print_short_list(std::uint64_t size) {
        char* const first = stage_.room(static_cast<std::size_t>(size));
        char* at = first;
        bool list_start = true;
        for (std::uint64_t depth = 0;; ++head_) {
            const queued& item = queue_[head_];
            if (item.kind == element::close) {
                *at++ = ')';
                list_start = false;
                if (--depth == 0) break;
                continue;
            }
            if (!list_start && item.kind != element::hinted) *at++ = ' ';
            list_start = false;
            if (item.kind == element::open) {
                *at++ = '(';
                list_start = true;
                ++depth;
            } else if (item.kind == element::hint) {
                *at++ = '[';
                at = write_string(at, item);
                *at++ = ']';
                list_start = true;  // the hinted string follows without a space
            } else {
                at = write_string(at, item);
            }
        }
        stage_.advance(static_cast<std::size_t>(at - first));
        column_ += size;
        list_start_ = false;
    }

    std::string_view bytes_of(const queued& item) const {
        if (item.outside) return outside_;
        return std::string_view(arena_).substr(static_cast<std::size_t>(item.begin), item.length);
    }

    char* write_string(char* at, const queued& item) const { return write_string(at, item.form, bytes_of(item)); }

    // A string's text unbroken at `at`; returns its end.
    static char* write_string(char* at, string_form form, std::string_view bytes) {
        switch (form) {
        case string_form::token:
            // Most tokens are short: copied without a call.
            if (bytes.size() <= short_token) {
                for (const char byte : bytes) *at++ = byte;
                return at;
            }
            std::memcpy(at, bytes.data(), bytes.size());
            return at + bytes.size();
        case string_form::quoted:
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
            *at++ = '"';
            return at;
        case string_form::hex:
            *at++ = '#';
            at = write_lower_hex(at, bytes);
            *at++ = '#';
            return at;
        case string_form::base64:
            *at++ = '|';
            at = write_base64(at, bytes);
            *at++ = '|';
            return at;
        }
        return at;
    }

    // The list at the bottom of the pending ones is printed, its close still
    // to come. The printed ones are dropped from the front once they are
    // most of the stack, so that lists nested deeper than a line keep a few
    // entries, not one each.
    void drop_printed_pending() {
        ++pending_base_;
        if (pending_base_ == pending_.size()) {
            pending_.clear();
            pending_base_ = 0;
        } else if (pending_base_ >= compact_after && 2 * pending_base_ >= pending_.size()) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_base_));
            pending_base_ = 0;
        }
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

    // Once the printer has taken many elements while the queue never
    // emptied, the ones before it are dropped and the arena with them.
    void compact() {
        if (head_ < compact_after || 2 * head_ < queue_.size()) return;
        const std::size_t kept = head_ + 1;
        std::size_t cut = arena_.size();
        for (std::size_t i = kept; i < queue_.size(); ++i) {
            if (queue_[i].kind != element::open && queue_[i].kind != element::close) {
                cut = static_cast<std::size_t>(queue_[i].begin);
                break;
            }
        }
        arena_.erase(0, cut);
        for (std::size_t i = kept; i < queue_.size(); ++i) {
            if (queue_[i].kind != element::open && queue_[i].kind != element::close) queue_[i].begin -= cut;
        }
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(kept));
        queue_base_ += kept;
        head_ = static_cast<std::size_t>(-1);  // the loop's step makes it 0
    }

    // ---------------------------------------------------------------------
    // Text

    void put(char ch) {
        stage_.put(ch);
        ++column_;
    }

    void put(std::string_view text) {
        stage_.put(text);
        column_ += text.size();
    }

    void spaces(std::uint64_t count) {
        while (count > 0) {
            const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(count, 4096));
            std::memset(stage_.room(now), ' ', now);
            stage_.advance(now);
            count -= now;
        }
    }

    // Whether the next string, printed at once, goes on a new line of the
    // innermost broken list.
    bool each_on_its_line() const {
        return queue_.empty() && !waiting_ && flat_depth_ == 0 && !broken_indents_.empty() && !list_start_ &&
               !first_in_list_ && !after_hint_ && depth_ > 0;
    }

    // The data items at the front of `text`, each on a new line, as
    // whole_string prints them there; `text` is left after them.
    void print_on_lines(std::string_view& text) {
        const std::uint64_t indent = broken_indents_.back();
        std::size_t count = 0;
        do {
            const std::string_view bytes = take_canonical_item(text);
            form_finder finder;
            finder.take_whole(bytes);
            const string_form form = finder.form(coded_);
            const std::uint64_t size = finder.length(form);
            position_ += 1 + size;
            new_line(indent);
            put_string(bytes, form, size);
            ++count;
        } while (!text.empty() && text.front() != '(' && text.front() != ')');
        separated_ = false;
        limit_ = no_limit;
        queue_base_ += count;
    }

    // What print() makes of a string alone in the queue.
    void print_string_now(element kind, string_form form, std::uint64_t size, std::string_view bytes) {
        if (kind != element::hinted) start_element();
        if (kind == element::hint) put('[');
        put_string(bytes, form, size);
        if (kind == element::hint) put(']');
        separated_ = false;
        limit_ = no_limit;
        ++queue_base_;
    }

    // The whole top-level list that `text` begins with, at the start of a
    // line, written as print_short_list writes it when its one-line text
    // fits the line (or a block, when lines have no limit); returns the length of its canonical text, or 0, with nothing
    // written, when it does not fit.
    std::size_t print_fitting_list(std::string_view text) {
        const std::size_t room = width_ == 0 ? text_stage::block_size : std::min(width_, text_stage::block_size);
        char* const first = stage_.room(room + 1);
        char* at = first;
        char* const end = first + room;
        bool list_start = true;
        std::size_t depth = 0;
        std::string_view rest = text;
        do {
            const char ch = rest.front();
            if (ch == ')') {
                if (at == end) return 0;
                *at++ = ')';
                list_start = false;
                --depth;
                rest.remove_prefix(1);
                continue;
            }
            const std::size_t separator = list_start ? 0 : 1;
            if (ch == '(') {
                if (static_cast<std::size_t>(end - at) < separator + 1) return 0;
                if (separator != 0) *at++ = ' ';
                *at++ = '(';
                list_start = true;
                ++depth;
                rest.remove_prefix(1);
                continue;
            }
            const std::string_view bytes = take_canonical_item(rest);
            form_finder finder;
            finder.take_whole(bytes);
            const string_form form = finder.form(coded_);
            if (static_cast<std::uint64_t>(end - at) < separator + finder.length(form)) return 0;
            if (separator != 0) *at++ = ' ';
            at = write_string(at, form, bytes);
            list_start = false;
        } while (depth != 0);
        *at++ = '\n';
        stage_.advance(static_cast<std::size_t>(at - first));
        return text.size() - rest.size();
    }

    // The indentation goes in whole blocks of spaces, which may run past it
    // into the room, where the next text overwrites them.
    void new_line(std::uint64_t indent) {
        column_ = indent;
        if (indent > shortest_indent_run) {
            stage_.put('\n');
            return spaces(indent);
        }
        char* const at = stage_.room(1 + shortest_indent_run + blank_block.size());
        *at = '\n';
        for (std::size_t done = 0; done < indent; done += blank_block.size())
            std::memcpy(at + 1 + done, blank_block.data(), blank_block.size());
        stage_.advance(static_cast<std::size_t>(1 + indent));
    }

    void put_string(const queued& item) { put_string(bytes_of(item), item.form, item.size); }

    void put_string(std::string_view bytes, string_form form, std::uint64_t size) {
        switch (form) {
        case string_form::token: put(bytes); break;
        case string_form::quoted: put_quoted(bytes, size); break;
        case string_form::hex:
        case string_form::base64: put_coded(bytes, form, size); break;
        }
    }

    void put_quoted(std::string_view bytes, std::uint64_t length) {
        stage_.put('"');
        for (std::size_t done = 0; done < bytes.size(); done += text_stage::block_size) {
            const std::string_view block = bytes.substr(done, text_stage::block_size);
            char* const first = stage_.room(2 * block.size());
            char* at = first;
            for (const char byte : block) {
                const char letter = escape_letters[static_cast<unsigned char>(byte)];
                if (letter != 0) {
                    *at++ = '\\';
                    *at++ = letter;
                } else {
                    *at++ = byte;
                }
            }
            stage_.advance(static_cast<std::size_t>(at - first));
        }
        stage_.put('"');
        column_ += length;
    }

    // Coded data whose opening delimiter stands at column c goes in pieces of
    // P = max(W - c - 1, 16) characters, each after the first on a line of
    // its own indented by c + 1, but never past the width.
    void put_coded(std::string_view bytes, string_form form, std::uint64_t length) {
        const char delimiter = form == string_form::hex ? '#' : '|';
        const std::uint64_t text_length = length - 2;
        const std::uint64_t rest_of_line = width_ > column_ + 1 ? width_ - column_ - 1 : 0;
        const std::uint64_t piece = std::max<std::uint64_t>(rest_of_line, shortest_piece);
        if (width_ == 0 || text_length <= piece) {
            put_unbroken(bytes, form, delimiter, length);
            return;
        }
        const std::uint64_t indent = std::min<std::uint64_t>(column_ + 1, width_);
        const std::uint64_t pieces = (text_length + piece - 1) / piece;
        const std::uint64_t broken_length = text_length + (pieces - 1) * (1 + indent) + 2;
        if (broken_length <= text_stage::block_size) {
            put_broken_short(bytes, form, delimiter, piece, indent, broken_length);
            return;
        }
        stage_.put(delimiter);
        const std::uint64_t last = encode(bytes, form, piece, indent);
        stage_.put(delimiter);
        column_ = indent + last + 1;
    }

    // Short coded text broken into lines in place, as the layout of a whole
    // expression does it: encoded at once into its room, then its pieces
    // spread apart from the back, a line break and the indentation before
    // each but the first.
    void put_broken_short(std::string_view bytes, string_form form, char delimiter, std::uint64_t piece,
                          std::uint64_t indent, std::uint64_t length) {
        char* const at = stage_.room(static_cast<std::size_t>(length));
        *at = delimiter;
        char* const text = at + 1;
        form == string_form::hex ? write_lower_hex(text, bytes) : write_base64(text, bytes);
        const std::size_t coded = form == string_form::hex ? 2 * bytes.size() : base64_length(bytes.size());
        const auto step = static_cast<std::size_t>(piece);
        const auto gap = static_cast<std::size_t>(1 + indent);
        const std::size_t pieces = (coded + step - 1) / step;
        for (std::size_t k = pieces - 1; k > 0; --k) {
            const std::size_t from = k * step;
            char* const to = text + from + k * gap;
            std::memmove(to, text + from, std::min(step, coded - from));
            to[-static_cast<std::ptrdiff_t>(gap)] = '\n';
            std::memset(to - indent, ' ', static_cast<std::size_t>(indent));
        }
        at[length - 1] = delimiter;
        stage_.advance(static_cast<std::size_t>(length));
        column_ = indent + (coded - (pieces - 1) * step) + 1;
    }

    // Coded text of one line: encoded straight into the stage, a block of
    // bytes at a time.
    void put_unbroken(std::string_view bytes, string_form form, char delimiter, std::uint64_t length) {
        const std::size_t block_bytes = form == string_form::hex ? encode_text / 2 : encode_text / 4 * 3;
        stage_.put(delimiter);
        for (std::size_t done = 0; done < bytes.size(); done += block_bytes) {
            const std::string_view block = bytes.substr(done, block_bytes);
            const bool hex = form == string_form::hex;
            char* const at = stage_.room(hex ? 2 * block.size() : base64_length(block.size()));
            const char* const end = hex ? write_lower_hex(at, block) : write_base64(at, block);
            stage_.advance(static_cast<std::size_t>(end - at));
        }
        stage_.put(delimiter);
        column_ += length;
    }

    // The coded text in lines of `piece` characters, each after the first
    // indented by `indent`; returns the length of the last line's piece.
    // Encoded a block at a time: as many bytes as give encode_text characters.
    std::uint64_t encode(std::string_view bytes, string_form form, std::uint64_t piece,
                         std::uint64_t indent) {
        std::array<char, encode_text>& text = coded_text_;
        const std::size_t block_bytes = form == string_form::hex ? encode_text / 2 : encode_text / 4 * 3;
        std::uint64_t in_line = 0;
        for (std::size_t done = 0; done < bytes.size(); done += block_bytes) {
            const std::string_view block = bytes.substr(done, block_bytes);
            const char* const end = form == string_form::hex ? write_lower_hex(text.data(), block)
                                                             : write_base64(text.data(), block);
            in_line = cut_lines(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())),
                                piece, indent, in_line);
        }
        return in_line;
    }

    std::uint64_t cut_lines(std::string_view text, std::uint64_t piece, std::uint64_t indent,
                            std::uint64_t in_line) {
        while (!text.empty()) {
            if (in_line == piece) {
                stage_.put('\n');
                spaces(indent);
                in_line = 0;
            }
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece - in_line, text.size()));
            stage_.put(text.substr(0, take));
            in_line += take;
            text.remove_prefix(take);
        }
        return in_line;
    }
};

}  // namespace

std::unique_ptr<expression_writer> make_layout_writer(text_stage& stage, bool hex_only,
                                                      std::size_t width) {
    return std::make_unique<layout_flow>(stage, hex_only ? coded_form::hex_only : coded_form::shortest,
                                         width);
}

}  // namespace tarnel
