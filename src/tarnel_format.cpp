// The canonical form, the transport text built on it and the SHA-256 line,
// and the one entry that picks a format. The advanced and hex layouts are in
// tarnel_layout.cpp.

#include "tarnel_format.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quorvex/tagsum.h"
#include "tarnel_encode.h"
#include "tarnel_layout.h"

namespace tarnel {
namespace {

// The canonical text goes to the hash and to the base64 encoder in pieces of
// about this size, so that neither needs the whole form at once.
constexpr std::size_t canonical_chunk_size = 64 * 1024;
constexpr std::size_t base64_group_bytes = 3;

void append_length_and_bytes(std::string& out, std::string_view bytes) {
    append_decimal(out, bytes.size());
    out += ':';
    out.append(bytes);
}

void append_canonical_item(std::string& out, const expression& expression,
                           const expr_item& item) {
    switch (item.kind) {
    case expr_kind::list_open:
        out += '(';
        break;
    case expr_kind::list_close:
        out += ')';
        break;
    case expr_kind::hint:
        out += '[';
        append_length_and_bytes(out, expression.text_of(item));
        out += ']';
        break;
    case expr_kind::atom:
        append_length_and_bytes(out, expression.text_of(item));
        break;
    }
}

// Hands the canonical form to `consume(chunk, last)` a piece at a time;
// consume takes what it wants from the front of the chunk and erases it. The
// last call, with last set, gets whatever is left.
template <class Consume>
void for_each_canonical_chunk(const expression& expression, Consume&& consume) {
    std::string chunk;
    for (const expr_item& item : expression.items) {
        append_canonical_item(chunk, expression, item);
        if (chunk.size() >= canonical_chunk_size) {
            consume(chunk, false);
        }
    }
    consume(chunk, true);
}

// Appends text to `out` in lines of `width` characters (0: one line). A
// line break goes in only before more text, so the last line may be short
// and is never empty.
class line_cutter {
public:
    line_cutter(std::string& out, std::size_t width) : out_(out), width_(width) {}

    void put(std::string_view text) {
        if (width_ == 0) {
            out_.append(text);
            return;
        }
        while (!text.empty()) {
            if (column_ == width_) {
                out_ += '\n';
                column_ = 0;
            }
            const std::size_t take = std::min(width_ - column_, text.size());
            out_.append(text.substr(0, take));
            column_ += take;
            text.remove_prefix(take);
        }
    }

private:
    std::string& out_;
    std::size_t width_;
    std::size_t column_ = 0;
};

// "{", the base64 of the canonical form, "}", in lines of `width`. Only
// whole groups of three bytes are encoded before the end, so the pieces
// join into the one base64 text of the whole form.
void append_transport(std::string& out, const expression& expression, std::size_t width) {
    line_cutter lines(out, width);
    lines.put("{");
    std::string text;
    for_each_canonical_chunk(expression, [&](std::string& chunk, bool last) {
        const std::size_t whole =
            last ? chunk.size() : chunk.size() / base64_group_bytes * base64_group_bytes;
        text.clear();
        append_base64(text, std::string_view(chunk).substr(0, whole));
        lines.put(text);
        chunk.erase(0, whole);
    });
    lines.put("}");
    out += '\n';
}

struct tagsum_release {
    void operator()(tagsum_ctx* context) const { _qvx_tagsum_release(context); }
};

}  // namespace

void append_canonical(std::string& out, const expression& expression) {
    for (const expr_item& item : expression.items) {
        append_canonical_item(out, expression, item);
    }
}

bool append_hash_line(std::string& out, const expression& expression) {
    const std::unique_ptr<tagsum_ctx, tagsum_release> context(_qvx_tagsum_new(nullptr, 0));
    if (!context) {
        return false;
    }
    for_each_canonical_chunk(expression, [&](std::string& chunk, bool /*last*/) {
        _qvx_tagsum_update(context.get(), chunk.data(), chunk.size());
        chunk.clear();
    });
    std::size_t length = 0;
    const std::uint8_t* digest = _qvx_tagsum_finalize(context.get(), &length);
    if (digest == nullptr) {
        return false;
    }
    append_lower_hex(out, std::string_view(reinterpret_cast<const char*>(digest), length));
    out += '\n';
    return true;
}

void append_expression(std::string& out, const expression& expression, output_format format,
                       std::size_t width) {
    switch (format) {
    case output_format::canonical:
        append_canonical(out, expression);
        break;
    case output_format::advanced:
        append_layout(out, expression, coded_form::shortest, width);
        break;
    case output_format::hex:
        append_layout(out, expression, coded_form::hex_only, width);
        break;
    case output_format::transport:
        append_transport(out, expression, width);
        break;
    }
}

}  // namespace tarnel
