// A table-driven way to run tarnel as a user would and compare everything
// the user sees: standard output, standard error and the exit status.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace tarnel_test {

using namespace std::string_literals;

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

struct Case {
    Case(std::string name_, std::vector<std::string> args_, std::string input_, std::string out_,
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

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

inline std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Runs `program` in a scratch directory holding the case's files.
inline void expect_run(const std::string& program, const Case& c) {
    qvx_test::TempDir dir;
    for (const InputFile& file : c.files) dir.write(file.name, file.content);
    qvx_test::RunOptions options;
    options.args = c.args;
    options.stdin_data = c.input;
    options.cwd = dir.path();
    const qvx_test::RunResult result = qvx_test::run_program(program, options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

}  // namespace tarnel_test
