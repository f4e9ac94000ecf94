// tagsum's options: the help and version texts, the option table, and the
// parsing of the arguments in front of the operands.
#include "tagsum_options.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tagsum_options {
namespace {

using tagsum_report::reporter;

// Turns the arguments in front of the operands into run settings. parse_options walks argv,
// find_option looks each argument up in the option table, and apply_option sets the row's flag,
// runs its effect, or both. Combinations that do not go together are only recorded on the way, so
// that options may come in any order; check_conflicts judges them and has to run after parsing.
// Bad values, and the help and version texts, end the run through the reporter.
constexpr const char* version_text =
    "tagsum (Quorvex) 1.5.2\n"
    "Copyright (c) 2026 the Quorvex authors.\n"
    "This is free software under the MIT licence: you may use, copy, change and\n"
    "share it, keeping this notice with every copy; see the LICENSE file.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Nothing ties this text to the code: a new table row needs its lines here too, and the 1 MiB
// limit repeats tagsum_key::max_file_size.
constexpr const char* help_text =
    "usage: tagsum [--binary|--zero] [--jobs=N] [--recursive] [--] key [file...]\n"
    "       tagsum [--binary|--zero] [--jobs=N] [--recursive] [--hex-key]\n"
    "              --key-file=FILE|--key-env=NAME [--] [file...]\n"
    "       tagsum [--binary|--zero] [--jobs=N] [--recursive] --files0-from=LIST\n"
    "              [--hex-key] key|--key-file=FILE|--key-env=NAME\n"
    "       tagsum --check [--quiet|--status|--warn] [--strict] [--ignore-missing]\n"
    "              [--unlisted=DIR]... [--zero] [--jobs=N] [--hex-key]\n"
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
    "  --zero            end each output line with a NUL, not a newline, and\n"
    "                    write names unescaped; with --check, listing lines end\n"
    "                    with a NUL too (messages are unchanged)\n"
    "  --progress        when standard error is a terminal, keep a status line\n"
    "                    there: files done, bytes, rate, failures with --check,\n"
    "                    and for named regular files the percentage and time left\n"
    "Checking:\n"
    "  --check           check the files named in listings against their tags\n"
    "  --quiet           leave out the OK lines\n"
    "  --status          write no result lines and no summary; see the status\n"
    "  --warn            report each improperly formatted line\n"
    "  --strict          fail when a line is improperly formatted\n"
    "  --ignore-missing  skip listed files that do not exist\n"
    "  --unlisted=DIR    then report each file under DIR that no listing names,\n"
    "                    and each link, FIFO, socket or device there; may be\n"
    "                    repeated (also --unlisted DIR)\n"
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

// What an option takes after its name.
enum class takes {
    // Such an option matches only as a whole: "--quiet=1" is not found in the table and so counts
    // as an operand.
    nothing,
    value,  // "--name=VALUE", or "--name VALUE" with the next argument
};

// What an option does beyond setting a flag; `value` is null unless the row
// takes one.
using option_effect = void (*)(run_settings& run, reporter& out, const char* option, const char* value);

// One option: a plain flag it sets, or an effect, or both. A check-only row
// is refused outside check mode.
struct option_row {
    // With its leading dashes. It has to view a string literal, because apply_option passes data()
    // on as a NUL-terminated string.
    std::string_view name;
    takes argument;
    // Null when the effect does all the work. A flag is only ever set to true, so repeating the
    // option changes nothing.
    bool run_settings::*flag;
    // Judged in check_conflicts, not when the option is met, so "--quiet --check" works as well as
    // the other order.
    bool check_only;
    option_effect apply;
};

// Ends the run at the option itself: arguments after it are not looked at, and conflicts before it
// are not reported. The attribute holds only as long as finish() does not return.
[[noreturn]] void print_text(reporter& out, const char* text) {
    std::fputs(text, stdout);
    out.finish(EXIT_SUCCESS);
}

// The largest --jobs: far past what any machine measures faster with; the
// engine keeps fewer in flight when the descriptor limit leaves less room.
constexpr unsigned long max_jobs = 1024;

// Accepts plain decimal digits only. The last statement relies on fail() not returning.
void set_jobs(run_settings& run, reporter& out, const char* option, const char* value) {
    // Stays null when strtoul is not called, which the test below takes as a bad value.
    char* end = nullptr;
    // strtoul tells an overflow through errno and leaves it alone on success, so an old error has
    // to be cleared first.
    errno = 0;
    // The first character must be a digit because strtoul would skip white space and take a sign,
    // turning "-1" into a huge number. An empty value fails here too.
    const unsigned long jobs = value[0] >= '0' && value[0] <= '9' ? std::strtoul(value, &end, 10) : 0;
    // The null test comes first, as `end` is read next. "8x" stops at the x and is refused, as are
    // "0" and "1025"; "1024" passes.
    if (end == nullptr || *end != '\0' || errno != 0 || jobs < 1 || jobs > max_jobs)
        out.fail("%s: option `%s': `%s' is not a number from 1 to %lu\n", out.program_name, option, value,
                 max_jobs);
    run.jobs = static_cast<unsigned>(jobs);
}

// A later key source replaces the earlier one, but the first option to do so is kept for
// check_conflicts to name. With --key-file, --key-env and --key-file again, that is --key-env. The
// same option given twice counts as well.
void set_key_source(run_settings& run, const char* option, tagsum_key::source from, const char* value) {
    // Has to come before the next assignment, which would make every first key source look like a
    // second one.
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
     [](run_settings&, reporter& out, const char*, const char*) { print_text(out, version_text); }},
    {"--help", takes::nothing, nullptr, any_mode,
     [](run_settings&, reporter& out, const char*, const char*) { print_text(out, help_text); }},
    {"--binary", takes::nothing, &run_settings::binary_output, any_mode, nullptr},
    {"--zero", takes::nothing, &run_settings::zero, any_mode, nullptr},
    {"--progress", takes::nothing, &run_settings::progress, any_mode, nullptr},
    {"--check", takes::nothing, &run_settings::check, any_mode, nullptr},
    {"--quiet", takes::nothing, nullptr, check_only,
     [](run_settings& run, reporter&, const char*, const char*) { run.report = verbosity::quiet; }},
    {"--status", takes::nothing, nullptr, check_only,
     [](run_settings& run, reporter&, const char*, const char*) { run.report = verbosity::status; }},
    {"--warn", takes::nothing, nullptr, check_only,
     [](run_settings& run, reporter&, const char*, const char*) { run.report = verbosity::warn; }},
    {"--strict", takes::nothing, &run_settings::strict, check_only, nullptr},
    {"--ignore-missing", takes::nothing, &run_settings::ignore_missing, check_only, nullptr},
    {"--hex-key", takes::nothing, &run_settings::hex_key, any_mode, nullptr},
    {"--key-file", takes::value, nullptr, any_mode,
     [](run_settings& run, reporter&, const char* option, const char* value) {
         // The file is not opened here; load_key() does that and reports what goes wrong.
         set_key_source(run, option, tagsum_key::source::file, value);
     }},
    {"--key-env", takes::value, nullptr, any_mode,
     [](run_settings& run, reporter&, const char* option, const char* value) {
         set_key_source(run, option, tagsum_key::source::environment, value);
     }},
    {"--jobs", takes::value, nullptr, any_mode, set_jobs},
    {"--recursive", takes::nothing, &run_settings::recursive, any_mode, nullptr},
    {"--files0-from", takes::value, nullptr, any_mode,
     [](run_settings& run, reporter&, const char*, const char* value) { run.files0_from = value; }},
    {"--unlisted", takes::value, nullptr, check_only,
     [](run_settings& run, reporter&, const char*, const char* value) { run.unlisted.push_back(value); }},
});

// The row whose name `argument` is, whole or before '='; `value` gets what
// follows the '=' (null when there is none).
const option_row* find_option(std::string_view argument, const char*& value) {
    // Null tells parse_options to take the next argument. An empty value, as in "--key-env=", is
    // not null and is passed on as it is.
    value = nullptr;
    for (const option_row& row : option_table) {
        if (argument == row.name) return &row;
        // The size test keeps the index in range, and the '=' test keeps a longer word that merely
        // starts with an option's name from matching.
        if (row.argument == takes::value && argument.size() > row.name.size() &&
            argument.starts_with(row.name) && argument[row.name.size()] == '=') {
            // In "--jobs=4" the name has 6 characters, so the value starts at index 7. It is
            // NUL-terminated only because `argument` views a whole argv string.
            value = argument.data() + row.name.size() + 1;
            return &row;
        }
    }
    return nullptr;
}

void apply_option(run_settings& run, reporter& out, const option_row& row, const char* value) {
    if (row.flag != nullptr) run.*row.flag = true;
    // Only the first check-only option is kept, for the message in check_conflicts.
    if (row.check_only && run.check_only_option == nullptr) run.check_only_option = row.name.data();
    if (row.apply != nullptr) row.apply(run, out, row.name.data(), value);
}

}  // namespace

// Returns the index in argv of the first operand, or argc when there is none.
int parse_options(int argc, char** argv, run_settings& run, reporter& out) {
    // Skips the program name, which an empty argv does not have.
    int next = argc > 0 ? 1 : 0;
    while (next < argc) {
        const char* argument = argv[next];
        // The "--" itself is passed over, so a key or file name after it may start with dashes.
        if (std::string_view(argument) == "--") return next + 1;
        const char* value = nullptr;
        const option_row* row = find_option(argument, value);
        // Whatever the table does not hold, dashes or not, is the first operand, and no options
        // are looked for after it.
        if (row == nullptr) break;
        ++next;
        if (row->argument == takes::value && value == nullptr) {
            if (next == argc) out.fail("%s: option `%s' needs a value\n", out.program_name, argument);
            // Taken whatever it looks like: in "--key-env --zero" the variable's name is "--zero"
            // and the option is not set.
            value = argv[next++];
        }
        apply_option(run, out, *row, value);
    }
    return next;
}

// The tests run in order and the first that fails gives the message, so a second key source is
// reported before a mode conflict.
void check_conflicts(const run_settings& run, reporter& out) {
    if (run.conflicting_option != nullptr)
        out.fail("%s: option `%s': only one key source may be given\n", out.program_name, run.conflicting_option);
    if (!run.check && run.check_only_option != nullptr)
        out.fail("%s: option `%s' needs `--check'\n", out.program_name, run.check_only_option);
    if (run.check && run.binary_output)
        out.fail("%s: option `--binary' does not go with `--check'\n", out.program_name);
    // Raw results have no line end for --zero to change.
    if (run.zero && run.binary_output)
        out.fail("%s: option `--zero' does not go with `--binary'\n", out.program_name);
    // With --check the operands are listings, and the files to read come from their lines; this
    // holds for --files0-from below too.
    if (run.check && run.recursive)
        out.fail("%s: option `--recursive' does not go with `--check'\n", out.program_name);
    if (run.check && run.files0_from != nullptr)
        out.fail("%s: option `--files0-from' does not go with `--check'\n", out.program_name);
}

}  // namespace tagsum_options
