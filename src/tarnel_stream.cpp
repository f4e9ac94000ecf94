// The stage and the streaming writers of canonical text, transport data and
// the SHA-256 line, which all make the canonical form a piece at a time and
// differ only in where it goes; and the referee that builds each expression
// first. The layouts are in tarnel_flow.cpp.

#include "tarnel_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sha256_blocks.h"
#include "tarnel_encode.h"

namespace tarnel {

// ---------------------------------------------------------------------------
// The stage

// A large piece goes in blocks, so that the stage can let the text of a
// long expression go out; once this expression is going out anyway, it goes
// straight out instead of through the buffer.
void text_stage::put_long(std::string_view text) {
    if (spilled_ && text.size() >= block_size) {
        spill();
        take_(context_, text);
        return;
    }
    while (!text.empty()) {
        const std::size_t count = std::min(text.size(), block_size);
        std::memcpy(room(count), text.data(), count);
        end_ += count;
        text.remove_prefix(count);
    }
}

// Complete text goes out first when there is a block of it and what would
// move to the front after it is no longer than it, so that moving costs no
// more than writing.
void text_stage::make_room(std::size_t count) {
    if (end_ - complete_ > hold_limit) {
        spill();
    } else if (complete_ >= block_size && end_ - complete_ <= complete_) {
        write_complete();
    }
    if (buffer_.size() - end_ >= count) return;
    buffer_.resize(std::max({end_ + count, 2 * buffer_.size(), 2 * block_size}));
}

void text_stage::spill() {
    take_(context_, std::string_view(buffer_.data(), end_));
    end_ = complete_ = 0;
    spilled_ = true;
}

void text_stage::end_expression(bool at_once) {
    complete_ = end_;
    spilled_ = false;
    if (at_once || complete_ >= block_size) write_complete();
}

void text_stage::drop_expression() {
    end_ = complete_;
    spilled_ = false;
}

void text_stage::write_complete() {
    if (complete_ == 0) return;
    take_(context_, std::string_view(buffer_.data(), complete_));
    std::memmove(buffer_.data(), buffer_.data() + complete_, end_ - complete_);
    end_ -= complete_;
    complete_ = 0;
}

void text_stage::release() {
    write_complete();
    if (buffer_.size() > 2 * hold_limit) buffer_ = std::string();
}

// ---------------------------------------------------------------------------
// Canonical runs, element by element, for the writers that take nothing
// faster

void expression_writer::canonical_elements(std::string_view text) { write_canonical_elements(*this, text); }

void expression_writer::canonical_expressions(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = canonical_expression_length(text);
        canonical_elements(text.substr(0, length));
        end_expression(false);
        text.remove_prefix(length);
    }
}

namespace {

// ---------------------------------------------------------------------------
// Where canonical text goes: the stage as it is, base64 lines of transport
// data, or the hash.

constexpr std::size_t max_length_digits = 20;

class to_stage {
public:
    // Complete expressions' texts follow one another with nothing between.
    static constexpr bool joins_expressions = true;

    explicit to_stage(text_stage& stage) : stage_(stage) {}
    void put(std::string_view text) { stage_.put(text); }
    void put(char ch) { stage_.put(ch); }
    text_stage& stage() { return stage_; }
    void end(bool at_once) { stage_.end_expression(at_once); }
    void drop() { stage_.drop_expression(); }

private:
    text_stage& stage_;
};

// "{", the base64 of the canonical text, "}" and a newline, in lines of the
// width.
class to_transport {
public:
    to_transport(text_stage& stage, std::size_t width) : stage_(stage), width_(width) {}

    void put(char ch) {
        if (held_ == held_text_.size()) encode_held();
        held_text_[held_++] = ch;
    }
    // The canonical text is gathered and encoded a block at a time.
    void put(std::string_view text) {
        while (!text.empty()) {
            if (held_ == held_text_.size()) encode_held();
            const std::size_t take = std::min(text.size(), held_text_.size() - held_);
            std::memcpy(held_text_.data() + held_, text.data(), take);
            held_ += take;
            text.remove_prefix(take);
        }
    }

    void end(bool at_once) {
        encode_held();
        line("}");
        stage_.put('\n');
        stage_.end_expression(at_once);
        reset();
    }

    void drop() {
        stage_.drop_expression();
        reset();
    }

private:
    static constexpr std::size_t encode_block = 48 * 1024;  // bytes, whole groups
    text_stage& stage_;
    std::size_t width_;
    std::size_t column_ = 0;
    bool started_ = false;
    std::array<char, encode_block> held_text_;  // canonical text not yet encoded
    std::size_t held_ = 0;
    std::array<char, base64_length(encode_block)> text_;

    void start() {
        started_ = true;
        line("{");
    }

    void reset() {
        started_ = false;
        column_ = 0;
        held_ = 0;
    }

    // The block size is whole groups of three bytes, so the blocks' base64
    // texts join into the one text of the whole form.
    void encode_held() {
        if (!started_) start();
        if (held_ == 0) return;
        const char* const end = write_base64(text_.data(), std::string_view(held_text_.data(), held_));
        line(std::string_view(text_.data(), static_cast<std::size_t>(end - text_.data())));
        held_ = 0;
    }

    // A line break goes in only before more text, so the last line may be
    // short and is never empty.
    void line(std::string_view text) {
        if (width_ == 0) return stage_.put(text);
        while (!text.empty()) {
            if (column_ == width_) {
                stage_.put('\n');
                column_ = 0;
            }
            const std::size_t take = std::min(width_ - column_, text.size());
            std::memcpy(stage_.room(take), text.data(), take);
            stage_.advance(take);
            column_ += take;
            text.remove_prefix(take);
        }
    }
};

// SHA-256 (FIPS 180-2) of the canonical text, as one line of 64 lower-case
// hex digits. Nothing secret passes through it, so its state is reset, not
// wiped, and lives as long as the writer.
//
// An expression whose canonical text fits in one block waits, padded, for
// the next such one, and the two are compressed together: the rounds of
// one message are a chain of dependent instructions, and a second one fills
// the cycles the first leaves idle. Its line goes out before anything else.
class to_hash {
public:
    explicit to_hash(text_stage& stage) : stage_(stage) {}

    void put(char ch) { put(std::string_view(&ch, 1)); }
    void put(std::string_view text) {
        total_ += text.size();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t left = text.size();
        if (fill_ > 0 || left < block) {
            const std::size_t take = std::min(left, block - fill_);
            std::memcpy(block_.data() + fill_, bytes, take);
            fill_ += take;
            bytes += take;
            left -= take;
            if (fill_ < block) return;
            compress(block_.data(), 1);
            fill_ = 0;
        }
        const std::size_t blocks = left / block;
        if (blocks > 0) compress(bytes, blocks);
        bytes += blocks * block;
        left -= blocks * block;
        std::memcpy(block_.data(), bytes, left);
        fill_ = left;
    }

    void end(bool at_once) {
        pad();
        if (!compressed_ && fill_ == block && !at_once) {
            if (!waiting_) {
                std::memcpy(waiting_block_.data(), block_.data(), block);
                waiting_ = true;
            } else {
                qvx::sha256::chain_words first = initial_chain;
                qvx::sha256::compress_two(first, waiting_block_.data(), chain_, block_.data(), 1);
                waiting_ = false;
                put_line(first);
                put_line(chain_);
            }
        } else {
            settle();
            compress(block_.data(), fill_ / block);
            put_line(chain_);
        }
        stage_.end_expression(at_once);
        reset();
    }

    void drop() {
        stage_.drop_expression();
        reset();
        settle();
    }

    // The line of an expression still waiting for its pair goes out alone.
    void settle() {
        if (!waiting_) return;
        waiting_ = false;
        qvx::sha256::chain_words chain = initial_chain;
        qvx::sha256::compress(chain, waiting_block_.data(), 1);
        put_line(chain);
        stage_.end_expression(false);
    }

private:
    static constexpr qvx::sha256::chain_words initial_chain = {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
    };
    static constexpr std::size_t block = qvx::sha256::block_size;
    static constexpr std::size_t length_offset = block - 8;
    using block_bytes = std::array<unsigned char, qvx::sha256::block_size>;
    text_stage& stage_;
    qvx::sha256::chain_words chain_ = initial_chain;
    // Twice a block: the padding may take one more.
    std::array<unsigned char, 2 * qvx::sha256::block_size> block_{};
    std::size_t fill_ = 0;
    std::uint64_t total_ = 0;
    bool compressed_ = false;  // a block of this expression went into chain_
    block_bytes waiting_block_{};
    bool waiting_ = false;

    void compress(const unsigned char* blocks, std::size_t count) {
        qvx::sha256::compress(chain_, blocks, count);
        compressed_ = true;
    }

    void reset() {
        chain_ = initial_chain;
        fill_ = 0;
        total_ = 0;
        compressed_ = false;
    }

    // The 0x80 marker, zeros, and the length in bits, big-endian: one or
    // two blocks in block_, fill_ their length.
    void pad() {
        const std::uint64_t bits = total_ * 8;
        block_[fill_++] = 0x80;
        const std::size_t end = fill_ > length_offset ? 2 * qvx::sha256::block_size : qvx::sha256::block_size;
        std::memset(block_.data() + fill_, 0, end - 8 - fill_);
        for (std::size_t i = 0; i < 8; ++i) {
            block_[end - 8 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        }
        fill_ = end;
    }

    void put_line(const qvx::sha256::chain_words& chain) {
        std::array<char, sizeof(qvx::sha256::chain_words)> digest{};
        char* at = digest.data();
        for (const std::uint32_t word : chain) {
            for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<char>(word >> shift);
        }
        char* const line = stage_.room(2 * digest.size() + 1);
        *write_lower_hex(line, std::string_view(digest.data(), digest.size())) = '\n';
        stage_.advance(2 * digest.size() + 1);
    }
};

// ---------------------------------------------------------------------------
// The canonical form, made as the elements come: `N:bytes`, "(", ")" and
// `[N:hint]N:bytes`. A string whose length was said before it goes out
// piece by piece; any other is held until its end, since its length comes
// first.

template <class Out>
class canonical_writer final : public expression_writer {
public:
    template <class... Args>
    explicit canonical_writer(Args&&... args) : out_(std::forward<Args>(args)...) {}

    void open_list() override { out_.put('('); }
    void close_list() override { out_.put(')'); }

    void begin_string(bool hint, std::uint64_t length) override {
        hint_ = hint;
        if (hint) out_.put('[');
        holding_ = length == unknown_length;
        if (holding_) {
            held_.clear();
        } else {
            put_length(length);
        }
    }

    void string_bytes(std::string_view piece) override {
        if (holding_) {
            held_.append(piece);
        } else {
            out_.put(piece);
        }
    }

    void whole_string(bool hint, std::uint64_t, std::string_view bytes) override {
        if constexpr (requires { out_.stage(); }) {
            if (bytes.size() <= short_canonical_string) return put_short_canonical_string(out_.stage(), hint, bytes);
        }
        put_string(hint, bytes);
    }

    text_stage* canonical_stage() override {
        if constexpr (requires { out_.stage(); }) {
            return &out_.stage();
        } else {
            return nullptr;
        }
    }

    void end_string() override {
        if (holding_) {
            put_length(held_.size());
            out_.put(std::string_view(held_));
            if (held_.capacity() > text_stage::hold_limit) held_ = std::string();
        }
        if (hint_) out_.put(']');
    }

    // Canonical text in is the text out.
    void canonical_elements(std::string_view text) override { out_.put(text); }
    void canonical_expressions(std::string_view text) override {
        if constexpr (requires { Out::joins_expressions; }) {
            out_.put(text);
            out_.end(false);
        } else {
            expression_writer::canonical_expressions(text);
        }
    }

    void end_expression(bool at_once) override { out_.end(at_once); }
    void drop_expression() override { out_.drop(); }
    void settle() override {
        if constexpr (requires { out_.settle(); }) out_.settle();
    }

private:
    Out out_;
    std::string held_;
    bool holding_ = false;
    bool hint_ = false;

    // Out of line, so that a short string's call saves no more registers
    // than its own few lines need.
    [[gnu::noinline]] void put_string(bool hint, std::string_view bytes) {
        if (hint) out_.put('[');
        put_length(bytes.size());
        out_.put(bytes);
        if (hint) out_.put(']');
    }

    void put_length(std::uint64_t length) {
        std::array<char, max_length_digits + 1> digits{};
        char* at = digits.data() + max_length_digits;
        *at = ':';
        do {
            *--at = static_cast<char>('0' + length % 10);
            length /= 10;
        } while (length != 0);
        out_.put(std::string_view(at, static_cast<std::size_t>(digits.data() + digits.size() - at)));
    }
};

// ---------------------------------------------------------------------------
// The referee: each expression built whole, then written by tarnel_format.h.

class building_writer final : public expression_writer {
public:
    building_writer(text_stage& stage, const writer_choice& choice) : stage_(stage), choice_(choice) {}

    void open_list() override { expr_.items.push_back({expr_kind::list_open}); }
    void close_list() override { expr_.items.push_back({expr_kind::list_close}); }
    void begin_string(bool hint, std::uint64_t) override {
        expr_.items.push_back({hint ? expr_kind::hint : expr_kind::atom, expr_.bytes.size()});
    }
    void string_bytes(std::string_view piece) override { expr_.bytes.append(piece); }
    void end_string() override { expr_.items.back().length = expr_.bytes.size() - expr_.items.back().begin; }

    void end_expression(bool at_once) override {
        text_.clear();
        if (choice_.hash) {
            if (!append_hash_line(text_, expr_)) throw std::bad_alloc();
        } else {
            append_expression(text_, expr_, choice_.format, choice_.width);
        }
        stage_.put(text_);
        stage_.end_expression(at_once);
        expr_.clear();
    }

    void drop_expression() override {
        stage_.drop_expression();
        expr_.clear();
    }

private:
    text_stage& stage_;
    writer_choice choice_;
    expression expr_;
    std::string text_;
};

}  // namespace

std::unique_ptr<expression_writer> make_writer(const writer_choice& choice, text_stage& stage) {
    if (choice.build_first) return std::make_unique<building_writer>(stage, choice);
    if (choice.hash) return std::make_unique<canonical_writer<to_hash>>(stage);
    switch (choice.format) {
    case output_format::canonical: return std::make_unique<canonical_writer<to_stage>>(stage);
    case output_format::transport:
        return std::make_unique<canonical_writer<to_transport>>(stage, choice.width);
    case output_format::advanced: return make_layout_writer(stage, false, choice.width);
    case output_format::hex: return make_layout_writer(stage, true, choice.width);
    }
    return nullptr;
}

void replay(const expression& expression, expression_writer& writer, std::size_t piece) {
    for (const expr_item& item : expression.items) {
        switch (item.kind) {
        case expr_kind::list_open: writer.open_list(); break;
        case expr_kind::list_close: writer.close_list(); break;
        case expr_kind::hint:
        case expr_kind::atom:
            writer.begin_string(item.kind == expr_kind::hint, expression_writer::unknown_length);
            for (std::string_view rest = expression.text_of(item); !rest.empty();
                 rest.remove_prefix(std::min(piece, rest.size()))) {
                writer.string_bytes(rest.substr(0, piece));
            }
            writer.end_string();
            break;
        }
    }
    writer.end_expression(false);
}

}  // namespace tarnel
