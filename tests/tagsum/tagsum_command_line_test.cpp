// tagsum as a user runs it: exact standard output, standard error and status.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_case.h"
#include "digest_helpers.h"

namespace {

using tagsum_test::from_hex;

// Strings at namespace scope are initialised in the order they stand in the file, so the paths and
// texts have to stay above the run settings built from them.
const std::string tagsum_program = TAGSUM_PROGRAM;
// tagsum whose first allocation fails, which is the self-test's first context.
const std::string fault_program = TAGSUM_FAULT_PROGRAM;

// Compared whole, so a new version number or any change to the notice must be made here too. It is
// expected on standard output with status 0.
const std::string banner =
    "tagsum (Quorvex) 1.5.2\n"
    "Copyright (c) 2026 the Quorvex authors.\n"
    "This is free software under the MIT licence: you may use, copy, change and\n"
    "share it, keeping this notice with every copy; see the LICENSE file.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
// Expected on standard error with status 1. The leading name follows argv[0], so the case run as
// `filetag` spells out its own text.
const std::string usage = "usage: tagsum [--binary] key [filename]\n";

// HMAC-SHA-256 of the fixtures below, from Python's hmac.new(key, data, hashlib.sha256).
const std::string secret_a = "994d0c814eca043e74cf7920f914860e2cfc2e6ba091f7584b9aeffb85172d66";      // "abc"
// An empty file still gets a full tag of 64 hex digits and its own output line.
const std::string secret_empty = "f9ea159d88deae51fe9aca5737a4e1c7c4d05d939dcdfd4c761084d6531807ef";  // ""
const std::string secret_stdin = "171d2c178003f35bfc36bf06647ed4a03b8e39861fa266246a9c8f4485dbcab7";  // "hello\n"
// Differs from secret_stdin, so a run that took the operand `-` for standard input would print the
// wrong tag and fail.
const std::string secret_dash = "c918676964594cd49d8461b8702dfc6166a4e2cfc046ecc35bcf25e696cbc523";   // "dash file\n"
// bytes(i % 251 for i in range(300000)): more than two read chunks, the last one short
const std::string secret_big = "246d12fafe1531b5600fc348a8a001d5a530188b5e7898ccb29c3e0acb60f132";
const std::string hello = "hello\n";  // every case's standard input

// Binary mode writes only the tag bytes, with no name, separator or newline: two tags of 64 hex
// digits each become 64 bytes in a row.
std::string raw(const std::string& hex) {
    const auto data = from_hex(hex);
    // Built from a range because a tag may hold zero bytes, at which a C string would end: the
    // nineteenth byte of secret_stdin is 00.
    return {data.begin(), data.end()};
}

// Opening this Linux device succeeds and writing to it fails with ENOSPC, so the error appears
// only once output is written out.
const std::string full = "/dev/full";
const std::string no_space = "tagsum: error writing output: No space left on device\n";

const qvx_test::RunSetting to_full{.stdout_path = full};
// Standard input is the working directory, which cannot be read as a file.
const qvx_test::RunSetting directory_input{.stdin_path = "."};
// argv0 keeps the messages starting with "tagsum:" whatever the fault build's file is called. Runs
// that never reach the self-test, such as --version, must end normally under this setting.
const qvx_test::RunSetting failing_self_test{
    .program = fault_program, .argv0 = "tagsum", .env = {"QVX_TAGSUM_FAIL_ALLOCATION=1"}};

// Each row gives a label, the arguments, standard input, the expected standard output and standard
// error, the status, and optionally a run setting. Results printed before a failure stay expected:
// with `a.txt missing empty` the line for a.txt is on standard output, the error follows on
// standard error, and `empty` gets no line. Status 2 belongs to a failed self-test alone, the
// other failures give 1.
std::vector<qvx_test::CommandCase> cases() {
    return {
        {"no arguments", {}, hello, "", usage, 1},
        {"only options", {"--binary", "--"}, hello, "", usage, 1},
        {"version", {"--version"}, hello, banner, "", 0},
        {"binary then version", {"--binary", "--version"}, hello, banner, "", 0},
        {"key only reads standard input", {"secret"}, hello, secret_stdin + "\n", "", 0},
        {"two files in order", {"secret", "a.txt", "empty"}, hello,
         secret_a + "  a.txt\n" + secret_empty + "  empty\n", "", 0},
        {"file read in several chunks", {"secret", "big"}, hello, secret_big + "  big\n", "", 0},
        {"binary, two files", {"--binary", "secret", "a.txt", "empty"}, hello, raw(secret_a + secret_empty), "", 0},
        {"binary, standard input", {"--binary", "secret"}, hello, raw(secret_stdin), "", 0},
        {"binary repeated", {"--binary", "--binary", "secret", "a.txt"}, hello, raw(secret_a), "", 0},
        {"double dash makes --binary the key", {"--", "--binary"}, hello,
         "d0a4253cb39bfc8a4c71299b12f0c661afa4303070c29df0722aee9bff05e20b\n", "", 0},
        {"unknown option is the key", {"--hlep"}, hello,
         "3c71976a5d079c6679336a5c650fe89b1bbdfaccb43207c7b345f4e5b0cbaa21\n", "", 0},
        {"empty key", {""}, hello, "86a6c3caad732043ec207a706c9916a543e3f0c605327cb1bdb9dfcb87a7c8ff\n", "", 0},
        {"dash is a file name", {"secret", "-"}, hello, secret_dash + "  -\n", "", 0},
        {"--version after the key is a file", {"secret", "--version"}, hello, "",
         "tagsum: can't open `--version': No such file or directory\n", 1},
        {"missing second file ends the run", {"secret", "a.txt", "missing", "empty"}, hello, secret_a + "  a.txt\n",
         "tagsum: can't open `missing': No such file or directory\n", 1},
        {"read error", {"secret", "a.txt", "sub"}, hello, secret_a + "  a.txt\n",
         "tagsum: error reading `sub': Is a directory\n", 1},
        {"read error on standard input", {"secret"}, hello, "", "tagsum: error reading `-': Is a directory\n", 1,
         directory_input},
        {"invocation name with directories, usage", {}, hello, "", "usage: filetag [--binary] key [filename]\n", 1,
         {.argv0 = "/opt/tools/bin/filetag"}},
        {"invocation name with directories, message", {"secret", "missing"}, hello, "",
         "filetag: can't open `missing': No such file or directory\n", 1, {.argv0 = "tools/filetag"}},
        {"hex output to a full device", {"secret", "a.txt"}, hello, "", no_space, 1, to_full},
        {"binary output to a full device", {"--binary", "secret", "a.txt"}, hello, "", no_space, 1, to_full},
        {"binary standard input to a full device", {"--binary", "secret"}, hello, "", no_space, 1, to_full},
        {"version to a full device", {"--version"}, hello, "", no_space, 1, to_full},
        {"failed self-test", {"secret", "a.txt"}, hello, "", "tagsum: fatal error: self-test failed\n", 2,
         failing_self_test},
        {"failed self-test comes before any input", {"secret", "missing"}, hello, "",
         "tagsum: fatal error: self-test failed\n", 2, failing_self_test},
        {"no self-test without a key", {"--binary"}, hello, "", usage, 1, failing_self_test},
        {"no self-test for the version", {"--version"}, hello, banner, "", 0, failing_self_test},
    };
}

// The cases name their files relative to this directory, since the names are echoed in output and
// messages. Nothing called `missing` or `--version` may be created here, or the cases that expect
// "No such file or directory" would fail.
TEST(TagsumCommandLine, Cases) {
    const qvx_test::TempDir dir;
    dir.write("a.txt", "abc");
    dir.write("empty", "");
    dir.write("-", "dash file\n");
    // The length must stay the one secret_big was computed over. The pattern has a zero at every
    // multiple of 251, so the string below is made from the range too.
    const auto big = tagsum_test::message_pattern(300000);
    dir.write("big", std::string(big.begin(), big.end()));
    // A directory can be opened for reading, but reading it fails with EISDIR, which leads to the
    // "error reading" message instead of "can't open".
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/sub"));
    qvx_test::expect_runs_in(dir, tagsum_program, cases());
}

}  // namespace
