// Runs a built program with its standard output on a pseudo-terminal, or on
// one pipe shared with standard error, or on a file, under a deadline, and
// lets a test feed standard input piece by piece while it watches the
// output: what run_program cannot show, such as when a line goes out and in
// which order the two streams are written.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx_test {

enum class OutputTo {
    pipes,     // standard output and standard error each on a pipe of its own
    one_pipe,  // both on the same pipe, as `2>&1 | ...` gives; read as `out`
    terminal,  // standard output on a pseudo-terminal in raw mode, standard error on a pipe
    file,      // standard output on `stdout_path`, standard error on a pipe
};

struct ChildOptions {
    std::vector<std::string> args;         // arguments after argv[0]
    std::vector<std::string> env;          // NAME=value entries set in the child
    std::vector<std::string> unset_env;    // names removed from the child's environment
    OutputTo output = OutputTo::pipes;
    std::optional<std::string> stdout_path;  // for OutputTo::file
    std::optional<std::string> stdin_path;   // read from this; else a pipe the test writes to
    std::optional<std::string> cwd;
};

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;         // exit status, or 128 + signal number
    bool timed_out = false;  // killed at the deadline
};

class Child {
public:
    Child(const std::string& program, const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes to the child's standard input pipe.
    void write_input(std::string_view data);
    void close_input();
    // Reads standard output until it holds `text`, for at most `seconds`;
    // true when it does. What was read stays in the final result.
    bool wait_for_output(std::string_view text, double seconds);
    // Closes standard input, reads both streams to their end and waits for
    // the child; kills it when `seconds` pass first.
    ChildResult finish(double seconds);

private:
    // One round of reading whatever is ready, waiting at most `millis`.
    void read_ready(int millis);

    pid_t pid_ = -1;
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    ChildResult result_;
};

}  // namespace qvx_test
