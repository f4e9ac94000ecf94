// The tree walk of tagsum (see tagsum_walk.h). A directory is read whole and
// sorted before the walk goes into any entry of it, so the order never depends
// on the file system's. The walk keeps only the directory being read open and
// climbs back through its "..", checked against the device and inode noted on
// the way down (a directory moved meanwhile is found again by its path, or
// given up): a descriptor per level would make the depth of a tree a limit
// and take the descriptors the engine needs for the files in flight.
#include "tagsum_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace tagsum_walk {
namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool short_of_descriptors_p(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

bool dot_or_dot_dot_p(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// read_level's answer for a directory walked before.
constexpr int already_walked = -1;

// A directory replaced by a link (O_NOFOLLOW) or by something that is no
// directory (O_DIRECTORY) since its parent was read.
bool replaced_p(int error_number) { return error_number == ELOOP || error_number == ENOTDIR; }

bool same_directory_p(int fd, dev_t device, ino_t inode) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

}  // namespace

entry_type type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return entry_type::regular;
    if (S_ISDIR(mode)) return entry_type::directory;
    if (S_ISLNK(mode)) return entry_type::symbolic_link;
    if (S_ISFIFO(mode)) return entry_type::fifo;
    if (S_ISSOCK(mode)) return entry_type::socket;
    return entry_type::device;
}

tree_walk::tree_walk(std::string root, visited_directories* visited)
    : root_(std::move(root)), visited_(visited) {}

tree_walk::~tree_walk() = default;

entry_type tree_walk::type_of(int directory_fd, const char* name, unsigned char type) {
    switch (type) {
    case DT_REG:
        return entry_type::regular;
    case DT_DIR:
        return entry_type::directory;
    case DT_LNK:
        return entry_type::symbolic_link;
    case DT_FIFO:
        return entry_type::fifo;
    case DT_SOCK:
        return entry_type::socket;
    case DT_UNKNOWN:
        break;
    default:
        return entry_type::device;
    }
    // The file system did not say: ask, without following a link. An entry
    // that cannot be examined is taken for a file, for its open to report on.
    struct stat status {};
    if (fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return entry_type::regular;
    return type_of_mode(status.st_mode);
}

// Reads the directory open on `fd` (which it takes over) into `into`, sorted;
// on success `opened` holds the directory. Returns 0, the errno, or
// already_walked.
int tree_walk::read_level(int fd, level& into, directory_handle& opened) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int error_number = errno;
        close(fd);
        return error_number;
    }
    into.device = status.st_dev;
    into.inode = status.st_ino;
    if (visited_ != nullptr && !visited_->emplace(status.st_dev, status.st_ino).second) {
        close(fd);
        return already_walked;
    }
    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
        const int error_number = errno;
        close(fd);
        return error_number;
    }
    opened = directory_handle(directory);
    try {
        errno = 0;
        while (const dirent* found_entry = readdir(directory)) {
            const char* name = found_entry->d_name;
            if (!dot_or_dot_dot_p(name)) {
                const std::size_t length = std::strlen(name);
                into.entries.push_back({into.names.size(), static_cast<std::uint32_t>(length),
                                        type_of(dirfd(directory), name, found_entry->d_type)});
                into.names.append(name, length + 1);
            }
            errno = 0;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    if (errno != 0) {
        const int error_number = errno;
        opened.reset();
        return error_number;
    }
    const std::string& names = into.names;
    std::sort(into.entries.begin(), into.entries.end(), [&names](const entry& a, const entry& b) {
        return std::string_view(names.data() + a.offset, a.length) <
               std::string_view(names.data() + b.offset, b.length);
    });
    return 0;
}

void tree_walk::set_path(std::size_t prefix_length, const char* name, std::size_t length) {
    path_.assign(prefix_, 0, prefix_length);
    path_.append(name, length);
}

// The root as given; each directory below it as its path without the '/'.
void tree_walk::set_directory_path(std::size_t depth) {
    if (depth == 0)
        path_ = root_;
    else
        path_.assign(prefix_, 0, levels_[depth].prefix_length - 1);
}

std::optional<step> tree_walk::start(bool may_wait) {
    path_ = root_;
    const int fd = open(root_.c_str(), directory_flags);
    if (fd < 0) {
        const int error_number = errno;
        if (may_wait && short_of_descriptors_p(error_number))
            return report(found::short_of_descriptors, error_number);
        started_ = true;
        struct stat status {};
        if (error_number != ENOTDIR && stat(root_.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return report(found::cant_open, error_number);
        return report(found::file, 0);
    }
    started_ = true;
    return enter(fd, root_);
}

std::optional<step> tree_walk::descend(entry child, bool may_wait) {
    assert(current_);  // a level that lost its descriptor has no entries left
    level& parent = levels_.back();
    const char* name = parent.names.data() + child.offset;
    set_path(parent.prefix_length, name, child.length);
    // O_NOFOLLOW: a directory replaced by a link since it was read is not followed.
    const int fd = openat(dirfd(current_.get()), name, directory_flags | O_NOFOLLOW);
    if (fd < 0) {
        const int error_number = errno;
        if (may_wait && short_of_descriptors_p(error_number))
            return report(found::short_of_descriptors, error_number);
        ++parent.next;
        return report(replaced_p(error_number) ? found::changed : found::cant_open, error_number);
    }
    ++parent.next;
    return enter(fd, path_);
}

// Reads the directory at `path`, open on `fd` (which it takes over), and
// goes into it, its entries named as `path` and a slash on; a directory
// walked before is left as if it were empty.
std::optional<step> tree_walk::enter(int fd, const std::string& path) {
    level entered;
    directory_handle opened;
    const int error_number = read_level(fd, entered, opened);
    if (error_number == already_walked) return std::nullopt;
    if (error_number != 0) return report(found::cant_read, error_number);
    prefix_ = path;
    if (prefix_.empty() || prefix_.back() != '/') prefix_.push_back('/');
    entered.prefix_length = prefix_.size();
    levels_.push_back(std::move(entered));
    current_ = std::move(opened);  // in a descent, closes the parent, found again through ".."
    return std::nullopt;
}

// A descriptor on the directory above the one being read, if it is still the
// one the walk came down from: through "..", or else by its path. Returns -1
// with `error_number` set when neither gives it.
int tree_walk::reopen_parent(int& error_number) {
    const level& parent = levels_[levels_.size() - 2];
    if (current_) {
        const int fd = openat(dirfd(current_.get()), "..", directory_flags);
        if (fd >= 0 && same_directory_p(fd, parent.device, parent.inode)) return fd;
        if (fd < 0 && short_of_descriptors_p(errno)) {
            error_number = errno;
            return -1;
        }
        if (fd >= 0) close(fd);
    }
    path_.assign(prefix_, 0, parent.prefix_length);
    const int fd = open(path_.c_str(), directory_flags);
    if (fd < 0) {
        error_number = errno;
        return -1;
    }
    if (same_directory_p(fd, parent.device, parent.inode)) return fd;
    close(fd);
    error_number = ENOENT;  // what stands at that path now is another directory
    return -1;
}

std::optional<step> tree_walk::ascend(bool may_wait) {
    if (levels_.size() == 1) {
        levels_.clear();
        current_.reset();
        return std::nullopt;
    }
    int error_number = 0;
    const int fd = reopen_parent(error_number);
    DIR* parent = fd >= 0 ? fdopendir(fd) : nullptr;
    if (parent == nullptr) {
        if (fd >= 0) {
            error_number = errno;
            close(fd);
        }
        if (may_wait && short_of_descriptors_p(error_number)) {
            set_directory_path(levels_.size() - 2);
            return report(found::short_of_descriptors, error_number);
        }
        return lose_parent(error_number);
    }
    current_ = directory_handle(parent);
    levels_.pop_back();
    return std::nullopt;
}

// The directory above cannot be had again: what is left of it cannot be
// reached safely, so the rest of it is given up as that directory's failure.
std::optional<step> tree_walk::lose_parent(int error_number) {
    levels_.pop_back();
    current_.reset();
    levels_.back().next = levels_.back().entries.size();
    set_directory_path(levels_.size() - 1);
    return report(found::cant_open, error_number);
}

step tree_walk::next(bool may_wait) {
    // The walk holds the last file's directory no longer: it closes as soon
    // as the walk leaves it, unless the caller kept it.
    file_directory_.reset();
    if (!started_) {
        if (std::optional<step> first = start(may_wait)) return *first;
    }
    while (!levels_.empty()) {
        level& top = levels_.back();
        if (top.next == top.entries.size()) {
            if (std::optional<step> climbed = ascend(may_wait)) return *climbed;
            continue;
        }
        const entry child = top.entries[top.next];
        if (child.type == entry_type::directory) {
            if (std::optional<step> entered = descend(child, may_wait)) return *entered;
            continue;
        }
        ++top.next;
        set_path(top.prefix_length, top.names.data() + child.offset, child.length);
        name_offset_ = top.prefix_length;
        if (child.type != entry_type::regular) return report(found::not_regular, 0, child.type);
        file_directory_ = current_;
        return report(found::file, 0);
    }
    path_.clear();
    return report(found::end, 0);
}

}  // namespace tagsum_walk
