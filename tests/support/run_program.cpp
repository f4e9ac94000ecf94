// fork/exec harness for the command-line tests: the child's streams on pipes,
// a pseudo-terminal or a file, and a deadline on every run.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "pseudo_terminal.h"

namespace qvx_test {
namespace {

// Descriptors below this are closed in the child, so that no pipe of the
// harness (or of a FIFO writer thread) stays open in the program.
constexpr int highest_inherited_fd_bound = 64;

[[noreturn]] void child_fail(const char* what) {
    std::fprintf(stderr, "run_program: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

void set_environment(const RunOptions& options) {
    for (const std::string& name : options.unset_env)
        if (::unsetenv(name.c_str()) != 0) child_fail("unsetenv");
    for (const std::string& entry : options.env) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) child_fail("env entry without '='");
        if (::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0)
            child_fail("setenv");
    }
}

// The child's own process group, so that a deadline kills whatever it
// started too; and its death when the test dies first (a watchdog, a crash),
// so that no program outlives the test. The parent may be gone already
// before the request is made.
void tie_to_parent(pid_t parent) {
    if (::setpgid(0, 0) != 0) child_fail("setpgid");
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail("prctl(PR_SET_PDEATHSIG)");
    if (::getppid() != parent) _exit(127);
}

[[noreturn]] void exec_child(const std::string& program, const RunOptions& options, pid_t parent,
                             int in_fd, int out_fd, int err_fd) {
    tie_to_parent(parent);
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) child_fail("chdir");
    set_environment(options);
    if (::signal(SIGPIPE, options.sigpipe_ignored ? SIG_IGN : SIG_DFL) == SIG_ERR) child_fail("signal");
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) child_fail("dup2");
    for (int fd = 3; fd < highest_inherited_fd_bound; ++fd) ::close(fd);
    std::vector<std::string> args = options.args;
    std::string argv0 = options.argv0.value_or(program);
    std::vector<char*> argv{argv0.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Last, so that nothing of the harness runs under them.
    for (const ResourceLimit& limit : options.limits) {
        rlimit now{};
        if (::getrlimit(limit.resource, &now) != 0) child_fail("getrlimit");
        now.rlim_cur = static_cast<rlim_t>(limit.value);
        if (::setrlimit(limit.resource, &now) != 0) child_fail("setrlimit");
    }
    ::execv(program.c_str(), argv.data());
    child_fail("execv");
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A child that stops reading its input, or ends, before the test has written
// all of it must not end the test program by SIGPIPE: the write then fails
// with EPIPE, and the child's output and status say what happened. The
// child's own action is set again before exec (exec_child).
void ignore_sigpipe_in_harness() {
    [[maybe_unused]] static const auto previous = ::signal(SIGPIPE, SIG_IGN);
}

// The child's standard input: the named file, else a pipe whose write end
// (`input`) the test keeps.
int open_input(const RunOptions& options, int& input) {
    if (options.stdin_fd) return ::dup(*options.stdin_fd);
    if (options.stdin_path) return ::open(options.stdin_path->c_str(), O_RDONLY);
    std::array<int, 2> in_pipe{-1, -1};
    if (::pipe(in_pipe.data()) != 0) return -1;
    // Larger pipe buffers save most of the switches between writer and
    // reader; a system that refuses them keeps its default.
    if (options.pipe_size > 0) ::fcntl(in_pipe[1], F_SETPIPE_SZ, options.pipe_size);
    input = in_pipe[1];
    return in_pipe[0];
}

// The child's standard output; `out` is the end the test reads, if any.
// `err_fd` is the write end of standard error's pipe, which `one_pipe` shares.
int open_output(const RunOptions& options, int err_fd, int& out, int& err) {
    const OutputTo where = options.stdout_path ? OutputTo::file : options.output;
    switch (where) {
    case OutputTo::pipes: {
        std::array<int, 2> out_pipe{-1, -1};
        if (::pipe(out_pipe.data()) != 0) return -1;
        if (options.pipe_size > 0) ::fcntl(out_pipe[1], F_SETPIPE_SZ, options.pipe_size);
        out = out_pipe[0];
        if (options.stdout_closed_pipe) close_fd(out);  // every write finds no reader
        return out_pipe[1];
    }
    case OutputTo::one_pipe:
        out = err;
        err = -1;
        return ::dup(err_fd);
    case OutputTo::terminal: {
        int slave = -1;
        if (!open_terminal(TerminalMode::raw, out, slave)) return -1;
        return slave;
    }
    case OutputTo::file:
        return ::open(options.stdout_path.value_or("/dev/null").c_str(), O_WRONLY | O_APPEND);
    }
    return -1;
}

// Standard error on a terminal: that of standard output when it has one,
// else a terminal of its own whose reading end becomes `err`.
void open_error_terminal(const RunOptions& options, int out_fd, std::array<int, 2>& err_ends, int& err) {
    close_fd(err_ends[1]);
    close_fd(err);
    if (!options.stdout_path && options.output == OutputTo::terminal) {
        err_ends[1] = out_fd >= 0 ? ::dup(out_fd) : -1;
        return;
    }
    int master = -1;
    if (open_terminal(TerminalMode::raw, master, err_ends[1])) err = master;
}

// The process groups of the running children, for kill_every_child. A
// fixed table of atomics, so that a signal handler may read it; a test runs
// only a few children at once.
constexpr std::size_t most_children_at_once = 64;
std::array<std::atomic<pid_t>, most_children_at_once> running_groups{};

void note_running(pid_t group) {
    for (auto& slot : running_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void note_ended(pid_t group) {
    for (auto& slot : running_groups) {
        pid_t was = group;
        if (slot.compare_exchange_strong(was, 0)) return;
    }
}

}  // namespace

void kill_every_child() {
    for (const auto& slot : running_groups) {
        const pid_t group = slot.load();
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

double time_scale() {
    const char* text = std::getenv("QVX_TEST_TIME_SCALE");
    const double scale = text != nullptr ? std::strtod(text, nullptr) : 1.0;
    return scale > 1.0 ? scale : 1.0;
}

double default_deadline_seconds() { return 10.0 * time_scale(); }

Child::Child(const std::string& program, const RunOptions& options) {
    ignore_sigpipe_in_harness();
    const int in_fd = open_input(options, input_);
    std::array<int, 2> err_pipe{-1, -1};
    if (::pipe(err_pipe.data()) == 0) err_ = err_pipe[0];
    const int out_fd = err_pipe[1] >= 0 ? open_output(options, err_pipe[1], out_, err_) : -1;
    if (options.stderr_terminal) open_error_terminal(options, out_fd, err_pipe, err_);
    if (in_fd < 0 || out_fd < 0 || err_pipe[1] < 0) {
        ADD_FAILURE() << "cannot set up the streams of " << program << ": " << std::strerror(errno);
        for (int fd : {in_fd, out_fd, err_pipe[1]})
            if (fd >= 0) ::close(fd);
        return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) exec_child(program, options, parent, in_fd, out_fd, err_pipe[1]);
    // Also here, so the group exists before the first kill, whoever runs first.
    if (pid_ > 0) {
        ::setpgid(pid_, pid_);
        note_running(pid_);
    }
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_pipe[1]);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Child::~Child() {
    close_fd(input_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        note_ended(pid_);
    }
}

bool Child::write_input(std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(input_, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EPIPE) return false;  // the child no longer reads
        if (put <= 0) {
            ADD_FAILURE() << "write to the child: " << std::strerror(errno);
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

void Child::close_input() { close_fd(input_); }

void Child::send_signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

void Child::read_ready(int millis) {
    std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
    std::array<int*, 2> owners{&out_, &err_};
    std::array<std::string*, 2> sinks{&result_.out, &result_.err};
    if (::poll(fds.data(), fds.size(), millis) <= 0) return;
    std::array<char, 65536> buffer{};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
        if (got > 0) {
            sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // A pseudo-terminal whose other side has closed reads as EIO.
            close_fd(*owners[i]);
        }
    }
}

void Child::stream_output(const std::function<void(std::string_view)>& sink) {
    std::vector<char> buffer(std::size_t{1} << 20);
    while (out_ >= 0) {
        const ssize_t got = ::read(out_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close_fd(out_);
            break;
        }
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

bool Child::wait_for(const std::string& read, const int& fd, std::string_view text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (read.find(text) == std::string::npos) {
        if (fd < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        read_ready(10);
    }
    return true;
}

bool Child::wait_for_output(std::string_view text, double seconds) { return wait_for(result_.out, out_, text, seconds); }

bool Child::wait_for_error_output(std::string_view text, double seconds) {
    return wait_for(result_.err, err_, text, seconds);
}

RunResult Child::finish(double seconds) {
    close_input();
    if (pid_ < 0) return result_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int wstatus = 0;
    bool ended = false;
    while (!ended) {
        if (!result_.timed_out && std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            result_.timed_out = true;
        }
        // With both streams at their end there is nothing to wait on but the
        // child itself; a short sleep keeps that loop from spinning.
        read_ready(out_ < 0 && err_ < 0 ? 1 : 10);
        // The streams may stay open in a grandchild; the child's end decides.
        const pid_t waited = ::waitpid(pid_, &wstatus, result_.timed_out ? 0 : WNOHANG);
        ended = waited == pid_ || (waited < 0 && errno != EINTR);
    }
    note_ended(pid_);
    pid_ = -1;
    // What the child wrote before it ended is still in the pipes; a stream
    // that some grandchild keeps open is given up after a second of silence.
    for (int quiet = 0; (out_ >= 0 || err_ >= 0) && quiet < 10;) {
        const std::size_t before = result_.out.size() + result_.err.size();
        read_ready(100);
        quiet = result_.out.size() + result_.err.size() == before ? quiet + 1 : 0;
    }
    result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result_;
}

RunResult run_program(const std::string& program, const RunOptions& options) {
    TempDir scratch;
    RunOptions with_input = options;
    if (!with_input.stdin_path && !with_input.stdin_fd) {
        // A file, never a pipe, so a child that writes a lot before it reads
        // cannot deadlock against the harness.
        with_input.stdin_path = scratch.write("stdin", options.stdin_data);
    }
    Child child(program, with_input);
    RunResult result = child.finish(options.deadline_seconds);
    if (result.timed_out) {
        ADD_FAILURE() << program << " was still running after " << options.deadline_seconds
                      << " s and was killed";
    }
    return result;
}

RunResult run_program(const std::string& program, std::vector<std::string> args,
                      std::string_view stdin_data) {
    RunOptions options;
    options.args = std::move(args);
    options.stdin_data = std::string(stdin_data);
    return run_program(program, options);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvx-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
    const std::string full = path_ + "/" + name;
    std::ofstream file(full, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) ADD_FAILURE() << "cannot write " << full;
    return full;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) ADD_FAILURE() << "cannot read " << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace qvx_test
