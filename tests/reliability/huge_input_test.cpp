// Inputs past 4 GiB (ctest label "long"): no counter of either program may
// wrap at 32 bits. The inputs are made in memory and streamed through pipes,
// so nothing of that size touches the disk; each test takes a few seconds
// with an optimised build and minutes with a debug one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string tarnel_program = TARNEL_PROGRAM;
const std::string tagsum_program = TAGSUM_PROGRAM;

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
constexpr int pipe_buffer_size = 1 << 20;  // the most an unprivileged process may ask for

struct child_process {
    pid_t pid = -1;
    int input = -1;   // the child's standard input, written here
    int output = -1;  // the child's standard output, read here
};

child_process start(const std::vector<std::string>& command) {
    std::array<int, 2> in_pipe{};
    std::array<int, 2> out_pipe{};
    // Close-on-exec, so that no other child holds a write end open and keeps
    // this one from seeing the end of its input.
    if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    // Larger pipe buffers save most of the switches between writer and reader.
    for (const int fd : {in_pipe[1], out_pipe[1]}) ::fcntl(fd, F_SETPIPE_SZ, pipe_buffer_size);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        std::vector<char*> argv;
        std::vector<std::string> words = command;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {pid, in_pipe[1], out_pipe[0]};
}

int wait_for(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The stream: `head`, then `body_length` bytes where byte i is i mod 251 (so
// a lost or doubled byte anywhere shifts everything after it), then `tail`.
struct stream {
    std::string head;
    std::uint64_t body_length;
    std::string tail;

    std::uint64_t length() const { return head.size() + body_length + tail.size(); }

};

// Writes the whole stream to every one of `sinks` and closes them; false when
// a reader went away early.
bool feed(const stream& s, const std::vector<int>& sinks) {
    std::vector<char> pattern(251 * 4096);  // a whole number of periods
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
    const auto to_all = [&](const char* data, std::size_t size) {
        for (const int fd : sinks)
            if (!write_all(fd, data, size)) return false;
        return true;
    };
    bool ok = to_all(s.head.data(), s.head.size());
    for (std::uint64_t left = s.body_length; ok && left > 0;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, pattern.size()));
        ok = to_all(pattern.data(), chunk);
        left -= chunk;
    }
    ok = ok && to_all(s.tail.data(), s.tail.size());
    for (const int fd : sinks) ::close(fd);
    return ok;
}

// Reads a child's output to its end, keeping its size and its last bytes.
struct output_tail {
    std::uint64_t size = 0;
    std::string last;  // at least the last `keep` bytes

    void read_all(int fd, std::size_t keep) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            size += static_cast<std::uint64_t>(got);
            last.append(buffer.data(), static_cast<std::size_t>(got));
            if (last.size() > 2 * keep + buffer.size()) last.erase(0, last.size() - keep);
        }
        ::close(fd);
    }
};

struct run_result {
    output_tail output;
    int status = -1;
};

// Runs two commands side by side, each reading the whole stream through its
// own pipe, and collects the end of each one's output and its exit status.
std::array<run_result, 2> run_both(const std::array<std::vector<std::string>, 2>& commands,
                                   const stream& s) {
    const std::array<child_process, 2> children = {start(commands[0]), start(commands[1])};
    std::array<run_result, 2> results;
    for (const child_process& child : children)
        if (child.pid <= 0) return results;  // start() has reported it
    std::array<std::thread, 2> readers;
    for (std::size_t i = 0; i < readers.size(); ++i)
        readers[i] = std::thread([&, i] { results[i].output.read_all(children[i].output, 4096); });
    EXPECT_TRUE(feed(s, {children[0].input, children[1].input})) << "a reader went away early";
    for (std::size_t i = 0; i < readers.size(); ++i) {
        readers[i].join();
        results[i].status = wait_for(children[i].pid);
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

}  // namespace

int main(int argc, char** argv) {
    // A child that dies early must fail the test, not end it by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
