// Real-looking keys through the program: an RSA private key made by openssl
// genrsa and an Ed25519 public key with a hinted comment, in canonical form,
// converted to each format and back. The expected texts were written by an
// independent model of the layout rules (Python, from openssl's numbers),
// the hash lines by Python's hashlib.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

const std::string fixtures = std::string(QVX_SOURCE_DIR) + "/tests/tarnel/fixtures/keys/";

std::string fixture(const std::string& name) {
    std::ifstream file(fixtures + name, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct key_case {
    std::vector<std::string> options;
    std::string written;  // the fixture's extension
};

const std::vector<key_case> conversions = {
    {{"--convert=advanced"}, "advanced"},
    {{"--convert=advanced", "--width=16"}, "advanced-16"},
    {{"--convert=advanced", "--width=0"}, "advanced-0"},
    {{"--convert=hex"}, "hex"},
    {{"--convert=transport"}, "transport"},
    {{"--hash"}, "hash"},
    {{"--convert=canonical"}, "canonical"},
};

void expect_output(const std::vector<std::string>& args, const std::string& expected,
                   const std::string& stdin_data = {}) {
    const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, args, stdin_data);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(TarnelConvertKeys, FromCanonicalToEachFormat) {
    for (const std::string key : {"rsa-private", "ed25519-public"}) {
        for (const key_case& test : conversions) {
            SCOPED_TRACE(key + " to " + test.written);
            std::vector<std::string> args = test.options;
            args.push_back(fixtures + key + ".canonical");
            expect_output(args, fixture(key + "." + test.written));
        }
    }
}

TEST(TarnelConvertKeys, BackToCanonical) {
    for (const std::string key : {"rsa-private", "ed25519-public"}) {
        for (const std::string text : {"advanced", "advanced-16", "advanced-0", "hex", "transport"}) {
            SCOPED_TRACE(key + " from " + text);
            expect_output({"--convert=canonical", fixtures + key + "." + text},
                          fixture(key + ".canonical"));
        }
    }
}

TEST(TarnelConvertKeys, BothKeysInOneRunAndFromStandardInput) {
    expect_output({"--convert=advanced", fixtures + "rsa-private.canonical",
                   fixtures + "ed25519-public.canonical"},
                  fixture("rsa-private.advanced") + fixture("ed25519-public.advanced"));
    expect_output({"--hash"}, fixture("rsa-private.hash") + fixture("ed25519-public.hash"),
                  fixture("rsa-private.advanced") + fixture("ed25519-public.transport"));
}

}  // namespace
