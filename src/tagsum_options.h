// tagsum's options: what a run was asked for, and the parsing of the
// arguments in front of the operands.
#pragma once

#include <vector>

#include "tagsum_key.h"
#include "tagsum_listing.h"
#include "tagsum_report.h"

namespace tagsum_options {

// How much check mode reports; of --quiet, --status and --warn the last wins.
enum class verbosity { normal, quiet, status, warn };

struct run_settings {
    bool binary_output = false;
    bool zero = false;                        // lines end with NUL, names unescaped
    bool progress = false;                    // a status line on standard error, if a terminal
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

// How the lines tagsum writes, and with --check reads, end.
inline tagsum_listing::line_end line_end_of(const run_settings& run) {
    return run.zero ? tagsum_listing::line_end::zero : tagsum_listing::line_end::newline;
}

// Applies the options in front of the operands; returns the index of the
// first operand (the key, when it comes from the command line). --help and
// --version end the run here, and so does a bad value.
int parse_options(int argc, char** argv, run_settings& run, tagsum_report::reporter& out);

// Ends the run when the options given do not go together.
void check_conflicts(const run_settings& run, tagsum_report::reporter& out);

}  // namespace tagsum_options
