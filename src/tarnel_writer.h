// The converter's writers as the reader drives them: each element of an
// expression handed over as it is read, a string's bytes in pieces of any
// length, and the text made of them held in a stage until its expression is
// complete, so that an expression cut short by an error leaves nothing of
// itself behind. Nothing is built first: canonical text, transport data and
// the SHA-256 line need a depth count and a piece of text at a time; the
// advanced and hex layouts hold what they look ahead at (at most a line's
// width of one-line text) and one string whole, whose form depends on all
// of its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tarnel_expr.h"
#include "tarnel_format.h"

namespace tarnel {

// What the writers make, on its way out. Text of complete expressions goes
// out in blocks of `block_size`; the text of the expression being written is
// held until it is complete or dropped, unless it outgrows `hold_limit`:
// then it goes out as it is made, and an error later in that expression
// leaves what went out.
class text_stage {
public:
    using text_taker = void (*)(void* context, std::string_view text);
    static constexpr std::size_t block_size = 32 * 1024;
    static constexpr std::size_t hold_limit = 1024 * 1024;
    static constexpr std::size_t short_text = 8;

    text_stage(text_taker take, void* context) : take_(take), context_(context) {}

    // At least `count` characters of room at the end; advance() says how
    // many of them were written.
    char* room(std::size_t count) {
        if (buffer_.size() - end_ < count) [[unlikely]] make_room(count);
        return buffer_.data() + end_;
    }
    void advance(std::size_t count) { end_ += count; }
    void put(char ch) {
        *room(1) = ch;
        ++end_;
    }
    // Text shorter than a block goes into the buffer whenever it fits;
    // the few bytes of a token or a length without a call.
    void put(std::string_view text) {
        if (text.size() > buffer_.size() - end_ || text.size() >= block_size) [[unlikely]]
            return put_long(text);
        char* const at = buffer_.data() + end_;
        end_ += text.size();
        if (text.size() <= short_text) {
            for (std::size_t i = 0; i < text.size(); ++i) at[i] = text[i];
        } else {
            std::memcpy(at, text.data(), text.size());
        }
    }

    void end_expression(bool at_once);  // at_once: out now, as a terminal wants
    void drop_expression();
    void write_complete();  // every complete expression goes out now
    void release();         // the buffer given back, at the end of a run

private:
    text_taker take_;
    void* context_;
    std::string buffer_;
    std::size_t end_ = 0;        // of what is written in buffer_
    std::size_t complete_ = 0;   // of the complete expressions' text in buffer_
    bool spilled_ = false;       // some of this expression went out already

    void make_room(std::size_t count);
    void put_long(std::string_view text);
    void spill();
};

// The one interface between the reader and a writer. A string is a display
// hint's text when `hint`; the string right after a hint's text is the one
// it hints. `length` is a string's decoded length when a prefix said it
// before its bytes (unknown_length else); a reader that gives a length hands
// over exactly that many bytes or drops the expression.
class expression_writer {
public:
    static constexpr std::uint64_t unknown_length = UINT64_MAX;

    virtual ~expression_writer() = default;
    virtual void open_list() = 0;
    virtual void close_list() = 0;
    virtual void begin_string(bool hint, std::uint64_t length) = 0;
    virtual void string_bytes(std::string_view piece) = 0;
    virtual void end_string() = 0;
    // A string in one piece: what the three calls above would say.
    virtual void whole_string(bool hint, std::uint64_t length, std::string_view bytes) {
        begin_string(hint, length);
        if (!bytes.empty()) string_bytes(bytes);
        end_string();
    }
    // Whole elements of the expression being read, in the canonical text
    // the reader found them in: "(", ")" and data items `N:bytes` whose N
    // has at most nine digits and no leading zero; no display hint, no
    // white space. What the calls above would make of them one by one;
    // the expression's end is still end_expression's.
    virtual void canonical_elements(std::string_view text);
    // Whole top-level expressions of such text, each ended as
    // end_expression(false) would end it.
    virtual void canonical_expressions(std::string_view text);
    // A top-level expression is complete; `at_once`: its text goes out now.
    virtual void end_expression(bool at_once) = 0;
    // The expression being read is cut short: what it made is forgotten.
    virtual void drop_expression() = 0;
    // Whatever is held of complete expressions goes to the stage now.
    virtual void settle() {}
    // The stage of a writer whose text is the canonical text of what it is
    // handed and nothing else, into which a reader may put "(", ")" and
    // short strings itself (put_short_canonical_string), as the calls
    // above would put them, without a call for each; null for others.
    virtual text_stage* canonical_stage() { return nullptr; }
};

// Most strings of advanced text are a few bytes long: the whole of one in
// canonical text (its brackets, length, colon and bytes) written into the
// stage's room for it with one check, not piece by piece.
inline constexpr std::size_t short_canonical_string = 256;

namespace short_string_detail {

// "[", three digits, ":" and "]".
inline constexpr std::size_t frame = 6;

// The prefix of each short length, its digits and ":", padded to four.
struct length_prefix {
    std::array<char, 4> text;
    std::size_t size;
};

inline constexpr std::array<length_prefix, short_canonical_string + 1> length_prefixes = [] {
    std::array<length_prefix, short_canonical_string + 1> prefixes{};
    for (std::size_t length = 0; length < prefixes.size(); ++length) {
        length_prefix& prefix = prefixes[length];
        std::size_t at = 0;
        if (length >= 100) prefix.text[at++] = static_cast<char>('0' + length / 100);
        if (length >= 10) prefix.text[at++] = static_cast<char>('0' + length / 10 % 10);
        prefix.text[at++] = static_cast<char>('0' + length % 10);
        prefix.text[at++] = ':';
        prefix.size = at;
    }
    return prefixes;
}();

// `count` bytes, size <= count <= 2 * size: the first and the last `size`.
template <std::size_t size>
void copy_overlapping(const char* from, char* to, std::size_t count) {
    std::array<char, size> head;
    std::array<char, size> tail;
    std::memcpy(head.data(), from, size);
    std::memcpy(tail.data(), from + count - size, size);
    std::memcpy(to, head.data(), size);
    std::memcpy(to + count - size, tail.data(), size);
}

// A short string's bytes as two copies of a fixed size that may overlap,
// cheaper than a call for the few bytes most strings have.
inline void copy_short(std::string_view bytes, char* to) {
    const std::size_t count = bytes.size();
    if (count > 16) {
        std::memcpy(to, bytes.data(), count);
    } else if (count >= 8) {
        copy_overlapping<8>(bytes.data(), to, count);
    } else if (count >= 4) {
        copy_overlapping<4>(bytes.data(), to, count);
    } else if (count >= 2) {
        copy_overlapping<2>(bytes.data(), to, count);
    } else if (count == 1) {
        *to = bytes[0];
    }
}

}  // namespace short_string_detail

// A string of at most short_canonical_string bytes, a hint's text when
// `hint`, in canonical text. `readable`: how many bytes from bytes.data()
// may be read, when more than it holds; a string of up to 32 bytes with 32
// to read is copied as 32 at once, which costs no branch on its length.
inline void put_short_canonical_string(text_stage& stage, bool hint, std::string_view bytes,
                                       std::size_t readable = 0) {
    using namespace short_string_detail;
    constexpr std::size_t wide_copy = 32;
    char* const start = stage.room(bytes.size() + frame + wide_copy);
    char* at = start;
    if (hint) *at++ = '[';
    const length_prefix& prefix = length_prefixes[bytes.size()];
    std::memcpy(at, prefix.text.data(), prefix.text.size());
    at += prefix.size;
    if (bytes.size() <= wide_copy && readable >= wide_copy) {
        std::memcpy(at, bytes.data(), wide_copy);
    } else {
        copy_short(bytes, at);
    }
    at += bytes.size();
    if (hint) *at++ = ']';
    stage.advance(static_cast<std::size_t>(at - start));
}

// The data item at the front of `text`, canonical text that holds it
// whole: its bytes; `text` is left after it.
inline std::string_view take_canonical_item(std::string_view& text) {
    std::size_t length = static_cast<std::size_t>(text[0] - '0');
    std::size_t at = 1;
    for (; text[at] != ':'; ++at) length = length * 10 + static_cast<std::size_t>(text[at] - '0');
    const std::string_view bytes = text.substr(at + 1, length);
    text.remove_prefix(at + 1 + length);
    return bytes;
}

// Whole canonical elements (see expression_writer::canonical_elements)
// handed to `writer` one by one; a writer whose type is final gets them
// without a virtual call.
template <class Writer>
void write_canonical_elements(Writer& writer, std::string_view text) {
    while (!text.empty()) {
        if (text.front() == '(') {
            writer.open_list();
            text.remove_prefix(1);
        } else if (text.front() == ')') {
            writer.close_list();
            text.remove_prefix(1);
        } else {
            const std::string_view bytes = take_canonical_item(text);
            writer.whole_string(false, bytes.size(), bytes);
        }
    }
}

// The first top-level expression of `text`, canonical text of whole
// expressions: its length.
inline std::size_t canonical_expression_length(std::string_view text) {
    std::string_view rest = text;
    std::size_t depth = 0;
    do {
        if (rest.front() == '(') {
            ++depth;
            rest.remove_prefix(1);
        } else if (rest.front() == ')') {
            --depth;
            rest.remove_prefix(1);
        } else {
            take_canonical_item(rest);
        }
    } while (depth != 0);
    return text.size() - rest.size();
}

struct writer_choice {
    output_format format = output_format::canonical;
    bool hash = false;
    std::size_t width = 72;
    // Each expression built whole first and written by the writers of
    // tarnel_format.h: the referee the tests hold the streaming writers to.
    bool build_first = false;
};

// A writer of `choice` into `stage`, which must outlive it.
std::unique_ptr<expression_writer> make_writer(const writer_choice& choice, text_stage& stage);

// The streaming layout of the advanced and hex formats (tarnel_flow.cpp).
std::unique_ptr<expression_writer> make_layout_writer(text_stage& stage, bool hex_only,
                                                      std::size_t width);

// Hands `expression` to `writer` as the reader would, each string in pieces
// of at most `piece` bytes, and ends it.
void replay(const expression& expression, expression_writer& writer, std::size_t piece = SIZE_MAX);

}  // namespace tarnel
