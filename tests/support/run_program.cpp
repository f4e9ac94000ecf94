// fork/exec harness for the command-line tests.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace qvx_test {
namespace {

[[noreturn]] void child_fail(const char* what) {
    std::fprintf(stderr, "run_program: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

// Standard input comes from a file, never a pipe, so a child that writes a
// lot before it reads cannot deadlock against the harness.
int open_stdin(const RunOptions& options, const TempDir& scratch) {
    const std::string path = options.stdin_path
                                 ? *options.stdin_path
                                 : scratch.write("stdin", options.stdin_data);
    return ::open(path.c_str(), O_RDONLY);
}

void exec_child(const std::string& program, const RunOptions& options, int in_fd,
                int out_fd, int err_fd) {
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) child_fail("chdir");
    for (const std::string& entry : options.env) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) child_fail("env entry without '='");
        if (::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0)
            child_fail("setenv");
    }
    if (options.sigpipe_ignored && ::signal(SIGPIPE, *options.sigpipe_ignored ? SIG_IGN : SIG_DFL) == SIG_ERR)
        child_fail("signal");
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
        child_fail("dup2");
    std::vector<char*> argv;
    std::string argv0 = options.argv0.value_or(program);
    argv.push_back(argv0.data());
    std::vector<std::string> args = options.args;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    child_fail("execv");
}

// Drains both pipes until the child has closed them.
void collect(int out_fd, int err_fd, RunResult& result) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 0;
    for (auto& fd : fds) open_count += fd.fd >= 0 ? 1 : 0;
    std::array<char, 65536> buffer{};
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

RunResult run_program(const std::string& program, const RunOptions& options) {
    RunResult result;
    TempDir scratch;
    const int in_fd = open_stdin(options, scratch);
    if (in_fd < 0) {
        ADD_FAILURE() << "cannot open standard input: " << std::strerror(errno);
        return result;
    }
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    int out_fd = -1;
    if (options.stdout_path) {
        out_fd = ::open(options.stdout_path->c_str(), O_WRONLY);
    } else if (::pipe(out_pipe.data()) == 0) {
        out_fd = out_pipe[1];
        if (options.stdout_closed_pipe) {
            ::close(out_pipe[0]);  // every write the child makes finds no reader
            out_pipe[0] = -1;
        }
    }
    if (out_fd < 0 || ::pipe(err_pipe.data()) != 0) {
        ADD_FAILURE() << "cannot set up output: " << std::strerror(errno);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(program, options, in_fd, out_fd, err_pipe[1]);
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    collect(out_pipe[0], err_pipe[0], result);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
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
