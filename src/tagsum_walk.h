// The tree walk of tagsum --recursive and --unlisted: every entry under a
// directory, depth first, in byte order of the names within each directory
// (files and subdirectories in one order), without recursion and without
// following symbolic links. Names are paths from the operand as the user
// spelled it. Only the names of the directories on the way down are held,
// and one directory descriptor: a tree of any depth walks under any
// descriptor limit that leaves two free (the directory being read, and a
// file or a directory in it), and no path length limit applies (each entry
// is opened relative to its directory). A directory met a second time, by
// its device and inode, in this walk or another one sharing the same set,
// is not walked again.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tagsum_walk {

enum class found {
    file,         // a regular file, or an operand that is not a directory: to be hashed
    not_regular,  // a symbolic link, FIFO, socket or device met in the walk; `type` says which
    changed,      // a directory when it was read, a link or no directory when it was opened
    cant_open,    // a directory that could not be opened; error_number says why
    cant_read,    // a directory whose entries could not be read; none of them is given
    short_of_descriptors,  // an open failed with EMFILE or ENFILE; the next call tries again
    end,          // the walk is over
};

// What an entry was when its directory was read.
enum class entry_type : unsigned char { regular, directory, symbolic_link, fifo, socket, device };

// The type of an entry whose mode (st_mode) was looked at.
entry_type type_of_mode(mode_t mode);

struct step {
    found what;
    const std::string& path;  // the entry's name; valid until the next call
    int error_number;         // errno for cant_open, cant_read and short_of_descriptors
    entry_type type = entry_type::regular;  // for not_regular
};

// The directories walked so far, by device and inode.
using visited_directories = std::set<std::pair<dev_t, ino_t>>;

// A directory the walk read, open for as long as anyone holds a copy: a file
// the walk gave is opened relative to it, however far the walk has gone
// since. Copies are made and dropped on one thread (the walk's), so the
// count is a plain one; and no virtual call is made, which a sanitizer's
// check of one cannot do without a free descriptor.
class shared_directory {
public:
    shared_directory() = default;
    // Takes `directory` over; closes it when the count cannot be allocated
    // (std::bad_alloc).
    explicit shared_directory(DIR* directory) {
        try {
            held_ = new held{directory, 1};
        } catch (...) {
            closedir(directory);
            throw;
        }
    }
    shared_directory(const shared_directory& other) noexcept : held_(other.held_) {
        if (held_ != nullptr) ++held_->holders;
    }
    shared_directory(shared_directory&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    shared_directory& operator=(shared_directory other) noexcept {
        std::swap(held_, other.held_);
        return *this;
    }
    ~shared_directory() { reset(); }

    void reset() noexcept {
        if (held_ != nullptr && --held_->holders == 0) {
            closedir(held_->directory);
            delete held_;
        }
        held_ = nullptr;
    }
    DIR* get() const noexcept { return held_ != nullptr ? held_->directory : nullptr; }
    explicit operator bool() const noexcept { return held_ != nullptr; }
    bool operator==(const shared_directory& other) const noexcept { return held_ == other.held_; }

private:
    struct held {
        DIR* directory;
        std::size_t holders;
    };
    held* held_ = nullptr;
};

class tree_walk {
public:
    // Walks `root`, spelled as the user gave it; nothing is opened before the
    // first call to next(). A root that is a symbolic link is followed; one
    // that is no directory (or does not exist) is given back as a file, for
    // the open of the file to report on. Directories found in `visited` are
    // skipped, and those walked are added to it, when it is not null.
    explicit tree_walk(std::string root, visited_directories* visited = nullptr);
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

    // For the last step, a file found in a directory: that directory, and
    // where in the path the file's own name begins. Null for a root given
    // back as a file. The walk lets go of the directory at the next call.
    const shared_directory& directory() const { return file_directory_; }
    const std::string& path() const { return path_; }
    // Also for a step that is not_regular.
    std::size_t name_offset() const { return name_offset_; }
    // For the last step, a file or a not_regular entry found in a directory:
    // that directory's device and inode, which with the entry's own name
    // say which entry it is, however the paths to it are spelled.
    std::pair<dev_t, ino_t> entry_directory() const { return {levels_.back().device, levels_.back().inode}; }

private:
    struct entry {
        std::size_t offset;  // into level::names
        std::uint32_t length;
        entry_type type;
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
    using directory_handle = shared_directory;

    // Each returns the step to give back, or nothing when the walk goes on.
    std::optional<step> start(bool may_wait);
    std::optional<step> descend(entry child, bool may_wait);
    std::optional<step> enter(int fd, const std::string& path);
    std::optional<step> ascend(bool may_wait);
    std::optional<step> lose_parent(int error_number);
    int reopen_parent(int& error_number);
    static entry_type type_of(int directory_fd, const char* name, unsigned char type);
    int read_level(int fd, level& into, directory_handle& opened);
    void set_path(std::size_t prefix_length, const char* name, std::size_t length);
    void set_directory_path(std::size_t depth);
    step report(found what, int error_number, entry_type type = entry_type::regular) const {
        return {what, path_, error_number, type};
    }

    std::string root_;
    std::string prefix_;         // the path of the directory being read, with a '/' after it
    std::string path_;           // the name given by the last step
    std::vector<level> levels_;  // from the root down to the directory being read
    directory_handle current_;   // open on levels_.back(); null once that is lost
    visited_directories* visited_;
    shared_directory file_directory_;  // of the last file given
    std::size_t name_offset_ = 0;
    bool started_ = false;
};

}  // namespace tagsum_walk
