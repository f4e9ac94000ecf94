// Hash mode's operand source for trees and name lists (see
// tagsum_tree_source.h). Each name, from the command line or the list, is
// handed on as it is, or with --recursive walked: the walk gives back a name
// that is no directory as a file, so every name takes the one road.
#include "tagsum_tree_source.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#ifdef QVX_TAGSUM_TEST_HOOKS
#include "tagsum_test_hooks.h"
#endif

namespace tagsum_tree_source {
namespace {

using tagsum_engine::operand;
using tagsum_engine::operand_kind;
using tagsum_engine::pull;
using tagsum_operands::note_of;

constexpr int standard_input = 0;

bool short_of_descriptors_p(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

// Directories held open for the files in flight: a quarter of the
// descriptor limit at most, so that the files always find room, and no
// more than a walk of small directories needs to keep the workers busy.
constexpr std::size_t max_directories_held = 64;

std::size_t directory_budget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return max_directories_held;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, max_directories_held);
}

// Besides the directories it holds, a step of the walk may open two (the
// one it goes into, and for a moment the next, before it closes the one it
// leaves), and a file in flight needs one: while files are in flight, the
// walk steps only when that much is free.
constexpr std::size_t descriptors_a_step_needs = 3;

// The descriptors free at the start, up to as many as the walk could use:
// the limit says nothing of those the program was started with.
std::size_t free_descriptors() {
    std::array<int, max_directories_held + descriptors_a_step_needs> taken{};
    std::size_t count = 0;
    for (; count < taken.size(); ++count) {
        taken[count] = count == 0 ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(taken[0], F_DUPFD_CLOEXEC, 0);
        if (taken[count] < 0) break;
    }
    const bool probed = count > 0 || short_of_descriptors_p(errno);
    for (std::size_t i = 0; i < count; ++i) close(taken[i]);
    return probed ? count : taken.size();
}

// ---- Test seam (test builds only) -------------------------------------------
// Between the walk and the open of what it found: a test changes the tree
// here, exactly once and at a chosen entry, as a writer of the tree might.
#ifdef QVX_TAGSUM_TEST_HOOKS
void before_walked_file_is_opened(const std::string& path) { qvx_tagsum_test_walked_file(path.c_str()); }
#else
void before_walked_file_is_opened(const std::string&) {}
#endif

}  // namespace

operand walk_note(const tagsum_walk::step& step) {
    const auto error_number = static_cast<std::uint64_t>(step.error_number);
    switch (step.what) {
    case tagsum_walk::found::cant_open:
        return note_of(directory_cant_open, step.path, error_number);
    case tagsum_walk::found::cant_read:
        return note_of(directory_cant_read, step.path, error_number);
    case tagsum_walk::found::changed:
        return note_of(entry_changed, step.path, error_number);
    default:
        return note_of(entry_skipped, step.path, 0);
    }
}

tree_source::tree_source(const tree_request& request)
    : request_(request), arguments_{request.names, request.count}, directory_budget_(directory_budget()) {
    if (!request.recursive) return;
    free_descriptors_ = free_descriptors();
    // The list, opened later, keeps one.
    const bool list_file = request.names_from != nullptr && std::string_view(request.names_from) != "-";
    if (list_file && free_descriptors_ > 0) --free_descriptors_;
}

tree_source::~tree_source() {
    if (list_fd_ > standard_input) close(list_fd_);
}

pull tree_source::next(bool may_block, operand& out) {
    for (;;) {
        if (walk_) {
            const pull walked = next_walked(may_block, out);
            if (walked == pull::operand) ++given_;
            if (walked != pull::end) return walked;
            walk_.reset();
        }
        const pull named = request_.names_from != nullptr ? next_listed(may_block, out)
                                                          : tagsum_operands::next_argument(arguments_, out);
        if (named != pull::operand) return named;
        if (!request_.recursive || out.kind != operand_kind::file) {
            ++given_;
            return named;
        }
        walk_.emplace(std::string(out.name), &visited_);
        origin_ = out.note;
    }
}

void tree_source::delivered(std::size_t index) {
    while (!held_.empty() && held_.front().last_use <= index) held_.pop_front();
}

// The walk's file at index given_ is opened in `directory`: held until it
// is delivered.
void tree_source::hold_directory(const tagsum_walk::shared_directory& directory) {
    if (held_.empty() || held_.back().directory != directory)
        held_.push_back({directory, given_});
    else
        held_.back().last_use = given_;
}

// The walk's next entry. With files in flight (no `may_block`), a shortage
// of descriptors waits for them to close, and so do a step that could take
// the last descriptor a file needs and a file in a new directory while as
// many are held as may be; without, the shortage is the directory's.
pull tree_source::next_walked(bool may_block, operand& out) {
    if (!waiting_file_) {
        if (!may_block && !held_.empty() && held_.size() + descriptors_a_step_needs > free_descriptors_)
            return pull::would_block;
        const tagsum_walk::step step = walk_->next(!may_block);
        switch (step.what) {
        case tagsum_walk::found::file:
            break;
        case tagsum_walk::found::short_of_descriptors:
            return pull::would_block;
        case tagsum_walk::found::end:
            return pull::end;
        default:
            out = walk_note(step);
            return pull::operand;
        }
    }
    const tagsum_walk::shared_directory& directory = walk_->directory();
    const bool new_directory = directory && (held_.empty() || held_.back().directory != directory);
    waiting_file_ = !may_block && new_directory && held_.size() >= directory_budget_;
    if (waiting_file_) return pull::would_block;
    out = operand{};
    out.name = walk_->path();
    out.note = origin_;
    if (directory) {
        hold_directory(directory);
        out.directory = dirfd(directory.get());
        out.name_offset = walk_->name_offset();
        out.note = walked_file;
        before_walked_file_is_opened(walk_->path());
    }
    return pull::operand;
}

bool tree_source::give_back_descriptor() {
    if (list_fd_ <= standard_input || !list_regular_) return false;
    if (!list_done_ && !list_->read_to_end()) return false;
    close(list_fd_);
    list_fd_ = -1;
    return true;
}

// The next name of the --files0-from list, opened when first asked for.
pull tree_source::next_listed(bool may_block, operand& out) {
    if (list_done_) return pull::end;
    const std::string_view list = request_.names_from;
    if (!list_) {
        const int fd = list == "-" ? standard_input : open(request_.names_from, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            const int error_number = errno;
            if (short_of_descriptors_p(error_number) && !may_block) return pull::would_block;
            list_done_ = true;
            out = note_of(list_cant_open, list, static_cast<std::uint64_t>(error_number));
            return pull::operand;
        }
        list_fd_ = fd;
        struct stat status {};
        list_regular_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        list_.emplace(fd);
    }
    if (!may_block && !list_regular_ && !list_->ready()) return pull::would_block;
    switch (list_->next()) {
    case tagsum_name_list::got::name:
        out = operand{};
        out.name = list_->name();
        out.note = listed_name;
        return pull::operand;
    case tagsum_name_list::got::empty_name:
        out = note_of(list_empty_name, list, list_->entries());
        return pull::operand;
    case tagsum_name_list::got::cant_read:
        list_done_ = true;
        out = note_of(list_cant_read, list, static_cast<std::uint64_t>(list_->error_number()));
        return pull::operand;
    case tagsum_name_list::got::end:
        break;
    }
    list_done_ = true;
    return pull::end;
}

}  // namespace tagsum_tree_source
