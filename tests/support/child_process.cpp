// fork/exec with a pseudo-terminal, a shared pipe or a file for standard
// output, and a deadline.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace qvx_test {
namespace {

// Runs in the forked child only: _exit skips the exit handlers and the stdio buffers copied from
// the test process. The parent sees status 127, and the message goes to whatever descriptor 2 is
// at that point.
[[noreturn]] void child_fail(const char* what) {
    std::fprintf(stderr, "child_process: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

// Removals come first, so a name listed in both unset_env and env ends up set.
void set_environment(const ChildOptions& options) {
    for (const std::string& name : options.unset_env)
        if (::unsetenv(name.c_str()) != 0) child_fail("unsetenv");
    for (const std::string& entry : options.env) {
        // Splitting at the first '=' lets values hold more of them: "A=b=c" sets A to "b=c".
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) child_fail("env entry without '='");
        if (::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0)
            child_fail("setenv");
    }
}

[[noreturn]] void exec_child(const std::string& program, const ChildOptions& options, int in_fd,
                             int out_fd, int err_fd) {
    // Changing directory before execv means a relative program path is resolved against
    // options.cwd.
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) child_fail("chdir");
    set_environment(options);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) child_fail("dup2");
    // The fork also copied the parent's pipe ends. If the child kept the write end of its own
    // standard input, it would not see end of input when the parent closes its copy.
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    // execv takes pointers to mutable characters, so the const options are copied; argv points
    // into these strings, which must stay unchanged until the call.
    std::vector<std::string> args = options.args;
    std::string argv0 = program;
    std::vector<char*> argv{argv0.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    child_fail("execv");
}

// A pseudo-terminal that passes bytes through untouched, so the test reads
// exactly what the program wrote (no CR added before each LF).
bool open_raw_terminal(int& master, int& slave) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    termios mode{};
    if (::tcgetattr(slave, &mode) != 0) return false;
    ::cfmakeraw(&mode);
    return ::tcsetattr(slave, TCSANOW, &mode) == 0;
}

// The -1 left behind marks the stream as closed: a second call does nothing, and poll skips
// negative descriptors.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// A failed setup is recorded as a test failure and leaves pid_ at -1, so the destructor has no
// process to end.
Child::Child(const std::string& program, const ChildOptions& options) {
    int in_fd = -1;
    if (options.stdin_path) {
        in_fd = ::open(options.stdin_path->c_str(), O_RDONLY);
    } else {
        std::array<int, 2> in_pipe{-1, -1};
        if (::pipe(in_pipe.data()) == 0) {
            in_fd = in_pipe[0];
            input_ = in_pipe[1];
        }
    }
    std::array<int, 2> err_pipe{-1, -1};
    int out_fd = -1;
    int err_fd = -1;
    if (::pipe(err_pipe.data()) == 0) {
        err_ = err_pipe[0];
        err_fd = err_pipe[1];
    }
    switch (options.output) {
    case OutputTo::pipes: {
        std::array<int, 2> out_pipe{-1, -1};
        if (::pipe(out_pipe.data()) == 0) {
            out_ = out_pipe[0];
            out_fd = out_pipe[1];
        }
        break;
    }
    case OutputTo::one_pipe:
        // The shared pipe is read as out_, so result_.err stays empty. The dup gives out_fd a
        // descriptor of its own, to be closed separately from err_fd.
        out_ = err_;
        err_ = -1;
        out_fd = ::dup(err_fd);
        break;
    case OutputTo::terminal:
        if (!open_raw_terminal(out_, out_fd)) ADD_FAILURE() << "openpty: " << std::strerror(errno);
        break;
    case OutputTo::file:
        // Without O_CREAT the file must already exist; what the child writes is added at its end.
        out_fd = ::open(options.stdout_path.value_or("/dev/null").c_str(), O_WRONLY | O_APPEND);
        break;
    }
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "cannot set up the child's streams: " << std::strerror(errno);
        return;
    }
    pid_ = ::fork();
    // exec_child does not return, so only the parent reaches the closes below. It must drop its
    // copies of the write ends, or reading would never meet the end of a stream.
    if (pid_ == 0) exec_child(program, options, in_fd, out_fd, err_fd);
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Child::~Child() {
    close_fd(input_);
    close_fd(out_);
    close_fd(err_);
    // finish sets pid_ to -1, so this kills and reaps only a child that was never collected.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::write_input(std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(input_, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ADD_FAILURE() << "write to the child: " << std::strerror(errno);
            return;
        }
        // A pipe may accept only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(put));
    }
}

void Child::close_input() { close_fd(input_); }

void Child::read_ready(int millis) {
    std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
    std::array<int*, 2> owners{&out_, &err_};
    std::array<std::string*, 2> sinks{&result_.out, &result_.err};
    if (::poll(fds.data(), fds.size(), millis) <= 0) return;
    std::array<char, 65536> buffer{};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up can arrive without POLLIN, so any event leads to a read, which then finds the
        // end of the stream.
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

bool Child::wait_for_output(std::string_view text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Searches everything read so far, so text that arrived earlier or in several pieces is found
    // too.
    while (result_.out.find(text) == std::string::npos) {
        if (out_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        read_ready(10);
    }
    return true;
}

ChildResult Child::finish(double seconds) {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int wstatus = 0;
    bool ended = false;
    while (!ended) {
        // Once the deadline has passed, waitpid below blocks instead of polling, as the killed
        // child is about to end.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            result_.timed_out = true;
        }
        // Reading between the checks keeps the child from stalling on a full pipe.
        read_ready(10);
        // The streams may stay open in a grandchild; the child's end decides.
        const pid_t waited = ::waitpid(pid_, &wstatus, result_.timed_out ? 0 : WNOHANG);
        ended = waited == pid_ || waited < 0;
    }
    // The process is reaped and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    // What the child wrote before it ended is still in the pipes; a stream
    // that some grandchild keeps open is given up after a second of silence.
    for (int quiet = 0; (out_ >= 0 || err_ >= 0) && quiet < 10;) {
        const std::size_t before = result_.out.size() + result_.err.size();
        read_ready(100);
        // Any new byte restarts the count; ten rounds of 100 ms without one end the loop.
        quiet = result_.out.size() + result_.err.size() == before ? quiet + 1 : 0;
    }
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result_;
}

}  // namespace qvx_test
