// What tagsum --check --unlisted=DIR looks for: the files under DIR that no
// listing of the run names, and every entry there that no listing can name
// (a symbolic link, a FIFO, a socket, a device). The listings' names are held in one hash set;
// DIR is walked as --recursive walks a directory, and a name is listed when
// it is byte for byte a name the walk gives.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "tagsum_walk.h"

#ifdef QVX_TAGSUM_TEST_HOOKS
#include "tagsum_test_hooks.h"
#endif

namespace tagsum_unlisted {

class listed_names {
public:
    // May throw std::bad_alloc.
    void add(std::string_view name) { names_.emplace(name); }
    bool contains(const std::string& name) const { return names_.find(name) != names_.end(); }

private:
    std::unordered_set<std::string> names_;
};

// The walk gives back a root that is no directory as a file, for the open
// of the file to report on; nothing opens it here, so it is looked at instead.
inline tagsum_walk::step examine_root(const tagsum_walk::step& step) {
    struct stat status {};
    if (stat(step.path.c_str(), &status) != 0) return {tagsum_walk::found::cant_open, step.path, errno};
    if (!S_ISREG(status.st_mode)) return {tagsum_walk::found::not_regular, step.path, 0, tagsum_walk::type_of_mode(status.st_mode)};
    return step;
}

// What the --unlisted walks of a run have been through: each directory by
// its device and inode, and each operand that is no directory as an entry
// of its directory (that directory's device and inode, and the entry's own
// name). So a file is judged once, whether it is named twice, named and
// then met in the walk of its directory, or the other way round; two hard
// links are two entries.
struct walked_so_far {
    using entry = std::tuple<dev_t, ino_t, std::string>;
    tagsum_walk::visited_directories directories;
    std::set<entry> named_files;
};

// The entry a root that is no directory names, or nothing when the directory
// it is in cannot be examined (then it is judged as it comes).
inline std::optional<walked_so_far::entry> entry_of_root(const std::string& root) {
    const std::size_t slash = root.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
    struct stat status {};
    if (stat(parent.c_str(), &status) != 0) return std::nullopt;
    return walked_so_far::entry{status.st_dev, status.st_ino, root.substr(slash + 1)};
}

// Whether `root`, no directory, is to be judged: not when the directory
// it is in was walked already, or it was named before.
inline bool first_sight_of_root(const std::string& root, walked_so_far& walked) {
    const std::optional<walked_so_far::entry> root_entry = entry_of_root(root);
    if (!root_entry) return true;
    if (walked.directories.count({std::get<0>(*root_entry), std::get<1>(*root_entry)}) != 0) return false;
    return walked.named_files.insert(*root_entry).second;
}

// Whether the walk's last step, a file or a not_regular entry, was named as
// a root before.
inline bool named_before(const tagsum_walk::tree_walk& walk, const walked_so_far& walked) {
    if (walked.named_files.empty()) return false;
    const auto [device, inode] = walk.entry_directory();
    return walked.named_files.count({device, inode, walk.path().substr(walk.name_offset())}) != 0;
}

// Walks `directory` and hands `notice` every step of the walk except the
// listed files and the end: files no listing names (found::file), entries
// that are no regular file (found::not_regular, which no listing can name),
// changed entries and directories that could not be opened or read. What
// `walked` holds is not walked or judged again. Stops when `notice` returns
// false; returns whether it ran to the end.
template <class Notice>
bool find_unlisted(const std::string& directory, const listed_names& names, walked_so_far& walked, Notice&& notice) {
    tagsum_walk::tree_walk walk(directory, &walked.directories);
    for (bool first = true;; first = false) {
        // Nothing else is open at this point, so a shortage of descriptors
        // is the directory's failure.
        const tagsum_walk::step step = walk.next(false);
        if (step.what == tagsum_walk::found::end) return true;
        const bool entry = step.what == tagsum_walk::found::file || step.what == tagsum_walk::found::not_regular;
        if (first && step.what == tagsum_walk::found::file && step.path == directory) {
            const tagsum_walk::step examined = examine_root(step);
            if (examined.what == tagsum_walk::found::cant_open) return notice(examined);
            if (!first_sight_of_root(directory, walked)) return true;
            if (examined.what != tagsum_walk::found::file) return notice(examined);
        } else if (entry && named_before(walk, walked)) {
            continue;
        }
#ifdef QVX_TAGSUM_TEST_HOOKS
        if (step.what == tagsum_walk::found::file) qvx_tagsum_test_walked_file(step.path.c_str());
#endif
        if (step.what == tagsum_walk::found::file && names.contains(step.path)) continue;
        if (!notice(step)) return false;
    }
}

}  // namespace tagsum_unlisted
