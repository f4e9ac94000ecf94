// tagsum's key sources in process, over the hashing module's allocator hook:
// a key read from a file or decoded from hex lives in a buffer of its own
// that wipe_key() hands back with every byte zero, leaving nothing allocated;
// a key from the argument or the environment taken as it is allocates nothing.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "tagsum_key.h"
#include "tagsum_test_hooks.h"

namespace {

using tagsum_key::problem;
using tagsum_key::request;
using tagsum_key::source;

constexpr const char* key_variable = "QVX_TAGSUM_KEY_TEST";
constexpr std::size_t file_buffer_size = tagsum_key::max_file_size + 1;

std::vector<std::uint8_t> bytes_of(const tagsum_key::key_bytes& key) {
    return {key.bytes, key.bytes + key.length};
}

struct KeyCase {
    const char* name;
    request wanted;
    std::vector<std::uint8_t> expected;
    problem outcome;
    std::size_t buffer_size;  // the size of the key's own buffer; 0: none
};

TEST(TagsumKey, OwnBuffersComeBackWipedAndNothingStaysAllocated) {
    const qvx_test::TempDir dir;
    const std::string raw_file = dir.write("raw", "file key\n\x01\xfe");
    const std::string hex_file = dir.write("hex", "6b 65\n79\t0A\n");
    const std::string hex_text = "c0ffee 01\n";
    ASSERT_EQ(::setenv(key_variable, hex_text.c_str(), 1), 0);
    const std::vector<KeyCase> cases = {
        {"file", {source::file, raw_file.c_str(), false}, {'f', 'i', 'l', 'e', ' ', 'k', 'e', 'y', '\n', 1, 0xfe},
         problem::none, file_buffer_size},
        {"file, hex", {source::file, hex_file.c_str(), true}, {'k', 'e', 'y', '\n'}, problem::none, file_buffer_size},
        {"environment, hex", {source::environment, key_variable, true}, {0xc0, 0xff, 0xee, 0x01}, problem::none,
         hex_text.size() / 2 + 1},
        {"argument, hex", {source::argument, "00ff 10", true}, {0x00, 0xff, 0x10}, problem::none, 4},
        // The digits before the fault were decoded into the buffer already.
        {"argument, odd hex", {source::argument, "abcde", true}, {}, problem::odd_digits, 3},
        {"file, bad hex", {source::file, raw_file.c_str(), true}, {}, problem::not_hex, file_buffer_size},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long live = qvx_tagsum_test_live_allocations();
        const unsigned long released = qvx_tagsum_test_releases(c.buffer_size);
        tagsum_key::key_bytes key{};
        EXPECT_EQ(tagsum_key::load_key(c.wanted, key).what, c.outcome);
        if (c.outcome == problem::none) {
            EXPECT_EQ(bytes_of(key), c.expected);
        }
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), live + 1);
        tagsum_key::wipe_key();
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), live);
        EXPECT_EQ(qvx_tagsum_test_releases(c.buffer_size), released + 1);
        EXPECT_EQ(qvx_tagsum_test_unwiped_releases(c.buffer_size), 0U);
    }
    EXPECT_EQ(qvx_tagsum_test_stray_releases(), 0U);
    ::unsetenv(key_variable);
}

// Taken as they are, the argument's and the variable's bytes are the key:
// nothing to copy, so nothing to wipe.
TEST(TagsumKey, TextKeysAllocateNothing) {
    ASSERT_EQ(::setenv(key_variable, "env key", 1), 0);
    const unsigned long allocations = qvx_tagsum_test_allocations();
    tagsum_key::key_bytes key{};
    ASSERT_EQ(tagsum_key::load_key({source::environment, key_variable, false}, key).what, problem::none);
    EXPECT_EQ(key.bytes, reinterpret_cast<const std::uint8_t*>(std::getenv(key_variable)));
    EXPECT_EQ(key.length, 7U);
    const char* argument = "arg key";
    ASSERT_EQ(tagsum_key::load_key({source::argument, argument, false}, key).what, problem::none);
    EXPECT_EQ(key.bytes, reinterpret_cast<const std::uint8_t*>(argument));
    tagsum_key::wipe_key();
    EXPECT_EQ(qvx_tagsum_test_allocations(), allocations);
    ::unsetenv(key_variable);
}

// The buffer that cannot be had: for a file a read error, for hex its own
// message, each with the allocator's errno, and nothing left.
TEST(TagsumKey, ABufferThatCannotBeAllocatedIsAProblem) {
    const qvx_test::TempDir dir;
    const std::string file = dir.write("key", "secret");
    struct Case {
        const char* name;
        request wanted;
        problem outcome;
    };
    const std::vector<Case> cases = {
        {"file", {source::file, file.c_str(), false}, problem::cant_read},
        {"hex", {source::argument, "0011", true}, problem::cant_allocate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long live = qvx_tagsum_test_live_allocations();
        const unsigned long fired = qvx_tagsum_test_failed_allocations();
        qvx_tagsum_test_fail_allocation(1);
        tagsum_key::key_bytes key{};
        const tagsum_key::outcome loaded = tagsum_key::load_key(c.wanted, key);
        qvx_tagsum_test_fail_allocation(0);
        EXPECT_EQ(qvx_tagsum_test_failed_allocations() - fired, 1U);
        EXPECT_EQ(loaded.what, c.outcome);
        EXPECT_EQ(loaded.error_number, ENOMEM);
        tagsum_key::wipe_key();
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), live);
    }
}

}  // namespace
