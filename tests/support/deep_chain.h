// A chain of directories of one name below a directory, with an empty file
// "bottom-file" at the bottom, made and removed through descriptors, since
// its paths may be longer than any system call takes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qvx_test {

class DeepChain {
public:
    DeepChain(const std::string& base, int depth, const std::string& name) : name_(name), depth_(depth) {
        int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            mkdirat(fd, name.c_str(), 0755);
            const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = below;
        }
        bottom_ = fd;
        close(openat(bottom_, "bottom-file", O_WRONLY | O_CREAT, 0644));
    }
    ~DeepChain() {
        unlinkat(bottom_, "bottom-file", 0);
        int fd = bottom_;
        for (int level = 0; level < depth_ && fd >= 0; ++level) {
            const int above = openat(fd, "..", O_RDONLY | O_DIRECTORY);
            close(fd);
            unlinkat(above, name_.c_str(), AT_REMOVEDIR);
            fd = above;
        }
        close(fd);
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;
    bool made() const { return bottom_ >= 0; }

private:
    std::string name_;
    int depth_;
    int bottom_ = -1;
};

}  // namespace qvx_test
