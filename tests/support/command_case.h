// The one case type of the command-line tables: a program's arguments,
// standard input and files, and everything the user sees (standard output,
// standard error, the exit status), run as a user would and compared
// exactly. Each program's tests fill tables of it.
#pragma once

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

struct CommandCase {
    CommandCase(std::string name_, std::vector<std::string> args_, std::string input_, std::string out_,
                std::string err_, int status_, std::vector<InputFile> files_ = {})
        : name(std::move(name_)), args(std::move(args_)), input(std::move(input_)),
          out(std::move(out_)), err(std::move(err_)), status(status_), files(std::move(files_)) {}

    std::string name;
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string out;
    std::string err;
    int status;
    std::vector<InputFile> files;  // written to the working directory first
};

inline std::ostream& operator<<(std::ostream& os, const CommandCase& c) { return os << c.name; }

inline std::string case_name(const testing::TestParamInfo<CommandCase>& info) { return info.param.name; }

// Runs `program` in a scratch directory holding the case's files.
inline void expect_run(const std::string& program, const CommandCase& c) {
    TempDir dir;
    for (const InputFile& file : c.files) dir.write(file.name, file.content);
    RunOptions options;
    options.args = c.args;
    options.stdin_data = c.input;
    options.cwd = dir.path();
    const RunResult result = run_program(program, options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

}  // namespace qvx_test
