// tarnel's S-expression scanner: the one grammar that every reader of
// S-expressions in tarnel goes through. It pulls the bytes of one input from
// a byte_source and hands what it finds to a sink given as a template
// argument, so that each reader (the dump, the converter) is its own file
// and the sink's calls cost nothing. What it reads by stands in headers of
// its own, for the files that need only that: the byte source
// (tarnel_source.h), the characters (tarnel_chars.h), the bytes that end
// its runs (tarnel_search.h) and the canonical run finder
// (tarnel_structure_run.h). The sink's calls:
//
//   void byte(int ch)               every byte, before anything is said of it
//   void error(std::string_view)    a syntax error at the byte last handed over
//   void event(scan_event)          an element boundary at that byte
//   void token_char(int ch)         a token's character, as it is read
//   void init_data()                an element's contents begin
//   void push_data(int value)       one value of them (see scan_machine)
//   void flush_data()               the element is complete
//   bool stopped()                  the sink wants nothing more of the input
//   void decode_error(std::string_view)  hex-dump text that would not decode
//   [[noreturn]] void internal_fault(int state)
//
// and, where it can take the bytes of a run at once (straight from the
// input buffer, each as byte() and then push_data() or token_char() would
// take it; a sink without them gets exactly those calls, one byte at a time):
//
//   void item_run(std::span<const unsigned char>)    bytes of a length-prefixed
//                                   data item, in which nothing can be an error
//   void string_run(std::span<const unsigned char>)  contents of a quoted or
//                                   base64 string
//   void token_run(std::span<const unsigned char>)   characters of a token
//   void hex_run(std::span<const unsigned char>)     digits and white space of a
//                                   hex string: push_data() for the digits only
//   void byte_run(std::span<const unsigned char>)    bytes the machine reads
//                                   itself once they are handed over (a data
//                                   item's length, its first and last byte,
//                                   and the runs of whole canonical elements
//                                   below): byte() only
//   bool shows_bytes_only()         true while events, contents and marks
//                                   say nothing, so that whole canonical
//                                   elements and the parentheses between
//                                   them may come as one byte_run
//   void text_run(std::span<const unsigned char>, std::span<const run_token>)
//                                   such a run of advanced text too, whole,
//                                   with the tokens in it (tarnel_structure_run.h):
//                                   what byte_run and token_run would take
//                                   of it piece by piece, without a look at
//                                   stopped() between its tokens
//
// Where a reader needs the grammar read differently, that is a named switch
// in the sink's `static constexpr scan_rules rules`; everything else is the
// same for all of them. A sink whose rules ask for marks also takes
//
//   void mark(scan_mark)            where elements, tokens, hints and
//                                   transport data begin and end, and
//                                   where the reading parts from the dump's
//   void length_prefix(std::uint32_t)  the length of a data item at its
//                                   ":", and the one before a quoted, hex or
//                                   base64 string, just before it begins
//
// and may take whole canonical elements between elements itself:
//
//   structure_run canonical_run(std::span<const unsigned char> ready,
//                               std::uint64_t open_lists)
//                                   "(", ")" (one that closes a list) and
//                                   data items of plain lengths from the
//                                   front of `ready`, each byte as the
//                                   dispatch would take it, as far as the
//                                   sink will; returns how far, and the
//                                   lists open after them
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "tarnel_chars.h"
#include "tarnel_search.h"
#include "tarnel_source.h"
#include "tarnel_structure_run.h"

namespace tarnel {

// ---------------------------------------------------------------------------
// The machine

enum scan_state : int {
    ST_IDLE = 0,
    ST_LENGTH = 1,
    ST_DATA_FIRST = 2,
    ST_DATA = 3,
    ST_QUOTED = 4,
    ST_ESCAPE = 5,
    ST_OCTAL = 6,
    ST_HEXESC = 7,
    ST_AFTER_CR = 8,
    ST_AFTER_LF = 9,
    ST_HEX = 10,
    ST_BASE64 = 11,
    ST_TRANSPORT = 12,  // only with the transport rule; else no state 12
};

// The element boundaries the dump marks in verbose mode, by their names.
enum class scan_event : unsigned char {
    open, close, beginstring, endstring, beginhex, endhex, beginbase64, endbase64,
    begindata, enddata,
};

inline constexpr std::array<std::string_view, 10> event_names = {
    "open", "close", "beginstring", "endstring", "beginhex", "endhex",
    "beginbase64", "endbase64", "begindata", "enddata",
};

inline std::string_view name_of(scan_event event) {
    return event_names[static_cast<std::size_t>(event)];
}

// What a reader that builds the expressions needs to know beyond the events.
enum class scan_mark : unsigned char {
    element_begin,    // the first byte of a string, token or length
    token_end,        // the byte after a token, or the end of the input
    hint_begin,       // "["
    hint_end,         // "]"
    transport_begin,  // "{"
    transport_end,    // "}"
    input_end,        // the end checks, after the display hint's, before the lists'
    // Where the sound reading parts from the dump's, so that a reader can
    // tell which inputs the two read alike.
    empty_string,     // "0:", "0\"", "0#" or "0|" read as a length of zero
    join_kept_byte,   // the byte after a joined line break read, not swallowed
};

// The points where a reader that must read soundly (the converter) and the
// dump, which keeps its documented reading, part ways. Each is a constant of
// the sink, so the dump's machine carries none of them.
struct scan_rules {
    // "0:" is the empty string rather than a zero-prefixed length, and a
    // lone "0" before a quoted, hex or base64 string the length of an empty
    // one: a length of zero has no leading zero.
    bool empty_string = false;
    // "{" opens transport data (base64 of canonical text) up to "}".
    bool transport = false;
    // An octal or \x escape cut short by a byte that is no digit of it, and
    // an octal escape above 255, are errors, not swallowed or passed on.
    bool whole_escapes = false;
    // A backslash before CR LF, LF CR, CR or LF joins the lines and the byte
    // after the break is read as usual, rather than always swallowed.
    bool joins_keep_byte = false;
    // The sink takes marks and length prefixes.
    bool marks = false;
};

// How a reader wants the grammar read at run time.
struct scan_switches {
    // Also report a ")" that closes no list and, at the end of the input, an
    // unfinished element, an open display hint and lists left open.
    bool strict = false;
    // The state at the start of the input; only tests set it, to reach the
    // internal-fault branch that no input reaches.
    int first_state = ST_IDLE;
};

// How the input ended, for the reader to report.
struct scan_end {
    bool empty = false;        // the input held no byte at all
    bool read_failed = false;  // the stream failed rather than ended
    int read_errno = 0;        // the error number of that failure
};

inline constexpr std::size_t octal_escape_digits = 3;
inline constexpr std::size_t hex_escape_digits = 2;
inline constexpr std::uint32_t max_data_length = 0xffffffff;

// What the strict checks say of an input that ends in each state, by state
// number; an input that ends between elements is complete. The line-joining
// escape is whole once its break is read, so only the string is left open.
inline constexpr std::array<std::string_view, 13> unfinished_element = {
    "",                                        // ST_IDLE
    "end of input inside a length",            // ST_LENGTH
    "end of input inside a data item",         // ST_DATA_FIRST
    "end of input inside a data item",         // ST_DATA
    "end of input inside a quoted string",     // ST_QUOTED
    "end of input inside an escape sequence",  // ST_ESCAPE
    "end of input inside an escape sequence",  // ST_OCTAL
    "end of input inside an escape sequence",  // ST_HEXESC
    "end of input inside a quoted string",     // ST_AFTER_CR
    "end of input inside a quoted string",     // ST_AFTER_LF
    "end of input inside a hex string",        // ST_HEX
    "end of input inside a base64 string",     // ST_BASE64
    "end of input inside transport data",      // ST_TRANSPORT
};

// The machine over one input into one sink. Element contents reach the sink
// one value at a time between init_data and flush_data: a content byte, the
// value of an escape (0..255 for \x escapes; octal escapes give 0..511), or,
// in a hex string, the digit character itself.
template <typename Sink>
class scan_machine {
public:
    scan_machine(byte_source& source, Sink& sink, const scan_switches& switches)
        : source_(source), sink_(sink), switches_(switches),
          state_(static_cast<scan_state>(switches.first_state)) {}

    // Reads the whole input: with the runs that take string, token and data
    // bytes a row at a time, or byte at a time through the state dispatch,
    // the plain machine that tests and fuzzing compare the fast one against.
    scan_end run(bool byte_at_a_time) {
        bool empty = false;
        if (source_.assume_hex)
            empty = byte_at_a_time ? scan<false, true>() : scan<true, true>();
        else
            empty = byte_at_a_time ? scan<false, false>() : scan<true, false>();
        return end_of_input(empty);
    }

private:
    static constexpr int read_next = EOF - 1;  // no byte taken ahead of the dispatch
    static constexpr scan_rules rules = Sink::rules;

    byte_source& source_;
    Sink& sink_;
    const scan_switches switches_;
    scan_state state_;
    int token_open_ = 0;
    int hint_open_ = 0;
    int hex_digits_ = 0;
    std::uint32_t pending_length_ = 0;
    std::array<int, octal_escape_digits> escape_digits_{};
    std::size_t escape_fill_ = 0;
    std::uint64_t open_lists_ = 0;  // "(" not yet closed, for the strict checks
    bool empty_string_ = false;     // the "0" just read is followed by ":", '"', '#' or '|'
    std::string whole_text_;        // the decoded contents of a quoted or hex string taken whole

    void mark(scan_mark what) {
        if constexpr (rules.marks) sink_.mark(what);
    }

    void check_hint_before_list() {
        if (hint_open_) {
            sink_.error("unmatched display hint");
            hint_open_ = 0;
        }
    }

    void open_list() {
        check_hint_before_list();
        ++open_lists_;
        sink_.event(scan_event::open);
    }

    void close_list() {
        check_hint_before_list();
        if (open_lists_ > 0) {
            --open_lists_;
        } else if (switches_.strict) {
            sink_.error("unmatched close parenthesis");
        }
        sink_.event(scan_event::close);
    }

    void begin_string(scan_state state, scan_event event) {
        state_ = state;
        hex_digits_ = 0;
        sink_.event(event);
        sink_.init_data();
    }

    // A quoted, hex or base64 string, straight after a length or not.
    void begin_quoted(int ch) {
        if (ch == '"') {
            begin_string(ST_QUOTED, scan_event::beginstring);
        } else if (ch == '#') {
            begin_string(ST_HEX, scan_event::beginhex);
        } else {
            begin_string(ST_BASE64, scan_event::beginbase64);
        }
    }

    // Between elements: what the byte starts. Digits are tested before token
    // characters, so a token never starts with a digit. The parentheses and
    // lengths of canonical text come first. Inlined even where the sink's
    // calls make it long: a call per byte between elements costs the
    // converter more than the larger loop does.
    [[gnu::always_inline]] void idle_dispatch(int ch) {
        if (ch == '(') {
            open_list();
        } else if (ch == ')') {
            close_list();
        } else if (in_class(ch, CC_DIGIT)) {
            if (ch == '0' && !empty_string_) sink_.error("zero prefixed length");
            mark(scan_mark::element_begin);
            state_ = ST_LENGTH;
            pending_length_ = static_cast<std::uint32_t>(ch - '0');
        } else {
            idle_dispatch_other(ch);
        }
    }

    void idle_dispatch_other(int ch) {
        if (ch == '"' || ch == '#' || ch == '|') {
            mark(scan_mark::element_begin);
            begin_quoted(ch);
        } else if (ch == '[') {
            if (hint_open_) sink_.error("nested display hint");
            hint_open_ = ch;
            mark(scan_mark::hint_begin);
        } else if (ch == ']') {
            if (!hint_open_) sink_.error("no open display hint");
            hint_open_ = 0;
            mark(scan_mark::hint_end);
        } else if (in_class(ch, CC_TOKEN)) {
            mark(scan_mark::element_begin);
            sink_.token_char(ch);
            token_open_ = ch;
        } else if (whitespace_p(ch)) {
            // white space between elements says nothing
        } else if (ch == '{' && rules.transport) {
            mark(scan_mark::transport_begin);
            state_ = ST_TRANSPORT;
        } else if (ch == '{') {
            sink_.error("rescanning is not supported");
        } else if (ch == '&' || ch == '\\') {
            sink_.error("reserved punctuation detected");
        } else {
            sink_.error("bad character detected");
        }
    }

    void extend_length(int digit) {
        const std::uint64_t length = std::uint64_t{pending_length_} * 10 +
                                     static_cast<std::uint64_t>(digit - '0');
        if (length > max_data_length) {
            sink_.error("overflow in data length");
            pending_length_ = 0;
            state_ = ST_IDLE;
        } else {
            pending_length_ = static_cast<std::uint32_t>(length);
        }
    }

    void length_byte(int ch) {
        if (in_class(ch, CC_DIGIT)) {
            extend_length(ch);
        } else if (ch == ':') {
            if (empty_string_) {
                empty_string_ = false;
                mark(scan_mark::empty_string);
                sink_.init_data();
                sink_.flush_data();
                state_ = ST_IDLE;
            } else if (pending_length_ == 0) {
                sink_.error("no data length");
                state_ = ST_IDLE;
            } else {
                if constexpr (rules.marks) sink_.length_prefix(pending_length_);
                state_ = ST_DATA_FIRST;
            }
        } else if (ch == '"' || ch == '#' || ch == '|') {
            // A length may prefix a string; the dump drops it.
            if (empty_string_) {
                empty_string_ = false;
                mark(scan_mark::empty_string);
            }
            if constexpr (rules.marks) sink_.length_prefix(pending_length_);
            begin_quoted(ch);
        } else {
            sink_.error("invalid length specification");
        }
    }

    void begin_escape(int ch) {
        for (const escape_entry& entry : simple_escapes) {
            if (ch == entry.ch) {
                sink_.push_data(entry.value);
                state_ = ST_QUOTED;
                return;
            }
        }
        if (in_class(ch, CC_OCTAL)) {
            escape_digits_[0] = ch;
            escape_fill_ = 1;
            state_ = ST_OCTAL;
        } else if (ch == 'x') {
            escape_fill_ = 0;
            state_ = ST_HEXESC;
        } else if (ch == '\r') {
            state_ = ST_AFTER_CR;
        } else if (ch == '\n') {
            state_ = ST_AFTER_LF;
        } else {
            sink_.error("invalid escape sequence");
            state_ = ST_QUOTED;
        }
    }

    // Collects the digits of an octal or \x escape. A byte that is no digit
    // ends the escape and is swallowed, digits and all: unreported, unless
    // the rules want whole escapes.
    void escape_digit(int ch, char_class digits, std::size_t needed, int base) {
        if (escape_fill_ >= needed || !in_class(ch, digits)) {
            if constexpr (rules.whole_escapes) sink_.error("escape sequence cut short");
            state_ = ST_QUOTED;
            return;
        }
        escape_digits_[escape_fill_++] = ch;
        if (escape_fill_ < needed) return;
        int value = 0;
        for (std::size_t i = 0; i < needed; ++i) value = value * base + hex_value(escape_digits_[i]);
        if constexpr (rules.whole_escapes)
            if (value > 0xff) sink_.error("octal escape above 255");
        sink_.push_data(value);
        state_ = ST_QUOTED;
    }

    // The byte after a backslash and a line break: the other half of a CR
    // LF or LF CR pair is part of the break; the dump swallows any byte
    // there, the sound reading only that one.
    void after_break(int ch, int other_half) {
        state_ = ST_QUOTED;
        if constexpr (rules.joins_keep_byte) {
            if (ch != other_half) {
                mark(scan_mark::join_kept_byte);
                quoted_byte(ch);
            }
        }
    }

    // A byte of a quoted string read by the dispatch.
    void quoted_byte(int ch) {
        if (ch == '"') {
            end_string(scan_event::endstring);
        } else if (ch == '\\') {
            state_ = ST_ESCAPE;
        } else {
            sink_.push_data(ch);
        }
    }

    // Transport data: its base64 text goes to the sink as it is, which
    // decodes it and reads it as canonical text at the "}".
    void transport_byte(int ch) {
        if (ch == '}') {
            mark(scan_mark::transport_end);
            state_ = ST_IDLE;
        } else {
            sink_.push_data(ch);
        }
    }

    void end_token() {
        if (token_open_) mark(scan_mark::token_end);
        token_open_ = 0;
    }

    // A data byte: counted off, and the last one ends the item.
    void take_data_byte(int ch) {
        if (pending_length_ > 0) {
            sink_.push_data(ch);
            --pending_length_;
        }
        if (pending_length_ == 0) {
            state_ = ST_IDLE;
            sink_.event(scan_event::enddata);
            sink_.flush_data();
        }
    }

    enum class run_kind { item, string, token, hex, bytes };

    // The bytes of a run to the sink: at once where it takes them so, else
    // one by one as byte() and then push_data() or token_char().
    template <run_kind kind>
    void hand_run(std::span<const unsigned char> run) {
        if constexpr (kind == run_kind::item && requires { sink_.item_run(run); }) {
            sink_.item_run(run);
        } else if constexpr (kind == run_kind::string && requires { sink_.string_run(run); }) {
            sink_.string_run(run);
        } else if constexpr (kind == run_kind::token && requires { sink_.token_run(run); }) {
            sink_.token_run(run);
        } else if constexpr (kind == run_kind::hex && requires { sink_.hex_run(run); }) {
            sink_.hex_run(run);
        } else if constexpr (kind == run_kind::bytes && requires { sink_.byte_run(run); }) {
            sink_.byte_run(run);
        } else {
            for (const unsigned char ch : run) {
                sink_.byte(ch);
                if constexpr (kind == run_kind::bytes) continue;
                if constexpr (kind == run_kind::token) sink_.token_char(ch);
                else if constexpr (kind == run_kind::hex) {
                    if (in_class(ch, CC_HEX)) sink_.push_data(ch);
                } else sink_.push_data(ch);
            }
        }
        if constexpr (kind == run_kind::hex)
            hex_digits_ += static_cast<int>(count_hex_digits(run));
    }

    // Inside a data item no byte is special, so all but the last one (which
    // ends the item and may be marked) go to the sink without the state
    // dispatch: taken by the length straight from the input buffer, or
    // decoded one by one from hex-dump text. The last one, when the buffer
    // holds it, is handed over and ends the item as the dispatch would.
    // Returns false at the end of the input.
    template <bool hex>
    bool take_data_run(byte_source& source) {
        while (pending_length_ > 1 && !sink_.stopped()) {
            if constexpr (hex) {
                const int ch = source.decode_hex();
                if (ch == EOF) return false;
                const auto byte = static_cast<unsigned char>(ch);
                hand_run<run_kind::item>(std::span(&byte, 1));
                --pending_length_;
            } else {
                const std::span<const unsigned char> ready = source.ready();
                if (ready.empty()) return false;
                const std::size_t count = std::min<std::size_t>(ready.size(), pending_length_ - 1);
                hand_run<run_kind::item>(ready.first(count));
                source.take(count);
                pending_length_ -= static_cast<std::uint32_t>(count);
            }
        }
        if constexpr (!hex)
            if (pending_length_ == 1 && !sink_.stopped()) return take_last_data_byte(source);
        return !sink_.stopped();
    }

    bool take_last_data_byte(byte_source& source) {
        const std::span<const unsigned char> ready = source.ready();
        if (ready.empty()) return false;
        const unsigned char last = ready[0];
        hand_run<run_kind::bytes>(ready.first(1));
        source.take(1);
        take_data_byte(last);
        return !sink_.stopped();
    }

    // The rest of a data item's length after its first digit, up to and
    // with the ":", taken from the input buffer in one run where the buffer
    // holds all of it and it is a plain one: a nonzero length of at most
    // `plain_length_digits` digits, which cannot overflow and needs no
    // report. The item's first byte, which begins it, comes in the same run
    // when the buffer holds it, and the rest of the item after it. Anything
    // else is left to the dispatch, byte by byte. Returns false at the end
    // of the input.

    bool take_length_run(byte_source& source) {
        if (pending_length_ == 0 || empty_string_) return true;
        const std::span<const unsigned char> ready = source.ready();
        std::uint32_t length = pending_length_;
        for (std::size_t i = 0; i < ready.size() && i < plain_length_digits; ++i) {
            const unsigned char ch = ready[i];
            if (ch == ':') return take_item_start(source, ready, i + 1, length);
            if (!in_class(ch, CC_DIGIT)) return true;
            length = length * 10 + static_cast<std::uint32_t>(ch - '0');
        }
        return true;
    }

    // The length's `prefix` bytes of `ready`, the ":" last, and as the
    // dispatch would read them, the first byte of the item and the rest.
    bool take_item_start(byte_source& source, std::span<const unsigned char> ready,
                         std::size_t prefix, std::uint32_t length) {
        pending_length_ = length;
        if constexpr (rules.marks) sink_.length_prefix(length);
        if (prefix == ready.size()) {
            hand_run<run_kind::bytes>(ready);
            source.take(prefix);
            state_ = ST_DATA_FIRST;
            return true;
        }
        const unsigned char first = ready[prefix];
        hand_run<run_kind::bytes>(ready.first(prefix + 1));
        source.take(prefix + 1);
        state_ = ST_DATA;
        sink_.event(scan_event::begindata);
        sink_.init_data();
        take_data_byte(first);
        return take_data_run<false>(source);
    }

    // Text between elements: parentheses, whole data items of plain
    // lengths, white space and the plain strings of advanced text, as far
    // as the input buffer holds them whole, go to a sink that shows them as
    // bytes only in one run, without the state dispatch for each "(",
    // length, string and ")". The run stops before
    // any other byte, a ")" that closes no list, and an element the buffer
    // cuts, and leaves the machine as the dispatch would after the same
    // bytes: between elements, the lists counted.
    //
    // A token the run meets goes to the sink in one run, each character as
    // byte() and token_char() would take it, when the buffer holds its
    // end, and the run goes on from the byte that ends it, which ends the
    // token just as the dispatch would end it. A sink that has stopped gets
    // no further token.
    //
    // A sink that takes canonical runs itself (the converter, whose marks
    // rule out the run above) is handed the buffer's rest instead and takes
    // whole canonical elements from its front, as many as it will.
    void take_structure_run(byte_source& source) {
        if constexpr (takes_canonical_runs) {
            const std::span<const unsigned char> ready(source.next_byte, source.buffer_end);
            const structure_run run = sink_.canonical_run(ready, open_lists_);
            open_lists_ = run.open_lists;
            source.take(run.length);
            return;
        }
        run_tokens tokens;
        for (;;) {
            const std::span<const unsigned char> ready(source.next_byte, source.buffer_end);
            const structure_run run = find_text_run(ready, open_lists_, tokens);
            if constexpr (takes_text_runs) {
                if (run.length != 0) sink_.text_run(ready.first(run.length), std::span(tokens.data(), run.tokens));
                open_lists_ = run.open_lists;
                source.take(run.length);
                if (run.tokens < tokens.size() || sink_.stopped()) return;
                continue;
            }
            std::size_t handed = 0;
            for (std::size_t i = 0; i < run.tokens; ++i) {
                const run_token& token = tokens[i];
                if (token.at != handed) hand_run<run_kind::bytes>(std::span(ready.data() + handed, token.at - handed));
                if (sink_.stopped()) {
                    open_lists_ = token.open_lists;
                    source.take(token.at);
                    return;
                }
                hand_run<run_kind::token>(std::span(ready.data() + token.at, token.length));
                handed = token.at + token.length;
            }
            if (run.length != handed) hand_run<run_kind::bytes>(std::span(ready.data() + handed, run.length - handed));
            open_lists_ = run.open_lists;
            source.take(run.length);
            // Only a full list of tokens stops a run that can go on.
            if (run.tokens < tokens.size() || sink_.stopped()) return;
        }
    }

    static constexpr byte_set structure_starts = [] {
        byte_set starts = byte_set_of("()123456789 \t\n\v\f\r\"|#[");
        for (const char ch : token_chars) starts[static_cast<unsigned char>(ch)] = true;
        return starts;
    }();

    // Whether a structure run can start at the next byte: the sink shows
    // bytes only (its events, contents and marks say nothing), the machine
    // is between elements with no display hint open (before which a
    // parenthesis is an error), and the byte is one a run takes. Tried
    // only after a parenthesis, white space, a data item or a string, so
    // that the bytes inside elements pay nothing for it.
    static constexpr byte_set structure_run_after = byte_set_of("()] \t\n\v\f\r");

    static constexpr bool takes_text_runs =
        requires(Sink& sink, std::span<const unsigned char> bytes, std::span<const run_token> tokens) {
            sink.text_run(bytes, tokens);
        };
    static constexpr bool takes_canonical_runs =
        requires(Sink& sink, std::span<const unsigned char> bytes) { sink.canonical_run(bytes, std::uint64_t{}); };
    static constexpr byte_set canonical_starts = byte_set_of("()123456789");

    bool structure_run_here(const byte_source& source) const {
        if constexpr (takes_canonical_runs) {
            return source.next_byte != source.buffer_end && in_set(canonical_starts, *source.next_byte) &&
                   state_ == ST_IDLE && token_open_ == 0 && hint_open_ == 0 && !sink_.stopped();
        } else if constexpr (rules.marks || !requires { sink_.shows_bytes_only(); }) {
            return false;
        } else {
            return source.next_byte != source.buffer_end && in_set(structure_starts, *source.next_byte) &&
                   state_ == ST_IDLE && token_open_ == 0 && hint_open_ == 0 &&
                   sink_.shows_bytes_only() && !sink_.stopped();
        }
    }

    // The contents of a string, and the characters of a token after its
    // first, change nothing (but the count of a hex string's digits) until
    // one of the `ends` bytes, so they go to the
    // sink without the state dispatch: found by `find_end` in the input
    // buffer and handed over at once, or decoded one by one from hex-dump
    // text. Returns the first byte that is one of `ends`, not yet handed
    // over, or EOF.
    template <bool hex, run_kind kind, std::size_t (*find_end)(std::span<const unsigned char>)>
    int take_run(byte_source& source, const byte_set& ends) {
        while (!sink_.stopped()) {
            if constexpr (hex) {
                const int ch = source.decode_hex();
                if (ch == EOF || in_set(ends, ch)) return ch;
                const auto byte = static_cast<unsigned char>(ch);
                hand_run<kind>(std::span(&byte, 1));
            } else {
                const std::span<const unsigned char> ready = source.ready();
                if (ready.empty()) return EOF;
                const std::size_t length = find_end(ready);
                hand_run<kind>(ready.first(length));
                source.take(length);
                if (length < ready.size()) return source.next_raw();
            }
        }
        return EOF;
    }

    // White space between elements says nothing, so the white space after
    // a line break (the indentation of the next line, in laid-out text)
    // goes to the sink as bytes without the dispatch.
    // Kept out of line, so that the dispatch loop pays only for the test.
    [[gnu::noinline]] void take_white_space(byte_source& source) {
        const unsigned char* at = source.next_byte;
        while (at != source.buffer_end && in_class(*at, CC_SPACE)) ++at;
        if (at == source.next_byte) return;
        hand_run<run_kind::bytes>(std::span<const unsigned char>(source.next_byte, at));
        source.take(static_cast<std::size_t>(at - source.next_byte));
    }

    // A quoted string's text in runs, and between them each whole escape
    // (see whole_escape_length) that the buffer holds, handed over as the
    // dispatch would hand it: its bytes, then its value. Returns the
    // closing quote, a backslash the dispatch must judge, or EOF, not yet
    // handed over.
    template <bool hex>
    int take_quoted_run(byte_source& source) {
        for (;;) {
            const int stop = take_run<hex, run_kind::string, find_string_end>(source, string_stops);
            if (hex || stop != '\\' || sink_.stopped()) return stop;
            const std::span<const unsigned char> escape(source.next_byte, source.buffer_end);
            const std::size_t length = whole_escape_length(escape);
            if (length == 0) return stop;
            hand_run<run_kind::bytes>(std::span<const unsigned char>(source.next_byte - 1, length + 1));
            sink_.push_data(whole_escape_value(escape.first(length)));
            source.take(length);
        }
    }

    // What a byte between elements starts, for the element loop below.
    enum class idle_kind : unsigned char { other, space, list, token, quoted, hex, base64 };

    static constexpr std::array<idle_kind, 256> idle_kinds = [] {
        std::array<idle_kind, 256> kinds{};
        for (std::size_t ch = 0; ch < kinds.size(); ++ch) {
            const unsigned char classes = char_classes[ch];
            if (classes & CC_SPACE) kinds[ch] = idle_kind::space;
            else if ((classes & CC_TOKEN) && !(classes & CC_DIGIT)) kinds[ch] = idle_kind::token;
        }
        for (const char ch : std::string_view("()[]")) kinds[static_cast<unsigned char>(ch)] = idle_kind::list;
        kinds['"'] = idle_kind::quoted;
        kinds['#'] = idle_kind::hex;
        kinds['|'] = idle_kind::base64;
        return kinds;
    }();

    // Advanced text between elements, for a sink with marks: white space,
    // parentheses, brackets, tokens and strings taken one after another
    // from the input buffer without the byte dispatch, each with the calls
    // the dispatch would make, the bytes before it handed over first so
    // that a report stands at the same byte. A sink that can hold bytes
    // handed over in the input buffer (hold_in_row) has them settled
    // before the buffer may be read into again. A token goes whole when the
    // buffer holds the byte after it; its end is marked before that byte
    // is handed over, which changes nothing, since the end of a token is
    // no error. Stops before anything else (a length, a token the buffer
    // cuts, a byte that is an error between elements) and after a string
    // stopped by anything but its end, and returns as the runs do: the byte
    // after a string's contents, not yet handed over, EOF, or `read_next`
    // when the dispatch goes on from the next byte.
    int take_elements(byte_source& source) {
        const unsigned char* kept = source.next_byte;  // the bytes before it are handed over
        const unsigned char* at = kept;
        struct keeper {
            scan_machine& machine;
            const unsigned char*& kept;
            void operator()(const unsigned char* end) {
                const std::span<const unsigned char> bytes(kept, end);
                if constexpr (requires { machine.sink_.hold_in_row(bytes); }) {
                    machine.sink_.hold_in_row(bytes);  // no bytes cost no more than a test for them
                } else if (end != kept) {
                    machine.hand_run<run_kind::bytes>(bytes);
                }
                kept = end;
            }
            void skip(const unsigned char* end) { kept = end; }  // handed over by the caller
            // What is held must be in the row before the buffer is read into.
            void settle() {
                if constexpr (requires { machine.sink_.settle_row(); }) machine.sink_.settle_row();
            }
        } keep{*this, kept};
        // Kept in a register: only a string's runs read into the buffer.
        const unsigned char* buffer_end = source.buffer_end;
        while (at != buffer_end) {
            const unsigned char ch = *at;
            const idle_kind kind = idle_kinds[ch];
            if (kind == idle_kind::space) {
                ++at;
                continue;
            }
            if (kind == idle_kind::other) break;
            if (kind == idle_kind::token) {
                const std::span<const unsigned char> rest(at + 1, buffer_end);
                const std::size_t length = find_token_end(rest);
                if (length == rest.size()) break;  // the buffer may cut it
                keep(at + 1);
                mark(scan_mark::element_begin);
                if constexpr (requires { sink_.whole_token(rest, length); }) {
                    sink_.whole_token(std::span<const unsigned char>(at, length + 1),
                                      static_cast<std::size_t>(buffer_end - at));
                } else {
                    sink_.token_char(ch);
                    hand_run<run_kind::token>(rest.first(length));
                    mark(scan_mark::token_end);
                }
                at = kept = rest.data() + length;
                if (*at == ' ') ++at;  // the byte after the token, most often a space, which says nothing
            } else if (kind == idle_kind::list) {
                keep(at + 1);
                ++at;
                // A parenthesis with no display hint open, a ")" that closes
                // a list, a "[" with none open and a "]" that closes one, as
                // the dispatch takes them.
                if (ch == '(' && hint_open_ == 0) {
                    ++open_lists_;
                    sink_.event(scan_event::open);
                } else if (ch == ')' && hint_open_ == 0 && open_lists_ > 0) {
                    --open_lists_;
                    sink_.event(scan_event::close);
                } else if (ch == '[' && hint_open_ == 0) {
                    hint_open_ = ch;
                    mark(scan_mark::hint_begin);
                } else if (ch == ']' && hint_open_ != 0) {
                    hint_open_ = 0;
                    mark(scan_mark::hint_end);
                } else {
                    idle_dispatch(ch);
                }
            } else if (kind == idle_kind::quoted && take_whole_quoted(at, buffer_end, keep)) {
                at = kept;
            } else if (kind == idle_kind::hex && take_whole_hex(at, buffer_end, keep)) {
                at = kept;
            } else if (kind == idle_kind::base64 && take_whole_base64(at, buffer_end, keep)) {
                at = kept;
            } else {
                keep(at + 1);
                source.next_byte = at + 1;
                mark(scan_mark::element_begin);
                begin_quoted(ch);
                keep.settle();
                const int stop = take_string_contents(source);
                if (stop != ch || sink_.stopped()) return stop;
                sink_.byte(stop);
                end_string_at(ch);
                at = kept = source.next_byte;
                buffer_end = source.buffer_end;
            }
            if (sink_.stopped()) {
                keep.settle();
                source.next_byte = at;
                return EOF;
            }
        }
        keep(at);
        keep.settle();
        source.next_byte = at;
        return read_next;
    }

    // The longest quoted or hex string taken whole: a longer one goes in
    // runs, which hand its text to the writer from the input buffer.
    static constexpr std::size_t whole_string_bytes = 1024;

    static const unsigned char* whole_string_limit(const unsigned char* open, const unsigned char* buffer_end) {
        return buffer_end - open > static_cast<std::ptrdiff_t>(whole_string_bytes) ? open + whole_string_bytes
                                                                                   : buffer_end;
    }

    static constexpr bool takes_whole_strings =
        requires(Sink& sink) { sink.whole_decoded(std::span<const unsigned char>{}, std::string_view{}, 0); };

    // A string found whole from its opening delimiter to `close`, its
    // decoded contents in whole_text_: begun as the dispatch begins it and
    // handed to the sink in one call.
    template <typename Keep>
    void hand_whole_string(const unsigned char* open, const unsigned char* close, scan_state state,
                           scan_event event, Keep& keep, std::size_t size) {
        keep(open + 1);
        mark(scan_mark::element_begin);
        begin_string(state, event);
        keep.skip(close + 1);
        sink_.whole_decoded(std::span<const unsigned char>(open + 1, close + 1),
                            std::string_view(whole_text_.data(), size), whole_text_.size());
        state_ = ST_IDLE;
    }

    // The longest base64 text tried whole: longer text is most often laid
    // out in lines (keys, say), and a try would decode its first line only
    // to give up at the line break; it goes in runs.
    static constexpr std::size_t whole_base64_bytes = 80;

    // A base64 string that the buffer holds to its closing "|", which the
    // sink decodes whole (see its decode_plain_base64), taken as
    // take_whole_quoted takes a quoted string.
    template <typename Keep>
    bool take_whole_base64(const unsigned char* open, const unsigned char* buffer_end, Keep& keep) {
        if constexpr (!requires(std::string& out, std::size_t& size) {
                          Sink::decode_plain_base64(std::span<const unsigned char>{}, out, size);
                      }) {
            return false;
        } else {
            const unsigned char* const end =
                buffer_end - open > static_cast<std::ptrdiff_t>(whole_base64_bytes) ? open + whole_base64_bytes
                                                                                    : buffer_end;
            const unsigned char* const close = open + 1 + find_base64_end(std::span<const unsigned char>(open + 1, end));
            if (close == end) return false;
            std::size_t size = 0;
            if (!Sink::decode_plain_base64(std::span<const unsigned char>(open + 1, close), whole_text_, size))
                return false;
            hand_whole_string(open, close, ST_BASE64, scan_event::beginbase64, keep, size);
            return true;
        }
    }

    // A hex string that the buffer holds to its closing "#", of digits
    // and white space only and an even number of digits, taken as
    // take_whole_quoted takes a quoted string.
    template <typename Keep>
    bool take_whole_hex(const unsigned char* open, const unsigned char* buffer_end, Keep& keep) {
        if constexpr (!takes_whole_strings) {
            return false;
        } else {
            const unsigned char* const end = whole_string_limit(open, buffer_end);
            const std::size_t length = find_hex_end(std::span<const unsigned char>(open + 1, end));
            const unsigned char* const close = open + 1 + length;
            if (close == end || *close != '#') return false;
            whole_text_.resize(whole_string_bytes);
            char* const text = whole_text_.data();
            char* out = text;
            int high = -1;
            for (const unsigned char* at = open + 1; at != close;) {
                // Eight digits at a time, or two, between pairs.
                if (high < 0 && close - at >= 8 && decode_hex_octet(at, reinterpret_cast<unsigned char*>(out))) {
                    at += 8;
                    out += 4;
                    continue;
                }
                if (high < 0 && close - at >= 2) {
                    const int first = hex_digit_values[at[0]];
                    const int second = hex_digit_values[at[1]];
                    if ((first | second) >= 0) {
                        *out++ = static_cast<char>(first << 4 | second);
                        at += 2;
                        continue;
                    }
                }
                const int value = hex_digit_values[*at++];
                if (value < 0) continue;  // white space
                if (high < 0) {
                    high = value;
                } else {
                    *out++ = static_cast<char>(high << 4 | value);
                    high = -1;
                }
            }
            if (high >= 0) return false;  // an odd number of digits, which the dispatch reports
            hand_whole_string(open, close, ST_HEX, scan_event::beginhex, keep, static_cast<std::size_t>(out - text));
            return true;
        }
    }

    // A quoted string that the buffer holds to its closing quote, whose
    // escapes are all whole ones (see whole_escape_length), handed to a
    // sink that takes it so in one call with its decoded contents, after
    // the calls that begin it; `keep` hands over the bytes up to its
    // opening quote. False, with nothing handed over, for any other.
    template <typename Keep>
    bool take_whole_quoted(const unsigned char* quote, const unsigned char* buffer_end, Keep& keep) {
        if constexpr (!takes_whole_strings) {
            return false;
        } else {
            const unsigned char* const end = whole_string_limit(quote, buffer_end);
            // The decoded text is never longer than the bytes it comes from.
            whole_text_.resize(whole_string_bytes);
            auto* const text = reinterpret_cast<unsigned char*>(whole_text_.data());
            std::size_t size = 0;
            const unsigned char* at = quote + 1;
            for (;;) {
                const std::size_t plain = copy_string_text(std::span<const unsigned char>(at, end), text + size);
                if (plain == static_cast<std::size_t>(end - at)) return false;
                size += plain;
                at += plain;
                if (*at == '"') break;
                // A simple escape by one lookup, the others as the runs judge them.
                const int simple = end - at >= 2 ? simple_escape_values[at[1]] : -1;
                if (simple >= 0) {
                    text[size++] = static_cast<unsigned char>(simple);
                    at += 2;
                    continue;
                }
                const std::span<const unsigned char> escape(at + 1, end);
                const std::size_t length = whole_escape_length(escape);
                if (length == 0) return false;
                text[size++] = static_cast<unsigned char>(whole_escape_value(escape.first(length)));
                at += 1 + length;
            }
            hand_whole_string(quote, at, ST_QUOTED, scan_event::beginstring, keep, size);
            return true;
        }
    }

    // A string's contents from its first byte, by its state: the byte
    // after them, not yet handed over, or EOF.
    int take_string_contents(byte_source& source) {
        if (state_ == ST_QUOTED) return take_quoted_run<false>(source);
        if (state_ == ST_HEX) return take_run<false, run_kind::hex, find_hex_end>(source, hex_stops);
        return take_run<false, run_kind::string, find_base64_end>(source, base64_stops);
    }

    // The closing '"', "#" or "|" of a string, handed over.
    void end_string_at(int delimiter) {
        if (delimiter == '"') end_string(scan_event::endstring);
        else if (delimiter == '#') end_hex_string();
        else end_string(scan_event::endbase64);
    }

    void end_hex_string() {
        if (hex_digits_ % 2 != 0) sink_.error("odd number of hex digits");
        sink_.event(scan_event::endhex);
        sink_.flush_data();
        state_ = ST_IDLE;
    }

    void end_string(scan_event event) {
        sink_.event(event);
        sink_.flush_data();
        state_ = ST_IDLE;
    }

    // The strict checks at the end of an input, all reported on its last
    // byte, innermost first: the element, the display hint, the lists.
    void report_unfinished() {
        const auto state = static_cast<std::size_t>(state_);
        if (state < unfinished_element.size() && !unfinished_element[state].empty())
            sink_.error(unfinished_element[state]);
        if (hint_open_) sink_.error("end of input inside a display hint");
        mark(scan_mark::input_end);
        if (open_lists_ == 1) {
            sink_.error("1 list left open");
        } else if (open_lists_ > 1) {
            std::array<char, 48> text{};
            const int length = std::snprintf(text.data(), text.size(), "%llu lists left open",
                                             static_cast<unsigned long long>(open_lists_));
            sink_.error(std::string_view(text.data(), static_cast<std::size_t>(length)));
        }
    }

    // The end of the input: a decoding error first, then, when strict, what
    // was left unfinished. Without strict an unfinished element passes
    // silently. An input that failed did not end, and a sink that stopped
    // wants no more reports, so neither is checked.
    scan_end end_of_input(bool empty) {
        if (!source_.decode_error.empty()) sink_.decode_error(source_.decode_error);
        if (state_ == ST_IDLE) end_token();
        scan_end end;
        end.empty = empty;
        end.read_errno = source_.read_errno;
        end.read_failed = source_.read_failed;
        if (switches_.strict && !empty && !end.read_failed && !sink_.stopped())
            report_unfinished();
        return end;
    }

    // Every byte goes to the sink, then through the machine. Each state that
    // takes a run of bytes at once names the bytes that end the run beside
    // its case, and the case tests for the same ones. Built twice, with the
    // runs and byte at a time as their referee, so neither machine carries a
    // test of the mode. True when the input held no byte at all.
    template <bool with_runs, bool hex>
    bool scan() {
        // A copy the compiler can keep in registers: the bytes stored into
        // the sink's row could alias anything reached through a reference.
        byte_source source = source_;
        int ch = source.template next<hex>();
        const bool empty = ch == EOF;
        while (ch != EOF && !sink_.stopped()) {
            sink_.byte(ch);
            int next = read_next;  // a run below may have read the next byte already
            switch (state_) {
            case ST_IDLE:
                if (token_open_ && !in_set(token_stops, ch)) {
                    sink_.token_char(ch);
                } else {
                    if constexpr (rules.marks) {
                        end_token();
                    } else {
                        token_open_ = 0;
                    }
                    // Only "0" and what follows a whole length ends it, so
                    // the byte after a 0 is read before the 0 is judged.
                    if constexpr (rules.empty_string) {
                        if (ch == '0') {
                            next = source.template next<hex>();
                            empty_string_ = next == ':' || next == '"' || next == '#' || next == '|';
                        }
                    }
                    idle_dispatch(ch);
                    if constexpr (with_runs && !hex) {
                        // Canonical text: a parenthesis, or a length and
                        // with it the data item, and a structure run may go
                        // on from there.
                        if (state_ == ST_LENGTH) {
                            if (!take_length_run(source)) next = EOF;
                            else if (structure_run_here(source)) take_structure_run(source);
                        } else if (in_set(structure_run_after, ch) && structure_run_here(source)) {
                            take_structure_run(source);
                        } else if (ch == '\n' && source.next_byte != source.buffer_end &&
                                   in_class(*source.next_byte, CC_SPACE)) {
                            take_white_space(source);
                        }
                    }
                    // A string's contents from its first byte on, as the
                    // dispatch of its state would take them.
                    if constexpr (with_runs) {
                        if (state_ == ST_QUOTED) {
                            next = take_quoted_run<hex>(source);
                        } else if (state_ == ST_HEX) {
                            next = take_run<hex, run_kind::hex, find_hex_end>(source, hex_stops);
                        } else if (state_ == ST_BASE64) {
                            next = take_run<hex, run_kind::string, find_base64_end>(source, base64_stops);
                        }
                    }
                }
                if (with_runs && token_open_) next = take_run<hex, run_kind::token, find_token_end>(source, token_stops);
                break;
            case ST_LENGTH:
                length_byte(ch);
                break;
            case ST_DATA_FIRST:
                state_ = ST_DATA;
                sink_.event(scan_event::begindata);
                sink_.init_data();
                [[fallthrough]];
            case ST_DATA:
                take_data_byte(ch);
                if (with_runs && !take_data_run<hex>(source)) next = EOF;
                if (with_runs && !hex && next == read_next && structure_run_here(source)) take_structure_run(source);
                break;
            case ST_QUOTED:
                // string_stops: the closing quote and the backslash of an escape.
                quoted_byte(ch);
                if (with_runs && state_ == ST_QUOTED) next = take_quoted_run<hex>(source);
                if (with_runs && !hex && next == read_next && structure_run_here(source)) take_structure_run(source);
                break;
            case ST_ESCAPE:
                begin_escape(ch);
                break;
            case ST_OCTAL:
                escape_digit(ch, CC_OCTAL, octal_escape_digits, 8);
                break;
            case ST_HEXESC:
                escape_digit(ch, CC_HEX, hex_escape_digits, 16);
                break;
            case ST_AFTER_CR:
                after_break(ch, '\n');
                break;
            case ST_AFTER_LF:
                after_break(ch, '\r');
                break;
            case ST_HEX:
                if (in_class(ch, CC_HEX)) {
                    sink_.push_data(ch);
                    ++hex_digits_;
                } else if (ch == '#') {
                    end_hex_string();
                } else if (!whitespace_p(ch)) {
                    sink_.error("bad hex character");
                }
                if (with_runs && state_ == ST_HEX) next = take_run<hex, run_kind::hex, find_hex_end>(source, hex_stops);
                if (with_runs && !hex && next == read_next && structure_run_here(source)) take_structure_run(source);
                break;
            case ST_BASE64:
                if (in_set(base64_stops, ch)) {
                    end_string(scan_event::endbase64);
                    if (with_runs && !hex && structure_run_here(source)) take_structure_run(source);
                } else {
                    sink_.push_data(ch);
                    if (with_runs) next = take_run<hex, run_kind::string, find_base64_end>(source, base64_stops);
                }
                break;
            case ST_TRANSPORT:
                if constexpr (rules.transport) {
                    transport_byte(ch);
                    break;
                }
                [[fallthrough]];
            default:
                sink_.internal_fault(static_cast<int>(state_));
            }
            if constexpr (with_runs && !hex && rules.marks) {
                if (next == read_next && state_ == ST_IDLE && token_open_ == 0 && !sink_.stopped())
                    next = take_elements(source);
            }
            ch = next == read_next ? source.template next<hex>() : next;
        }
        source_ = source;
        return empty;
    }
};

}  // namespace tarnel
