// Hash mode's operands for whole trees, which the file engine pulls from:
// the names of the command line or of a --files0-from list, each directory
// among them walked with --recursive. What the walk and the list have to
// say (a skipped entry, a directory that cannot be read, an empty name) are
// notes among the operands, so they are reported in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tagsum_engine.h"
#include "tagsum_name_list.h"
#include "tagsum_operands.h"
#include "tagsum_walk.h"

namespace tagsum_tree_source {

// What a note of the tree source says; past the listing notes' numbers.
enum tree_note : int {
    entry_skipped = 16,  // `name` is a link, FIFO, socket or device met in a walk
    entry_changed,        // `name` was a directory when read, and a link or no directory when opened
    directory_cant_open,  // `name` is the directory, `number` the error number
    directory_cant_read,  // the same, for a directory whose entries could not be read
    list_empty_name,      // `name` is the list, `number` the entry's, from 1
    list_cant_open,       // `name` is the list, `number` the error number; nothing follows
    list_cant_read,       // the same, for a read that failed; the list ends there
};

// Where a file operand came from, in its `note`: a failure to open or read
// a named operand ends the run, one of a walk or a list is reported and the
// run goes on.
enum file_origin : int {
    named_operand = 0,
    walked_file = 32,
    listed_name,
};

// The note for a step of a walk that is neither a file nor its end: a
// skipped or changed entry, or a directory that could not be opened or read.
tagsum_engine::operand walk_note(const tagsum_walk::step& step);

struct tree_request {
    char* const* names;      // the file operands of the command line
    std::size_t count;
    bool recursive;          // walk the directories among them
    const char* names_from;  // a --files0-from list ("-": standard input), or null
};

class tree_source {
public:
    explicit tree_source(const tree_request& request);
    ~tree_source();
    tree_source(const tree_source&) = delete;
    tree_source& operator=(const tree_source&) = delete;

    // Without `may_block`, a list on a pipe with no whole name ready, and a
    // walk short of descriptors while files are in flight, give
    // pull::would_block.
    tagsum_engine::pull next(bool may_block, tagsum_engine::operand& out);

    // The results of every operand up to `index` (counted from 0, as the
    // engine counts them) are delivered: the directories their files were
    // opened in may close.
    void delivered(std::size_t index);

    // A --files0-from list on a regular file holds a descriptor to the end of
    // the run. Asked for it, the source reads the rest of the list into
    // memory and closes it. False when it holds no such descriptor (no list,
    // a list on standard input or a pipe, whose end may never come), or the
    // memory cannot be had.
    bool give_back_descriptor();

private:
    // A directory that files given out and not yet delivered are opened in.
    struct held_directory {
        tagsum_walk::shared_directory directory;
        std::size_t last_use;  // the index of the last of those files
    };

    tagsum_engine::pull next_listed(bool may_block, tagsum_engine::operand& out);
    tagsum_engine::pull next_walked(bool may_block, tagsum_engine::operand& out);
    void hold_directory(const tagsum_walk::shared_directory& directory);

    tree_request request_;
    tagsum_operands::argument_source arguments_;
    int list_fd_ = -1;
    bool list_regular_ = false;
    bool list_done_ = false;
    std::optional<tagsum_name_list::name_reader> list_;
    std::optional<tagsum_walk::tree_walk> walk_;
    tagsum_walk::visited_directories visited_;  // by every walk of the run
    std::deque<held_directory> held_;
    std::size_t directory_budget_;  // of held_, while files are in flight
    std::size_t free_descriptors_ = 0;  // at the start, less the list's; with --recursive
    std::size_t given_ = 0;         // operands given out
    int origin_ = named_operand;    // of the name being walked
    bool waiting_file_ = false;     // the walk's last file waits for a directory to close
};

}  // namespace tagsum_tree_source
