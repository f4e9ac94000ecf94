// The manual's recipe for many machines, run with GNU parallel on local
// jobs: a tree's -print0 list split into parts with `split -n r/K/N`, each
// part tagged by --files0-from on a job of its own, the listings
// concatenated and checked with one --check --unlisted on the whole tree.
// What that check says is compared with the check of one --recursive run
// over the whole tree, before and after the tree changed, and with the
// verdicts expected.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "screen_model.h"

namespace {

const std::string tagsum = TAGSUM_PROGRAM;
const std::string bash = QVX_BASH;

// The recipe as the manual gives it for GNU parallel, with local jobs in
// place of --sshlogin: one list made once, part K of N tagged by job K.
const std::string recipe =
    "find site -type f -print0 > site.list0\n"
    "seq 1 \"$N\" | parallel -j \"$N\" "
    "\"split -n r/{}/$N -t '\\0' site.list0 | tagsum --files0-from=- --key-file=site.key > site-{}.tags\"\n"
    "cat site-*.tags > site.tags\n";

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Runs `script` with bash in `directory`, the tagsum under test first on
// the PATH and HOME there too (GNU parallel keeps files in it).
qvx_test::RunResult shell(const std::string& directory, const std::string& script, int parts = 4) {
    qvx_test::RunOptions options;
    options.args = {"-euo", "pipefail", "-c", script};
    options.cwd = directory;
    const char* path = std::getenv("PATH");
    options.env = {"PATH=" + directory_of(tagsum) + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                   "HOME=" + directory, "N=" + std::to_string(parts), "LC_ALL=C"};
    return qvx_test::run_program(bash, options);
}

bool parallel_installed() {
    return qvx_test::run_program(bash, {"-c", "parallel --version | grep -q 'GNU parallel'"}).status == 0;
}

// A tree of 30 files on three levels, names with a space and a newline.
void make_tree(const qvx_test::TempDir& base) {
    for (const char* directory : {"/site", "/site/a", "/site/a/b", "/site/c"})
        ASSERT_EQ(::mkdir((base.path() + directory).c_str(), 0755), 0) << directory;
    for (int i = 0; i < 26; ++i) base.write("site/a/f" + std::to_string(i), "file " + std::to_string(i) + "\n");
    base.write("site/a/b/deep", "deep\n");
    base.write("site/c/with space", "space\n");
    base.write("site/c/new\nline", "newline\n");
    base.write("site/top", "");
    base.write("site.key", "many machines key");
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = qvx_test::lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct checked {
    std::vector<std::string> verdicts;  // sorted: the order of the listing is not the tree's
    std::string messages;
    int status;
};

checked check(const qvx_test::TempDir& base, const std::string& listing) {
    const qvx_test::RunResult result =
        shell(base.path(), "tagsum --check --unlisted=site --key-file=site.key " + listing);
    return {sorted_lines(result.out), result.err, result.status};
}

TEST(TagsumManyMachines, PartsTaggedByParallelJobsCheckAsOneRunOverTheTree) {
    if (!parallel_installed()) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    const qvx_test::TempDir base;
    make_tree(base);
    const qvx_test::RunResult parts = shell(base.path(), recipe);
    ASSERT_EQ(parts.status, 0) << parts.err;
    EXPECT_EQ(parts.err, "");
    const qvx_test::RunResult whole =
        shell(base.path(), "tagsum --recursive --key-file=site.key site > whole.tags");
    ASSERT_EQ(whole.status, 0) << whole.err;

    // Every part had files, and the parts together are the whole run's lines.
    for (int k = 1; k <= 4; ++k)
        EXPECT_FALSE(qvx_test::read_file(base.path() + "/site-" + std::to_string(k) + ".tags").empty()) << k;
    const std::string concatenated = qvx_test::read_file(base.path() + "/site.tags");
    EXPECT_EQ(sorted_lines(concatenated), sorted_lines(qvx_test::read_file(base.path() + "/whole.tags")));
    EXPECT_NE(concatenated, qvx_test::read_file(base.path() + "/whole.tags"))
        << "round-robin parts come back in another order than the tree's";

    const checked unchanged = check(base, "site.tags");
    EXPECT_EQ(unchanged.verdicts.size(), 30u);
    EXPECT_EQ(unchanged.messages, "");
    EXPECT_EQ(unchanged.status, 0);

    // One file changed, one removed, one added.
    base.write("site/a/f7", "changed\n");
    ASSERT_EQ(::unlink((base.path() + "/site/c/with space").c_str()), 0);
    base.write("site/a/b/added", "added\n");
    const checked from_parts = check(base, "site.tags");
    const checked from_whole = check(base, "whole.tags");
    EXPECT_EQ(from_parts.verdicts, from_whole.verdicts);
    EXPECT_EQ(from_parts.messages, from_whole.messages);
    EXPECT_EQ(from_parts.status, from_whole.status);
    const std::vector<std::string> troubles = {"site/a/b/added: not listed", "site/a/f7: FAILED",
                                               "site/c/with space: FAILED open or read"};
    for (const std::string& line : troubles)
        EXPECT_NE(std::find(from_parts.verdicts.begin(), from_parts.verdicts.end(), line), from_parts.verdicts.end())
            << line;
    EXPECT_EQ(std::count_if(from_parts.verdicts.begin(), from_parts.verdicts.end(),
                            [](const std::string& line) { return line.ends_with(": OK"); }),
              28);
    EXPECT_EQ(from_parts.messages, "tagsum: can't open `site/c/with space': No such file or directory\n"
                                   "tagsum: WARNING: 1 listed file could not be read\n"
                                   "tagsum: WARNING: 1 computed checksum did NOT match\n"
                                   "tagsum: WARNING: 1 file is not listed\n");
    EXPECT_EQ(from_parts.status, 1);
}

}  // namespace
