// tagsum's tree walk and NUL-separated name list in process: the walk's
// order and names, what it skips, directories that fail, a tree deeper than
// any path may be long under a descriptor limit that leaves two free, a
// shortage of descriptors waited out, directories moved while they are
// walked; names with every byte but NUL, empty names, read errors, and a
// long list read in bounded memory.
#include "tagsum_name_list.h"
#include "tagsum_unlisted.h"
#include "tagsum_walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deep_chain.h"
#include "run_program.h"

namespace {

using tagsum_walk::found;
using tagsum_walk::tree_walk;

// What one step of a walk says, as one line: "file NAME", "skip NAME", ...
std::string describe(const tagsum_walk::step& step) {
    // There is no default case, so "?" stands for a value outside the listed ones. Error numbers
    // become strerror text, which lets an expectation spell out "Permission denied" or build the
    // same text from an errno constant.
    switch (step.what) {
    case found::file:
        return "file " + step.path;
    case found::not_regular:
        return "skip " + step.path;
    case found::changed:
        return "changed " + step.path;
    case found::cant_open:
        return "cant_open " + step.path + ": " + std::strerror(step.error_number);
    case found::cant_read:
        return "cant_read " + step.path + ": " + std::strerror(step.error_number);
    case found::short_of_descriptors:
        return "short " + step.path;
    case found::end:
        return "end";
    }
    return "?";
}

// Walks with next(false), so a lack of descriptors comes out as a cant_open line and not as a
// wait. The end step is not recorded: an empty result means that the walk gave nothing before its
// end.
std::vector<std::string> walk_all(const std::string& root) {
    tree_walk walk(root);
    std::vector<std::string> steps;
    for (;;) {
        const tagsum_walk::step step = walk.next(false);
        if (step.what == found::end) return steps;
        steps.push_back(describe(step));
    }
}

// A failed ASSERT returns from this helper alone, not from the test that called it. That is why
// calls are wrapped in ASSERT_NO_FATAL_FAILURE where the caller has to stop too.
void make_directory(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Relative to `base`: names ending in '/' are directories, the others files.
void make_tree(const std::string& base, const std::vector<std::string>& names) {
    // Names are made in the order given, so a directory must come before what lies in it: "d/",
    // then "d/s/", then "d/s/f". A name must not be empty, since back() needs a last byte.
    for (const std::string& name : names) {
        if (name.back() == '/') {
            ASSERT_NO_FATAL_FAILURE(make_directory(base + "/" + name));
        } else {
            std::FILE* file = std::fopen((base + "/" + name).c_str(), "wb");
            ASSERT_NE(file, nullptr) << name;
            std::fclose(file);
        }
    }
}

// The names are created out of order, so the expected order has to come from sorting. Names are
// compared within one directory, not as whole paths: '/' is 0x2f and '.' is 0x2e, so sorting whole
// paths would put "a.d/z" before "a/m", while comparing "a" with "a.d" puts "a/m" first. The
// directory "empty" gives no step.
TEST(TagsumWalk, ByteOrderDepthFirstFilesAndDirectoriesInOneOrder) {
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(make_directory(root));
    // Byte order: '-' and '.' first, upper case before lower, '.' (0x2e)
    // before '0' (0x30), a prefix before its extensions, bytes past 0x7f
    // last; names starting with a dot are entries like any other.
    make_tree(root, {"b", "a.d/", "a.d/z", "a.d/y/", "a.d/y/x", "a0", "B", "\xc3\xa9", "a/", "a/m",
                     "empty/", "c d", "new\nline", "back\\slash", ".hidden", ".dot/", ".dot/f", "-dash"});
    // The directory "a" sorts between "B" and "a.d", so its file comes there.
    EXPECT_EQ(walk_all(root), (std::vector<std::string>{
                                  "file " + root + "/-dash",
                                  "file " + root + "/.dot/f",
                                  "file " + root + "/.hidden",
                                  "file " + root + "/B",
                                  "file " + root + "/a/m",
                                  "file " + root + "/a.d/y/x",
                                  "file " + root + "/a.d/z",
                                  "file " + root + "/a0",
                                  "file " + root + "/b",
                                  "file " + root + "/back\\slash",
                                  "file " + root + "/c d",
                                  "file " + root + "/new\nline",
                                  "file " + root + "/\xc3\xa9",
                              }));
}

// The operand is used as a prefix without being tidied. A slash is added when the operand does not
// end in one, so "d" and "d/" both give "d/s/f", while "d//" keeps both slashes and "d/./s/.."
// keeps its detour.
TEST(TagsumWalk, NamesAreThePathFromTheOperandAsSpelled) {
    const qvx_test::TempDir scratch;
    ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"d/", "d/s/", "d/s/f"}));
    const std::string d = scratch.path() + "/d";
    EXPECT_EQ(walk_all(d), std::vector<std::string>{"file " + d + "/s/f"});
    EXPECT_EQ(walk_all(d + "/"), std::vector<std::string>{"file " + d + "/s/f"});
    EXPECT_EQ(walk_all(d + "//"), std::vector<std::string>{"file " + d + "//s/f"});
    EXPECT_EQ(walk_all(d + "/./s/.."), std::vector<std::string>{"file " + d + "/./s/../s/f"});
    // A relative operand needs a known working directory. That directory belongs to the whole
    // process, so the test goes back to "/" at its end and leaves nothing standing in the scratch
    // directory.
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    EXPECT_EQ(walk_all("d"), std::vector<std::string>{"file d/s/f"});
    EXPECT_EQ(walk_all("d/s/"), std::vector<std::string>{"file d/s/f"});
    ASSERT_EQ(chdir("/"), 0);
}

TEST(TagsumWalk, LinksAndSpecialFilesAreSkippedAndARootLinkIsFollowed) {
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(
        make_tree(scratch.path(), {"t/", "t/file", "t/sub/", "t/sub/inner", "outside/", "outside/secret"}));
    // A link's target is resolved from the directory that holds the link: "file" means t/file, and
    // "../outside" means the directory beside t. Both targets exist, so these two are skipped for
    // being links and not for leading nowhere.
    ASSERT_EQ(symlink("file", (root + "/link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (root + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    // Binding a Unix socket to a path creates the socket's entry in the tree. The socket is never
    // listened on or connected to, as the entry is all the walk needs to meet.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = root + "/sock";
    // sun_path is a small fixed array. The comparison is strict because the copy below also takes
    // the closing NUL, so a path of exactly the array's size would not fit.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(walk_all(root), (std::vector<std::string>{
                                  "skip " + root + "/dangling",
                                  "skip " + root + "/fifo",
                                  "file " + root + "/file",
                                  "skip " + root + "/link-to-dir",
                                  "skip " + root + "/link-to-file",
                                  "skip " + root + "/sock",
                                  "file " + root + "/sub/inner",
                              }));
    close(listener);
    // A link given as the operand is followed, and its name kept.
    EXPECT_EQ(walk_all(root + "/link-to-dir"),
              std::vector<std::string>{"file " + root + "/link-to-dir/secret"});
}

// For an operand, found::file does not promise a regular file: a FIFO, a missing name and "plain/"
// with its wrong slash all come back that way, under the name given. Inside a tree the same FIFO
// would be a skip step.
TEST(TagsumWalk, AnOperandThatIsNoDirectoryIsGivenBackForTheOpenToReport) {
    const qvx_test::TempDir scratch;
    ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"plain", "d/"}));
    ASSERT_EQ(mkfifo((scratch.path() + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("plain", (scratch.path() + "/link").c_str()), 0);
    for (const std::string name : {"plain", "missing", "fifo", "link", "plain/", "d/nothing"}) {
        const std::string path = scratch.path() + "/" + name;
        EXPECT_EQ(walk_all(path), std::vector<std::string>{"file " + path}) << name;
    }
    // An empty directory is a directory all the same, so it gives no step, unlike the missing
    // operand above, which gives one.
    EXPECT_EQ(walk_all(scratch.path() + "/d"), std::vector<std::string>{});
}

TEST(TagsumWalk, AnUnreadableDirectoryFailsAndTheWalkGoesOn) {
    // Permission bits do not keep root from reading a directory, so the failure this test needs
    // would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"t/", "t/a", "t/closed/", "t/closed/hidden", "t/z"}));
    ASSERT_EQ(chmod((root + "/closed").c_str(), 0), 0);
    EXPECT_EQ(walk_all(root), (std::vector<std::string>{
                                  "file " + root + "/a",
                                  "cant_open " + root + "/closed: Permission denied",
                                  "file " + root + "/z",
                              }));
    // The same directory given as the operand also reports cant_open. It is not handed back as a
    // file, because it is known to be a directory even though it cannot be read.
    EXPECT_EQ(walk_all(root + "/closed"),
              std::vector<std::string>{"cant_open " + root + "/closed: Permission denied"});
    // Give the permissions back, so that the directory and the file in it can be removed again.
    ASSERT_EQ(chmod((root + "/closed").c_str(), 0755), 0);
}

// Sets the soft descriptor limit so that exactly `free_count` descriptors are
// left, holding the gaps below it with copies of standard error; undone when
// the object goes.
class descriptor_squeeze {
public:
    // `free_count` descriptors stay free, and up to `releasable` more can be
    // handed back one at a time with release_one().
    explicit descriptor_squeeze(int free_count, int releasable = 4) {
        // Only the soft limit is changed later. The hard limit stays as it was, which is what lets
        // an unprivileged process raise the soft one back in the destructor.
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 2;
        // F_GETFD succeeds just for open descriptors and changes nothing. The search covers
        // numbers below 1024, so the count holds when the open descriptors lie in that range.
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) highest = std::max(highest, fd);
        rlimit squeezed = saved_;
        // The limit is one more than the highest number allowed. With 5 as the highest open
        // descriptor, 2 free and 4 releasable, it becomes 12: numbers 6 to 11 are the six slots
        // above what is open.
        squeezed.rlim_cur = static_cast<rlim_t>(highest + 1 + free_count + releasable);
        setrlimit(RLIMIT_NOFILE, &squeezed);
        for (;;) {
            const int filler = dup(2);
            // dup takes the lowest free number and fails once the limit is reached, which ends the
            // loop. The fillers are therefore in rising order, gaps first, and back() is the
            // highest of them.
            if (filler < 0) break;
            fillers_.push_back(filler);
        }
        // The dups above took the gaps, the free slots and the releasable
        // ones; give back the free ones.
        for (int i = 0; i < free_count && !fillers_.empty(); ++i) {
            close(fillers_.back());
            fillers_.pop_back();
        }
    }
    // Each call makes exactly one more descriptor available. Running out fails the test instead of
    // taking from an empty vector.
    void release_one() {
        ASSERT_FALSE(fillers_.empty()) << "nothing left to release";
        close(fillers_.back());
        fillers_.pop_back();
    }
    // Runs on an early return from a test as well, so a failed assertion does not leave later
    // tests with the lowered limit.
    ~descriptor_squeeze() {
        for (const int fd : fillers_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // A copy would close the same descriptor numbers twice, and by then a number might belong to
    // something else.
    descriptor_squeeze(const descriptor_squeeze&) = delete;
    descriptor_squeeze& operator=(const descriptor_squeeze&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

// With two descriptors free, the walk cannot keep one open for each of the 1000 levels. It has to
// let parents go on the way down and find them again on the way up, and it cannot open by full
// path, since 21,000 bytes is far beyond Linux's PATH_MAX of 4096.
TEST(TagsumWalk, ATreeDeeperThanAnyPathWalksWithTwoDescriptors) {
    const qvx_test::TempDir scratch;
    constexpr int depth = 1000;
    const std::string name = "level-of-twenty-byte";  // 1000 levels of 21 bytes: 21,000 bytes of path
    {
        const qvx_test::DeepChain chain(scratch.path(), depth, name);
        ASSERT_TRUE(chain.made());
        // "after" sorts before "level-of-twenty-byte", so it is the first step, and the file at
        // the bottom of the chain is the second.
        ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"after"}));
        std::string expected = scratch.path() + "/";
        for (int level = 0; level < depth; ++level) expected += name + "/";
        expected += "bottom-file";
        std::vector<std::string> steps;
        {
            // The squeeze lasts for the walk alone. The steps are kept outside its block, so the
            // comparison below and anything it prints run under the normal limit.
            const descriptor_squeeze squeeze(2);
            steps = walk_all(scratch.path());
        }
        EXPECT_EQ(steps, (std::vector<std::string>{"file " + scratch.path() + "/after", "file " + expected}));
    }
}

TEST(TagsumWalk, AShortageOfDescriptorsIsWaitedOutWhenAllowed) {
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"t/", "t/a/", "t/a/b/", "t/a/b/f", "t/a/g", "t/z"}));
    const std::vector<std::string> expected = {"file " + root + "/a/b/f", "file " + root + "/a/g",
                                               "file " + root + "/z"};
    std::vector<std::string> steps;
    int shortages = 0;
    {
        tree_walk walk(root);
        descriptor_squeeze squeeze(1);  // the root opens, but no child beside it
        for (;;) {
            const tagsum_walk::step step = walk.next(true);
            if (step.what == found::end) break;
            // A shortage does not use up the directory. After it the walk can be asked again, and
            // it retries the same directory, so the steps collected here have no gap and no
            // repeat.
            if (step.what == found::short_of_descriptors) {
                // EMFILE is the process's own limit, the one squeezed here. ENFILE is the
                // system-wide table being full.
                EXPECT_TRUE(step.error_number == EMFILE || step.error_number == ENFILE);
                ++shortages;
                squeeze.release_one();
                continue;
            }
            steps.push_back(describe(step));
        }
    }
    // One descriptor holds the root and t/a needs a second, which is the one shortage. After the
    // release there are two, and t/a/b, a level deeper, needs no third because the walk does not
    // hold all of its ancestors open.
    EXPECT_EQ(shortages, 1);
    EXPECT_EQ(steps, expected);
    // Without waiting, the shortage is the directory's failure.
    tree_walk walk(root);
    // Made after the walk, so it is destroyed first and the limit is back before the walk goes.
    descriptor_squeeze squeeze(1);
    EXPECT_EQ(describe(walk.next(false)), "cant_open " + root + "/a: " + std::strerror(EMFILE));
}

// A directory replaced by a link or by a FIFO after its parent was read is
// not entered, and nothing is waited on: it changed during the walk.
TEST(TagsumWalk, ADirectoryReplacedAfterItsParentWasReadIsNotEntered) {
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"t/", "t/a", "t/link/", "t/link/x", "t/pipe/", "t/pipe/x",
                                                       "outside/", "outside/x"}));
    tree_walk walk(root);
    // Taking one step first makes the walk read t, where link and pipe are still directories.
    // Swapped before that, they would be ordinary skip steps; swapped now, they differ from what
    // was read and must come out as changed.
    EXPECT_EQ(describe(walk.next(false)), "file " + root + "/a");
    // Renamed and not removed, as the directory still holds x. A step naming x would show that the
    // walk had gone in after all.
    ASSERT_EQ(rename((root + "/link").c_str(), (scratch.path() + "/link-was").c_str()), 0);
    ASSERT_EQ(symlink((scratch.path() + "/outside").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(rename((root + "/pipe").c_str(), (scratch.path() + "/pipe-was").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
    EXPECT_EQ(describe(walk.next(false)), "changed " + root + "/link");
    EXPECT_EQ(describe(walk.next(false)), "changed " + root + "/pipe");
    EXPECT_EQ(walk.next(false).what, found::end);
}

// Walks that share a set of the directories walked go into each once.
TEST(TagsumWalk, ADirectoryWalkedBeforeIsNotWalkedAgain) {
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(make_tree(scratch.path(), {"t/", "t/a", "t/sub/", "t/sub/x", "t/z"}));
    // Must outlive the walks that are given its address. A walk made without it, as in walk_all,
    // knows nothing of earlier walks and gives the same files again.
    tagsum_walk::visited_directories visited;
    std::vector<std::string> steps;
    // root/sub gives x, then root gives a and z but leaves out sub. root/ gives nothing although
    // it is spelled differently, so a directory is known by what it is and not by its name; the
    // second root/sub gives nothing either.
    for (const std::string& operand : {root + "/sub", root, root + "/", root + "/sub"}) {
        tree_walk walk(operand, &visited);
        for (;;) {
            const tagsum_walk::step step = walk.next(false);
            if (step.what == found::end) break;
            steps.push_back(describe(step));
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"file " + root + "/sub/x", "file " + root + "/a", "file " + root + "/z"}));
}

TEST(TagsumWalk, ADirectoryMovedAwayIsFoundAgainByItsPathOrGivenUp) {
    const qvx_test::TempDir scratch;
    const std::string root = scratch.path() + "/t";
    ASSERT_NO_FATAL_FAILURE(
        make_tree(scratch.path(), {"t/", "t/a/", "t/a/sub/", "t/a/sub/x", "t/a/y", "t/b/", "t/b/w"}));
    {
        tree_walk walk(root);
        // This step leaves the walk inside sub with y still to come from t/a, so the next call has
        // to climb back to t/a. The renames below are made at exactly this point.
        EXPECT_EQ(describe(walk.next(false)), "file " + root + "/a/sub/x");
        // sub's ".." is now the root, but t/a is still where it was.
        ASSERT_EQ(rename((root + "/a/sub").c_str(), (root + "/moved").c_str()), 0);
        EXPECT_EQ(describe(walk.next(false)), "file " + root + "/a/y");
        EXPECT_EQ(describe(walk.next(false)), "file " + root + "/b/w");
        // "moved" now lies in t and sorts after "b", yet it gives no step: t's entries were read
        // before the rename, and the walk keeps to what it read.
        EXPECT_EQ(walk.next(false).what, found::end);
    }
    ASSERT_EQ(rename((root + "/moved").c_str(), (root + "/a/sub").c_str()), 0);
    {
        tree_walk walk(root);
        EXPECT_EQ(describe(walk.next(false)), "file " + root + "/a/sub/x");
        // Neither through ".." nor by its path is t/a the directory it was.
        ASSERT_EQ(rename((root + "/a/sub").c_str(), (root + "/moved").c_str()), 0);
        ASSERT_EQ(rename((root + "/a").c_str(), (root + "/gone").c_str()), 0);
        // A new directory takes the old name, so opening t/a by its path succeeds but finds a
        // different directory. The walk must notice that and not carry on in the new one.
        ASSERT_NO_FATAL_FAILURE(make_directory(root + "/a"));
        // What was left of the old t/a is given up in a single step, so y is never named. The walk
        // then goes on with b, the next entry of t.
        EXPECT_EQ(describe(walk.next(false)), "cant_open " + root + "/a: " + std::strerror(ENOENT));
        EXPECT_EQ(describe(walk.next(false)), "file " + root + "/b/w");
        EXPECT_EQ(walk.next(false).what, found::end);
    }
}

TEST(TagsumWalk, UnlistedEveryStepButTheListedFilesByTheirBytes) {
    const qvx_test::TempDir scratch;
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(make_tree(".", {"d/", "d/kept", "d/new", "d/sub/", "d/sub/kept", "d/line\nbreak"}));
    ASSERT_EQ(symlink("kept", "d/link"), 0);
    // Names match byte for byte. "d/gone" is listed but not in the tree, and that is no step: the
    // search reports what is there and unlisted, not the reverse.
    tagsum_unlisted::listed_names names;
    // Listed as the walk spells them, or not at all: the escaped spelling of
    // a name, "./d/new" and "d//new" are no names the walk of "d" gives.
    for (const char* name : {"d/kept", "d/sub/kept", "d/line\\nbreak", "./d/new", "d//new", "d/gone"})
        names.add(name);
    std::vector<std::string> noticed;
    // Each search has its own record of directories walked, so the second one looks into "d"
    // afresh.
    tagsum_unlisted::walked_so_far first_walk, second_walk;
    EXPECT_TRUE(tagsum_unlisted::find_unlisted("d", names, first_walk, [&noticed](const tagsum_walk::step& step) {
        noticed.push_back(describe(step));
        return true;
    }));
    // The file with a real newline is reported because the list holds a backslash and an 'n' in
    // its place. "d/new" is reported because both listed spellings of it differ, and the link
    // appears as a skip step.
    EXPECT_EQ(noticed, (std::vector<std::string>{"file d/line\nbreak", "skip d/link", "file d/new"}));
    std::size_t calls = 0;
    // A callback that returns false ends the search at once and makes it return false: one call,
    // though three entries could have been reported.
    EXPECT_FALSE(tagsum_unlisted::find_unlisted("d", names, second_walk, [&calls](const tagsum_walk::step&) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1U);
    ASSERT_EQ(chdir("/"), 0);
}

TEST(TagsumWalk, UnlistedARootThatIsNoDirectoryIsLookedAt) {
    const qvx_test::TempDir scratch;
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(make_tree(".", {"listed", "unlisted"}));
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    tagsum_unlisted::listed_names names;
    names.add("listed");
    // Here a root that is no directory gets a step saying what it is: the FIFO is skipped and the
    // missing name fails with its error. A bare tree_walk gives both back as files. A listed root
    // leaves nothing to notice.
    const struct {
        const char* root;
        std::vector<std::string> noticed;
    } cases[] = {
        {"listed", {}},
        {"unlisted", {"file unlisted"}},
        {"fifo", {"skip fifo"}},
        {"missing", {"cant_open missing: No such file or directory"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> noticed;
        tagsum_unlisted::walked_so_far visited;
        tagsum_unlisted::find_unlisted(c.root, names, visited, [&noticed](const tagsum_walk::step& step) {
            noticed.push_back(describe(step));
            return true;
        });
        EXPECT_EQ(noticed, c.noticed) << c.root;
    }
    ASSERT_EQ(chdir("/"), 0);
}

// ---- The NUL-separated name list ---------------------------------------------

using tagsum_name_list::got;
using tagsum_name_list::name_reader;

std::string every_byte_but_nul() {
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
    for (int byte = 1; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
    return bytes;
}

struct list_entry {
    got what;
    std::string name;
    // The reader's count just after this entry was read. Empty names are counted too, so the
    // number is the place in the list and not among the usable names.
    unsigned long long number;
};

std::vector<list_entry> read_list(int fd) {
    name_reader reader(fd);
    std::vector<list_entry> entries;
    for (;;) {
        const got what = reader.next();
        // The final end or cant_read is stored as well, so the last entry tells how the list
        // finished and the vector is never empty.
        entries.push_back({what, std::string(reader.name()), reader.entries()});
        if (what == got::end || what == got::cant_read) return entries;
    }
}

// The list as a file, so that reads end where it does.
std::vector<list_entry> read_list(const std::string& bytes) {
    const qvx_test::TempDir scratch;
    const int fd = open(scratch.write("list", bytes).c_str(), O_RDONLY);
    std::vector<list_entry> entries = read_list(fd);
    close(fd);
    return entries;
}

// Gives one line such as "1:[a] 2:empty end". The brackets make spaces and newlines at the edges
// of a name visible.
std::string summary(const std::vector<list_entry>& entries) {
    std::string out;
    for (const list_entry& entry : entries) {
        switch (entry.what) {
        case got::name:
            out += std::to_string(entry.number) + ":[" + entry.name + "] ";
            break;
        case got::empty_name:
            out += std::to_string(entry.number) + ":empty ";
            break;
        case got::end:
            out += "end";
            break;
        case got::cant_read:
            out += "cant_read";
            break;
        }
    }
    return out;
}

TEST(TagsumWalk, NameListNamesEmptyNamesAndTheEnd) {
    using namespace std::string_literals;
    // The s suffix keeps the NULs: a plain literal turned into a string would stop at the first
    // one. A NUL ends a name and does not separate two, so "a\0" is one name with no empty one
    // after it, while "a\0b" still gives b when the list ends.
    const struct {
        const char* what;
        std::string list;
        std::string expected;
    } cases[] = {
        {"nothing", "", "end"},
        {"one", "a\0"s, "1:[a] end"},
        {"a last name without its NUL", "a\0b"s, "1:[a] 2:[b] end"},
        {"empty names are counted", "\0a\0\0b\0"s, "1:empty 2:[a] 3:empty 4:[b] end"},
        {"only a NUL", "\0"s, "1:empty end"},
        {"newlines and spaces are name bytes", "a\nb\0 c \0"s, "1:[a\nb] 2:[ c ] end"},
        {"a dash is a name", "-\0"s, "1:[-] end"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(read_list(c.list)), c.expected) << c.what;
}

TEST(TagsumWalk, NameListEveryByteButNulInOneNameAndEachAlone) {
    std::string list = every_byte_but_nul() + '\0';
    for (int byte = 1; byte < 256; ++byte) list += std::string(1, static_cast<char>(byte)) + '\0';
    const std::vector<list_entry> entries = read_list(list);
    // One name of 255 bytes, 255 names of one byte, and the end. As the long name is entry 0, the
    // name made of byte value n is entry n.
    ASSERT_EQ(entries.size(), 257U);
    EXPECT_EQ(entries[0].name, every_byte_but_nul());
    for (int byte = 1; byte < 256; ++byte) {
        EXPECT_EQ(entries[static_cast<std::size_t>(byte)].what, got::name);
        EXPECT_EQ(entries[static_cast<std::size_t>(byte)].name, std::string(1, static_cast<char>(byte)));
    }
    EXPECT_EQ(entries.back().what, got::end);
}

// A connected TCP socket whose peer sent `data` and then reset the
// connection, as a network peer that fails might: reads give the data, then
// ECONNRESET.
int reset_after(const std::string& data) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the system picks a free one, and getsockname writes it into
    // the address that the connect below uses.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    // This does not block although accept comes later: the kernel completes the connection in the
    // listener's queue, so one thread can play both ends.
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), length) != 0) return -1;
    const int accepted = accept(listener, nullptr, nullptr);
    close(listener);
    if (write(peer, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return -1;
    // Wait until the data has arrived, so the reset cannot overtake it.
    pollfd arrived{accepted, POLLIN, 0};
    poll(&arrived, 1, 5000);
    // Lingering switched on with a time of zero makes close send a reset in place of the normal
    // ending. A normal ending would look to the reader like the end of the list.
    const linger abortive{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(peer);
    // The caller owns this descriptor and closes it. A failed setup step gives -1 instead.
    return accepted;
}

TEST(TagsumWalk, NameListTheNamesBeforeAReadErrorComeFirstAndACutNameIsNotOne) {
    using namespace std::string_literals;
    // The second list stops inside a name. At a true end "cut" would count as a name, but after a
    // read error nobody knows whether it was whole, so both lists must give just a and b.
    for (const std::string& good : {"a\0b\0"s, "a\0b\0cut"s}) {
        const int fd = reset_after(good);
        ASSERT_GE(fd, 0);
        name_reader reader(fd);
        std::string seen;
        got what;
        while ((what = reader.next()) == got::name) seen += std::string(reader.name()) + ",";
        EXPECT_EQ(seen, "a,b,");
        EXPECT_EQ(what, got::cant_read);
        EXPECT_EQ(reader.error_number(), ECONNRESET);
        // The error is given once. After it the reader says end, so a caller that goes on after an
        // error still stops.
        EXPECT_EQ(reader.next(), got::end);
        close(fd);
    }
}

TEST(TagsumWalk, NameListReadyOnlyWhenANameIsWholeOrTheListOver) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    name_reader reader(ends[0]);
    // The pipe is empty but its writing end is open, so a read would wait: neither a name nor the
    // end is there yet.
    EXPECT_FALSE(reader.ready());
    // Nine bytes are five for "first", one NUL and three of the next name. The literal's own
    // closing NUL is left out, or "sec" would be a whole name.
    ASSERT_EQ(write(ends[1], "first\0sec", 9), 9);
    EXPECT_TRUE(reader.ready());
    EXPECT_EQ(reader.next(), got::name);
    EXPECT_EQ(reader.name(), "first");
    EXPECT_FALSE(reader.ready());  // half a name: reading on would wait
    ASSERT_EQ(write(ends[1], "ond", 3), 3);
    // All six letters of "second" have arrived, but more could follow until a NUL or the end of
    // the list shows that the name is complete.
    EXPECT_FALSE(reader.ready());
    // Closing the last writing end is what ends the list, and with it the name that has no NUL.
    close(ends[1]);
    EXPECT_TRUE(reader.ready());
    EXPECT_EQ(reader.next(), got::name);
    EXPECT_EQ(reader.name(), "second");
    EXPECT_TRUE(reader.ready());
    EXPECT_EQ(reader.next(), got::end);
    close(ends[0]);
}

// ru_maxrss is in KiB on Linux. It is the highest value so far and never falls, so the difference
// of two readings is how far the peak rose between them.
long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ten million names of 40 bytes, written into a pipe as they are read.
TEST(TagsumWalk, NameListTenMillionNamesInTheMemoryOfOne) {
    constexpr std::size_t count = 10'000'000;
    const std::string name = std::string("directory/of/many/names/") + std::string(15, 'x') + '\0';
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A pipe holds a limited amount and then blocks its writer, so 400 MB cannot be written first
    // and read afterwards in one thread.
    std::thread writer([&] {
        std::string block;
        for (int i = 0; i < 1000; ++i) block += name;
        // A block is 1000 names, or 40,000 bytes, and count is a multiple of 1000, so 10,000
        // blocks give the exact number.
        for (std::size_t written = 0; written < count; written += 1000)
            if (write(ends[1], block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        // Without this the reader would wait for more after the last name, and the loop below
        // would not end.
        close(ends[1]);
    });
    const long before = peak_resident_kib();
    name_reader reader(ends[0]);
    std::size_t names = 0;
    std::size_t bytes = 0;
    while (reader.next() == got::name) {
        ++names;
        bytes += reader.name().size();
    }
    writer.join();
    close(ends[0]);
    EXPECT_EQ(names, count);
    // A name is 39 bytes without its NUL, so 390,000,000 in all. This would catch names that were
    // split or shortened while their number stayed right.
    EXPECT_EQ(bytes, count * (name.size() - 1));
    // Kept names would cost hundreds of MiB; the reader keeps one.
    EXPECT_LT(peak_resident_kib() - before, 16 * 1024);
}


}  // namespace
