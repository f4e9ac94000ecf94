// The operand sources of tagsum's two modes, which the file engine pulls
// from: the file names of the command line, and the lines of the listings
// that check mode reads. Each is a tagsum_engine::caller's `next`, with the
// source as its context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tagsum_engine.h"
#include "tagsum_listing.h"

namespace tagsum_operands {

// Hash mode: each name in turn, or standard input (called "-") when there
// is none.
struct argument_source {
    char* const* names;
    std::size_t count;
    std::size_t next = 0;
    bool stdin_given = false;
};

tagsum_engine::pull next_argument(argument_source& from, tagsum_engine::operand& out);

// A note operand: `what` is its source's own number for it (a listing_note
// here, the tree source's elsewhere); `name` and `number` what it carries.
tagsum_engine::operand note_of(int what, std::string_view name, std::uint64_t number);

// What a note of a listing source says. Its `name` is the listing's.
enum listing_note : int {
    listing_cant_open = 1,  // `number` is the error number
    listing_malformed,      // `number` is the line number, from 1
    listing_cant_read,      // `number` is the error number; the listing ends here
    listing_end,            // every line of the listing came before
};

// Check mode: the lines of each listing in turn (of standard input, called
// "-", when no listing is named), as operands: a file with its expected tag
// for a listing line, a note for a malformed line, and a note at the end of
// each listing or where it cannot be opened or read. One line is held at a
// time, so memory does not grow with a listing's length. Lines end as `end`
// says, a newline or (--zero) a NUL.
class listing_source {
public:
    listing_source(char* const* names, std::size_t count,
                   tagsum_listing::line_end end = tagsum_listing::line_end::newline)
        : names_(names), count_(count), end_of_line_(end) {}
    ~listing_source();
    listing_source(const listing_source&) = delete;
    listing_source& operator=(const listing_source&) = delete;

    // Without `may_block`, a listing on a pipe or a terminal with no whole
    // line ready gives pull::would_block, and so does a listing that cannot
    // be opened for want of a descriptor while files are in flight.
    tagsum_engine::pull next(bool may_block, tagsum_engine::operand& out);

    // A listing on a regular file holds a descriptor until its end. Asked
    // for it, the source reads the rest of the listing into memory at once
    // and closes it: its lines then come from there, as they would have
    // come from the file. False when it holds no such descriptor (no
    // listing open, or one on standard input, a pipe or a terminal, whose
    // end may never come), or the memory cannot be had.
    bool give_back_descriptor();

private:
    enum class step { line, wait, more };
    bool open_next(bool may_block, tagsum_engine::operand& out, tagsum_engine::pull& answer);
    step take_line(tagsum_engine::operand& out);
    step read_more(bool may_block, tagsum_engine::operand& out);
    bool read_once(int& why);
    void end_listing();
    void close_listing();
    tagsum_engine::operand note(listing_note what, std::uint64_t number) const;

    char* const* names_;
    std::size_t count_;
    tagsum_listing::line_end end_of_line_;
    std::size_t next_listing_ = 0;
    bool opened_stdin_ = false;
    bool reading_ = false;  // a listing is open, or read to its end, and its end not yet given
    int fd_ = -1;           // the listing's; -1 once it is read to its end ahead
    bool regular_ = false;
    bool at_end_ = false;   // nothing more to read: the buffer holds the rest
    int read_error_ = 0;    // a read ahead failed here, after the bytes in the buffer
    std::string listing_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // the unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::uint64_t line_number_ = 0;
    tagsum_listing::entry parsed_{};
};

}  // namespace tagsum_operands
