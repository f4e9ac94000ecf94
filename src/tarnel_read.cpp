// The converter's reader. The scanner reads the grammar and hands over each
// byte, report, event and mark; this sink keeps the row of the input that
// the bytes fill (for the error report), decodes each element's contents
// and hands them to the writer as they come, checks what the dump does not
// (a length prefix against its string, base64, display hints, transport
// data) and ends each complete top-level expression. The first error stops
// it, and the writer drops the expression it cut short.

#include "tarnel_read.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "tarnel_decode.h"
#include "tarnel_output.h"

namespace tarnel {
namespace {

// ---------------------------------------------------------------------------
// base64, as strings and transport data hold it

constexpr std::size_t base64_group = 4;

// Decodes base64 text a character at a time: white space is skipped, "="
// padding is optional and only at the end, and the bits left over in the
// last group are ignored. Each call returns the error its character (or the
// end) shows, or an empty text.
class base64_decoder {
public:
    std::string_view take(int ch, std::string& out) {
        if (whitespace_p(ch)) return {};
        if (ch == '=') {
            ++padding_;
            return {};
        }
        const int value = base64_value(static_cast<unsigned char>(ch));
        if (value == not_base64) return "bad base64 character";
        if (padding_ > 0) return "bad base64 padding";
        bits_ = bits_ << 6 | static_cast<std::uint32_t>(value);
        if (++count_ == base64_group) {
            out.push_back(static_cast<char>(bits_ >> 16));
            out.push_back(static_cast<char>(bits_ >> 8));
            out.push_back(static_cast<char>(bits_));
            bits_ = 0;
            count_ = 0;
        }
        return {};
    }

    // Where a run's character-at-a-time reading found its first error.
    struct run_error {
        std::size_t at;
        std::string_view message;
    };

    // A run of a string's characters: whole groups of the alphabet decoded
    // a register at a time wherever a group starts, everything else (white
    // space, padding, the group a run cuts, errors) a character at a time.
    // Returns the first error and the index of its character, or an empty
    // message after the whole run.
    run_error take_run(std::span<const unsigned char> text, std::string& out) {
        std::size_t at = 0;
        while (at < text.size()) {
            if (whitespace_p(text[at])) {  // skipped wherever it stands
                ++at;
                continue;
            }
            if (count_ == 0 && padding_ == 0 && text.size() - at >= base64_group &&
                base64_value(text[at]) != not_base64) {
                at += take_groups(text.subspan(at), out);
                if (at == text.size()) break;
            }
            const std::string_view error = take(text[at], out);
            if (!error.empty()) return {at, error};
            ++at;
        }
        return {text.size(), {}};
    }

    // At the closing delimiter: a last group of two or three characters
    // gives one or two bytes and may be padded to four; one alone cannot be.
    std::string_view finish(std::string& out) {
        const bool padded_right = padding_ == 0 || padding_ + count_ <= base64_group;
        if (count_ == 1 || !padded_right || (padding_ > 0 && count_ == 0))
            return "bad base64 padding";
        if (count_ >= 2) out.push_back(static_cast<char>(bits_ >> (6 * count_ - 8)));
        if (count_ == 3) out.push_back(static_cast<char>(bits_ >> 2));
        return {};
    }

private:
    std::uint32_t bits_ = 0;
    std::size_t count_ = 0;  // characters of the group being read
    std::size_t padding_ = 0;

    // Whole groups from the front of `text`, between groups; the characters taken.
    static std::size_t take_groups(std::span<const unsigned char> text, std::string& out) {
        const std::size_t old_size = out.size();
        out.resize(old_size + text.size() / base64_group * 3 + base64_overstore);
        const base64_groups done =
            decode_base64_groups(text, reinterpret_cast<unsigned char*>(out.data() + old_size));
        out.resize(old_size + done.written);
        return done.taken;
    }
};

// ---------------------------------------------------------------------------
// Canonical text, as transport data holds it

// Reads exactly one canonical element as its text is decoded, handing it to
// the writer: `N:bytes`, `(` `)` and `[N:hint]N:bytes`, lengths without
// leading zeros. Whether the text was that is said at its end.
class canonical_stream {
public:
    explicit canonical_stream(expression_writer& writer) : writer_(writer) {}

    void start() {
        stage_ = stage::element;
        depth_ = 0;
        hint_ = string_due_ = false;
        taken_ = 0;
    }

    std::uint64_t taken() const { return taken_; }

    void take(std::string_view text) {
        taken_ += text.size();
        while (!text.empty() && stage_ != stage::bad) {
            if (stage_ == stage::data) {
                const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, text.size()));
                writer_.string_bytes(text.substr(0, count));
                text.remove_prefix(count);
                left_ -= count;
                if (left_ == 0) end_string();
            } else {
                take_char(text.front());
                text.remove_prefix(1);
            }
        }
    }

    bool whole() const { return stage_ == stage::done; }

private:
    enum class stage { element, length, data, hint_close, done, bad };
    static constexpr std::uint64_t longest_length = std::uint64_t{1} << 62;

    expression_writer& writer_;
    stage stage_ = stage::element;
    std::uint64_t depth_ = 0;
    bool hint_ = false;        // the string being read is a hint's text
    bool string_due_ = false;  // after "]": the hinted string must follow
    std::uint64_t length_ = 0;
    std::size_t digits_ = 0;
    bool zero_first_ = false;
    std::uint64_t left_ = 0;
    std::uint64_t taken_ = 0;

    void take_char(char ch) {
        switch (stage_) {
        case stage::element: return element_char(ch);
        case stage::length: return length_char(ch);
        case stage::hint_close:
            if (ch != ']') return fail();
            string_due_ = true;
            stage_ = stage::element;
            return;
        default: return fail();
        }
    }

    void fail() { stage_ = stage::bad; }

    void element_char(char ch) {
        if (in_class(ch, CC_DIGIT)) {
            stage_ = stage::length;
            length_ = static_cast<std::uint64_t>(ch - '0');
            digits_ = 1;
            zero_first_ = ch == '0';
            return;
        }
        if (string_due_) return fail();
        if (ch == '(') {
            ++depth_;
            writer_.open_list();
        } else if (ch == ')' && depth_ > 0) {
            writer_.close_list();
            if (--depth_ == 0) stage_ = stage::done;
        } else if (ch == '[') {
            hint_ = true;
            string_due_ = true;
        } else {
            fail();
        }
    }

    void length_char(char ch) {
        if (in_class(ch, CC_DIGIT)) {
            if (zero_first_ || length_ > longest_length) return fail();
            length_ = length_ * 10 + static_cast<std::uint64_t>(ch - '0');
            ++digits_;
            return;
        }
        if (ch != ':') return fail();
        writer_.begin_string(hint_, length_);
        left_ = length_;
        stage_ = stage::data;
        if (left_ == 0) end_string();
    }

    void end_string() {
        writer_.end_string();
        string_due_ = false;
        if (hint_) {
            hint_ = false;
            stage_ = stage::hint_close;
        } else {
            stage_ = depth_ == 0 ? stage::done : stage::element;
        }
    }
};

// ---------------------------------------------------------------------------
// Runs of canonical text

struct canonical_walk {
    const unsigned char* end;        // of the elements walked
    const unsigned char* whole_end;  // of the last top-level expression they end, or their start
    std::uint64_t depth;             // lists open after them
};

// Whole canonical elements from `at`, `depth` lists open before them: "(",
// ")" that closes a list, and data items of plain lengths, as far as `end`
// holds them whole; with `first_only`, no further than the end of the first
// top-level expression.
canonical_walk walk_canonical(const unsigned char* at, const unsigned char* end, std::uint64_t depth,
                              bool first_only) {
    const unsigned char* whole_end = at;
    while (at != end) {
        if (*at == '(') {
            ++depth;
            ++at;
            continue;
        }
        if (*at == ')') {
            if (depth == 0) break;
            --depth;
            ++at;
        } else {
            const unsigned char* const item_end = structure_run_detail::plain_item_end(at, end);
            if (item_end == nullptr) break;
            at = item_end;
        }
        if (depth == 0) {
            whole_end = at;
            if (first_only) break;
        }
    }
    return {at, whole_end, depth};
}

std::string_view text_between(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// ---------------------------------------------------------------------------
// The sink

// What a string's contents are as the scanner hands them over.
enum class content_kind { bytes, hex_digits, base64 };

// Where the display hint stands: none, "[" with no string yet, "[" and its
// string, or "]" waiting for the string it hints.
enum class hint_stage { none, open_empty, open_full, closed };

// Decoded bytes gather up to this many before they go to the writer; runs
// of plain bytes go straight from the input buffer.
constexpr std::size_t piece_size = 16 * 1024;
// Runs of at least this many bytes go to the writer straight from the
// input buffer; shorter ones join the piece, so that a string up to about
// this long (a key's numbers, say) goes over in one call with its last
// byte, which the scanner hands over on its own.
constexpr std::size_t direct_run_bytes = 1024;

class expression_sink {
public:
    static constexpr scan_rules rules{.empty_string = true,
                                      .transport = true,
                                      .whole_escapes = true,
                                      .joins_keep_byte = true,
                                      .marks = true};

    expression_sink(expression_writer& writer, bool at_once)
        : writer_(writer), stage_(writer.canonical_stage()), at_once_(at_once), transport_(writer) {
        piece_.reserve(piece_size);
    }

    std::optional<read_error>& first_error() { return error_; }
    const readings_unlike_dump& unlike_dump() const { return unlike_dump_; }

    // The row: every byte goes in; the previous row is kept for an error
    // reported before a byte of the next row has come.
    void byte(int ch) {
        if (held_end_ != nullptr) [[unlikely]] settle_row();
        if (row_length_ == row_bytes) next_row();
        row_[row_length_++] = static_cast<unsigned char>(ch);
    }
    bool stopped() const { return stopped_; }

    void error(std::string_view message) { fail(message); }
    void decode_error(std::string_view message) {
        if (stopped_) return;
        settle_row();
        error_ = read_error{std::string(message), row_start_ + row_length_, {}, 0};
        stopped_ = true;
    }
    [[noreturn]] void internal_fault(int state) {
        logit("invalid state %d detected", state);
        std::exit(1);
    }

    void event(scan_event event) {
        switch (event) {
        case scan_event::open: open_list(); break;
        case scan_event::close: close_list(); break;
        case scan_event::beginhex: content_ = content_kind::hex_digits; break;
        case scan_event::beginbase64: content_ = content_kind::base64; break;
        default: break;
        }
    }

    void mark(scan_mark mark) {
        switch (mark) {
        case scan_mark::element_begin:
            if (hint_ == hint_stage::open_full) fail("more than one string in a display hint");
            break;
        case scan_mark::token_end: end_atom(); break;
        case scan_mark::hint_begin: begin_hint(); break;
        case scan_mark::hint_end: end_hint(); break;
        case scan_mark::transport_begin:
            unlike_dump_.transport = true;
            begin_transport();
            break;
        case scan_mark::transport_end: end_transport(); break;
        case scan_mark::input_end:
            if (hint_ == hint_stage::closed) fail("display hint without a string");
            break;
        case scan_mark::empty_string: unlike_dump_.empty_string = true; break;
        case scan_mark::join_kept_byte: unlike_dump_.join_kept_byte = true; break;
        }
    }

    void length_prefix(std::uint32_t length) { expected_length_ = length; }

    void token_char(int ch) {
        if (stopped_) return;
        if (!in_atom_) begin_atom();
        put_byte(ch);
    }
    void init_data() { begin_atom(); }
    // Plain bytes, the common case, stay inline in the scanner's runs.
    void push_data(int value) {
        if (stopped_) return;
        if (content_ == content_kind::bytes && !in_transport_) {
            put_byte(value);
        } else {
            push_coded(value);
        }
    }
    // The runs: the bytes of each go into the row at once, and to the
    // writer whole. Data items hold bytes only, and nothing in them can be
    // an error.
    void item_run(std::span<const unsigned char> bytes) {
        keep_in_row(bytes);
        if (stopped_) return;
        // A short run is cheaper copied than handed over on its own: the
        // text of a token or of a quoted string between escapes then goes
        // to the writer in one piece.
        if (bytes.size() < direct_run_bytes) return put_bytes(bytes);
        hand_over();
        begin_in_writer();
        atom_length_ += bytes.size();
        writer_.string_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    void token_run(std::span<const unsigned char> bytes) { item_run(bytes); }
    // A whole token, its first character already in the row, ended by the
    // byte after it: as token_char() for each character and then the
    // token's end, but handed to the writer from the input buffer, of
    // which `readable` bytes from its start may be read.
    void whole_token(std::span<const unsigned char> token, std::size_t readable) {
        if (token.size() >= direct_run_bytes) {
            token_char(token[0]);
            item_run(token.subspan(1));
            end_atom();
            return;
        }
        hold_in_row(token.subspan(1));
        if (stopped_) return;
        // Of begin_atom() only what the string's writing reads: the rest
        // is set again when the next atom begins, before it is read.
        atom_is_hint_ = hint_ == hint_stage::open_empty;
        if (stage_ == nullptr)  // the length goes only to a writer's call
            said_length_ = content_ == content_kind::bytes && expected_length_.has_value()
                               ? *expected_length_
                               : expression_writer::unknown_length;
        put_whole_string(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()), readable);
        content_ = content_kind::bytes;
        expected_length_.reset();
        after_atom();
    }
    // The bytes of a base64 string's text, into `out` (made large enough)
    // and their count into `size`, when the text is whole groups of the
    // alphabet and a last group of two or three characters, padded or not:
    // what the character-at-a-time decoder reads without an error. False
    // for any other text (white space, misplaced padding, a character of
    // no alphabet), which goes the way that finds its errors.
    static bool decode_plain_base64(std::span<const unsigned char> text, std::string& out, std::size_t& size) {
        const std::size_t room = text.size() / base64_group * 3 + base64_overstore;
        if (out.size() < room) out.resize(room);
        auto* const bytes = reinterpret_cast<unsigned char*>(out.data());
        const base64_groups groups = decode_base64_groups(text, bytes);
        const std::span<const unsigned char> rest = text.subspan(groups.taken);
        std::size_t letters = 0;
        while (letters < rest.size() && base64_value(rest[letters]) != not_base64) ++letters;
        std::size_t padding = 0;
        while (letters + padding < rest.size() && rest[letters + padding] == '=') ++padding;
        if (letters + padding != rest.size() || letters >= base64_group || letters == 1) return false;
        if (padding > 0 && (letters == 0 || letters + padding > base64_group)) return false;
        size = groups.written;
        if (letters >= 2) {
            std::uint32_t bits = 0;
            for (std::size_t i = 0; i < letters; ++i)
                bits = bits << 6 | static_cast<std::uint32_t>(base64_value(rest[i]));
            bytes[size++] = static_cast<unsigned char>(bits >> (6 * letters - 8));
            if (letters == 3) bytes[size++] = static_cast<unsigned char>(bits >> 2);
        }
        return true;
    }

    // A quoted, hex or base64 string's bytes after its opening delimiter,
    // to and with the closing one, none of them an error (a quoted
    // string's escapes all whole, an even number of hex digits, base64 as
    // decode_plain_base64 takes it), and its decoded contents: as the
    // bytes, the values and the string's end would come one by one.
    // `readable` bytes may be read from the contents' start.
    void whole_decoded(std::span<const unsigned char> bytes, std::string_view contents, std::size_t readable) {
        hold_in_row(bytes);
        if (stopped_) return;
        if (piece_.empty() && !in_writer_ && !expected_length_) {
            put_whole_string(contents, readable);
            in_atom_ = false;
            content_ = content_kind::bytes;
            after_atom();
            return;
        }
        put_bytes(std::span(reinterpret_cast<const unsigned char*>(contents.data()), contents.size()));
        flush_data();
    }
    // Bytes the scanner hands over that stay in the input buffer until it
    // calls settle_row(), as it must before the buffer is read into again:
    // they join the row only then, or when anything else reaches the row
    // first, most of them in one copy rather than one for each element.
    void hold_in_row(std::span<const unsigned char> bytes) {
        if (bytes.data() != held_end_) {
            settle_row();
            held_begin_ = bytes.data();
        }
        held_end_ = bytes.data() + bytes.size();
    }
    void settle_row() {
        if (held_end_ == nullptr) return;
        const std::span<const unsigned char> held(held_begin_, held_end_);
        held_begin_ = held_end_ = nullptr;
        keep_in_row(held);
    }
    // Bytes the scanner reads itself, between elements and around data.
    void byte_run(std::span<const unsigned char> bytes) { keep_in_row(bytes); }
    // A quoted string's text between escapes, or a base64 string's
    // characters, which may hold an error: the row then ends at its byte.
    void string_run(std::span<const unsigned char> bytes) {
        if (stopped_ || content_ != content_kind::base64) return item_run(bytes);
        const base64_decoder::run_error error = base64_.take_run(bytes, piece_);
        if (piece_.size() >= piece_size) hand_over();
        if (error.message.empty()) return keep_in_row(bytes);
        keep_in_row(bytes.first(error.at + 1));
        fail(error.message);
        keep_in_row(bytes.subspan(error.at + 1));
    }
    // Hex digits and white space, which the digits' pairs come from.
    void hex_run(std::span<const unsigned char> bytes) {
        keep_in_row(bytes);
        if (!stopped_) take_hex_run(bytes);
    }
    // Whole canonical elements between elements, while no display hint is
    // open: nothing in them can be an error, so they go to the writer as
    // they stand, in few calls: the rest of the expression being read, the
    // whole expressions after it together, and the start of the next. An
    // expression that goes out at its end goes over alone.
    structure_run canonical_run(std::span<const unsigned char> ready, std::uint64_t open_lists) {
        if (stopped_ || hint_ != hint_stage::none) return {0, open_lists};
        const unsigned char* const begin = ready.data();
        const unsigned char* const end = begin + ready.size();
        const unsigned char* at = begin;
        const std::uint64_t depth_before = depth_;
        while (at != end && !stopped_) {
            const bool one = depth_ != 0 || at_once_;
            const canonical_walk walk = walk_canonical(at, end, depth_, one);
            if (walk.end == at) break;
            if (one) {
                writer_.canonical_elements(text_between(at, walk.end));
            } else {
                if (walk.whole_end != at) {
                    writer_.canonical_expressions(text_between(at, walk.whole_end));
                    if (output_failed()) stopped_ = true;
                }
                if (walk.end != walk.whole_end && !stopped_)
                    writer_.canonical_elements(text_between(walk.whole_end, walk.end));
            }
            depth_ = walk.depth;
            at = walk.end;
            if (depth_ != 0 || !one) break;
            end_of_element();
        }
        const auto taken = static_cast<std::size_t>(at - begin);
        keep_in_row(ready.first(taken));
        return {taken, open_lists - depth_before + depth_};
    }

    void flush_data() {
        if (stopped_) return;
        if (content_ == content_kind::base64) finish_base64(piece_);
        if (expected_length_ && *expected_length_ != atom_length_ + piece_.size())
            fail("length prefix does not match the string");
        end_atom();
    }

    // The end of the input: an expression not complete is dropped.
    void finish() { writer_.drop_expression(); }

private:
    expression_writer& writer_;
    text_stage* const stage_;  // the writer's, where it writes only canonical text
    bool at_once_;
    std::uint64_t depth_ = 0;  // lists open in the expression
    hint_stage hint_ = hint_stage::none;
    bool in_atom_ = false;
    bool atom_is_hint_ = false;
    std::uint64_t atom_length_ = 0;  // bytes handed to the writer
    std::uint64_t said_length_ = 0;  // the string's length, when said before it
    bool in_writer_ = false;         // the writer has been told the string began
    std::string piece_;              // decoded bytes not yet handed over
    content_kind content_ = content_kind::bytes;
    std::optional<std::uint32_t> expected_length_;
    int high_nibble_ = -1;  // the first digit of a hex pair, once read
    base64_decoder base64_;
    bool in_transport_ = false;
    std::string transport_text_;  // decoded transport data not yet read
    canonical_stream transport_;

    // The row, and room past it for the fixed-size copies of copy_short.
    std::array<unsigned char, 2 * row_bytes> row_{};
    std::size_t row_length_ = 0;
    std::uint64_t row_start_ = 0;  // offset of row_[0] within the input
    // Bytes handed over that are not yet in the row (see hold_in_row).
    const unsigned char* held_begin_ = nullptr;
    const unsigned char* held_end_ = nullptr;
    bool stopped_ = false;
    std::optional<read_error> error_;
    readings_unlike_dump unlike_dump_;

    void next_row() {
        row_start_ += row_bytes;
        row_length_ = 0;
    }

    // The row after `bytes`, as byte() would leave it taking them one by
    // one: only the last row they reach is kept, and it moves on only for
    // a byte it cannot hold.
    void keep_in_row(std::span<const unsigned char> bytes) {
        if (held_end_ != nullptr) [[unlikely]] settle_row();
        // (The second test says no more than the first, to the compiler.)
        if (bytes.size() <= row_bytes - row_length_ && bytes.size() <= row_bytes) {
            copy_short(bytes, row_.data() + row_length_);
            row_length_ += bytes.size();
            return;
        }
        const std::uint64_t end = row_start_ + row_length_ + bytes.size();
        row_length_ = static_cast<std::size_t>((end - 1) % row_bytes + 1);
        row_start_ = end - row_length_;
        std::copy(bytes.end() - static_cast<std::ptrdiff_t>(row_length_), bytes.end(), row_.begin());
    }

    // Up to a row's bytes, most often a few between elements: a loop, so
    // that so few cost no call to a copy.
    static void copy_short(std::span<const unsigned char> bytes, unsigned char* to) {
        for (std::size_t i = 0; i < bytes.size(); ++i) to[i] = bytes[i];
    }

    void put_byte(int value) {
        piece_.push_back(static_cast<char>(value));
        if (piece_.size() == piece_size) hand_over();
    }

    void put_bytes(std::span<const unsigned char> bytes) {
        piece_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (piece_.size() >= piece_size) hand_over();
    }

    void hand_over() {
        if (piece_.empty()) return;
        begin_in_writer();
        atom_length_ += piece_.size();
        writer_.string_bytes(piece_);
        piece_.clear();
    }

    // The first error, at the byte handed over last: every byte is in the
    // row before anything is said of it, so the row holds at least that one.
    void fail(std::string_view message) {
        if (stopped_) return;
        settle_row();
        stopped_ = true;
        read_error error{std::string(message), 0, {}, row_length_};
        std::copy_n(row_.begin(), row_bytes, error.row.begin());
        error.offset = row_start_ + error.row_length - 1;
        error_ = std::move(error);
    }

    // A complete top-level expression goes out, and the next one starts.
    void end_of_element() {
        if (depth_ > 0 || hint_ != hint_stage::none || stopped_) return;
        writer_.end_expression(at_once_);
        if (output_failed()) stopped_ = true;
    }

    void open_list() {
        if (hint_ == hint_stage::closed) return fail("display hint without a string");
        if (stopped_) return;
        if (stage_ != nullptr) stage_->put('(');
        else writer_.open_list();
        ++depth_;
    }

    void close_list() {
        if (hint_ == hint_stage::closed) return fail("display hint without a string");
        if (depth_ == 0 || stopped_) return;  // unmatched: reported by the scanner
        if (stage_ != nullptr) stage_->put(')');
        else writer_.close_list();
        --depth_;
        end_of_element();
    }

    void begin_hint() {
        if (hint_ == hint_stage::closed) return fail("display hint without a string");
        hint_ = hint_stage::open_empty;
    }

    void end_hint() {
        if (hint_ == hint_stage::open_empty) return fail("empty display hint");
        hint_ = hint_stage::closed;
    }

    // A string begins: the hint's text, the string a hint stands before, or
    // an atom of its own.
    void begin_atom() {
        if (stopped_) return;
        in_atom_ = true;
        atom_length_ = 0;
        high_nibble_ = -1;
        base64_ = base64_decoder{};
        atom_is_hint_ = hint_ == hint_stage::open_empty;
        // Only a data item's length is its bytes' for sure before they come.
        const bool plain = content_ == content_kind::bytes && expected_length_.has_value();
        said_length_ = plain ? *expected_length_ : expression_writer::unknown_length;
        in_writer_ = false;
    }

    // The writer learns of a string when its first piece goes over, or at
    // its end as a whole: most strings are short, and one call is cheaper
    // than three.
    // A string that is whole at its start, the atom begun: written into a
    // canonical writer's stage here when it is short, else handed over.
    void put_whole_string(std::string_view bytes, std::size_t readable = 0) {
        if (stage_ != nullptr && bytes.size() <= short_canonical_string)
            return put_short_canonical_string(*stage_, atom_is_hint_, bytes, readable);
        writer_.whole_string(atom_is_hint_, said_length_, bytes);
    }

    void begin_in_writer() {
        if (in_writer_) return;
        in_writer_ = true;
        writer_.begin_string(atom_is_hint_, said_length_);
    }

    void end_atom() {
        if (!in_atom_ || stopped_) return;
        in_atom_ = false;
        content_ = content_kind::bytes;
        expected_length_.reset();
        if (in_writer_) {
            hand_over();
            writer_.end_string();
        } else {
            put_whole_string(piece_);
            piece_.clear();
        }
        after_atom();
    }

    // A string is complete: a hint's text waits for its string, else the
    // element is.
    void after_atom() {
        if (atom_is_hint_) {
            hint_ = hint_stage::open_full;
            return;
        }
        if (hint_ == hint_stage::closed) hint_ = hint_stage::none;
        end_of_element();
    }

    // A hex digit or a base64 character, of a string or of transport data.
    [[gnu::noinline]] void push_coded(int value) {
        if (in_transport_) {
            take_base64(value, transport_text_);
            if (transport_text_.size() >= piece_size) read_transport_text();
        } else if (content_ == content_kind::hex_digits) {
            take_hex_digit(value);
        } else {
            take_base64(value, piece_);
            if (piece_.size() >= piece_size) hand_over();
        }
    }

    void take_hex_digit(int digit) {
        if (high_nibble_ < 0) {
            high_nibble_ = hex_value(digit);
            return;
        }
        put_byte(high_nibble_ << 4 | hex_value(digit));
        high_nibble_ = -1;
    }

    // The digits of a run, white space skipped, a pair to a byte; a digit
    // left over waits for the next run or the end.
    // The bytes go straight into the piece, which may then pass its size
    // by a run's bytes before it is handed over.
    void take_hex_run(std::span<const unsigned char> text) {
        const std::size_t old_size = piece_.size();
        piece_.resize(old_size + text.size() / 2 + 1);
        char* const start = piece_.data() + old_size;
        char* out = start;
        int high = high_nibble_;
        std::size_t at = 0;
        while (at < text.size()) {
            // Two digits at a time between pairs, the common case.
            if (high < 0 && at + 1 < text.size()) {
                const int first = hex_digit_values[text[at]];
                const int second = hex_digit_values[text[at + 1]];
                if ((first | second) >= 0) {
                    *out++ = static_cast<char>(first << 4 | second);
                    at += 2;
                    continue;
                }
            }
            const int value = hex_digit_values[text[at++]];
            if (value < 0) continue;
            if (high < 0) {
                high = value;
            } else {
                *out++ = static_cast<char>(high << 4 | value);
                high = -1;
            }
        }
        high_nibble_ = high;
        piece_.resize(old_size + static_cast<std::size_t>(out - start));
        if (piece_.size() >= piece_size) hand_over();
    }

    void take_base64(int ch, std::string& out) {
        const std::string_view error = base64_.take(ch, out);
        if (!error.empty()) fail(error);
    }

    void finish_base64(std::string& out) {
        const std::string_view error = base64_.finish(out);
        if (!error.empty()) fail(error);
    }

    // Transport data stands for one expression where a list's element or a
    // top-level expression may stand; where a hint's text or a hinted
    // string is due, it is refused as the dump refuses every "{".
    void begin_transport() {
        if (hint_ != hint_stage::none) return fail("rescanning is not supported");
        in_transport_ = true;
        transport_text_.clear();
        transport_.start();
        base64_ = base64_decoder{};
    }

    void read_transport_text() {
        if (!stopped_) transport_.take(transport_text_);
        transport_text_.clear();
    }

    void end_transport() {
        in_transport_ = false;
        const std::string_view error = base64_.finish(transport_text_);
        if (!error.empty()) fail(error);
        read_transport_text();
        if (stopped_) return;
        if (transport_.taken() == 0) return fail("empty transport data");
        if (!transport_.whole()) return fail("bad canonical S-expression in transport data");
        end_of_element();
    }
};

}  // namespace

read_result read_expressions(byte_source& source, const read_choice& choice, expression_writer& writer) {
    expression_sink sink(writer, choice.at_once);
    const scan_switches switches{.strict = true};
    read_result result;
    result.end = scan_machine<expression_sink>(source, sink, switches).run(choice.byte_at_a_time);
    sink.finish();
    result.error = std::move(sink.first_error());
    result.unlike_dump = sink.unlike_dump();
    return result;
}

}  // namespace tarnel
