// What tagsum --check --unlisted=DIR looks for: the files under DIR that no
// listing of the run names, and every entry there that no listing can name
// (a symbolic link, a FIFO, a socket, a device). The listings' names are held in one hash set;
// DIR is walked as --recursive walks a directory, and a name is listed when
// it is byte for byte a name the walk gives.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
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

// What a root that is no regular file and no directory is.
inline tagsum_walk::entry_type type_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) return tagsum_walk::entry_type::symbolic_link;
    if (S_ISFIFO(mode)) return tagsum_walk::entry_type::fifo;
    if (S_ISSOCK(mode)) return tagsum_walk::entry_type::socket;
    return tagsum_walk::entry_type::device;
}

// The walk gives back a root that is no directory as a file, for the open
// of the file to report on; nothing opens it here, so it is looked at instead.
inline tagsum_walk::step examine_root(const tagsum_walk::step& step) {
    struct stat status {};
    if (stat(step.path.c_str(), &status) != 0) return {tagsum_walk::found::cant_open, step.path, errno};
    if (!S_ISREG(status.st_mode)) return {tagsum_walk::found::not_regular, step.path, 0, type_of_mode(status.st_mode)};
    return step;
}

// Walks `directory` and hands `notice` every step of the walk except the
// listed files and the end: files no listing names (found::file), entries
// that are no regular file (found::not_regular, which no listing can name),
// changed entries and directories that could not be opened or read. A
// directory already in `visited` is not walked again. Stops when `notice`
// returns false; returns whether it ran to the end.
template <class Notice>
bool find_unlisted(const std::string& directory, const listed_names& names, tagsum_walk::visited_directories& visited,
                   Notice&& notice) {
    tagsum_walk::tree_walk walk(directory, &visited);
    for (bool first = true;; first = false) {
        // Nothing else is open at this point, so a shortage of descriptors
        // is the directory's failure.
        const tagsum_walk::step step = walk.next(false);
        if (step.what == tagsum_walk::found::end) return true;
        if (first && step.what == tagsum_walk::found::file && step.path == directory) {
            const tagsum_walk::step examined = examine_root(step);
            if (examined.what != tagsum_walk::found::file) return notice(examined);
        }
#ifdef QVX_TAGSUM_TEST_HOOKS
        if (step.what == tagsum_walk::found::file) qvx_tagsum_test_walked_file(step.path.c_str());
#endif
        if (step.what == tagsum_walk::found::file && names.contains(step.path)) continue;
        if (!notice(step)) return false;
    }
}

}  // namespace tagsum_unlisted
