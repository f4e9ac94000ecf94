// tagsum over whole trees as a user runs it: --recursive (order, names,
// what is skipped, unreadable and empty directories, a deep tree under a low
// descriptor limit, every --jobs), --files0-from (names with every byte but
// NUL, from a file and from a pipe, empty names, a list that cannot be
// read), --check with --unlisted after files were changed, removed and
// added, and the usage errors. Expected tags are Python's
// hmac.new(b"tree key", CONTENT, hashlib.sha256).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deep_chain.h"
#include "run_program.h"

namespace {

const std::string tagsum = TAGSUM_PROGRAM;
const std::string tagsum_fault = TAGSUM_FAULT_PROGRAM;
// The expected tags below hold for this key alone. It is passed as the first operand, and its
// space means it must be quoted wherever a shell command carries it.
const std::string key = "tree key";

// Each tag belongs to the exact bytes in the comment beside it, newline included, so changing what
// a test writes to a file means computing its tag again.
const std::string tag_alpha = "47d1d09fcd708a56547e59ffad5d953dbee57f7960cfbfde67acb1c2673d10a8";      // "alpha\n"
const std::string tag_backslash = "ca61dab0e227badc1967cac95fcf3006c223ae7e236c27a938ca1a2f03d560af";  // "backslash\n"
const std::string tag_newline = "5c03d70219e888578befd5499be4fb0a52ca9d51f56afce8863dec78619131af";    // "newline\n"
const std::string tag_bravo = "e1f8e159f6dcbaed58d3281d4f99daaf8e5f2646d121e7ef77009b93bd038ea2";      // "bravo\n"
const std::string tag_empty = "a0a3621022f8ceeefe0c698259e62d8bae6d83911b6c3e7f6bb761aa6a3e86cf";      // ""
const std::string tag_space = "2188b6ba31f0a0bf44f1b28bbaed95a380e59bbe72af75f32e91de203374ef31";      // "space\n"
const std::string tag_deep = "378c6041819abff1c6580f4e894e886efda183953fb171434e3432a8b9ecd190";       // "deep\n"
const std::string tag_added = "9db5c46ef10620ee0b3d00df39fcd4c1ff38601d1675535364b929a213723cf5";      // "added\n"
const std::string tag_every = "1469de6e1c2967972413ca8458673581cc06e6bb19241919ee1339101f6b6fba";      // "every byte\n"

// Running inside the temporary directory lets tests pass relative names, so the expected output
// does not depend on where that directory is. Without stdin_data the program is given empty input.
qvx_test::RunResult run_in(const std::string& directory, std::vector<std::string> args,
                           const std::string& stdin_data = {}) {
    qvx_test::RunOptions options;
    options.args = std::move(args);
    options.cwd = directory;
    options.stdin_data = stdin_data;
    return qvx_test::run_program(tagsum, options);
}

// tagsum in `directory` under a limit of 32 open descriptors: far below one
// a level of a deep tree or one a file asked for in flight, with room for
// valgrind's own.
qvx_test::RunResult run_with_few_descriptors(const std::string& directory, std::vector<std::string> args) {
    qvx_test::RunOptions options;
    options.args = std::move(args);
    options.cwd = directory;
    options.limits = {{RLIMIT_NOFILE, 32}};
    return qvx_test::run_program(tagsum, options);
}

// The three checks are not fatal: when the output is wrong, the messages and the status are still
// compared and shown.
void expect_result(const qvx_test::RunResult& result, const std::string& out, const std::string& err, int status,
                   const std::string& what = {}) {
    EXPECT_EQ(result.out, out) << what;
    EXPECT_EQ(result.err, err) << what;
    EXPECT_EQ(result.status, status) << what;
}

// The tree most tests walk, inside `base`:
//   tree/a.txt  tree/back\slash  tree/empty-dir/  tree/fifo  tree/link-to-dir -> sub
//   tree/link-to-file -> a.txt  tree/new<LF>line  tree/sub/b.txt  tree/sub/deeper/c
//   tree/with space
void make_tree(const qvx_test::TempDir& base) {
    const std::string tree = base.path() + "/tree";
    // Parents come before children because mkdir creates one level; the empty string makes the
    // tree directory itself, which the later writes need.
    for (const char* directory : {"", "/sub", "/sub/deeper", "/empty-dir"})
        ASSERT_EQ(mkdir((tree + directory).c_str(), 0755), 0) << directory;
    base.write("tree/a.txt", "alpha\n");
    base.write("tree/back\\slash", "backslash\n");
    base.write("tree/new\nline", "newline\n");
    base.write("tree/sub/b.txt", "bravo\n");
    base.write("tree/sub/deeper/c", "");
    base.write("tree/with space", "space\n");
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0644), 0);
    // A relative link target is resolved from the directory that holds the link, so "sub" means
    // tree/sub.
    ASSERT_EQ(symlink("sub", (tree + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (tree + "/link-to-file").c_str()), 0);
}

// The listing of the tree walked from `root`, in byte order of the names
// within each directory.
std::string tree_listing(const std::string& root) {
    // A directory's files come at the place of its own name: sub sorts before "with space", so
    // both files under sub are listed first. The empty directory adds no line, and the two names
    // that need escaping carry the leading backslash.
    return tag_alpha + "  " + root + "/a.txt\n" +                     //
           "\\" + tag_backslash + "  " + root + "/back\\\\slash\n" +  //
           "\\" + tag_newline + "  " + root + "/new\\nline\n" +       //
           tag_bravo + "  " + root + "/sub/b.txt\n" +                 //
           tag_empty + "  " + root + "/sub/deeper/c\n" +              //
           tag_space + "  " + root + "/with space\n";
}

// These lines are expected on standard error, and a skip by itself leaves the status at 0.
std::string skipped(const std::string& path) { return "tagsum: `" + path + "': not a regular file, skipped\n"; }

// In walk order too: fifo, then link-to-dir before link-to-file, since d sorts before f. The empty
// directory is not reported.
const std::string tree_skips = skipped("tree/fifo") + skipped("tree/link-to-dir") + skipped("tree/link-to-file");

// What --unlisted says of the tree's FIFO and links, in walk order.
const std::string tree_special_unlisted =
    "tree/fifo: not listed (FIFO)\n"
    "tree/link-to-dir: not listed (symbolic link)\n"
    "tree/link-to-file: not listed (symbolic link)\n";

TEST(TagsumTree, RecursiveEveryRegularFileInByteOrderAndTheRestSkipped) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=64"}) {
        const qvx_test::RunResult result = run_in(base.path(), {"--recursive", jobs, key, "tree"});
        expect_result(result, tree_listing("tree"), tree_skips, 0, jobs);
    }
    // "tree/" names the same files, with no doubled slash.
    const qvx_test::RunResult slash = run_in(base.path(), {"--recursive", key, "tree/"});
    EXPECT_EQ(slash.out, tree_listing("tree"));
    EXPECT_EQ(slash.status, 0);
}

TEST(TagsumTree, RecursiveSkipsAndResultsComeInWalkOrderThroughOnePipe) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    qvx_test::RunOptions options;
    options.args = {"--recursive", key, "tree"};
    options.cwd = base.path();
    options.output = qvx_test::OutputTo::one_pipe;
    const qvx_test::RunResult result = qvx_test::run_program(tagsum, options);
    const std::string listing = tree_listing("tree");
    const std::size_t after_backslash = listing.find("\\" + tag_newline);
    EXPECT_EQ(result.out, listing.substr(0, after_backslash) + tree_skips + listing.substr(after_backslash));
    EXPECT_EQ(result.status, 0);
}

TEST(TagsumTree, RecursiveLinksNamedOnTheCommandLineAreFollowedAndFilesAreOperands) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    const qvx_test::RunResult result = run_in(
        base.path(), {"--recursive", key, "tree/link-to-dir", "tree/link-to-file", "tree/empty-dir", "tree/a.txt"});
    expect_result(result,
                  tag_bravo + "  tree/link-to-dir/b.txt\n" + tag_empty + "  tree/link-to-dir/deeper/c\n" + tag_alpha +
                      "  tree/link-to-file\n" + tag_alpha + "  tree/a.txt\n",
                  "", 0);
}

// Each directory is walked once in a run, by its device and inode: an
// operand inside one walked already, or repeated, adds nothing.
TEST(TagsumTree, RecursiveEachDirectoryOnceHoweverTheOperandsRepeatOrNest) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    const std::string listing = tree_listing("tree");
    const std::string sub = tag_bravo + "  tree/sub/b.txt\n" + tag_empty + "  tree/sub/deeper/c\n";
    std::string rest = listing;
    rest.erase(rest.find(sub), sub.size());
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        const qvx_test::RunResult result =
            run_in(base.path(), {"--recursive", jobs, key, "tree/sub", "tree", "tree/", "tree/link-to-dir"});
        expect_result(result, sub + rest, tree_skips, 0, jobs);
    }
}

TEST(TagsumTree, RecursiveWithoutItADirectoryIsTheErrorItWas) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    const qvx_test::RunResult result = run_in(base.path(), {key, "tree/a.txt", "tree/sub"});
    expect_result(result, tag_alpha + "  tree/a.txt\n", "tagsum: error reading `tree/sub': Is a directory\n", 1);
}

TEST(TagsumTree, RecursiveAMissingOperandEndsTheRunAsBefore) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    const qvx_test::RunResult result = run_in(base.path(), {"--recursive", key, "tree/sub", "missing", "tree"});
    expect_result(result, tag_bravo + "  tree/sub/b.txt\n" + tag_empty + "  tree/sub/deeper/c\n",
                  "tagsum: can't open `missing': No such file or directory\n", 1);
}

TEST(TagsumTree, RecursiveAnUnreadableDirectoryIsAnErrorAndTheWalkGoesOn) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base.path() + "/t/closed").c_str(), 0755), 0);
    base.write("t/a", "alpha\n");
    base.write("t/closed/hidden", "");
    base.write("t/z", "space\n");
    ASSERT_EQ(chmod((base.path() + "/t/closed").c_str(), 0), 0);
    qvx_test::RunOptions options;
    options.args = {"--recursive", key, "t", "t/closed"};
    options.cwd = base.path();
    options.output = qvx_test::OutputTo::one_pipe;
    const qvx_test::RunResult result = qvx_test::run_program(tagsum, options);
    chmod((base.path() + "/t/closed").c_str(), 0755);
    EXPECT_EQ(result.out, tag_alpha + "  t/a\n" + "tagsum: can't open `t/closed': Permission denied\n" + tag_space +
                              "  t/z\n" + "tagsum: can't open `t/closed': Permission denied\n");
    EXPECT_EQ(result.status, 1);
}

TEST(TagsumTree, RecursiveAThousandLevelsUnderThirtyTwoDescriptors) {
    const qvx_test::TempDir base;
    std::string path = base.path() + "/deep";
    std::string name = "deep";
    for (int level = 0; level < 1000; ++level) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << level;
        path += "/d";
        name += "/d";
    }
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    base.write(name.substr(0) + "/file", "deep\n");
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        const qvx_test::RunResult result = run_with_few_descriptors(base.path(), {"--recursive", jobs, key, "deep"});
        expect_result(result, tag_deep + "  " + name + "/file\n", "", 0, jobs);
    }
}

// Many files in flight and a walk beside them under a descriptor limit that
// cannot hold them all (32, with room for valgrind's own, against 64 files
// asked for): the output is that of one file at a time.
TEST(TagsumTree, RecursiveManyFilesUnderALowDescriptorLimitAsOneAtATime) {
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/many").c_str(), 0755), 0);
    for (int d = 0; d < 20; ++d) {
        const std::string directory = "many/" + std::to_string(d);
        ASSERT_EQ(mkdir((base.path() + "/" + directory).c_str(), 0755), 0);
        for (std::size_t f = 0; f < 20; ++f) base.write(directory + "/" + std::to_string(f), std::string(f * 100, 'x'));
    }
    std::string one_at_a_time;
    for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=64"}) {
        const qvx_test::RunResult result = run_with_few_descriptors(base.path(), {"--recursive", jobs, key, "many"});
        if (one_at_a_time.empty()) one_at_a_time = result.out;
        EXPECT_EQ(result.out, one_at_a_time) << jobs;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 400) << jobs;
        EXPECT_EQ(result.err, "") << jobs;
        EXPECT_EQ(result.status, 0) << jobs;
    }
}

// ---- A tree changed between the walk and the open -----------------------------

// The fault-injection build renames `with` over `target` (the entry put
// aside first) when the walk hands on the file `at`: what a writer of the
// tree could do between the walk's read of a directory and the open.
struct tree_change {
    const char* name;
    const char* at;
    const char* target;
    const char* with;  // made by the row's `make`; null: the entry is only removed
    void (*make)(const std::string& base);
    std::string out;
    std::string err;
};

// The tree the changes are made in, and an outside directory of the same
// shape whose file must never be read:
//   tree/a  tree/sub/zzz  tree/zzz  outside/zzz  outside/secret
void make_changing_tree(const qvx_test::TempDir& base) {
    for (const char* directory : {"/tree", "/tree/sub", "/outside"})
        ASSERT_EQ(mkdir((base.path() + directory).c_str(), 0755), 0) << directory;
    base.write("tree/a", "alpha\n");
    base.write("tree/sub/zzz", "bravo\n");
    base.write("tree/zzz", "space\n");
    base.write("outside/zzz", "deep\n");
    base.write("outside/secret", "deep\n");
}

void link_to_outside_file(const std::string& base) { ASSERT_EQ(symlink((base + "/outside/secret").c_str(), (base + "/spare").c_str()), 0); }
void link_to_outside_directory(const std::string& base) { ASSERT_EQ(symlink((base + "/outside").c_str(), (base + "/spare").c_str()), 0); }
void fifo(const std::string& base) { ASSERT_EQ(mkfifo((base + "/spare").c_str(), 0644), 0); }
void link_to_dev_zero(const std::string& base) { ASSERT_EQ(symlink("/dev/zero", (base + "/spare").c_str()), 0); }
void regular_file(const std::string& base) {
    std::FILE* file = std::fopen((base + "/spare").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("deep\n", file);
    std::fclose(file);
}
void nothing(const std::string&) {}

std::string changed(const std::string& path) { return "tagsum: `" + path + "': changed during the walk, skipped\n"; }

// Every row: no tag of anything outside, nothing waited on or read for
// ever (the deadline), the message, status 1, and the rest of the tree.
TEST(TagsumTree, RecursiveAnEntryChangedBetweenTheWalkAndTheOpenIsNotRead) {
    const std::string a = tag_alpha + "  tree/a\n";
    const std::string sub = tag_bravo + "  tree/sub/zzz\n";
    const std::string zzz = tag_space + "  tree/zzz\n";
    const tree_change rows[] = {
        {"a link to an outside file", "tree/zzz", "tree/zzz", "spare", link_to_outside_file, a + sub, changed("tree/zzz")},
        {"a subdirectory swapped for a link to an outside one", "tree/a", "tree/sub", "spare",
         link_to_outside_directory, a + zzz, changed("tree/sub")},
        // Once the walk is inside, the file is opened in the directory it
        // read: the one moved aside, inside the tree.
        {"a subdirectory swapped while it is walked", "tree/sub/zzz", "tree/sub", "spare",
         link_to_outside_directory, a + sub + zzz, ""},
        {"a FIFO", "tree/zzz", "tree/zzz", "spare", fifo, a + sub, changed("tree/zzz")},
        {"a link to /dev/zero", "tree/zzz", "tree/zzz", "spare", link_to_dev_zero, a + sub, changed("tree/zzz")},
        // Renamed in, a regular file is inside the tree, whatever its inode.
        {"a regular file renamed over it", "tree/zzz", "tree/zzz", "spare", regular_file,
         a + sub + tag_deep + "  tree/zzz\n", ""},
        {"removed", "tree/zzz", "tree/zzz", nullptr, nothing, a + sub,
         "tagsum: can't open `tree/zzz': No such file or directory\n"},
    };
    for (const tree_change& row : rows) {
        for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
            const std::string what = std::string(row.name) + " " + jobs;
            const qvx_test::TempDir base;
            ASSERT_NO_FATAL_FAILURE(make_changing_tree(base));
            ASSERT_NO_FATAL_FAILURE(row.make(base.path()));
            qvx_test::RunOptions options;
            options.args = {"--recursive", jobs, key, "tree"};
            options.cwd = base.path();
            options.env = {std::string("QVX_TAGSUM_SWAP_AT=") + row.at,
                           "QVX_TAGSUM_SWAP_TARGET=" + base.path() + "/" + row.target};
            if (row.with != nullptr) options.env.push_back("QVX_TAGSUM_SWAP_WITH=" + base.path() + "/" + row.with);
            options.argv0 = "tagsum";
            options.deadline_seconds = 20;
            const qvx_test::RunResult result = qvx_test::run_program(tagsum_fault, options);
            expect_result(result, row.out, row.err, row.err.empty() ? 0 : 1, what);
            // The seam fired: the entry was put aside.
            struct stat aside {};
            EXPECT_EQ(lstat((base.path() + "/" + row.target + ".gone").c_str(), &aside), 0) << what;
        }
    }
}

// Opened relative to its directory, a file deeper than any path may be long
// is hashed: 40 levels of 199 bytes and their slashes, 8,000 bytes.
TEST(TagsumTree, RecursiveAFileEightThousandBytesDeepIsHashed) {
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/deep").c_str(), 0755), 0);
    const std::string level(199, 'l');
    const qvx_test::DeepChain chain(base.path() + "/deep", 40, level);
    ASSERT_TRUE(chain.made());
    std::string path = "deep";
    for (int i = 0; i < 40; ++i) path += "/" + level;
    ASSERT_EQ(path.size(), 4 + 8000u);
    path += "/bottom-file";
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        const qvx_test::RunResult result = run_in(base.path(), {"--recursive", jobs, key, "deep"});
        expect_result(result, tag_empty + "  " + path + "\n", "", 0, jobs);
    }
}

// A file that cannot be read is reported and the walk, or the list, goes on
// to the rest; a file named on the command line still ends the run.
TEST(TagsumTree, RecursiveAnUnreadableFileInTheMiddleIsReportedAndTheRestListed) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permission bits say";
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/t").c_str(), 0755), 0);
    base.write("t/a", "alpha\n");
    base.write("t/m", "");
    base.write("t/z", "space\n");
    ASSERT_EQ(chmod((base.path() + "/t/m").c_str(), 0), 0);
    base.write("names", std::string("t/a\0t/m\0t/z", 11));
    const std::string denied = "tagsum: can't open `t/m': Permission denied\n";
    const std::string a = tag_alpha + "  t/a\n";
    const std::string z = tag_space + "  t/z\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--recursive", key, "t"}, a + denied + z},
        {{"--files0-from=names", key}, a + denied + z},
        {{key, "t/a", "t/m", "t/z"}, a + denied},
    };
    for (const auto& c : cases) {
        for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
            qvx_test::RunOptions options;
            options.args = c.args;
            options.args.insert(options.args.begin(), jobs);
            options.cwd = base.path();
            options.output = qvx_test::OutputTo::one_pipe;
            const qvx_test::RunResult result = qvx_test::run_program(tagsum, options);
            EXPECT_EQ(result.out, c.out) << c.args[0] << " " << jobs;
            EXPECT_EQ(result.status, 1) << c.args[0] << " " << jobs;
        }
    }
}

// ---- --files0-from ----------------------------------------------------------

// The listing form of a name: escaped, and the line marked, when it holds a
// backslash, a newline or a carriage return.
std::string listing_line(const std::string& tag, const std::string& name) {
    std::string escaped;
    for (const char c : name) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    // Each escape adds a character, so the two strings are equal exactly when nothing was escaped.
    // For example tree/new, a newline and "line" gives a backslash, the tag, two spaces and
    // tree/new\nline.
    return (escaped == name ? "" : "\\") + tag + "  " + escaped + "\n";
}

// A path holding every byte but NUL: '/' as the separator, the bytes below
// 0x80 in the directory's name and the others in the file's.
std::string every_byte_path(const qvx_test::TempDir& base) {
    std::string directory, file;
    for (int byte = 1; byte < 0x80; ++byte)
        if (byte != '/') directory.push_back(static_cast<char>(byte));
    for (int byte = 0x80; byte < 0x100; ++byte) file.push_back(static_cast<char>(byte));
    // An EXPECT, because the fatal ASSERT can only be used in a function that returns void.
    EXPECT_EQ(mkdir((base.path() + "/" + directory).c_str(), 0755), 0);
    base.write(directory + "/" + file, "every byte\n");
    return directory + "/" + file;
}

TEST(TagsumTree, Files0FromNamesWithEveryByteButNulFromAFileAndFromAPipe) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    const std::string every = every_byte_path(base);
    const std::string list = every + '\0' + "tree/with space" + '\0' + "tree/new\nline" + '\0' + "tree/a.txt";
    base.write("names", list);
    const std::string expected = listing_line(tag_every, every) + listing_line(tag_space, "tree/with space") +
                                 listing_line(tag_newline, "tree/new\nline") + listing_line(tag_alpha, "tree/a.txt");
    const qvx_test::RunResult from_file = run_in(base.path(), {"--files0-from=names", key});
    expect_result(from_file, expected, "", 0);
    const qvx_test::RunResult from_pipe = run_in(base.path(), {"--files0-from", "-", key}, list);
    expect_result(from_pipe, expected, "", 0);
}

TEST(TagsumTree, Files0FromEmptyNamesAreErrorsOfTheirOwnAndDirectoriesWalkWithRecursive) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    using namespace std::string_literals;
    const std::string list = "\0tree/a.txt\0\0tree/sub\0"s;
    const qvx_test::RunResult plain = run_in(base.path(), {"--files0-from=-", key}, list);
    expect_result(plain, tag_alpha + "  tree/a.txt\n",
                  "tagsum: -: 1: empty file name\n"
                  "tagsum: -: 3: empty file name\n"
                  "tagsum: error reading `tree/sub': Is a directory\n",
                  1);
    base.write("names", list);
    const qvx_test::RunResult walked = run_in(base.path(), {"--recursive", "--files0-from=names", key});
    expect_result(walked,
                  tag_alpha + "  tree/a.txt\n" + tag_bravo + "  tree/sub/b.txt\n" + tag_empty + "  tree/sub/deeper/c\n",
                  "tagsum: names: 1: empty file name\ntagsum: names: 3: empty file name\n", 1);
}

// A list on a pipe that has no whole name yet must not keep the results
// before it waiting: a writer that waits for them would wait for ever.
TEST(TagsumTree, Files0FromResultsGoOutBeforeASlowListIsWaitedFor) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        qvx_test::RunOptions options;
        options.args = {"--files0-from=-", jobs, key};
        options.cwd = base.path();
        qvx_test::Child child(tagsum, options);
        child.write_input(std::string("tree/a.txt\0tree/sub/b", 21));
        EXPECT_TRUE(child.wait_for_output(tag_alpha + "  tree/a.txt\n", 20)) << jobs;
        child.write_input(std::string(".txt\0", 5));
        const qvx_test::RunResult result = child.finish(20);
        expect_result(result, tag_alpha + "  tree/a.txt\n" + tag_bravo + "  tree/sub/b.txt\n", "", 0, jobs);
    }
}

TEST(TagsumTree, Files0FromAListThatCannotBeOpenedOrReadAndAnEmptyList) {
    const qvx_test::TempDir base;
    const qvx_test::RunResult missing = run_in(base.path(), {"--files0-from=missing", key});
    expect_result(missing, "", "tagsum: can't open `missing': No such file or directory\n", 1);
    ASSERT_EQ(mkdir((base.path() + "/dir").c_str(), 0755), 0);
    const qvx_test::RunResult directory = run_in(base.path(), {"--files0-from=dir", key});
    expect_result(directory, "", "tagsum: error reading `dir': Is a directory\n", 1);
    // No names, no results: standard input is not hashed in their place.
    const qvx_test::RunResult empty = run_in(base.path(), {"--files0-from=-", key}, "");
    expect_result(empty, "", "", 0);
}

// ---- --check --unlisted -----------------------------------------------------

TEST(TagsumTree, UnlistedAListingMadeWithRecursiveChecksBackAfterChanges) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    const qvx_test::RunResult made = run_in(base.path(), {"--recursive", key, "tree"});
    ASSERT_EQ(made.status, 0);
    base.write("listing", made.out);
    // Unchanged, the tree checks back with no file unlisted; "tree/" walks
    // to the same names. Its links and its FIFO, which no listing can name,
    // are reported.
    const qvx_test::RunResult intact = run_in(base.path(), {"--check", "--quiet", "--unlisted=tree/", key, "listing"});
    expect_result(intact, tree_special_unlisted, "tagsum: WARNING: 3 files are not listed\n", 1);

    base.write("tree/a.txt", "ALPHA\n");                               // changed
    ASSERT_EQ(unlink((base.path() + "/tree/with space").c_str()), 0);  // removed
    base.write("tree/sub/added", "added\n");                           // added
    base.write("tree/new\rfile", "added\n");                           // added, with a name to escape
    const qvx_test::RunResult checked = run_in(base.path(), {"--check", "--unlisted=tree", key, "listing"});
    expect_result(checked,
                  "tree/a.txt: FAILED\n"
                  "\\tree/back\\\\slash: OK\n"
                  "\\tree/new\\nline: OK\n"
                  "tree/sub/b.txt: OK\n"
                  "tree/sub/deeper/c: OK\n"
                  "tree/with space: FAILED open or read\n" +
                      tree_special_unlisted +
                      "\\tree/new\\rfile: not listed\n"
                      "tree/sub/added: not listed\n",
                  "tagsum: can't open `tree/with space': No such file or directory\n"
                  "tagsum: WARNING: 1 listed file could not be read\n"
                  "tagsum: WARNING: 1 computed checksum did NOT match\n"
                  "tagsum: WARNING: 5 files are not listed\n",
                  1);
}

void add_link_to_root(const std::string& site) { ASSERT_EQ(symlink("/", (site + "/cgi-bin").c_str()), 0); }
void add_fifo(const std::string& site) { ASSERT_EQ(mkfifo((site + "/hang").c_str(), 0644), 0); }
void add_socket(const std::string& site) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = site + "/listen";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}
void add_file_in_css(const std::string& site) {
    std::FILE* file = std::fopen((site + "/css/added").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}
void add_nothing(const std::string&) {}

// A listing names regular files only: whatever else an intruder adds to an
// audited tree is reported, and every entry once, however the --unlisted
// operands repeat or nest.
TEST(TagsumTree, UnlistedWhatNoListingCanVouchForIsReportedOnce) {
    const struct {
        const char* name;
        void (*add)(const std::string& site);
        std::vector<std::string> unlisted;
        std::string out;
        std::string err;
    } rows[] = {
        {"nothing added", add_nothing, {"--unlisted=site"}, "", ""},
        {"a link", add_link_to_root, {"--unlisted=site"}, "site/cgi-bin: not listed (symbolic link)\n",
         "tagsum: WARNING: 1 file is not listed\n"},
        {"a FIFO", add_fifo, {"--unlisted=site"}, "site/hang: not listed (FIFO)\n",
         "tagsum: WARNING: 1 file is not listed\n"},
        {"a socket", add_socket, {"--unlisted=site"}, "site/listen: not listed (socket)\n",
         "tagsum: WARNING: 1 file is not listed\n"},
        {"a file, the tree repeated and nested", add_file_in_css,
         {"--unlisted=site", "--unlisted=site/css", "--unlisted=site/"}, "site/css/added: not listed\n",
         "tagsum: WARNING: 1 file is not listed\n"},
        {"a file, the inner directory first", add_file_in_css, {"--unlisted=site/css", "--unlisted=site"},
         "site/css/added: not listed\n", "tagsum: WARNING: 1 file is not listed\n"},
        // A file is judged once, by its directory and name, however often
        // and however spelled it is named, before or after its directory.
        {"a file named twice", add_file_in_css, {"--unlisted=site/css/added", "--unlisted=site/css/added"},
         "site/css/added: not listed\n", "tagsum: WARNING: 1 file is not listed\n"},
        {"a file named, then its tree", add_file_in_css,
         {"--unlisted=site/css/added", "--unlisted=site", "--unlisted=./site/css//added"},
         "site/css/added: not listed\n", "tagsum: WARNING: 1 file is not listed\n"},
        {"a tree, then a file in it", add_file_in_css, {"--unlisted=site", "--unlisted=./site/css/added"},
         "site/css/added: not listed\n", "tagsum: WARNING: 1 file is not listed\n"},
        {"a FIFO named, then its tree, then named again", add_fifo,
         {"--unlisted=site/hang", "--unlisted=site", "--unlisted=site/hang"}, "site/hang: not listed (FIFO)\n",
         "tagsum: WARNING: 1 file is not listed\n"},
    };
    for (const auto& row : rows) {
        const qvx_test::TempDir base;
        for (const char* directory : {"/site", "/site/css"})
            ASSERT_EQ(mkdir((base.path() + directory).c_str(), 0755), 0) << directory;
        base.write("site/index.html", "alpha\n");
        base.write("site/css/main.css", "bravo\n");
        base.write("listing", tag_bravo + "  site/css/main.css\n" + tag_alpha + "  site/index.html\n");
        ASSERT_NO_FATAL_FAILURE(row.add(base.path() + "/site"));
        std::vector<std::string> args = {"--check", "--quiet"};
        args.insert(args.end(), row.unlisted.begin(), row.unlisted.end());
        args.insert(args.end(), {key, "listing"});
        const qvx_test::RunResult result = run_in(base.path(), args);
        expect_result(result, row.out, row.err, row.out.empty() ? 0 : 1, row.name);
        args[1] = "--status";
        const qvx_test::RunResult status = run_in(base.path(), args);
        expect_result(status, "", "", row.out.empty() ? 0 : 1, std::string(row.name) + " --status");
    }
}

// The --unlisted walks need no key: it is wiped once the last listed file
// is hashed. The fault-injection build counts the hashing module's blocks
// still allocated when the walk reaches a file; a key read from a file is
// one of them, as the same count in a hash-mode walk shows.
TEST(TagsumTree, UnlistedTheKeyIsWipedBeforeTheWalk) {
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/site").c_str(), 0755), 0);
    base.write("site/index.html", "alpha\n");
    base.write("site/extra", "bravo\n");
    base.write("keyfile", key);
    base.write("listing", tag_alpha + "  site/index.html\n");
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string live;
    } cases[] = {
        {{"--recursive", "--jobs=1", "--key-file=keyfile", "site"},
         tag_bravo + "  site/extra\n" + tag_alpha + "  site/index.html\n", "1\n"},
        {{"--check", "--quiet", "--unlisted=site", "--key-file=keyfile", "listing"}, "site/extra: not listed\n",
         "0\n"},
    };
    for (const auto& c : cases) {
        qvx_test::RunOptions options;
        options.args = c.args;
        options.cwd = base.path();
        options.argv0 = "tagsum";
        options.env = {"QVX_TAGSUM_SWAP_AT=site/extra", "QVX_TAGSUM_LIVE_AT_FILE=" + base.path() + "/live"};
        const qvx_test::RunResult result = qvx_test::run_program(tagsum_fault, options);
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_EQ(qvx_test::read_file(base.path() + "/live"), c.live) << c.args[0];
        ASSERT_EQ(unlink((base.path() + "/live").c_str()), 0);
    }
}

TEST(TagsumTree, UnlistedQuietKeepsTheUnlistedStatusWritesNothingAndDirectoriesRepeat) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    base.write("listing", tag_bravo + "  tree/sub/b.txt\n" + tag_empty + "  tree/sub/deeper/c\n");
    ASSERT_EQ(mkdir((base.path() + "/other").c_str(), 0755), 0);
    base.write("other/x", "added\n");
    const qvx_test::RunResult quiet =
        run_in(base.path(), {"--check", "--quiet", "--unlisted=tree/sub", "--unlisted=other", key, "listing"});
    expect_result(quiet, "other/x: not listed\n", "tagsum: WARNING: 1 file is not listed\n", 1);
    const qvx_test::RunResult status =
        run_in(base.path(), {"--check", "--status", "--unlisted=tree/sub", "--unlisted=other", key, "listing"});
    expect_result(status, "", "", 1);
    const qvx_test::RunResult none = run_in(base.path(), {"--check", "--unlisted=tree/sub", key, "listing"});
    expect_result(none, "tree/sub/b.txt: OK\ntree/sub/deeper/c: OK\n", "", 0);
    const qvx_test::RunResult missing = run_in(base.path(), {"--check", "--unlisted=gone", key, "listing"});
    expect_result(missing, "tree/sub/b.txt: OK\ntree/sub/deeper/c: OK\n",
                  "tagsum: can't open `gone': No such file or directory\n", 1);
}

// A failed write ends the run, in a walk and in the --unlisted one alike.
TEST(TagsumTree, OutputAFailedWriteEndsTheRun) {
    const qvx_test::TempDir base;
    ASSERT_NO_FATAL_FAILURE(make_tree(base));
    base.write("listing", tag_bravo + "  tree/sub/b.txt\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--recursive", key, "tree", "tree", "tree"},
        {"--check", "--quiet", "--unlisted=tree", "--unlisted=tree", key, "listing"},
    };
    for (const auto& args : runs) {
        qvx_test::RunOptions options;
        options.args = args;
        options.cwd = base.path();
        options.stdout_path = "/dev/full";
        const qvx_test::RunResult result = qvx_test::run_program(tagsum, options);
        EXPECT_EQ(result.err, "tagsum: error writing output: No space left on device\n") << args[0];
        EXPECT_EQ(result.status, 1) << args[0];
    }
}

// The sanitizers reserve terabytes of shadow memory and valgrind runs the
// program inside its own process: no small address-space limit fits them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QVX_TAGSUM_UNDER_VALGRIND)
constexpr bool address_space_limits_work = false;
#else
constexpr bool address_space_limits_work = true;
#endif

// The set of listed names that outgrows the memory allowed is the message
// and status 1, not an abort.
TEST(TagsumTree, UnlistedNamesThatDoNotFitAreTheMemoryMessage) {
    if (!address_space_limits_work) GTEST_SKIP() << "no small address-space limit fits this build";
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/tree").c_str(), 0755), 0);
    // 47 MB of names of files that do not exist, in parts short enough for
    // their open to fail for that reason alone.
    std::string long_tail;
    for (int part = 0; part < 16; ++part) long_tail += "/" + std::string(240, 'n');
    std::string listing;
    for (int i = 0; i < 12000; ++i) listing += tag_alpha + "  tree/" + std::to_string(i) + long_tail + "\n";
    base.write("listing", listing);
    qvx_test::RunOptions options;
    options.args = {"--check", "--ignore-missing", "--jobs=1", key, "listing"};
    options.cwd = base.path();
    options.limits = {{RLIMIT_AS, 40ULL << 20}};
    // Without --unlisted the listing is read a line at a time and fits.
    const qvx_test::RunResult streamed = qvx_test::run_program(tagsum, options);
    if (streamed.status == 127) GTEST_SKIP() << "the program cannot start under this limit: " << streamed.err;
    EXPECT_EQ(streamed.err, "tagsum: listing: no file was verified\n");
    options.args.insert(options.args.begin(), "--unlisted=tree");
    const qvx_test::RunResult result = qvx_test::run_program(tagsum, options);
    expect_result(result, "", "tagsum: can't allocate memory: Cannot allocate memory\n", 1);
}

// ---- Names in messages --------------------------------------------------------

// A name that holds a newline would make one message two lines, the second
// of the writer's choosing: it is written escaped as in a listing, in every
// message that names a file. A name without one is written as it is, a
// backslash included.
TEST(TagsumTree, MessagesANameWithANewlineIsEscapedInEveryMessageThatNamesAFile) {
    const qvx_test::TempDir base;
    ASSERT_EQ(mkdir((base.path() + "/new\ndir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base.path() + "/t").c_str(), 0755), 0);
    ASSERT_EQ(symlink("x", (base.path() + "/t/link\nx").c_str()), 0);
    base.write("t/zzz\nfile", "alpha\n");
    ASSERT_EQ(mkfifo((base.path() + "/spare").c_str(), 0644), 0);
    base.write("empty\nlist", std::string("\0", 1));
    base.write("bad\nlisting", "not a listing line\n");
    base.write("gone\nlisting", "\\" + tag_alpha + "  gone\\nfile\n");
    using strings = std::vector<std::string>;
    const struct {
        strings args;
        std::string err;
        strings env = {};
    } cases[] = {
        {{key, "new\nmissing"}, "tagsum: can't open `new\\nmissing': No such file or directory\n"},
        {{key, "back\\slash"}, "tagsum: can't open `back\\slash': No such file or directory\n"},
        {{key, "new\ndir"}, "tagsum: error reading `new\\ndir': Is a directory\n"},
        {{"--key-file=key\nfile", "a"}, "tagsum: can't open `key\\nfile': No such file or directory\n"},
        {{"--recursive", key, "t"},
         "tagsum: `t/link\\nx': not a regular file, skipped\n"
         "tagsum: `t/zzz\\nfile': changed during the walk, skipped\n",
         {"QVX_TAGSUM_SWAP_AT=t/zzz\nfile", "QVX_TAGSUM_SWAP_TARGET=" + base.path() + "/t/zzz\nfile",
          "QVX_TAGSUM_SWAP_WITH=" + base.path() + "/spare"}},
        {{"--files0-from=missing\nlist", key}, "tagsum: can't open `missing\\nlist': No such file or directory\n"},
        {{"--files0-from=new\ndir", key}, "tagsum: error reading `new\\ndir': Is a directory\n"},
        {{"--files0-from=empty\nlist", key}, "tagsum: empty\\nlist: 1: empty file name\n"},
        {{"--check", key, "missing\nlisting"}, "tagsum: can't open `missing\\nlisting': No such file or directory\n"},
        {{"--check", key, "new\ndir"}, "tagsum: error reading `new\\ndir': Is a directory\n"},
        {{"--check", "--warn", key, "bad\nlisting"},
         "tagsum: bad\\nlisting: 1: improperly formatted line\n"
         "tagsum: bad\\nlisting: no properly formatted lines found\n"},
        {{"--check", "--ignore-missing", key, "gone\nlisting"}, "tagsum: gone\\nlisting: no file was verified\n"},
        {{"--check", "--status", key, "gone\nlisting"}, "tagsum: can't open `gone\\nfile': No such file or directory\n"},
        {{"--check", "--status", "--unlisted=new\nmissing", key, "gone\nlisting"},
         "tagsum: can't open `gone\\nfile': No such file or directory\n"
         "tagsum: can't open `new\\nmissing': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        qvx_test::RunOptions options;
        options.args = c.args;
        options.cwd = base.path();
        options.env = c.env;
        options.argv0 = "tagsum";
        // The fault-injection build only where the tree is changed under it.
        const qvx_test::RunResult result = qvx_test::run_program(c.env.empty() ? tagsum : tagsum_fault, options);
        EXPECT_EQ(result.err, c.err) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(result.status, 1) << c.args[0] << " " << c.args.back();
    }
}

// ---- Usage errors -----------------------------------------------------------

TEST(TagsumTree, OptionsUsageErrors) {
    const qvx_test::TempDir base;
    base.write("names", std::string("a\0", 2));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--files0-from=names", key, "file"}, "tagsum: option `--files0-from' does not go with file operands\n"},
        {{"--key-file=names", "--files0-from=names", "file"},
         "tagsum: option `--files0-from' does not go with file operands\n"},
        {{"--check", "--files0-from=names", key}, "tagsum: option `--files0-from' does not go with `--check'\n"},
        {{"--check", "--recursive", key}, "tagsum: option `--recursive' does not go with `--check'\n"},
        {{"--unlisted=.", key}, "tagsum: option `--unlisted' needs `--check'\n"},
        {{"--recursive", "--unlisted", ".", key}, "tagsum: option `--unlisted' needs `--check'\n"},
        {{"--files0-from"}, "tagsum: option `--files0-from' needs a value\n"},
        {{"--check", "--unlisted"}, "tagsum: option `--unlisted' needs a value\n"},
    };
    for (const auto& c : cases) {
        const qvx_test::RunResult result = run_in(base.path(), c.args);
        EXPECT_EQ(result.out, "") << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_EQ(result.status, 1) << c.args[0];
    }
}

// The key would take all of a pipe that the list is read from too.
TEST(TagsumTree, OptionsAListAndAKeyFileCannotBothBeStandardInput) {
    qvx_test::RunOptions options;
    options.args = {"--key-file=/dev/stdin", "--files0-from=-"};
    qvx_test::Child child(tagsum, options);
    // More key than a pipe holds, so that tagsum has always ended, unread,
    // before the write does.
    child.write_input(std::string(1 << 20, 'k'));
    const qvx_test::RunResult result = child.finish(20);
    expect_result(result, "",
                  "tagsum: option `--key-file': the key and the input can't both come from standard input\n", 1);
}

}  // namespace
