// The pass in process, as benchmarks and fuzzing run it: one whole pass over
// a memory buffer under every combination of the four options, the fast
// machine beside the byte-at-a-time one. Whatever the reports, the hex
// columns of the dump must give back exactly the input.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dump_cases.h"
#include "dump_model.h"
#include "in_process.h"
#include "tarnel_pass.h"

namespace {

using tarnel_test::golden;
using tarnel_test::MemoryOutput;
using tarnel_test::PassResult;
using tarnel_test::run_in_memory;

struct Flags {
    bool verbose, decimal, assume_hex, advanced;
};

tarnel::pass_options options_of(const Flags& flags) {
    tarnel::pass_options options;
    options.verbose = flags.verbose;
    options.decimal = flags.decimal;
    options.assume_hex = flags.assume_hex;
    options.advanced = flags.advanced;
    return options;
}

void expect_same_run(const PassResult& fast, const PassResult& plain, const char* what) {
    EXPECT_EQ(fast.out, plain.out) << what;
    EXPECT_EQ(fast.err, plain.err) << what;
    EXPECT_EQ(fast.status, plain.status) << what;
    EXPECT_EQ(fast.errors, plain.errors) << what;
}

// The fast machine with the vector rows and the byte-at-a-time one with the
// table method's rows must give the same bytes on both streams and the same
// status, and so must the fast machine with the table method's rows and with
// the input coming a few bytes a read, so that its runs cross the reads;
// returns the fast one's result.
PassResult run_both_ways(const std::string& input, tarnel::pass_options options) {
    options.byte_at_a_time = false;
    PassResult fast = run_in_memory(input, options);
    tarnel::pass_options plain_options = options;
    plain_options.byte_at_a_time = true;
    plain_options.table_rows = true;
    expect_same_run(fast, run_in_memory(input, plain_options),
                    "the runs and the byte-at-a-time machine differ");
    tarnel::pass_options table_options = options;
    table_options.table_rows = true;
    expect_same_run(fast, run_in_memory(input, table_options), "the vector and the table rows differ");
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17}}) {
        tarnel::pass_options small_reads = options;
        small_reads.read_size = read_size;
        expect_same_run(fast, run_in_memory(input, small_reads), "small reads change the dump");
    }
    return fast;
}

// The shared dump reader's view of a pass: the bytes it shows, or the first
// rule its dump breaks; its error lines are the ones the pass counted.
std::string shown_bytes(const PassResult& result, const tarnel::pass_options& options) {
    const qvx_test::DumpReading reading =
        qvx_test::read_dump(result.out, {.decimal = options.decimal,
                                         .events = options.verbose && !options.advanced,
                                         .first_offset = options.first_offset});
    EXPECT_EQ(reading.fault, nullptr) << reading.fault << " in \"" << reading.fault_line << "\"";
    EXPECT_EQ(reading.errors, result.errors);
    return reading.bytes;
}

// The same input with colour, against the byte-at-a-time machine too: with
// its SGR sequences removed it is the plain dump.
void expect_coloured_as_plain(const std::string& input, const PassResult& plain) {
    const PassResult colour = run_both_ways(input, {.color = true});
    std::string stripped;
    EXPECT_TRUE(qvx_test::strip_sgr(colour.out, stripped));
    EXPECT_EQ(stripped, plain.out);
    EXPECT_EQ(colour.status, plain.status);
}

std::string hex_text(const std::string& bytes) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += i % 3 == 1 ? "\t" : "";  // white space may split a byte
        text += digits[byte & 0xf];
        text += i % 8 == 7 ? "\r\n" : " ";
    }
    return text;
}

// A data item of 1000 bytes, every byte value in every column among them:
// whole rows of it go to the row formatter in one call.
std::string every_byte_value_item() {
    std::string item = "(1000:";
    for (int i = 0; i < 1000; ++i) item += static_cast<char>(i * 17 + i / 256);
    return item + ")";
}

// Runs that stop on a row's edge, cross rows, and end with the input: long
// strings, tokens and data items, whole and cut short.
std::vector<std::string> run_inputs() {
    const std::string long_text(40, 'q');
    return {
        "\"" + long_text + "\"",
        "\"" + long_text + "\\n" + long_text + "\"%",
        "\"" + long_text,
        "|" + long_text + "|(",
        "|" + long_text,
        "abc" + long_text + " x" + long_text + "(",
        long_text,
        "40:" + long_text + "%",
        "41:" + long_text,
        "16:0123456789abcdef1:x2:yz",
        "(15:" + long_text.substr(0, 15) + ")(17:" + long_text.substr(0, 17) + ")",
        "\"" + long_text.substr(0, 11) + "\\x41" + long_text.substr(0, 16) + "\\101\\\r\n\"",
        every_byte_value_item(),
    };
}

// Canonical text, taken by runs of whole elements straight from the input
// buffer, beside everything that stops such a run: a ")" that closes no
// list, zero, overlong and overflowing lengths, a length before a string, a
// display hint, tokens, strings, white space, stray bytes, and elements cut
// by the end of the input.
std::vector<std::string> structure_run_inputs() {
    const std::string items = "(6:record(4:name3:abc)(4:data17:" + std::string(17, '\xff') + "))";
    const std::string nul(1, '\0');
    return {
        items + items,
        items + ")" + items,
        items + "0:" + items,
        items + "01:x" + items,
        items + "3x:abc" + items,
        items + "999999999:abc",
        items + "1234567890:x" + items,
        items + "4294967296:" + items,
        items + "3\"ab\"" + items + "5#616#" + items + "2|YQ==|",
        items + "[4:text]3:abc" + items + "[4:text(1:a)]",
        "[a" + items + "]" + items,
        items + "abc" + items + "(xyz)(1:a)",
        items + " \t\r\n\v\f" + items + " ",
        items + "}" + items + "{" + items + "&" + items + nul + items,
        items + "(1:a",
        items + "3:ab",
        items + "12",
        items + "12:",
        // Advanced text: whole strings and tokens, and strings the dispatch
        // must judge, between runs of whole elements.
        items + "(\"a\\n\\x41\\101\\\"b\" |YWJj| #6162 63 64# tok-1 (t2 \"q\"))" + items,
        items + "(\"\\400\" \"\\1x\" \"\\x4g\" \"\\q\" #616# #6g# \"a\\\nb\" \"\\\r\nc\")" + items,
        "(tok [text/plain]\"s\" [h]|YQ==|)\n(a\"b\"c|d|e#61#f)" + items + "(x\"",
    };
}

std::vector<std::string> sample_inputs() {
    std::vector<std::string> inputs = {
        "",
        "(3:abc)",
        "(3:foo(1:a2:bc)%)\n",
        "(10:public-key(3:rsa(1:n9:\x01\x02\x03\x04\x05\x06\x07\x08\x09)))",
        "[a(#616#\"\\q\\101\\x4\"|YWJj|{&\\}0:42949672961:x(3)",
        "abc def [text/plain]\"str\\\r\ning\" #61 62# |a(%|",
        std::string("\0\x7f\x80\xff|", 5),
    };
    for (const std::string& input : run_inputs()) inputs.push_back(input);
    for (const std::string& input : structure_run_inputs()) inputs.push_back(input);
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr std::string_view syntax = "()[]{}#|\"\\:0123456789abcxyz \n";
    std::uniform_int_distribution<std::size_t> pick(0, syntax.size() - 1);
    for (int n = 0; n < 40; ++n) {
        std::string input;
        const int length = n * 7 % 97;
        for (int i = 0; i < length; ++i)
            input += n % 2 ? static_cast<char>(byte(random)) : syntax[pick(random)];
        inputs.push_back(input);
    }
    return inputs;
}

std::vector<Flags> all_flag_combinations() {
    std::vector<Flags> combinations;
    for (int bits = 0; bits < 16; ++bits)
        combinations.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
    return combinations;
}

TEST(TarnelPass, HexColumnsGiveBackTheInput) {
    for (const std::string& input : sample_inputs()) {
        for (const Flags& flags : all_flag_combinations()) {
            SCOPED_TRACE(testing::Message() << "input \"" << input << "\" verbose " << flags.verbose
                                            << " decimal " << flags.decimal << " hex "
                                            << flags.assume_hex << " advanced " << flags.advanced);
            const PassResult result =
                run_both_ways(flags.assume_hex ? hex_text(input) : input, options_of(flags));
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(shown_bytes(result, options_of(flags)), input);
        }
    }
}

TEST(TarnelPass, EveryPassStartsAFreshDump) {
    const tarnel::pass_options plain;
    const PassResult first = run_in_memory("(3:abc)%", plain);
    const PassResult second = run_in_memory("(3:abc)%", plain);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out.substr(0, 8), "00000000");
}

TEST(TarnelPass, DiagnosticsGoToTheirStream) {
    const PassResult result = run_in_memory("282", options_of({false, false, true, false}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "tarnel: error reading second hex nibble\n\n");
    EXPECT_EQ(result.out, "00000000  28                                                |(|\n");
}

// One run over several inputs: the offset goes on, the scanner starts afresh
// (the string left open by the first input does not swallow the second), and
// the run counts every syntax error it reported.
TEST(TarnelPass, InputsOfOneRunShareTheDump) {
    std::string first = "\"ab";
    std::string second = "%}";
    std::FILE* in_first = fmemopen(first.data(), first.size(), "rb");
    std::FILE* in_second = fmemopen(second.data(), second.size(), "rb");
    MemoryOutput out;
    MemoryOutput err;
    ASSERT_NE(in_first, nullptr);
    ASSERT_NE(in_second, nullptr);
    tarnel::begin_pass({}, out.stream, err.stream);
    EXPECT_EQ(tarnel::parse_and_print(in_first), 0);
    EXPECT_EQ(tarnel::syntax_errors_reported(), 0u);
    EXPECT_EQ(tarnel::parse_and_print(in_second), 0);
    EXPECT_EQ(tarnel::syntax_errors_reported(), 2u);
    EXPECT_EQ(tarnel::finish_pass(0), 0);
    std::fclose(in_first);
    std::fclose(in_second);
    EXPECT_EQ(out.take(), golden(R"--(
00000000  22 61 62                                          |"ab|
00000003  25                                                |%|
          ^                                                  ^
          Error: bad character detected
00000004     7d                                             | }|
             ^                                                ^
          Error: bad character detected
00000005                                                    |  |
)--"));
    EXPECT_EQ(err.take(), "");
}

struct OffsetCase {
    std::string name;
    tarnel::pass_options options;
    std::string input;
    std::string out;
};

std::ostream& operator<<(std::ostream& os, const OffsetCase& c) { return os << c.name; }

constexpr std::uint64_t below_4gib = 0xfffffff0;

// The dump offset starts sixteen bytes below 4 GiB, so offsets past it show
// without 4 GiB of input.
const std::vector<OffsetCase> high_offset_cases = {
    {"OffsetsPast4GiB", {.first_offset = below_4gib}, "14:abcdefghijklmn",
     golden(R"--(
fffffff0  31 34 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |14:abcdefghijklm|
100000000  6e                                                |n|
)--")},
    {"DecimalOffsetsPast4GiB", {.decimal = true, .first_offset = below_4gib}, "14:abcdefghijklmn",
     golden(R"--(
4294967280  31 34 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |14:abcdefghijklm|
4294967296  6e                                                |n|
)--")},
    // Caret lines indent as far as the offset above them, so the carets stay
    // under their byte however wide the offset grows.
    {"ReportPast4GiB", {.first_offset = below_4gib}, "14:abcdefghijklmn%",
     golden(R"--(
fffffff0  31 34 3a 61 62 63 64 65  66 67 68 69 6a 6b 6c 6d  |14:abcdefghijklm|
100000000  6e 25                                             |n%|
              ^                                                ^
          Error: bad character detected
100000002                                                    |  |
)--")},
    {"DecimalReportWithVerbose", {.verbose = true, .decimal = true, .first_offset = below_4gib},
     "(1:x)",
     golden(R"--(
4294967280  28                                                |(|
            ^ open
4294967281     31 3a 78                                       | 1:x|
                     ^ begindata
4294967284                                                    |    |
                     ^ enddata
4294967284              29                                    |    )|
                        ^ close
4294967285                                                    |     |
)--")},
};

class HighOffsetTest : public testing::TestWithParam<OffsetCase> {};

TEST_P(HighOffsetTest, OutputMatches) {
    const OffsetCase& c = GetParam();
    const PassResult result = run_both_ways(c.input, c.options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

std::string offset_case_name(const testing::TestParamInfo<OffsetCase>& param_info) {
    return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(TarnelPass, HighOffsetTest, testing::ValuesIn(high_offset_cases),
                         offset_case_name);

// The options of a golden case's command line; the cases use no others.
tarnel::pass_options options_from_args(const std::vector<std::string>& args) {
    tarnel::pass_options options;
    for (const std::string& arg : args) {
        if (arg == "--verbose") options.verbose = true;
        else if (arg == "--decimal") options.decimal = true;
        else if (arg == "--assume-hex") options.assume_hex = true;
        else if (arg == "--advanced") options.advanced = true;
        else ADD_FAILURE() << "not an option of the pass: " << arg;
    }
    return options;
}

// Every golden dump of the command-line test, in process, with the fast runs
// and byte at a time.
class GoldenDumpTest : public testing::TestWithParam<tarnel_test::Case> {};

TEST_P(GoldenDumpTest, BothWaysGiveTheGolden) {
    const tarnel_test::Case& c = GetParam();
    const PassResult result = run_both_ways(c.input, options_from_args(c.args));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(TarnelPass, GoldenDumpTest, testing::ValuesIn(tarnel_test::dump_cases),
                         tarnel_test::case_name);

// Whole rows formatted at once stop at the last offset of eight digits:
// the rows from 4 GiB on are the table method's.
TEST(TarnelPass, RowsRunPast4GiB) {
    const tarnel::pass_options options{.first_offset = 0xfffffe00};
    const std::string input = every_byte_value_item();
    const PassResult result = run_both_ways(input, options);
    EXPECT_EQ(shown_bytes(result, options), input);
    EXPECT_NE(result.out.find("\nfffffff0  "), std::string::npos);
    EXPECT_NE(result.out.find("\n100000000  "), std::string::npos);
}

// Many small items staged as rows across 4 GiB: the row that starts there
// must leave the staged batch for the table method too, or it shows the
// offset cut to 32 bits.
TEST(TarnelPass, StagedRowsRunPast4GiB) {
    using namespace std::string_view_literals;
    static constexpr std::string_view record = "(3:abc(1:n9:\x01\x02\x03\x04\x05\x06\x07\x08\x09)(1:e3:\x01\x00\x01))"sv;
    static_assert(record.size() == 33);
    std::string input;
    for (int i = 0; i < 200; ++i) input += record;
    for (const std::uint64_t before_4gib : {0x800u, 0x805u, 0x7f3u}) {
        const tarnel::pass_options options{.first_offset = 0x100000000u - before_4gib};
        const PassResult result = run_both_ways(input, options);
        EXPECT_EQ(shown_bytes(result, options), input);
        EXPECT_NE(result.out.find("\n10000000"), std::string::npos) << before_4gib;
        EXPECT_EQ(result.out.find("\n0000000"), std::string::npos) << before_4gib;
    }
}

// Runs of whole elements cut by the reads at every place, strict or not,
// with their rows below 4 GiB or across it, against the byte-at-a-time
// machine.
TEST(TarnelPass, StructureRunsCutByEveryRead) {
    for (const std::string& input : structure_run_inputs()) {
        for (const bool strict : {false, true}) {
            for (const std::uint64_t first_offset : {std::uint64_t{0}, std::uint64_t{0x100000000 - 0x50}}) {
                for (std::size_t read_size = 1; read_size <= 40; ++read_size) {
                    SCOPED_TRACE(testing::Message() << "input \"" << input << "\" strict " << strict
                                                    << " first offset " << first_offset << " reads of "
                                                    << read_size);
                    const tarnel::pass_options options{
                        .strict = strict, .first_offset = first_offset, .read_size = read_size};
                    tarnel::pass_options plain_options = options;
                    plain_options.byte_at_a_time = true;
                    plain_options.table_rows = true;
                    expect_same_run(run_in_memory(input, options), run_in_memory(input, plain_options),
                                    "the runs and the byte-at-a-time machine differ");
                }
            }
        }
    }
}

// The first read of 64 KiB ends on every byte of a few records in turn,
// and a run of whole elements must stop there.
TEST(TarnelPass, StructureRunsCutByTheInputBuffer) {
    constexpr std::size_t first_read = 64 * 1024;
    const std::string records = "(6:record(4:name3:abc)(4:data17:0123456789abcdefg))3:abc)0:(1:x)";
    for (std::size_t cut = 0; cut <= records.size(); ++cut) {
        // One data item fills the read up to `cut` bytes before its end.
        const std::size_t data = first_read - cut - std::string_view("12345:").size();
        const std::string input = std::to_string(data) + ":" + std::string(data, 'f') + records + records;
        ASSERT_EQ(input.find(records), first_read - cut);
        SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes of the records");
        const tarnel::pass_options options{.strict = true};
        tarnel::pass_options plain_options = options;
        plain_options.byte_at_a_time = true;
        const PassResult fast = run_in_memory(input, options);
        expect_same_run(fast, run_in_memory(input, plain_options),
                        "the runs and the byte-at-a-time machine differ");
        const qvx_test::DumpReading reading = qvx_test::read_dump(fast.out, {.strict = true});
        EXPECT_EQ(reading.fault, nullptr) << reading.fault << " in \"" << reading.fault_line << "\"";
        EXPECT_EQ(reading.bytes, input);
        EXPECT_EQ(fast.errors, 6u);  // each records' ")" and the two reports of its "0:"
    }
}

// Runs through several 32 KiB output chunks, both ways.
TEST(TarnelPass, LongDumpBothWays) {
    std::string input;
    for (int i = 0; i < 300; ++i)
        input += "(12:abcdefghijkl\"a string longer than one row\\x41\" long-token-" +
                 std::to_string(i) + " |YWJjZGVmZ2hpamtsbW5vcA==| #0123456789abcdef0#)%";
    const tarnel::pass_options options{.verbose = true};
    const PassResult result = run_both_ways(input, options);
    EXPECT_GT(result.out.size(), 3 * 32 * 1024);
    EXPECT_EQ(shown_bytes(result, options), input);
}

// A token of `length` characters, as the dump echoes them.
std::string token_of(std::size_t length) {
    static constexpr std::string_view chars = "abcdefghijklmnopqrstuvwxyz-./_:*+=0123456789";
    std::string token;
    for (std::size_t i = 0; i < length; ++i) token += chars[i == 0 ? i % 26 : i % chars.size()];
    return token;
}

// The lines of the rows before a token's echo are formatted later, many
// rows at a time, into room kept for them in the output. Tokens of every
// length from every column of a row, between short items and in display
// hints, and among them errors that cut a batch and an input that ends
// inside one (after a whole row, and in the middle of a token), and runs
// too long to take at once, against the byte-at-a-time machine, which
// writes those lines before each echo.
TEST(TarnelPass, EchoesBetweenBatchedRows) {
    std::vector<std::string> inputs;
    for (std::size_t shift = 0; shift < 16; ++shift) {
        std::string input(shift, ' ');
        for (std::size_t length = 1; length <= 35; ++length) {
            input += "(" + token_of(length) + " 3:abc)";
            if (length % 7 == 0) input += "%";
            if (length % 11 == 0) input += "\"q\\x41\" #6162# |YWJj|\n";
            if (length % 5 == 0) input += "[" + token_of(length % 9 + 1) + "]\"hinted\"";
            if (length % 13 == 0) input += "[h]][[h] x][h x][h(";
        }
        inputs.push_back(input);
        inputs.push_back(input.substr(0, input.size() - input.size() % 16));
        inputs.push_back(input + "(" + token_of(20 + shift));
    }
    // Runs of text longer than the rows can stage at once, and so taken a
    // piece at a time: tokens between data items of a few hundred bytes.
    std::string long_runs;
    for (std::size_t i = 0; i < 40; ++i)
        long_runs += "(" + token_of(1 + i % 17) + " " + std::to_string(100 + 37 * i) + ":" + std::string(100 + 37 * i, 'd') + ")";
    inputs.push_back(long_runs);
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input \"" + input + "\"");
        const PassResult result = run_both_ways(input, {});
        EXPECT_EQ(shown_bytes(result, {}), input);
        expect_coloured_as_plain(input, result);
    }
}

// Batches of rows whose room is cut by the end of the 32 KiB output held at
// every place: the lines must be filled in before the output is written,
// and coloured ones closed up.
TEST(TarnelPass, BatchedRowsCutByTheHeldOutput) {
    for (std::size_t shift = 0; shift < 24; ++shift) {
        std::string input = std::string(shift, ' ');
        for (int i = 0; input.size() < 16 * 1024; ++i)
            input += "(tok" + std::to_string(i) + " 2:ab " + token_of(static_cast<std::size_t>(1 + i % 23)) + ")";
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        const PassResult result = run_both_ways(input, {});
        EXPECT_GT(result.out.size(), 2 * 32 * 1024);
        EXPECT_EQ(shown_bytes(result, {}), input);
        expect_coloured_as_plain(input, result);
    }
}

// The reader's strict rules on a real strict dump: its reports read as
// known ones only in strict mode, and nothing but further end-of-input
// reports and rows without a byte may follow the first of them.
TEST(TarnelPass, DumpModelStrictReportsComeLastAndOnlyInStrictMode) {
    const tarnel::pass_options strict{.strict = true};
    const PassResult result = run_both_ways(")([3:ab", strict);
    EXPECT_EQ(result.status, 2);
    const qvx_test::DumpReading reading = qvx_test::read_dump(result.out, {.strict = true});
    ASSERT_EQ(reading.fault, nullptr) << reading.fault << " in \"" << reading.fault_line << "\"";
    EXPECT_EQ(reading.bytes, ")([3:ab");
    EXPECT_EQ(reading.errors, 4);  // the ")", the data item, the display hint, the list
    EXPECT_STREQ(qvx_test::read_dump(result.out, {}).fault, "a strict report without strict mode");

    // The dump of "(" ends with a blank row after "1 list left open"; what
    // can only come before the end of the input is put after it.
    const PassResult open_list = run_in_memory("(", strict);
    const std::string caret_line = "          ^                                                  ^\n";
    ASSERT_NE(open_list.out.find(caret_line), std::string::npos) << open_list.out;
    struct Tail {
        std::string lines;
        const char* fault;
    };
    const std::vector<Tail> tails = {
        {caret_line + "          Error: 2 lists left open\n", nullptr},
        {caret_line + "          Error: bad character detected\n", "an error after an end-of-input report"},
        {caret_line + "          Error: unmatched close parenthesis\n", "an error after an end-of-input report"},
        {"          ^ close\n", "an event mark after an end-of-input report"},
        {caret_line + "          Error: 2 lists left open\n" +
             "00000001     25                                             | %|\n",
         "bytes shown after an end-of-input report"},
        {caret_line + "          Error: 01 lists left open\n", "unknown error line"},
    };
    for (const Tail& tail : tails) {
        SCOPED_TRACE(tail.lines);
        const qvx_test::DumpReading extended =
            qvx_test::read_dump(open_list.out + tail.lines, {.events = true, .strict = true});
        if (tail.fault == nullptr)
            EXPECT_EQ(extended.fault, nullptr) << extended.fault;
        else
            EXPECT_STREQ(extended.fault, tail.fault);
    }
}

// A coloured pass stripped of its SGR sequences is the plain one; an escape
// that starts no SGR sequence is refused.
TEST(TarnelPass, DumpModelStrippingSgrGivesThePlainDump) {
    std::string input = "(4:a";
    input += '\0';
    input += "\tb\"\\q\"\x01|YWJj|%)" + std::string(20, 'z');
    const tarnel::pass_options plain_options{.verbose = true, .strict = true};
    tarnel::pass_options colour_options = plain_options;
    colour_options.color = true;
    const PassResult plain = run_both_ways(input, plain_options);
    const PassResult coloured = run_both_ways(input, colour_options);
    ASSERT_NE(coloured.out.find('\x1b'), std::string::npos);
    std::string stripped = "left over";
    ASSERT_TRUE(qvx_test::strip_sgr(coloured.out, stripped));
    EXPECT_EQ(stripped, plain.out);

    for (const std::string_view bad : {"\x1b", "\x1b[", "\x1b[1;31", "\x1b]0m", "\x1b[1;31x", "a\x1b[0mb\x1b" "c"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        EXPECT_FALSE(qvx_test::strip_sgr(bad, stripped));
    }
    ASSERT_TRUE(qvx_test::strip_sgr("a\x1b[m\x1b[0;1;31mb\x1b[0m", stripped));
    EXPECT_EQ(stripped, "ab");
}

std::size_t threads_of_this_process() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A state no input reaches ends the process with the internal-fault message,
// before anything of the dump is written.
TEST(TarnelPassDeathTest, InvalidStateIsAnInternalFault) {
    // The check of the output file needs the child to share it, as a forked
    // child does. A fork is sound only while no other thread runs: one
    // holding a lock (the allocator's, a sanitizer's) at the fork leaves it
    // held in the child, which then blocks for ever.
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_EQ(threads_of_this_process(), 1U);
    std::string input = "x";
    std::FILE* in = fmemopen(input.data(), input.size(), "rb");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EXIT(tarnel::run_pass(in, out, stderr, {.first_state = 12}), testing::ExitedWithCode(1),
                "^tarnel: invalid state 12 detected\n$");
    struct stat written {};
    ASSERT_EQ(fstat(fileno(out), &written), 0);
    EXPECT_EQ(written.st_size, 0);
    std::fclose(out);
    std::fclose(in);
}

}  // namespace
