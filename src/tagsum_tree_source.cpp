// Hash mode's operand source for trees and name lists (see
// tagsum_tree_source.h). Each name, from the command line or the list, is
// handed on as it is, or with --recursive walked: the walk gives back a name
// that is no directory as a file, so every name takes the one road.
#include "tagsum_tree_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tagsum_tree_source {
namespace {

using tagsum_engine::operand;
using tagsum_engine::operand_kind;
using tagsum_engine::pull;
using tagsum_operands::note_of;

constexpr int standard_input = 0;

bool short_of_descriptors_p(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

}  // namespace

operand walk_note(const tagsum_walk::step& step) {
    const auto error_number = static_cast<std::uint64_t>(step.error_number);
    switch (step.what) {
    case tagsum_walk::found::cant_open:
        return note_of(directory_cant_open, step.path, error_number);
    case tagsum_walk::found::cant_read:
        return note_of(directory_cant_read, step.path, error_number);
    default:
        return note_of(entry_skipped, step.path, 0);
    }
}

tree_source::tree_source(const tree_request& request)
    : request_(request), arguments_{request.names, request.count} {}

tree_source::~tree_source() {
    if (list_fd_ > standard_input) close(list_fd_);
}

pull tree_source::next(bool may_block, operand& out) {
    for (;;) {
        if (walk_) {
            const pull walked = next_walked(may_block, out);
            if (walked != pull::end) return walked;
            walk_.reset();
        }
        const pull named = request_.names_from != nullptr ? next_listed(may_block, out)
                                                          : tagsum_operands::next_argument(arguments_, out);
        if (named != pull::operand || !request_.recursive || out.kind != operand_kind::file) return named;
        walk_.emplace(std::string(out.name));
    }
}

// The walk's next entry. With files in flight (no `may_block`), a shortage
// of descriptors waits for them to close; without, it is the directory's.
pull tree_source::next_walked(bool may_block, operand& out) {
    const tagsum_walk::step step = walk_->next(!may_block);
    switch (step.what) {
    case tagsum_walk::found::file:
        out = operand{};
        out.name = step.path;
        return pull::operand;
    case tagsum_walk::found::short_of_descriptors:
        return pull::would_block;
    case tagsum_walk::found::end:
        return pull::end;
    default:
        out = walk_note(step);
        return pull::operand;
    }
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
