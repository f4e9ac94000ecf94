// tagsum's two modes, each one run of the file engine over its operands
// (argv[first] to argv[argc - 1]); each returns the run's exit status.
#pragma once

#include "tagsum_engine.h"
#include "tagsum_options.h"
#include "tagsum_report.h"

namespace tagsum_modes {

// A listing line, or the raw result, for each input; standard input is
// hashed when no file is named, and "-" is a file of that name.
int hash_mode(const tagsum_options::run_settings& run, tagsum_report::reporter& out,
              const tagsum_engine::settings& engine, int first, int argc, char** argv);

// Checks every file the listings name (standard input's when none is
// named) against its tag, then reports the files of each --unlisted
// directory that no listing names; a memory or output failure ends the run.
int check_mode(const tagsum_options::run_settings& run, tagsum_report::reporter& out,
               const tagsum_engine::settings& engine, int first, int argc, char** argv);

}  // namespace tagsum_modes
