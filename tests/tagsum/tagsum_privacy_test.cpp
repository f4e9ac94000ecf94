// Nothing of tagsum's memory is open to other processes of the user: while
// it waits for its key on a FIFO, its /proc entries (the environment, the
// memory) belong to root, as those of a process that made itself
// non-dumpable do; a dumpable one's belong to the user who runs it. Run by
// root, tagsum runs as nobody, through setpriv, since root's own process
// belongs to root either way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fifo_writer.h"
#include "run_program.h"

namespace {

const std::string tagsum_program = TAGSUM_PROGRAM;

// HMAC-SHA-256 of nothing under "secret", from Python's hmac module.
const std::string secret_empty = "f9e66e179b6747ae54108f82f8ade8b3c25d76fd30afde6c395822c530196169";

constexpr const char* setpriv = "/usr/bin/setpriv";
const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// True once `pid` runs `program` and its environment belongs to root, within
// `seconds`. Before the program's exec (or setpriv's change of user), the
// entry belongs to whoever started it, which may be root too: the program
// must be running first. Only root can look at a non-dumpable process's exe
// link; an ordinary user's own process belongs to root only when it is one.
bool environment_belongs_to_root(pid_t pid, const std::string& program, double seconds) {
    const std::string entry = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat about{};
        std::error_code unreadable;
        const bool running_it = ::geteuid() != 0 || std::filesystem::read_symlink(entry + "/exe", unreadable) == program;
        if (::stat((entry + "/environ").c_str(), &about) == 0 && about.st_uid == 0 && running_it) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(TagsumPrivacy, TheProcessIsNotDumpableWhileItWaitsForItsKey) {
    const std::string program = std::filesystem::canonical(tagsum_program).string();
    // The key comes through a FIFO that the test writes only once it has
    // looked; nobody may reach it, as the user who runs tagsum.
    qvx_test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    qvx_test::HeldFifo key(dir.path() + "/key", 0666);
    const std::string fifo = key.path();
    qvx_test::RunOptions options;
    options.argv0 = "tagsum";
    std::vector<std::string> args = {"--key-file=" + fifo, "/dev/null"};
    std::string started = program;
    if (::geteuid() == 0) {
        if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "run as root, and there is no " << setpriv << " to run tagsum as nobody";
        std::vector<std::string> check = as_nobody;
        check.insert(check.end(), {program, "--version"});
        if (qvx_test::run_program(setpriv, check).status != 0)
            GTEST_SKIP() << "run as root, and nobody cannot run " << program;
        args.insert(args.begin(), program);
        args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
        started = setpriv;
        options.argv0.reset();
    }
    options.args = args;
    qvx_test::Child tagsum(started, options);
    EXPECT_TRUE(environment_belongs_to_root(tagsum.pid(), program, 5.0))
        << "tagsum's /proc entries belong to its user while it waits for its key: it is dumpable";
    EXPECT_TRUE(key.write("secret", 1.0)) << "tagsum no longer waits for its key";
    key.close();
    const qvx_test::RunResult result = tagsum.finish(qvx_test::default_deadline_seconds());
    EXPECT_EQ(result.out, secret_empty + "  /dev/null\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
