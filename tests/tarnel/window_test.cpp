// The dump of a window (--skip and --length) in process: for a table of
// inputs, each under the options that change what a line shows, and a set
// of windows on each, the windowed dump must be the whole dump filtered by
// the window's rule (tests/support/dump_window.h), by the fast machine, by
// the byte-at-a-time one and with small reads; with --strict its status,
// its count of errors and its messages are the whole input's. Coloured and
// written a line at a time, it is the same once the colour is taken out.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_window.h"
#include "in_process.h"
#include "tarnel_pass.h"

namespace {

using tarnel_test::PassResult;
using tarnel_test::run_in_memory;

struct WindowCase {
    const char* name;
    std::string input;
    tarnel::pass_options options;
    // Windows from and to every offset up to this one, and the edges below.
    std::uint64_t every_window_up_to = 0;
    std::vector<std::uint64_t> edges = {};
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t below_4gib = 0xffffffe0;

std::string binary_item(std::size_t length) {
    std::string item = std::to_string(length) + ":";
    for (std::size_t i = 0; i < length; ++i) item += static_cast<char>(0x80 + i % 0x7f);
    return item;
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

const std::vector<WindowCase> window_cases = {
    // Marks on every element, two on some bytes.
    {"Marks", "(3:abc)(1:x[4:text]\"qu\\x41\"#4142#|QUJD|)", {.verbose = true}, 48},
    // An error on a row's last byte: the line of blank columns after it.
    {"ErrorOnRowEnd", "(3:foo(1:a2:bc)%)\n(1:y)", {}, 24},
    {"ErrorOnRowEndMarked", "(3:foo(1:a2:bc)%)\n(1:y)", {.verbose = true}, 24},
    // Errors in the middle of rows, and two on one byte.
    {"Errors", "(2:ab%&\x01{1:x)[(4:abcd)]]\"\\q\" #4g#", {}, 40},
    {"ErrorsAndMarks", "[(1:x)][a]0:01:x)", {.verbose = true}, 20},
    // Tokens echoed ahead of their lines, across rows.
    {"Echoes", "(hello world (nested tokens) x-y.z/w+v=u*t)\nabcdefghijklmnopqrstu", {}, 66},
    {"EchoesMarked", "(tok (more tok) end)", {.verbose = true}, 22},
    // The end-of-input reports of a strict pass.
    {"StrictEnd", "(abc (def [1:x", {.strict = true}, 16},
    {"StrictEndMarked", "(3:abc) ) (\"open", {.verbose = true, .strict = true}, 18},
    {"Decimal", "(3:abc)(1:x%)" + binary_item(40), {.verbose = true, .decimal = true}, 62},
    {"AssumeHex", "28 33 3a 61 62 63 29 25\n28 31 3a 78 29 61 62 20 63 64 29 7b\n", {.assume_hex = true}, 22},
    {"AssumeHexBadText", "28 33 3a 61 62 63 29 2", {.assume_hex = true}, 10},
    // Past 4 GiB, offsets of nine digits, from a row's start on.
    {"Past4GiB", "(3:abc)%" + binary_item(60) + "x",
     {.first_offset = below_4gib},
     0,
     {below_4gib, below_4gib + 7, below_4gib + 8, below_4gib + 31, below_4gib + 32, below_4gib + 33,
      below_4gib + 40, below_4gib + 72}},
    // Long data items and lists of them: clean rows staged and written by
    // the row formatter, and runs of whole elements, each cut by windows.
    {"LongItems", "(" + binary_item(3000) + ")" + repeated("(4:name" + binary_item(20) + ")", 80) + "%",
     {},
     0,
     {0, 1, 15, 16, 17, 100, 1023, 1024, 1025, 1040, 3000, 3006, 3007, 3008, 3009, 3100, 4000, 5000, 5455,
      5456, 5457}},
    {"LongItemsStrict", "(" + binary_item(2000) + repeated("(4:name" + binary_item(20) + ")", 60),
     {.strict = true},
     0,
     {0, 16, 1000, 2006, 2007, 3000, 3900, 3966, 3967}},
    {"LongTokens", repeated("alpha beta gamma ", 100), {}, 0, {0, 5, 16, 17, 400, 833, 1699, 1700, 1701}},
};

std::vector<std::uint64_t> window_edges(const WindowCase& c) {
    std::vector<std::uint64_t> edges = c.edges;
    for (std::uint64_t offset = 0; offset <= c.every_window_up_to; ++offset) edges.push_back(offset);
    edges.push_back(UINT64_MAX);
    return edges;
}

// The case's options with the window's edges.
tarnel::pass_options window_options(const WindowCase& c, const qvx_test::DumpWindow& window) {
    tarnel::pass_options options = c.options;
    options.window_begin = window.begin;
    options.window_end = window.end;
    return options;
}

PassResult run_window(const WindowCase& c, const qvx_test::DumpWindow& window, bool byte_at_a_time,
                      std::size_t read_size) {
    tarnel::pass_options options = window_options(c, window);
    options.byte_at_a_time = byte_at_a_time;
    options.read_size = read_size;
    return run_in_memory(c.input, options);
}

class WindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, IsTheWholeDumpFiltered) {
    const WindowCase& c = GetParam();
    const PassResult whole = run_in_memory(c.input, c.options);
    const qvx_test::DumpLayout layout{.decimal = c.options.decimal,
                                      .events = c.options.verbose && !c.options.advanced,
                                      .strict = c.options.strict,
                                      .first_offset = c.options.first_offset};
    const std::vector<std::uint64_t> edges = window_edges(c);
    int windows_with_lines = 0;
    for (const std::uint64_t begin : edges) {
        for (const std::uint64_t end : edges) {
            if (end < begin || begin == UINT64_MAX) continue;
            const qvx_test::DumpWindow window{begin, end};
            const qvx_test::WindowedDump expected = qvx_test::window_of_dump(whole.out, layout, window);
            ASSERT_EQ(expected.fault, nullptr) << expected.fault << " in \"" << expected.fault_line << "\"";
            if (!expected.text.empty()) ++windows_with_lines;
            for (const bool byte_at_a_time : {false, true}) {
                for (const std::size_t read_size : {std::size_t{0}, std::size_t{5}}) {
                    if (byte_at_a_time && read_size != 0) continue;
                    SCOPED_TRACE("window [" + std::to_string(begin) + ", " + std::to_string(end) + ")" +
                                 (byte_at_a_time ? " byte at a time" : "") +
                                 (read_size != 0 ? " in small reads" : ""));
                    const PassResult windowed = run_window(c, window, byte_at_a_time, read_size);
                    ASSERT_EQ(windowed.out, expected.text) << "the whole dump:\n" << whole.out;
                    EXPECT_EQ(windowed.status, whole.status);
                    if (c.options.strict) {
                        EXPECT_EQ(windowed.errors, whole.errors);
                        EXPECT_EQ(windowed.err, whole.err);
                    } else {
                        EXPECT_TRUE(whole.err.starts_with(windowed.err)) << windowed.err;
                    }
                }
            }
        }
    }
    // The windows show something, or the comparisons would prove little.
    EXPECT_GT(windows_with_lines, 4);
}

std::string window_case_name(const testing::TestParamInfo<WindowCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(TarnelWindow, WindowTest, testing::ValuesIn(window_cases), window_case_name);

// With colour, and a line at a time as on a terminal, the window is the same
// once the SGR sequences are taken out.
TEST_P(WindowTest, IsTheSameColouredAndALineAtATime) {
    const WindowCase& c = GetParam();
    const std::vector<std::uint64_t> edges = window_edges(c);
    for (std::size_t i = 0; i < edges.size(); i += 3) {
        for (std::size_t j = i; j < edges.size(); j += 5) {
            if (edges[j] < edges[i] || edges[i] == UINT64_MAX) continue;
            const qvx_test::DumpWindow window{edges[i], edges[j]};
            SCOPED_TRACE("window [" + std::to_string(window.begin) + ", " + std::to_string(window.end) + ")");
            const PassResult plain = run_window(c, window, false, 0);
            tarnel::pass_options options = window_options(c, window);
            options.color = true;
            options.line_at_a_time = true;
            std::string stripped;
            ASSERT_TRUE(qvx_test::strip_sgr(run_in_memory(c.input, options).out, stripped));
            EXPECT_EQ(stripped, plain.out);
        }
    }
}

// Offsets go on from one input to the next, and so does the window.
TEST(TarnelWindow, InputsOffsetsGoOnAcrossInputs) {
    const std::vector<std::string> inputs = {"(3:abc)%", "", "(tok 2:xy)\n", "(1:z"};
    const auto run = [&](const tarnel::pass_options& options) {
        tarnel_test::MemoryOutput out;
        tarnel_test::MemoryOutput err;
        tarnel::begin_pass(options, out.stream, err.stream);
        std::vector<std::string> buffers = inputs;
        for (std::string& buffer : buffers) {
            std::FILE* in = buffer.empty() ? std::tmpfile() : fmemopen(buffer.data(), buffer.size(), "rb");
            EXPECT_EQ(tarnel::parse_and_print(in), 0);
            std::fclose(in);
        }
        EXPECT_EQ(tarnel::finish_pass(0), 0);
        err.take();
        return out.take();
    };
    const tarnel::pass_options verbose{.verbose = true};
    const std::string whole = run(verbose);
    for (std::uint64_t begin = 0; begin <= 24; ++begin) {
        for (std::uint64_t end = begin; end <= 25; ++end) {
            SCOPED_TRACE("window [" + std::to_string(begin) + ", " + std::to_string(end) + ")");
            const qvx_test::WindowedDump expected = qvx_test::window_of_dump(whole, {.events = true, .several_inputs = true}, {begin, end});
            ASSERT_EQ(expected.fault, nullptr) << expected.fault;
            tarnel::pass_options windowed = verbose;
            windowed.window_begin = begin;
            windowed.window_end = end;
            EXPECT_EQ(run(windowed), expected.text);
        }
    }
}

}  // namespace
