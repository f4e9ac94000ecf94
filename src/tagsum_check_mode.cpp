// tagsum's check mode: each file a listing names checked against its tag,
// a summary per listing, then the files of each --unlisted directory that
// no listing names.
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tagsum_key.h"
#include "tagsum_listing.h"
#include "tagsum_memory.h"
#include "tagsum_modes.h"
#include "tagsum_operands.h"
#include "tagsum_tree_source.h"
#include "tagsum_unlisted.h"

namespace tagsum_modes {
namespace {

using tagsum_options::run_settings;
using tagsum_options::verbosity;
using tagsum_report::note_outcome;
using tagsum_report::reporter;
using tagsum_report::status_failure;

struct listing_count {
    unsigned long well_formed = 0;
    unsigned long malformed = 0;
    unsigned long unreadable = 0;
    unsigned long mismatched = 0;
    unsigned long verified = 0;
};

struct check_run {
    reporter* out;
    const run_settings* run;
    tagsum_operands::listing_source lines;
    listing_count count{};  // of the listing whose results are being delivered
    bool all_passed = true;
    tagsum_unlisted::listed_names* listed = nullptr;  // every name the listings give, for --unlisted; or null
};

bool tags_equal(const tagsum_engine::result_bytes& expected, const tagsum_engine::result_bytes& computed) {
    return qvx::tagsum_internal::equal_in_constant_time(expected.data(), computed.data(), expected.size());
}

bool write_verdict(reporter& out, const run_settings& run, std::string_view name, std::string_view verdict) {
    const std::string line = tagsum_listing::format_verdict(name, verdict, line_end_of(run));
    return out.results.put(line);
}

// "tagsum: WARNING: 1 line is improperly formatted", or with a larger
// `count` "tagsum: WARNING: 3 lines are improperly formatted"; nothing for 0.
void warn_count(reporter& out, unsigned long count, const char* one, const char* many) {
    if (count == 1)
        out.say("%s: WARNING: 1 %s\n", out.program_name, one);
    else if (count > 1)
        out.say("%s: WARNING: %lu %s\n", out.program_name, count, many);
}

void print_summary(reporter& out, const listing_count& count) {
    warn_count(out, count.malformed, "line is improperly formatted", "lines are improperly formatted");
    warn_count(out, count.unreadable, "listed file could not be read", "listed files could not be read");
    warn_count(out, count.mismatched, "computed checksum did NOT match", "computed checksums did NOT match");
}

// Once every line of a listing is checked: its summary, and whether it passed.
bool listing_passed(const run_settings& run, reporter& out, std::string_view listing, const listing_count& count) {
    const std::string shown = tagsum_listing::message_name(listing);
    const int length = static_cast<int>(shown.size());
    if (count.well_formed == 0) {
        out.say("%s: %.*s: no properly formatted lines found\n", out.program_name, length, shown.data());
        return false;
    }
    const bool quiet_run = run.report == verbosity::status;
    if (!quiet_run) print_summary(out, count);
    bool passed = count.unreadable == 0 && count.mismatched == 0 && (!run.strict || count.malformed == 0);
    // Without --ignore-missing every listed file was verified or counted as
    // unreadable, so only skipped files can leave nothing verified.
    if (run.ignore_missing && count.verified == 0) {
        if (!quiet_run)
            out.say("%s: %.*s: no file was verified\n", out.program_name, length, shown.data());
        passed = false;
    }
    return passed;
}

// A note of the listing source, in its place among the results.
void take_note(check_run& job, const tagsum_engine::operand& note) {
    const run_settings& run = *job.run;
    reporter& out = *job.out;
    const std::string shown = tagsum_listing::message_name(note.name);
    const int length = static_cast<int>(shown.size());
    const char* why = std::strerror(static_cast<int>(note.number));
    switch (note.note) {
    case tagsum_operands::listing_cant_open:
        out.say("%s: can't open `%.*s': %s\n", out.program_name, length, shown.data(), why);
        job.all_passed = false;
        break;
    case tagsum_operands::listing_malformed:
        ++job.count.malformed;
        if (run.report == verbosity::warn)
            out.say("%s: %.*s: %llu: improperly formatted line\n", out.program_name, length, shown.data(),
                    static_cast<unsigned long long>(note.number));
        return;
    case tagsum_operands::listing_cant_read:
        out.say("%s: error reading `%.*s': %s\n", out.program_name, length, shown.data(), why);
        job.all_passed = false;
        break;
    case tagsum_operands::listing_end:
        job.all_passed = listing_passed(run, out, note.name, job.count) && job.all_passed;
        break;
    }
    job.count = listing_count{};
}

tagsum_engine::pull next_check_operand(void* context, bool may_block, tagsum_engine::operand& out) {
    return static_cast<check_run*>(context)->lines.next(may_block, out);
}

bool give_back_listing_descriptor(void* context) {
    return static_cast<check_run*>(context)->lines.give_back_descriptor();
}

bool deliver_check(void* context, const tagsum_engine::result& outcome) {
    check_run& job = *static_cast<check_run*>(context);
    const run_settings& run = *job.run;
    reporter& out = *job.out;
    if (outcome.input.kind == tagsum_engine::operand_kind::note) {
        take_note(job, outcome.input);
        return true;
    }
    ++job.count.well_formed;
    const std::string_view name = outcome.input.name;
    if (job.listed != nullptr) job.listed->add(name);
    bool written = true;
    switch (outcome.what) {
    case tagsum_engine::failure::none:
        ++job.count.verified;
        if (tags_equal(outcome.input.expected, outcome.tag)) {
            out.file_done(false);
            if (run.report == verbosity::normal || run.report == verbosity::warn)
                written = write_verdict(out, run, name, "OK");
        } else {
            ++job.count.mismatched;
            out.file_done(true);
            if (run.report != verbosity::status) written = write_verdict(out, run, name, "FAILED");
        }
        break;
    case tagsum_engine::failure::cant_open:
    case tagsum_engine::failure::cant_read:
    case tagsum_engine::failure::not_regular:  // not met here: listed files are opened as named
        if (run.ignore_missing && outcome.what == tagsum_engine::failure::cant_open &&
            outcome.error_number == ENOENT)
            break;
        out.file_done(true);
        out.report_failure(name, outcome);
        ++job.count.unreadable;
        if (run.report != verbosity::status) written = write_verdict(out, run, name, "FAILED open or read");
        break;
    case tagsum_engine::failure::cant_allocate:
    case tagsum_engine::failure::cant_finish:
        return out.report_failure(name, outcome);
    }
    return written || out.report_output_error();
}

struct unlisted_count {
    unsigned long unlisted = 0;
    bool trouble = false;  // a directory could not be walked
};

// The verdict of an entry no listing names. A listing names regular files
// only, so a link, a FIFO, a socket or a device in an audited tree is
// reported as well: it is what an intruder adds to lead a reader elsewhere
// or to hang it.
std::string_view unlisted_verdict(const tagsum_walk::step& step) {
    if (step.what == tagsum_walk::found::file) return "not listed";
    switch (step.type) {
    case tagsum_walk::entry_type::symbolic_link:
        return "not listed (symbolic link)";
    case tagsum_walk::entry_type::fifo:
        return "not listed (FIFO)";
    case tagsum_walk::entry_type::socket:
        return "not listed (socket)";
    default:
        return "not listed (device)";
    }
}

// One step of an --unlisted walk that is not a listed file; false when the
// output fails, which ends the walk.
bool report_unlisted_step(const run_settings& run, reporter& out, const tagsum_walk::step& step, unlisted_count& count) {
    const bool quiet_run = run.report == verbosity::status;
    if (step.what == tagsum_walk::found::file || step.what == tagsum_walk::found::not_regular) {
        ++count.unlisted;
        if (!quiet_run && !write_verdict(out, run, step.path, unlisted_verdict(step)))
            return out.report_output_error();
    } else {
        // What the walk says is said as in hash mode's walks.
        const note_outcome noted = out.take_tree_note(tagsum_tree_source::walk_note(step));
        if (noted == note_outcome::output_failed) return out.report_output_error();
        if (noted == note_outcome::trouble) count.trouble = true;
    }
    return true;
}

// Walks each --unlisted directory for files no listing names; their count
// goes in one summary. Returns the run's status from here.
int report_unlisted(const run_settings& run, reporter& out, const tagsum_unlisted::listed_names& listed) {
    unlisted_count count;
    tagsum_unlisted::walked_so_far so_far;  // each directory and file once, however the operands nest
    for (const char* directory : run.unlisted) {
        const bool walked =
            tagsum_unlisted::find_unlisted(directory, listed, so_far, [&](const tagsum_walk::step& step) {
                return report_unlisted_step(run, out, step, count);
            });
        if (!walked) return status_failure;
    }
    if (run.report != verbosity::status && count.unlisted > 0) {
        if (!out.output_flushed()) {
            out.report_output_error();
            return status_failure;
        }
        warn_count(out, count.unlisted, "file is not listed", "files are not listed");
    }
    return count.unlisted == 0 && !count.trouble ? EXIT_SUCCESS : status_failure;
}

}  // namespace

int check_mode(const run_settings& run, reporter& out, const tagsum_engine::settings& engine, int first, int argc,
               char** argv) {
    tagsum_unlisted::listed_names listed;
    check_run job{&out, &run, {argv + first, static_cast<std::size_t>(argc - first), line_end_of(run)}};
    if (!run.unlisted.empty()) job.listed = &listed;
    const tagsum_engine::caller with{&job, next_check_operand, deliver_check, tagsum_report::flush_results<check_run>,
                                     give_back_listing_descriptor};
    if (!tagsum_engine::hash_all(engine, with)) return status_failure;
    // Every file is hashed: the --unlisted walks need no key.
    tagsum_key::wipe_key();
    const int unlisted_status = run.unlisted.empty() ? EXIT_SUCCESS : report_unlisted(run, out, listed);
    return job.all_passed && unlisted_status == EXIT_SUCCESS ? EXIT_SUCCESS : status_failure;
}

}  // namespace tagsum_modes
