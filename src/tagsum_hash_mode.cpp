// tagsum's hash mode: a listing line, or the raw 32 bytes, for each input,
// with what a walk or a list of names reports in its place among them.
#include <cstdlib>
#include <string>
#include <string_view>

#include "tagsum_listing.h"
#include "tagsum_modes.h"
#include "tagsum_tree_source.h"

namespace tagsum_modes {
namespace {

using tagsum_options::run_settings;
using tagsum_report::note_outcome;
using tagsum_report::reporter;

struct hash_run {
    reporter* out;
    const run_settings* run;
    tagsum_tree_source::tree_source names;
    bool trouble = false;     // a directory, a walked file or a name of the list failed; the run went on
    std::string line{};       // the result line being written, its storage kept for the next
};

tagsum_engine::pull next_hash_operand(void* context, bool may_block, tagsum_engine::operand& out) {
    return static_cast<hash_run*>(context)->names.next(may_block, out);
}

// A file of a walk or of a --files0-from list that cannot be opened or read
// is reported and the run goes on, as after a directory that cannot be
// read; a file named on the command line ends the run, as scripts expect.
bool run_goes_on_after(const tagsum_engine::result& outcome) {
    using tagsum_engine::failure;
    const bool file_failed =
        outcome.what == failure::cant_open || outcome.what == failure::cant_read || outcome.what == failure::not_regular;
    return file_failed && outcome.input.note != tagsum_tree_source::named_operand;
}

bool give_back_list_descriptor(void* context) { return static_cast<hash_run*>(context)->names.give_back_descriptor(); }

bool deliver_hash(void* context, const tagsum_engine::result& outcome) {
    hash_run& job = *static_cast<hash_run*>(context);
    reporter& out = *job.out;
    job.names.delivered(outcome.index);
    if (outcome.input.kind == tagsum_engine::operand_kind::note) {
        const note_outcome noted = out.take_tree_note(outcome.input);
        if (noted == note_outcome::output_failed) return out.report_output_error();
        if (noted == note_outcome::trouble) job.trouble = true;
        return true;
    }
    if (outcome.what != tagsum_engine::failure::none) {
        if (!run_goes_on_after(outcome)) return out.report_failure(outcome.input.name, outcome);
        if (!out.output_flushed()) return out.report_output_error();
        out.report_failure(outcome.input.name, outcome);
        job.trouble = true;
        return true;
    }
    out.file_done(false);
    if (job.run->binary_output) {
        const auto* bytes = reinterpret_cast<const char*>(outcome.tag.data());
        if (out.results.put(std::string_view(bytes, outcome.tag.size()))) return true;
    } else if (outcome.input.kind == tagsum_engine::operand_kind::standard_input) {
        if (out.results.put(tagsum_listing::format_line(outcome.tag, line_end_of(*job.run)))) return true;
    } else {
        tagsum_listing::format_line(job.line, outcome.tag, outcome.input.name, line_end_of(*job.run));
        if (out.results.put(job.line)) return true;
    }
    return out.report_output_error();
}

}  // namespace

int hash_mode(const run_settings& run, reporter& out, const tagsum_engine::settings& engine, int first, int argc,
              char** argv) {
    const tagsum_tree_source::tree_request request{argv + first, static_cast<std::size_t>(argc - first),
                                                   run.recursive, run.files0_from};
    hash_run job{&out, &run, tagsum_tree_source::tree_source(request)};
    const tagsum_engine::caller with{&job, next_hash_operand, deliver_hash, tagsum_report::flush_results<hash_run>,
                                     give_back_list_descriptor};
    return tagsum_engine::hash_all(engine, with) && !job.trouble ? EXIT_SUCCESS : tagsum_report::status_failure;
}

}  // namespace tagsum_modes
