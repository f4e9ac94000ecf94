// The one case type of the command-line tables: a program's arguments,
// standard input and files, and everything the user sees (standard output,
// standard error, the exit status), run as a user would and compared
// exactly. Each program's tests fill tables of it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace qvx_test {

// Golden text is written as a raw string that starts on its own line, so
// every dump line lines up in the source; the leading newline is dropped.
inline std::string golden(std::string_view text) {
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    return std::string(text);
}

struct InputFile {
    std::string name;
    std::string content;
};

// What a case, or a whole table, changes about how the program is started,
// beyond its arguments and input: what a user would type around the command.
// A relative path is taken from the working directory, as a shell's
// redirection is.
struct RunSetting {
    std::optional<std::string> program = {};      // another build of it (one that injects faults, say)
    std::optional<std::string> argv0 = {};        // the invocation name; the program's path by default
    std::vector<std::string> env = {};            // NAME=value entries added to the environment
    std::optional<std::string> stdin_path = {};   // standard input read from here, not from `input`
    std::optional<std::string> stdout_path = {};  // standard output written here (/dev/full, say)
};

struct CommandCase {
    CommandCase(std::string name_, std::vector<std::string> args_, std::string input_, std::string out_,
                std::string err_, int status_, std::vector<InputFile> files_ = {})
        : name(std::move(name_)), args(std::move(args_)), input(std::move(input_)),
          out(std::move(out_)), err(std::move(err_)), status(status_), files(std::move(files_)) {}
    CommandCase(std::string name_, std::vector<std::string> args_, std::string input_, std::string out_,
                std::string err_, int status_, RunSetting setting_)
        : CommandCase(std::move(name_), std::move(args_), std::move(input_), std::move(out_), std::move(err_),
                      status_) {
        setting = std::move(setting_);
    }

    std::string name;
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string out;
    std::string err;
    int status;
    std::vector<InputFile> files;  // written to the working directory first
    RunSetting setting;            // over the table's
};

inline std::ostream& operator<<(std::ostream& os, const CommandCase& c) { return os << c.name; }

inline std::string case_name(const testing::TestParamInfo<CommandCase>& info) { return info.param.name; }

// Runs `program` on the case in `directory`, which may hold files every case
// of a table reads; the case's own files are written there first, and its
// setting wins over the table's (environment entries add to the table's).
void expect_run_in(const TempDir& directory, const std::string& program, const CommandCase& c,
                   const RunSetting& table = {});

// Each case of a table in turn, in one working directory, each failure
// naming its case.
void expect_runs_in(const TempDir& directory, const std::string& program, const std::vector<CommandCase>& cases,
                    const RunSetting& table = {});

// Runs `program` in a scratch directory holding the case's files.
inline void expect_run(const std::string& program, const CommandCase& c) {
    const TempDir dir;
    expect_run_in(dir, program, c);
}

}  // namespace qvx_test
