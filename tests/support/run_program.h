// Runs a built program as a user would from a shell and captures what the
// user sees: standard output, standard error and the exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx_test {

struct RunOptions {
    std::vector<std::string> args;            // arguments after argv[0]
    std::string stdin_data;                   // fed on standard input
    std::optional<std::string> stdin_path;    // open this instead (a directory, say)
    std::optional<std::string> stdout_path;   // send standard output here (/dev/full, say)
    std::optional<std::string> argv0;         // invocation name; the program path by default
    std::optional<std::string> cwd;           // working directory of the child
    std::vector<std::string> env;             // NAME=value entries added to the child's environment
    bool stdout_closed_pipe = false;          // standard output is a pipe whose reader has gone
    std::optional<bool> sigpipe_ignored;      // the child starts with SIGPIPE ignored (true) or at
                                              // its default action (false); unset: as inherited
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number when killed by a signal
};

RunResult run_program(const std::string& program, const RunOptions& options);

// Shorthand for the common case: arguments and standard input only.
RunResult run_program(const std::string& program, std::vector<std::string> args,
                      std::string_view stdin_data = {});

// A scratch directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` byte for byte to `name` inside the directory; returns the full path.
    std::string write(const std::string& name, std::string_view content) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);

}  // namespace qvx_test
