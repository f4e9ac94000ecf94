// Runs a built program as a user would from a shell and captures what the
// user sees: standard output, standard error and the exit status, always
// under a deadline, so a program that hangs fails its test instead of
// holding it. run_program covers the one-shot case; Child lets a test feed
// standard input piece by piece while it watches the output (when a line
// goes out, in which order the two streams are written).
#pragma once

#include <sys/types.h>

#include <functional>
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

// Seconds a run may take before it is killed (with every process it
// started) and its test fails: ten, times the slow-run factor below. Every
// program of a test ends within a second or two in a debug build, so a
// program that hangs is failed well before ctest's own timeout, by a test
// that says which program it was.
double default_deadline_seconds();

// QVX_TEST_TIME_SCALE from the environment (1 when unset or not a number
// above 1): the runs under valgrind and ThreadSanitizer, several times
// slower, set it, and every time limit of the tests is multiplied by it.
double time_scale();

// Kills the process group of every Child still running: for the watchdog,
// which ends a hanging test program at once. A program's own children (a
// shell's pipeline) are in its group; PR_SET_PDEATHSIG alone would reach only
// the program itself. Safe in a signal handler.
void kill_every_child();

// A resource limit the child sets on itself (setrlimit) just before exec:
// the soft limit becomes `value`, the hard limit stays.
struct ResourceLimit {
    int resource;  // RLIMIT_NOFILE, RLIMIT_AS, ...
    unsigned long long value;
};

struct RunOptions {
    std::vector<std::string> args;            // arguments after argv[0]
    std::string stdin_data;                   // run_program: fed on standard input
    std::optional<std::string> stdin_path;    // read from this instead (a directory, say); without
                                              // it a Child reads a pipe the test writes to
    std::optional<int> stdin_fd;              // or this descriptor of the test's (a socket, say)
    std::optional<std::string> stdout_path;   // standard output goes here (/dev/full, say);
                                              // implies OutputTo::file
    std::optional<std::string> argv0;         // invocation name; the program path by default
    std::optional<std::string> cwd;           // working directory of the child
    std::vector<std::string> env;             // NAME=value entries added to the child's environment
    std::vector<std::string> unset_env;       // names removed from the child's environment
    OutputTo output = OutputTo::pipes;
    bool stderr_terminal = false;             // standard error on a pseudo-terminal in raw mode: with
                                              // OutputTo::terminal the same one as standard output,
                                              // as in an interactive shell (all read as `out`), else
                                              // one of its own (read as `err`)
    bool stdout_closed_pipe = false;          // standard output is a pipe whose reader has gone
    bool sigpipe_ignored = false;             // the child starts with SIGPIPE ignored, else at
                                              // its default action
    int pipe_size = 0;                        // Child: bytes of buffer for the input and output
                                              // pipes, if the system grants them; 0: its default
    std::vector<ResourceLimit> limits;        // set in the child before exec
    double deadline_seconds = default_deadline_seconds();  // run_program only
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;         // exit status, or 128 + signal number when killed by a signal
    bool timed_out = false;  // killed at the deadline
};

// Runs the program to its end, or kills it at the deadline and fails the test.
RunResult run_program(const std::string& program, const RunOptions& options);

// Shorthand for the common case: arguments and standard input only.
RunResult run_program(const std::string& program, std::vector<std::string> args,
                      std::string_view stdin_data = {});

using ChildOptions = RunOptions;
using ChildResult = RunResult;

// A running program, in a process group of its own, which dies with the
// test's thread that started it (PR_SET_PDEATHSIG); the destructor, and a
// deadline, kill the whole group: a shell and the program behind it alike.
class Child {
public:
    Child(const std::string& program, const RunOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes to the child's standard input pipe; false when the child has
    // closed it or ended, which its output and status then show (a test that
    // needs all of the input read says so); any other failure of the write
    // fails the test.
    bool write_input(std::string_view data);
    void close_input();
    // Sends `signal` to the child (SIGKILL, say), which finish() then reports.
    void send_signal(int signal);
    // Reads standard output until it holds `text`, for at most `seconds`;
    // true when it does. What was read stays in the final result.
    bool wait_for_output(std::string_view text, double seconds);
    // The running child's process id (for a look at /proc), or -1.
    pid_t pid() const { return pid_; }
    // The same for standard error, when it is read apart.
    bool wait_for_error_output(std::string_view text, double seconds);
    // Reads standard output to its end, handing each piece to `sink` instead
    // of keeping it, for output too large to hold. It may run on a thread of
    // its own while another one writes the input.
    void stream_output(const std::function<void(std::string_view)>& sink);
    // Closes standard input, reads both streams to their end and waits for
    // the child; kills it when `seconds` pass first.
    RunResult finish(double seconds);

private:
    // One round of reading whatever is ready, waiting at most `millis`.
    void read_ready(int millis);
    // Reads until `read` (what came on `fd` so far) holds `text`, for at most
    // `seconds`; `fd` is closed, and -1, once its stream has ended.
    bool wait_for(const std::string& read, const int& fd, std::string_view text, double seconds);

    pid_t pid_ = -1;
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    RunResult result_;
};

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
