// tagsum as a user runs it: exact standard output, standard error and status.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest_helpers.h"
#include "run_program.h"

namespace {

using tagsum_test::from_hex;

// The build defines the macro as the path of the program under test.
const std::string tagsum_program = TAGSUM_PROGRAM;
// tagsum whose first allocation fails, which is the self-test's first context.
const std::string fault_program = TAGSUM_FAULT_PROGRAM;

// Compared byte for byte with standard output, so a change to the program's version text must be
// made here too.
const std::string banner =
    "tagsum (Quorvex) 1.5.2\n"
    "Copyright (c) 2026 the Quorvex authors.\n"
    "This is free software under the MIT licence: you may use, copy, change and\n"
    "share it, keeping this notice with every copy; see the LICENSE file.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
// Expected on standard error with status 1. It starts with "usage:" rather than the program name,
// which comes second and follows argv[0].
const std::string usage = "usage: tagsum [--binary] key [filename]\n";

// HMAC-SHA-256 of the fixtures below, from Python's hmac.new(key, data, hashlib.sha256).
const std::string secret_a = "994d0c814eca043e74cf7920f914860e2cfc2e6ba091f7584b9aeffb85172d66";      // "abc"
const std::string secret_empty = "f9ea159d88deae51fe9aca5737a4e1c7c4d05d939dcdfd4c761084d6531807ef";  // ""
const std::string secret_stdin = "171d2c178003f35bfc36bf06647ed4a03b8e39861fa266246a9c8f4485dbcab7";  // "hello\n"
const std::string secret_dash = "c918676964594cd49d8461b8702dfc6166a4e2cfc046ecc35bcf25e696cbc523";   // "dash file\n"
// bytes(i % 251 for i in range(300000)): more than two read chunks, the last one short
const std::string secret_big = "246d12fafe1531b5600fc348a8a001d5a530188b5e7898ccb29c3e0acb60f132";
// Given to every case, but only those that name no file after the key expect its digest,
// secret_stdin; one case replaces it with a directory.
const std::string stdin_data = "hello\n";

// Binary output is the bare digest bytes, with no file name, separator or newline, so two digests
// joined as 128 hex digits become 64 bytes. Building the string from iterators keeps zero bytes,
// which a C string would cut off.
std::string raw(const std::string& hex) {
    const auto data = from_hex(hex);
    return {data.begin(), data.end()};
}

// One run of the program and all it must produce. The table fills the members by position, so a
// case that sets a late one must spell out the defaults before it, and a new member belongs at the
// end.
struct cli_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    // The table expects 0 for success, 1 for usage, open, read and write errors, and 2 for a
    // failed self-test.
    int status;
    // Messages carry only the last path component: "/opt/tools/bin/filetag" is reported as
    // "filetag".
    std::optional<std::string> argv0 = std::nullopt;
    std::optional<std::string> stdout_path = std::nullopt;
    bool stdin_is_directory = false;
    // Runs fault_program with its first allocation set to fail, instead of tagsum_program.
    bool selftest_fails = false;
};

// On Linux each write to this device fails with ENOSPC, which gives the error text below without
// filling a real disk.
const std::string full = "/dev/full";
const std::string no_space = "tagsum: error writing output: No space left on device\n";

// The self-test cases set argv0 to "tagsum", so the expected message does not depend on the file
// name of the fault build. Where such a case expects usage or the banner, it shows that the
// program got there without running the self-test.
std::vector<cli_case> cases() {
    return {
        {"no arguments", {}, "", usage, 1},
        {"only options", {"--binary", "--"}, "", usage, 1},
        {"version", {"--version"}, banner, "", 0},
        {"binary then version", {"--binary", "--version"}, banner, "", 0},
        {"key only reads standard input", {"secret"}, secret_stdin + "\n", "", 0},
        {"two files in order", {"secret", "a.txt", "empty"},
         secret_a + "  a.txt\n" + secret_empty + "  empty\n", "", 0},
        {"file read in several chunks", {"secret", "big"}, secret_big + "  big\n", "", 0},
        {"binary, two files", {"--binary", "secret", "a.txt", "empty"}, raw(secret_a + secret_empty), "", 0},
        {"binary, standard input", {"--binary", "secret"}, raw(secret_stdin), "", 0},
        {"binary repeated", {"--binary", "--binary", "secret", "a.txt"}, raw(secret_a), "", 0},
        {"double dash makes --binary the key", {"--", "--binary"},
         "d0a4253cb39bfc8a4c71299b12f0c661afa4303070c29df0722aee9bff05e20b\n", "", 0},
        {"unknown option is the key", {"--hlep"},
         "3c71976a5d079c6679336a5c650fe89b1bbdfaccb43207c7b345f4e5b0cbaa21\n", "", 0},
        {"empty key", {""}, "86a6c3caad732043ec207a706c9916a543e3f0c605327cb1bdb9dfcb87a7c8ff\n", "", 0},
        {"dash is a file name", {"secret", "-"}, secret_dash + "  -\n", "", 0},
        {"--version after the key is a file", {"secret", "--version"}, "",
         "tagsum: can't open `--version': No such file or directory\n", 1},
        {"missing second file ends the run", {"secret", "a.txt", "missing", "empty"}, secret_a + "  a.txt\n",
         "tagsum: can't open `missing': No such file or directory\n", 1},
        {"read error", {"secret", "a.txt", "sub"}, secret_a + "  a.txt\n",
         "tagsum: error reading `sub': Is a directory\n", 1},
        {"read error on standard input", {"secret"}, "", "tagsum: error reading `-': Is a directory\n", 1,
         std::nullopt, std::nullopt, true},
        {"invocation name with directories, usage", {}, "", "usage: filetag [--binary] key [filename]\n", 1,
         "/opt/tools/bin/filetag"},
        {"invocation name with directories, message", {"secret", "missing"}, "",
         "filetag: can't open `missing': No such file or directory\n", 1, "tools/filetag"},
        {"hex output to a full device", {"secret", "a.txt"}, "", no_space, 1, std::nullopt, full},
        {"binary output to a full device", {"--binary", "secret", "a.txt"}, "", no_space, 1, std::nullopt, full},
        {"binary standard input to a full device", {"--binary", "secret"}, "", no_space, 1, std::nullopt, full},
        {"version to a full device", {"--version"}, "", no_space, 1, std::nullopt, full},
        {"failed self-test", {"secret", "a.txt"}, "", "tagsum: fatal error: self-test failed\n", 2, "tagsum",
         std::nullopt, false, true},
        {"failed self-test comes before any input", {"secret", "missing"}, "",
         "tagsum: fatal error: self-test failed\n", 2, "tagsum", std::nullopt, false, true},
        {"no self-test without a key", {"--binary"}, "", usage, 1, "tagsum", std::nullopt, false, true},
        {"no self-test for the version", {"--version"}, banner, "", 0, "tagsum", std::nullopt, false, true},
    };
}

// Runs the whole table against one scratch directory. The cases only read from it, so they can
// share the fixtures and do not depend on their order.
TEST(TagsumCommandLine, Cases) {
    const qvx_test::TempDir dir;
    // The names matter as much as the contents: "-" must exist to show that it is opened as a
    // file. "missing" and "--version" must not be created, since cases expect opening them to
    // fail.
    dir.write("a.txt", "abc");
    dir.write("empty", "");
    dir.write("-", "dash file\n");
    const auto big = tagsum_test::message_pattern(300000);
    dir.write("big", std::string(big.begin(), big.end()));
    // A directory can be opened for reading but fails on the first read with EISDIR, so it reaches
    // the read error and not the open error. It is an ASSERT because the read error case means
    // nothing without it.
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/sub"));
    for (const auto& c : cases()) {
        qvx_test::RunOptions options;
        options.args = c.args;
        options.stdin_data = stdin_data;
        // The path takes the place of stdin_data, so the program's first read from standard input
        // fails.
        if (c.stdin_is_directory) options.stdin_path = dir.path();
        options.stdout_path = c.stdout_path;
        options.argv0 = c.argv0;
        // Lets the cases use bare names such as "a.txt", which the program repeats in its output;
        // the full path of the scratch directory changes from run to run.
        options.cwd = dir.path();
        if (c.selftest_fails) options.env = {"QVX_TAGSUM_FAIL_ALLOCATION=1"};
        const auto result = qvx_test::run_program(c.selftest_fails ? fault_program : tagsum_program, options);
        // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one
        // failed, as they all share these lines.
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        // A program killed by a signal gives 128 plus the signal number, so a crash cannot pass
        // for the expected 1 or 2.
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

}  // namespace
