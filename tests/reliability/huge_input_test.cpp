// Inputs past 4 GiB (ctest label "long"): no counter of either program may
// wrap at 32 bits; and one atom of 1 GiB, which the conversion must pass on
// in little memory. The inputs are made in memory and streamed through pipes,
// so nothing of that size touches the disk; each test takes a few seconds
// with an optimised build and minutes with a debug one.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace {

const std::string tarnel_program = TARNEL_PROGRAM;
const std::string tagsum_program = TAGSUM_PROGRAM;

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
constexpr int pipe_buffer_size = 1 << 20;  // the most an unprivileged process may ask for

// The stream: `head`, then `body_length` bytes where byte i is i mod 251 (so
// a lost or doubled byte anywhere shifts everything after it), then `tail`.
struct stream {
    std::string head;
    std::uint64_t body_length;
    std::string tail;

    std::uint64_t length() const { return head.size() + body_length + tail.size(); }

};

// Writes the whole stream to the standard input of every one of `children`
// and closes it; false when a reader went away early.
bool feed(const stream& s, const std::array<qvx_test::Child*, 2>& children) {
    std::vector<char> pattern(251 * 4096);  // a whole number of periods
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
    const auto to_all = [&](const char* data, std::size_t size) {
        for (qvx_test::Child* child : children)
            if (!child->write_input(std::string_view(data, size))) return false;
        return true;
    };
    bool ok = to_all(s.head.data(), s.head.size());
    for (std::uint64_t left = s.body_length; ok && left > 0;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, pattern.size()));
        ok = to_all(pattern.data(), chunk);
        left -= chunk;
    }
    ok = ok && to_all(s.tail.data(), s.tail.size());
    for (qvx_test::Child* child : children) child->close_input();
    return ok;
}

// The size of a child's output and its last bytes.
struct output_tail {
    static constexpr std::size_t keep = 4096;
    std::uint64_t size = 0;
    std::string last;  // at least the last `keep` bytes

    void take(std::string_view piece) {
        size += piece.size();
        last.append(piece);
        if (last.size() > 2 * keep + piece.size()) last.erase(0, last.size() - keep);
    }
};

struct run_result {
    output_tail output;
    int status = -1;
};

// Runs two commands side by side, each reading the whole stream through its
// own pipe, and collects the end of each one's output and its exit status.
std::array<run_result, 2> run_both(const std::array<std::vector<std::string>, 2>& commands,
                                   const stream& s,
                                   const std::vector<qvx_test::ResourceLimit>& limits = {}) {
    std::array<std::unique_ptr<qvx_test::Child>, 2> children;
    for (std::size_t i = 0; i < children.size(); ++i) {
        qvx_test::RunOptions options;
        options.args.assign(commands[i].begin() + 1, commands[i].end());
        options.pipe_size = pipe_buffer_size;
        options.limits = limits;
        children[i] = std::make_unique<qvx_test::Child>(commands[i].front(), options);
    }
    std::array<run_result, 2> results;
    std::array<std::thread, 2> readers;
    for (std::size_t i = 0; i < readers.size(); ++i)
        readers[i] = std::thread([&, i] {
            children[i]->stream_output([&results, i](std::string_view piece) { results[i].output.take(piece); });
        });
    EXPECT_TRUE(feed(s, {children[0].get(), children[1].get()})) << "a reader went away early";
    for (std::size_t i = 0; i < readers.size(); ++i) {
        readers[i].join();
        const qvx_test::RunResult ended = children[i]->finish(qvx_test::default_deadline_seconds());
        EXPECT_FALSE(ended.timed_out) << commands[i].front() << " did not end after its input";
        results[i].status = ended.status;
    }
    return results;
}

// Size of the whole dump: one row per 16 bytes, each as wide as its offset
// (at least eight digits), the last one as wide as the bytes left.
std::uint64_t dump_size(const stream& s, bool decimal) {
    const std::uint64_t base = decimal ? 10 : 16;
    const std::uint64_t rows = (s.length() + 15) / 16;
    const std::uint64_t short_row = 16 - (rows * 16 - s.length());
    std::uint64_t size = rows * (1 + 49 + 3 + 16 + 2) - (16 - short_row);
    // Rows below base^8 have eight digits; each power beyond adds one digit
    // to every row from it on.
    std::uint64_t limit = 1;
    for (int digits = 0; digits < 8; ++digits) limit *= base;
    size += rows * 8;
    for (; limit < rows * 16; limit *= base) size += rows - (limit + 15) / 16;
    return size;
}

// One data item of the largest length the scanner takes, then a small one:
// no report, no mark, so the dump is nothing but rows, and the last row
// starts at offset 2^32, one past the last that eight hex digits can show.
TEST(HugeInput, TarnelOffsetsRunPast4GiB) {
    const stream s{"4294967295:", 4294967295, "3:abc"};
    ASSERT_EQ(s.length(), four_gib + 15);
    const auto [hex_dump, decimal_dump] = run_both({{{tarnel_program}, {tarnel_program, "--decimal"}}}, s);
    EXPECT_EQ(hex_dump.status, 0);
    EXPECT_EQ(decimal_dump.status, 0);
    const output_tail& hex_out = hex_dump.output;
    const output_tail& decimal_out = decimal_dump.output;

    // Python, from the stream's definition and the row layout.
    const std::string hex_last_rows =
        "ffffffe0  50 51 52 53 54 55 56 57  58 59 5a 5b 5c 5d 5e 5f  |PQRSTUVWXYZ[\\]^_|\n"
        "fffffff0  60 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  |`abcdefghijklmno|\n"
        "100000000  70 71 72 73 74 75 76 77  78 79 33 3a 61 62 63     |pqrstuvwxy3:abc|\n";
    const std::string decimal_last_rows =
        "4294967264  50 51 52 53 54 55 56 57  58 59 5a 5b 5c 5d 5e 5f  |PQRSTUVWXYZ[\\]^_|\n"
        "4294967280  60 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  |`abcdefghijklmno|\n"
        "4294967296  70 71 72 73 74 75 76 77  78 79 33 3a 61 62 63     |pqrstuvwxy3:abc|\n";
    EXPECT_TRUE(hex_out.last.ends_with(hex_last_rows)) << hex_out.last.substr(hex_out.last.size() - 400);
    EXPECT_TRUE(decimal_out.last.ends_with(decimal_last_rows)) << decimal_out.last.substr(decimal_out.last.size() - 400);
    EXPECT_EQ(hex_out.size, dump_size(s, false));
    EXPECT_EQ(decimal_out.size, dump_size(s, true));
}

// A stream of over 4 GiB through tagsum, once printed in hex and once written
// raw. The expected result was computed twice, independently of tagsum: with
// Python's hmac.new(key, digestmod=hashlib.sha256) updated with the stream in
// chunks, and with `openssl dgst -sha256 -hmac 'a key for the long run'`
// reading the same stream from a pipe.
TEST(HugeInput, TagsumGivesTheKnownHmacPast4GiB) {
    const std::string key = "a key for the long run";
    const std::string expected = "2799aad7a1ed792bd167c713c977718188747865612d6e7bd456a544392cf1d2";
    const stream s{"", four_gib + 1000, ""};
    const auto [hex, raw] = run_both({{{tagsum_program, key}, {tagsum_program, "--binary", key}}}, s);
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(raw.status, 0);
    EXPECT_EQ(hex.output.last, expected + "\n");
    const auto nibble = [](char digit) { return digit <= '9' ? digit - '0' : digit - 'a' + 10; };
    std::string raw_expected;
    for (std::size_t i = 0; i + 1 < expected.size(); i += 2)
        raw_expected += static_cast<char>(nibble(expected[i]) * 16 + nibble(expected[i + 1]));
    EXPECT_EQ(raw.output.last, raw_expected);
}

// One atom of 1 GiB through a pipe to canonical text and to its hash, each
// in an address space of 64 MiB: the conversion passes the atom on in
// pieces and builds nothing, so a writer that held the atom, let alone the
// expression, would run out of memory (status 1). The digest is Python's
// hashlib.sha256 of the stream, which is its own canonical form.
TEST(HugeInput, TarnelConvertsAGibibyteAtomInLittleMemory) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    const stream s{"1073741824:", gib, ""};
    const std::vector<qvx_test::ResourceLimit> limits = {{RLIMIT_AS, 64ull << 20}};
    const auto [canonical, hash] =
        run_both({{{tarnel_program, "--convert=canonical"}, {tarnel_program, "--hash"}}}, s, limits);
    EXPECT_EQ(canonical.status, 0);
    EXPECT_EQ(canonical.output.size, s.length());
    std::string last_bytes;
    for (std::uint64_t i = gib - 10; i < gib; ++i) last_bytes += static_cast<char>(i % 251);
    EXPECT_TRUE(canonical.output.last.ends_with(last_bytes));
    EXPECT_EQ(hash.status, 0);
    EXPECT_EQ(hash.output.last, "4b99ff591c296cdbba45918e399c7fd7a5d7d570d1c1b1bd1c0476b8b394ace6\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A child that dies early must fail the test, not end it by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
