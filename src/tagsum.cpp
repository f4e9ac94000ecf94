// tagsum's command line: the options, the key source, and the two modes that
// drive the file engine, hashing (a listing line or raw bytes per input) and
// checking (each file named in a listing against its tag).
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tagsum_engine.h"
#include "tagsum_key.h"
#include "tagsum_listing.h"
#include "tagsum_operands.h"
#include "tagsum_output.h"
#include "tagsum_selftest.h"
#include "tagsum_tree_source.h"
#include "tagsum_unlisted.h"

namespace {

constexpr int status_failure = 1;
constexpr int status_selftest_failed = 2;

// The results on standard output, held as whole lines (see tagsum_output.h).
// Every message goes to standard error through say(), which writes out what
// is pending of the results first, so that both streams read in order
// through one pipe.
tagsum_output::writer results{STDOUT_FILENO};

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
    results.flush();
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

constexpr const char* version_text =
    "tagsum (Quorvex) 1.5.2\n"
    "Copyright (c) 2026 the Quorvex authors.\n"
    "This is free software under the MIT licence: you may use, copy, change and\n"
    "share it, keeping this notice with every copy; see the LICENSE file.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr const char* help_text =
    "usage: tagsum [--binary] [--jobs=N] [--recursive] [--] key [file...]\n"
    "       tagsum [--binary] [--jobs=N] [--recursive] [--hex-key]\n"
    "              --key-file=FILE|--key-env=NAME [--] [file...]\n"
    "       tagsum [--binary] [--jobs=N] [--recursive] --files0-from=LIST\n"
    "              [--hex-key] key|--key-file=FILE|--key-env=NAME\n"
    "       tagsum --check [--quiet|--status|--warn] [--strict] [--ignore-missing]\n"
    "              [--unlisted=DIR]... [--jobs=N] [--hex-key]\n"
    "              key|--key-file=FILE|--key-env=NAME [--] [listing...]\n"
    "       tagsum --help | --version\n"
    "Write the HMAC-SHA-256 of each file, or of standard input, under a key, after\n"
    "a self-test against the known answers of RFC 4231. With --check, read\n"
    "listings of \"HEX  NAME\" lines (standard input when none is named) and check\n"
    "each file against its tag.\n"
    "\n"
    "Key (give one):\n"
    "  key               the argument's bytes; any user can see it with ps(1)\n"
    "  --key-file=FILE   the bytes of FILE as stored, at most 1 MiB; nothing is\n"
    "                    stripped (also --key-file FILE)\n"
    "  --key-env=NAME    the value of environment variable NAME\n"
    "                    (also --key-env NAME)\n"
    "  --hex-key         the key is hex digits; white space in it is ignored\n"
    "Output:\n"
    "  --binary          write the raw 32-byte results instead of hex lines\n"
    "Checking:\n"
    "  --check           check the files named in listings against their tags\n"
    "  --quiet           leave out the OK lines\n"
    "  --status          write no result lines and no summary; see the status\n"
    "  --warn            report each improperly formatted line\n"
    "  --strict          fail when a line is improperly formatted\n"
    "  --ignore-missing  skip listed files that do not exist\n"
    "  --unlisted=DIR    then report each file under DIR that no listing names;\n"
    "                    may be repeated (also --unlisted DIR)\n"
    "Reading:\n"
    "  --jobs=N          keep up to N files open and in progress at once (also\n"
    "                    --jobs N), hashed on one thread per usable CPU; the\n"
    "                    output is the same for every N; 1 reads one file at a\n"
    "                    time, best for a spinning disk; more than the CPUs\n"
    "                    helps on a slow network file system; default: four\n"
    "                    per usable CPU\n"
    "  --recursive       a directory stands for every regular file under it, in\n"
    "                    byte order of the names; links met there are skipped\n"
    "  --files0-from=LIST  read the file names from LIST (- for standard input),\n"
    "                    each ended by a NUL byte (also --files0-from LIST)\n"
    "Other:\n"
    "  --help            write this help and exit\n"
    "  --version         write the version and exit\n"
    "  --                end the options: the next argument is the key or a file\n"
    "Exit status: 0 success, 1 trouble (or a file that did not check), 2 the\n"
    "self-test failed.\n";

// How much check mode reports; of --quiet, --status and --warn the last wins.
enum class verbosity { normal, quiet, status, warn };

struct run_settings {
    const char* program_name;
    bool binary_output = false;
    bool check = false;
    verbosity report = verbosity::normal;
    bool strict = false;
    bool ignore_missing = false;
    bool hex_key = false;
    tagsum_key::request key{tagsum_key::source::argument, nullptr, false};
    const char* key_option = nullptr;         // the option that chose a key file or variable
    const char* check_only_option = nullptr;  // the first check-mode option, to name it if misplaced
    const char* conflicting_option = nullptr; // a second key source, to name it
    unsigned jobs = 0;                        // files in flight; 0 lets the engine choose
    bool recursive = false;
    const char* files0_from = nullptr;        // the list of operands, "-" for standard input
    std::vector<const char*> unlisted{};      // the directories of --unlisted
};

const char* program_name_of(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return "?";
    const char* slash = std::strrchr(argv[0], '/');
    return slash != nullptr ? slash + 1 : argv[0];
}

// Writes one diagnostic and ends the run with the failure status; the key
// is wiped on the way out (see main).
[[noreturn]] [[gnu::format(printf, 1, 2)]] void fail(const char* format, ...) {
    results.flush();
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(status_failure);
}

[[noreturn]] void fail_usage(const char* program_name) {
    fail("usage: %s [--binary] key [filename]\n", program_name);
}

// A buffered write succeeds even to a full disk until the flush, so standard
// output is flushed before its error indicator means anything. The help and
// the version go through stdio, the results through `results`.
bool output_flushed() { return results.flush() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

int output_error() { return results.error() != 0 ? results.error() : errno; }

[[noreturn]] void fail_output(const char* program_name) {
    fail("%s: error writing output: %s\n", program_name, std::strerror(output_error()));
}

[[noreturn]] void finish(const char* program_name, int status) {
    if (!output_flushed()) fail_output(program_name);
    std::exit(status);
}

// ---- Options --------------------------------------------------------------

// What an option takes after its name.
enum class takes {
    nothing,
    value,  // "--name=VALUE", or "--name VALUE" with the next argument
};

// What an option does beyond setting a flag; `value` is null unless the row
// takes one.
using option_effect = void (*)(run_settings& run, const char* option, const char* value);

// One option: a plain flag it sets, or an effect, or both. A check-only row
// is refused outside check mode.
struct option_row {
    std::string_view name;
    takes argument;
    bool run_settings::*flag;
    bool check_only;
    option_effect apply;
};

[[noreturn]] void print_text(const run_settings& run, const char* text) {
    std::fputs(text, stdout);
    finish(run.program_name, EXIT_SUCCESS);
}

// The largest --jobs: far past what any machine measures faster with; the
// engine keeps fewer in flight when the descriptor limit leaves less room.
constexpr unsigned long max_jobs = 1024;

void set_jobs(run_settings& run, const char* option, const char* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long jobs = value[0] >= '0' && value[0] <= '9' ? std::strtoul(value, &end, 10) : 0;
    if (end == nullptr || *end != '\0' || errno != 0 || jobs < 1 || jobs > max_jobs)
        fail("%s: option `%s': `%s' is not a number from 1 to %lu\n", run.program_name, option, value, max_jobs);
    run.jobs = static_cast<unsigned>(jobs);
}

void set_key_source(run_settings& run, const char* option, tagsum_key::source from, const char* value) {
    if (run.key_option != nullptr && run.conflicting_option == nullptr) run.conflicting_option = option;
    run.key_option = option;
    run.key.from = from;
    run.key.text = value;
}

constexpr bool check_only = true;
constexpr bool any_mode = false;

// Compared whole; "--" ends the options.
constexpr auto option_table = std::to_array<option_row>({
    {"--version", takes::nothing, nullptr, any_mode,
     [](run_settings& run, const char*, const char*) { print_text(run, version_text); }},
    {"--help", takes::nothing, nullptr, any_mode,
     [](run_settings& run, const char*, const char*) { print_text(run, help_text); }},
    {"--binary", takes::nothing, &run_settings::binary_output, any_mode, nullptr},
    {"--check", takes::nothing, &run_settings::check, any_mode, nullptr},
    {"--quiet", takes::nothing, nullptr, check_only,
     [](run_settings& run, const char*, const char*) { run.report = verbosity::quiet; }},
    {"--status", takes::nothing, nullptr, check_only,
     [](run_settings& run, const char*, const char*) { run.report = verbosity::status; }},
    {"--warn", takes::nothing, nullptr, check_only,
     [](run_settings& run, const char*, const char*) { run.report = verbosity::warn; }},
    {"--strict", takes::nothing, &run_settings::strict, check_only, nullptr},
    {"--ignore-missing", takes::nothing, &run_settings::ignore_missing, check_only, nullptr},
    {"--hex-key", takes::nothing, &run_settings::hex_key, any_mode, nullptr},
    {"--key-file", takes::value, nullptr, any_mode,
     [](run_settings& run, const char* option, const char* value) {
         set_key_source(run, option, tagsum_key::source::file, value);
     }},
    {"--key-env", takes::value, nullptr, any_mode,
     [](run_settings& run, const char* option, const char* value) {
         set_key_source(run, option, tagsum_key::source::environment, value);
     }},
    {"--jobs", takes::value, nullptr, any_mode, set_jobs},
    {"--recursive", takes::nothing, &run_settings::recursive, any_mode, nullptr},
    {"--files0-from", takes::value, nullptr, any_mode,
     [](run_settings& run, const char*, const char* value) { run.files0_from = value; }},
    {"--unlisted", takes::value, nullptr, check_only,
     [](run_settings& run, const char*, const char* value) { run.unlisted.push_back(value); }},
});

// The row whose name `argument` is, whole or before '='; `value` gets what
// follows the '=' (null when there is none).
const option_row* find_option(std::string_view argument, const char*& value) {
    value = nullptr;
    for (const option_row& row : option_table) {
        if (argument == row.name) return &row;
        if (row.argument == takes::value && argument.size() > row.name.size() &&
            argument.starts_with(row.name) && argument[row.name.size()] == '=') {
            value = argument.data() + row.name.size() + 1;
            return &row;
        }
    }
    return nullptr;
}

void apply_option(run_settings& run, const option_row& row, const char* value) {
    if (row.flag != nullptr) run.*row.flag = true;
    if (row.check_only && run.check_only_option == nullptr) run.check_only_option = row.name.data();
    if (row.apply != nullptr) row.apply(run, row.name.data(), value);
}

// Applies the options in front of the operands; returns the index of the
// first operand (the key, when it comes from the command line).
int parse_options(int argc, char** argv, run_settings& run) {
    int next = argc > 0 ? 1 : 0;
    while (next < argc) {
        const char* argument = argv[next];
        if (std::string_view(argument) == "--") return next + 1;
        const char* value = nullptr;
        const option_row* row = find_option(argument, value);
        if (row == nullptr) break;
        ++next;
        if (row->argument == takes::value && value == nullptr) {
            if (next == argc) fail("%s: option `%s' needs a value\n", run.program_name, argument);
            value = argv[next++];
        }
        apply_option(run, *row, value);
    }
    return next;
}

void check_conflicts(const run_settings& run) {
    if (run.conflicting_option != nullptr)
        fail("%s: option `%s': only one key source may be given\n", run.program_name, run.conflicting_option);
    if (!run.check && run.check_only_option != nullptr)
        fail("%s: option `%s' needs `--check'\n", run.program_name, run.check_only_option);
    if (run.check && run.binary_output)
        fail("%s: option `--binary' does not go with `--check'\n", run.program_name);
    if (run.check && run.recursive)
        fail("%s: option `--recursive' does not go with `--check'\n", run.program_name);
    if (run.check && run.files0_from != nullptr)
        fail("%s: option `--files0-from' does not go with `--check'\n", run.program_name);
}

// ---- Key ------------------------------------------------------------------

tagsum_key::key_bytes load_key(const run_settings& run) {
    using tagsum_key::problem;
    tagsum_key::key_bytes key{};
    const tagsum_key::outcome loaded = tagsum_key::load_key(run.key, key);
    const char* name = run.key.text;
    switch (loaded.what) {
    case problem::none:
        return key;
    case problem::cant_open:
        fail("%s: can't open `%s': %s\n", run.program_name, name, std::strerror(loaded.error_number));
    case problem::cant_read:
        fail("%s: error reading `%s': %s\n", run.program_name, name, std::strerror(loaded.error_number));
    case problem::not_set:
        fail("%s: environment variable `%s' is not set\n", run.program_name, name);
    case problem::odd_digits:
        fail("%s: hex key: odd number of hex digits\n", run.program_name);
    case problem::not_hex:
        fail("%s: hex key: character %zu is neither a hex digit nor white space\n", run.program_name,
             loaded.position);
    case problem::cant_allocate:
        fail("%s: can't allocate key: %s\n", run.program_name, std::strerror(loaded.error_number));
    }
    fail("%s: can't load key\n", run.program_name);
}

// ---- Hash mode --------------------------------------------------------------

// The message for an input the engine could not hash; false, which ends a run.
bool report_failure(const char* program_name, std::string_view name, const tagsum_engine::result& outcome) {
    const char* why = std::strerror(outcome.error_number);
    const int length = static_cast<int>(name.size());
    switch (outcome.what) {
    case tagsum_engine::failure::none:
        return true;
    case tagsum_engine::failure::cant_open:
        say("%s: can't open `%.*s': %s\n", program_name, length, name.data(), why);
        break;
    case tagsum_engine::failure::cant_read:
        say("%s: error reading `%.*s': %s\n", program_name, length, name.data(), why);
        break;
    case tagsum_engine::failure::cant_allocate:
        say("%s: can't allocate context: %s\n", program_name, why);
        break;
    case tagsum_engine::failure::cant_finish:
        say("%s: error computing HMAC: %s\n", program_name, why);
        break;
    }
    return false;
}

bool report_output_error(const char* program_name) {
    say("%s: error writing output: %s\n", program_name, std::strerror(output_error()));
    return false;
}

// Before the engine opens an input that may wait for another process, or
// waits for more of a listing, what is pending of the results goes out, so
// that nothing waiting on them waits for ever.
bool flush_output(void* context) {
    const run_settings& run = **static_cast<const run_settings* const*>(context);
    return results.flush() || report_output_error(run.program_name);
}

struct hash_run {
    const run_settings* run;  // first, for flush_output
    tagsum_tree_source::tree_source names;
    bool trouble = false;     // a directory or a name of the list failed; the run went on
    std::string line{};       // the result line being written, its storage kept for the next
};

tagsum_engine::pull next_hash_operand(void* context, bool may_block, tagsum_engine::operand& out) {
    return static_cast<hash_run*>(context)->names.next(may_block, out);
}

// What a note of a tree did to the run.
enum class note_outcome {
    fine,           // a skipped entry
    trouble,        // a failure the run goes on after, with status 1
    output_failed,  // the results before it could not be written
};

// A note of the tree source, in its place among the results: what is written
// of them goes out before the message.
note_outcome take_tree_note(const run_settings& run, const tagsum_engine::operand& note) {
    using namespace tagsum_tree_source;
    if (!output_flushed()) return note_outcome::output_failed;
    const int length = static_cast<int>(note.name.size());
    const char* name = note.name.data();
    const char* why = std::strerror(static_cast<int>(note.number));
    switch (note.note) {
    case entry_skipped:
        say("%s: `%.*s': not a regular file, skipped\n", run.program_name, length, name);
        return note_outcome::fine;
    case directory_cant_open:
    case list_cant_open:
        say("%s: can't open `%.*s': %s\n", run.program_name, length, name, why);
        break;
    case directory_cant_read:
    case list_cant_read:
        say("%s: error reading `%.*s': %s\n", run.program_name, length, name, why);
        break;
    case list_empty_name:
        say("%s: %.*s: %llu: empty file name\n", run.program_name, length, name,
                     static_cast<unsigned long long>(note.number));
        break;
    }
    return note_outcome::trouble;
}

bool deliver_hash(void* context, const tagsum_engine::result& outcome) {
    hash_run& job = *static_cast<hash_run*>(context);
    if (outcome.input.kind == tagsum_engine::operand_kind::note) {
        const note_outcome noted = take_tree_note(*job.run, outcome.input);
        if (noted == note_outcome::output_failed) return report_output_error(job.run->program_name);
        if (noted == note_outcome::trouble) job.trouble = true;
        return true;
    }
    if (outcome.what != tagsum_engine::failure::none)
        return report_failure(job.run->program_name, outcome.input.name, outcome);
    if (job.run->binary_output) {
        const auto* bytes = reinterpret_cast<const char*>(outcome.tag.data());
        if (results.put(std::string_view(bytes, outcome.tag.size()))) return true;
    } else if (outcome.input.kind == tagsum_engine::operand_kind::standard_input) {
        if (results.put(tagsum_listing::format_line(outcome.tag))) return true;
    } else {
        tagsum_listing::format_line(job.line, outcome.tag, outcome.input.name);
        if (results.put(job.line)) return true;
    }
    return report_output_error(job.run->program_name);
}

// Standard input is hashed when no file is named; "-" is a file of that name.
int hash_mode(const run_settings& run, const tagsum_engine::settings& engine, int first, int argc, char** argv) {
    const tagsum_tree_source::tree_request request{argv + first, static_cast<std::size_t>(argc - first),
                                                   run.recursive, run.files0_from};
    hash_run job{&run, tagsum_tree_source::tree_source(request)};
    const tagsum_engine::caller with{&job, next_hash_operand, deliver_hash, flush_output};
    return tagsum_engine::hash_all(engine, with) && !job.trouble ? EXIT_SUCCESS : status_failure;
}

// ---- Check mode -------------------------------------------------------------

struct listing_count {
    unsigned long well_formed = 0;
    unsigned long malformed = 0;
    unsigned long unreadable = 0;
    unsigned long mismatched = 0;
    unsigned long verified = 0;
};

struct check_run {
    const run_settings* run;  // first, for flush_output
    tagsum_operands::listing_source lines;
    listing_count count{};  // of the listing whose results are being delivered
    bool all_passed = true;
    tagsum_unlisted::listed_names* listed = nullptr;  // every name the listings give, for --unlisted; or null
};

// Tags are compared without an early exit, so the time taken says nothing
// about how many leading bytes of a forged tag were right.
bool tags_equal(const tagsum_engine::result_bytes& expected, const tagsum_engine::result_bytes& computed) {
    unsigned difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) difference |= unsigned{expected[i]} ^ computed[i];
    return difference == 0;
}

bool write_verdict(std::string_view name, std::string_view verdict) {
    const std::string line = tagsum_listing::format_verdict(name, verdict);
    return results.put(line);
}

void print_summary(const char* program_name, const listing_count& count) {
    if (count.malformed == 1)
        say("%s: WARNING: 1 line is improperly formatted\n", program_name);
    else if (count.malformed > 1)
        say("%s: WARNING: %lu lines are improperly formatted\n", program_name, count.malformed);
    if (count.unreadable == 1)
        say("%s: WARNING: 1 listed file could not be read\n", program_name);
    else if (count.unreadable > 1)
        say("%s: WARNING: %lu listed files could not be read\n", program_name,
                     count.unreadable);
    if (count.mismatched == 1)
        say("%s: WARNING: 1 computed checksum did NOT match\n", program_name);
    else if (count.mismatched > 1)
        say("%s: WARNING: %lu computed checksums did NOT match\n", program_name,
                     count.mismatched);
}

// Once every line of a listing is checked: its summary, and whether it passed.
bool listing_passed(const run_settings& run, std::string_view listing, const listing_count& count) {
    const int length = static_cast<int>(listing.size());
    if (count.well_formed == 0) {
        say("%s: %.*s: no properly formatted lines found\n", run.program_name, length,
                     listing.data());
        return false;
    }
    const bool quiet_run = run.report == verbosity::status;
    if (!quiet_run) print_summary(run.program_name, count);
    bool passed = count.unreadable == 0 && count.mismatched == 0 && (!run.strict || count.malformed == 0);
    // Without --ignore-missing every listed file was verified or counted as
    // unreadable, so only skipped files can leave nothing verified.
    if (run.ignore_missing && count.verified == 0) {
        if (!quiet_run)
            say("%s: %.*s: no file was verified\n", run.program_name, length, listing.data());
        passed = false;
    }
    return passed;
}

// A note of the listing source, in its place among the results.
void take_note(check_run& job, const tagsum_engine::operand& note) {
    const run_settings& run = *job.run;
    const int length = static_cast<int>(note.name.size());
    const char* why = std::strerror(static_cast<int>(note.number));
    switch (note.note) {
    case tagsum_operands::listing_cant_open:
        say("%s: can't open `%.*s': %s\n", run.program_name, length, note.name.data(), why);
        job.all_passed = false;
        break;
    case tagsum_operands::listing_malformed:
        ++job.count.malformed;
        if (run.report == verbosity::warn)
            say("%s: %.*s: %llu: improperly formatted line\n", run.program_name, length,
                         note.name.data(), static_cast<unsigned long long>(note.number));
        return;
    case tagsum_operands::listing_cant_read:
        say("%s: error reading `%.*s': %s\n", run.program_name, length, note.name.data(), why);
        job.all_passed = false;
        break;
    case tagsum_operands::listing_end:
        job.all_passed = listing_passed(run, note.name, job.count) && job.all_passed;
        break;
    }
    job.count = listing_count{};
}

tagsum_engine::pull next_check_operand(void* context, bool may_block, tagsum_engine::operand& out) {
    return static_cast<check_run*>(context)->lines.next(may_block, out);
}

bool deliver_check(void* context, const tagsum_engine::result& outcome) {
    check_run& job = *static_cast<check_run*>(context);
    const run_settings& run = *job.run;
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
            if (run.report == verbosity::normal || run.report == verbosity::warn)
                written = write_verdict(name, "OK");
        } else {
            ++job.count.mismatched;
            if (run.report != verbosity::status) written = write_verdict(name, "FAILED");
        }
        break;
    case tagsum_engine::failure::cant_open:
    case tagsum_engine::failure::cant_read:
        if (run.ignore_missing && outcome.what == tagsum_engine::failure::cant_open &&
            outcome.error_number == ENOENT)
            break;
        report_failure(run.program_name, name, outcome);
        ++job.count.unreadable;
        if (run.report != verbosity::status) written = write_verdict(name, "FAILED open or read");
        break;
    case tagsum_engine::failure::cant_allocate:
    case tagsum_engine::failure::cant_finish:
        return report_failure(run.program_name, name, outcome);
    }
    return written || report_output_error(run.program_name);
}

// Checks every file the listings name, standard input's when none is named;
// a memory or output failure ends the run.
// ---- Unlisted files -----------------------------------------------------------

struct unlisted_count {
    unsigned long unlisted = 0;
    bool trouble = false;  // a directory could not be walked
};

// One step of an --unlisted walk that is not a listed file; false when the
// output fails, which ends the walk.
bool report_unlisted_step(const run_settings& run, const tagsum_walk::step& step, unlisted_count& count) {
    const bool quiet_run = run.report == verbosity::status;
    if (step.what == tagsum_walk::found::file) {
        ++count.unlisted;
        if (!quiet_run && !write_verdict(step.path, "not listed"))
            return report_output_error(run.program_name);
    } else if (step.what != tagsum_walk::found::not_regular || !quiet_run) {
        // What the walk says is said as in hash mode's walks.
        const note_outcome noted = take_tree_note(run, tagsum_tree_source::walk_note(step));
        if (noted == note_outcome::output_failed) return report_output_error(run.program_name);
        if (noted == note_outcome::trouble) count.trouble = true;
    }
    return true;
}

// Walks each --unlisted directory for files no listing names; their count
// goes in one summary. Returns the run's status from here.
int report_unlisted(const run_settings& run, const tagsum_unlisted::listed_names& listed) {
    unlisted_count count;
    for (const char* directory : run.unlisted) {
        const bool walked = tagsum_unlisted::find_unlisted(directory, listed, [&](const tagsum_walk::step& step) {
            return report_unlisted_step(run, step, count);
        });
        if (!walked) return status_failure;
    }
    if (run.report != verbosity::status && count.unlisted > 0) {
        if (!output_flushed()) {
            report_output_error(run.program_name);
            return status_failure;
        }
        if (count.unlisted == 1)
            say("%s: WARNING: 1 file is not listed\n", run.program_name);
        else
            say("%s: WARNING: %lu files are not listed\n", run.program_name, count.unlisted);
    }
    return count.unlisted == 0 && !count.trouble ? EXIT_SUCCESS : status_failure;
}

int check_mode(const run_settings& run, const tagsum_engine::settings& engine, int first, int argc, char** argv) {
    tagsum_unlisted::listed_names listed;
    check_run job{&run, {argv + first, static_cast<std::size_t>(argc - first)}};
    if (!run.unlisted.empty()) job.listed = &listed;
    const tagsum_engine::caller with{&job, next_check_operand, deliver_check, flush_output};
    if (!tagsum_engine::hash_all(engine, with)) return status_failure;
    const int unlisted_status = run.unlisted.empty() ? EXIT_SUCCESS : report_unlisted(run, listed);
    return job.all_passed && unlisted_status == EXIT_SUCCESS ? EXIT_SUCCESS : status_failure;
}

// A key file that is standard input itself (/dev/stdin, /dev/fd/0) when the
// input (or the list of names) is standard input too: the key would take
// all of it.
bool key_takes_the_input(const run_settings& run, bool input_from_stdin) {
    if (!input_from_stdin || run.key.from != tagsum_key::source::file) return false;
    struct stat key_file{};
    struct stat input{};
    if (::stat(run.key.text, &key_file) != 0 || ::fstat(STDIN_FILENO, &input) != 0) return false;
    return key_file.st_dev == input.st_dev && key_file.st_ino == input.st_ino && !S_ISREG(input.st_mode);
}

int run_tagsum(run_settings& run, int argc, char** argv) {
    int next = parse_options(argc, argv, run);
    check_conflicts(run);
    if (run.key_option == nullptr) {
        if (next >= argc) fail_usage(run.program_name);
        run.key.text = argv[next++];
    }
    run.key.hex = run.hex_key;
    if (run.files0_from != nullptr && next < argc)
        fail("%s: option `--files0-from' does not go with file operands\n", run.program_name);
    const bool names_from_stdin = run.files0_from != nullptr && std::string_view(run.files0_from) == "-";
    if (key_takes_the_input(run, names_from_stdin || (next >= argc && run.files0_from == nullptr)))
        fail("%s: option `%s': the key and the input can't both come from standard input\n", run.program_name,
             run.key_option);
    // No core file and no other process of the user may read the key or a
    // keyed state out of this process.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::atexit(tagsum_key::wipe_key);
    const tagsum_key::key_bytes key = load_key(run);
    if (selftest() != 0) {
        say("%s: fatal error: self-test failed\n", run.program_name);
        return status_selftest_failed;
    }
    const tagsum_engine::settings engine{key.bytes, key.length, run.jobs};
    const int status = run.check ? check_mode(run, engine, next, argc, argv) : hash_mode(run, engine, next, argc, argv);
    tagsum_key::wipe_key();
    // After a failure the status already says so; as before, output that
    // cannot be flushed then adds no second message.
    if (status != EXIT_SUCCESS) {
        results.flush();
        std::exit(status);
    }
    finish(run.program_name, status);
}

}  // namespace

// No exception leaves the program: memory that runs out anywhere is the
// message and status 1, with the key wiped (by fail's exit).
int main(int argc, char** argv) {
    run_settings run{program_name_of(argc, argv)};
    try {
        return run_tagsum(run, argc, argv);
    } catch (const std::bad_alloc&) {
        fail("%s: can't allocate memory: %s\n", run.program_name, std::strerror(ENOMEM));
    }
}
