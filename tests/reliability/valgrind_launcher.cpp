// Test-only stand-in for one of the programs: runs the real one under
// valgrind's memcheck with the same arguments, standard streams and
// environment, so that command-line tests run unchanged against it. Any
// memory error or leak shows as valgrind's report on standard error, which
// those tests compare exactly, and as status 1.
//
// valgrind hands the program the path it was started with as argv[0], and
// the programs name themselves after the last part of argv[0]; so the program
// is reached through a link named like this launcher's own invocation name.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* valgrind = QVX_VALGRIND;
constexpr const char* wrapped_program = QVX_WRAPPED_PROGRAM;
constexpr const char* link_directory = QVX_LINK_DIRECTORY;

constexpr std::array<const char*, 4> valgrind_options = {
    "--quiet", "--leak-check=full", "--error-exitcode=1", "--",
};

// A link to the program named `name`, made on first use; stale links (a
// moved build tree) are replaced.
bool make_link(const std::string& path) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length >= 0 && std::strcmp(target.data(), wrapped_program) == 0) return true;
    if (length >= 0) ::unlink(path.c_str());
    if (::mkdir(link_directory, 0755) != 0 && errno != EEXIST) return false;
    return ::symlink(wrapped_program, path.c_str()) == 0 || errno == EEXIST;
}

}  // namespace

int main(int argc, char** argv) {
    const char* invoked = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const char* slash = std::strrchr(invoked, '/');
    const std::string name = slash != nullptr ? slash + 1 : invoked;
    const std::string link = std::string(link_directory) + "/" + (name.empty() ? "program" : name);
    if (!make_link(link)) {
        std::fprintf(stderr, "valgrind_launcher: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
        return 127;
    }
    std::vector<char*> args;
    args.push_back(const_cast<char*>(valgrind));
    for (const char* option : valgrind_options) args.push_back(const_cast<char*>(option));
    args.push_back(const_cast<char*>(link.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(valgrind, args.data());
    std::fprintf(stderr, "valgrind_launcher: cannot run %s: %s\n", valgrind, std::strerror(errno));
    return 127;
}
