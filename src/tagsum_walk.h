// The tree walk of tagsum --recursive and --unlisted: every entry under a
// directory, depth first, in byte order of the names within each directory
// (files and subdirectories in one order), without recursion and without
// following symbolic links. Names are paths from the operand as the user
// spelled it. Only the names of the directories on the way down are held,
// and one directory descriptor: a tree of any depth walks under any
// descriptor limit that leaves two free, and no path length limit applies to
// the walk itself (each directory is opened relative to its parent).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tagsum_walk {

enum class found {
    file,         // a regular file, or an operand that is not a directory: to be hashed
    not_regular,  // a symbolic link, FIFO, socket or device met in the walk: skipped
    cant_open,    // a directory that could not be opened; error_number says why
    cant_read,    // a directory whose entries could not be read; none of them is given
    short_of_descriptors,  // an open failed with EMFILE or ENFILE; the next call tries again
    end,          // the walk is over
};

struct step {
    found what;
    const std::string& path;  // the entry's name; valid until the next call
    int error_number;         // errno for cant_open, cant_read and short_of_descriptors
};

class tree_walk {
public:
    // Walks `root`, spelled as the user gave it; nothing is opened before the
    // first call to next(). A root that is a symbolic link is followed; one
    // that is no directory (or does not exist) is given back as a file, for
    // the open of the file to report on.
    explicit tree_walk(std::string root);
    ~tree_walk();
    tree_walk(const tree_walk&) = delete;
    tree_walk& operator=(const tree_walk&) = delete;

    // The next entry. With `may_wait`, an open that runs out of descriptors
    // returns short_of_descriptors and leaves the walk where it was, so the
    // caller can close something and call again; without, the shortage is
    // that directory's cant_open. May throw std::bad_alloc for the path or
    // the stack of levels; a directory whose names do not fit is its
    // cant_read with ENOMEM.
    step next(bool may_wait);

private:
    enum class kind : unsigned char { file, directory, other };
    struct entry {
        std::size_t offset;  // into level::names
        std::uint32_t length;
        kind type;
    };
    // One directory on the way down: its names read whole and sorted, and
    // how far the walk has gone through them.
    struct level {
        std::string names;
        std::vector<entry> entries;
        std::size_t next = 0;
        std::size_t prefix_length = 0;  // of prefix_: this directory's path and its '/'
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct directory_closer {
        void operator()(DIR* directory) const { closedir(directory); }
    };
    using directory_handle = std::unique_ptr<DIR, directory_closer>;

    // Each returns the step to give back, or nothing when the walk goes on.
    std::optional<step> start(bool may_wait);
    std::optional<step> descend(entry child, bool may_wait);
    std::optional<step> ascend(bool may_wait);
    std::optional<step> lose_parent(int error_number);
    int reopen_parent(int& error_number);
    static kind kind_of(int directory_fd, const char* name, unsigned char type);
    static int read_level(int fd, level& into, directory_handle& opened);
    void set_path(std::size_t prefix_length, const char* name, std::size_t length);
    void set_directory_path(std::size_t depth);
    step report(found what, int error_number) const { return {what, path_, error_number}; }

    std::string root_;
    std::string prefix_;         // the path of the directory being read, with a '/' after it
    std::string path_;           // the name given by the last step
    std::vector<level> levels_;  // from the root down to the directory being read
    directory_handle current_;   // open on levels_.back(); null once that is lost
    bool started_ = false;
};

}  // namespace tagsum_walk
