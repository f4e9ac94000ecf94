// tarnel's conversion run in process: the fast machine against its
// byte-at-a-time referee, the streaming writers against the writers of an
// expression built first, depth and length bounded by memory alone, the
// memory a conversion holds at its peak, and a run that meets every failed
// allocation in turn. The global operator new of this test program is its
// allocator seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <malloc.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "in_process.h"
#include "tarnel_convert.h"
#include "watchdog.h"

namespace {

// ---------------------------------------------------------------------------
// The allocator seam: when armed, the allocation numbered `fail_at` (from 1)
// throws, and `failures` counts the ones that did.

struct allocation_seam {
    bool arm_next_run = false;  // armed for the conversion itself, not the test's own work
    bool armed = false;
    long count = 0;
    long fail_at = 0;
    long failures = 0;
};

allocation_seam seam;

// The bytes allocated through operator new while `counting`, and their peak.
struct heap_meter {
    bool counting = false;
    long long live = 0;
    long long peak = 0;
};

heap_meter meter;

void count_allocation(void* memory) {
    if (!meter.counting || memory == nullptr) return;
    meter.live += static_cast<long long>(malloc_usable_size(memory));
    meter.peak = std::max(meter.peak, meter.live);
}

void count_release(void* memory) {
    if (meter.counting && memory != nullptr) meter.live -= static_cast<long long>(malloc_usable_size(memory));
}

}  // namespace

void* operator new(std::size_t size) {
    if (seam.armed && ++seam.count == seam.fail_at) {
        ++seam.failures;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        count_allocation(memory);
        return memory;
    }
    throw std::bad_alloc();
}

// Not inlined: the optimizer would otherwise see free() take what a new
// expression gave and warn of a mismatch that is none.
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    count_release(memory);
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    count_release(memory);
    std::free(memory);
}

namespace {

using tarnel::output_format;
using tarnel_test::MemoryOutput;

struct ConvertResult {
    std::string out;
    std::string err;
    int status = -1;

    bool operator==(const ConvertResult&) const = default;
};

// One run over `inputs`, each a memory stream named "memory".
ConvertResult convert(const std::vector<std::string>& inputs, const tarnel::convert_options& options) {
    std::vector<std::string> buffers = inputs;
    std::vector<tarnel::convert_stream> streams;
    for (std::string& buffer : buffers) {
        // fmemopen may refuse an empty buffer; an empty temporary file is the same input.
        std::FILE* in = buffer.empty() ? std::tmpfile() : fmemopen(buffer.data(), buffer.size(), "rb");
        if (in == nullptr) ADD_FAILURE() << "cannot open an input stream";
        streams.push_back({in, "memory"});
    }
    MemoryOutput out;
    MemoryOutput err;
    ConvertResult result;
    seam.armed = seam.arm_next_run;
    result.status = tarnel::run_conversion(options, streams, out.stream, err.stream);
    seam.armed = false;
    for (const tarnel::convert_stream& stream : streams)
        if (stream.stream != nullptr) std::fclose(stream.stream);
    result.out = out.take();
    result.err = err.take();
    return result;
}

ConvertResult convert(const std::string& input, const tarnel::convert_options& options) {
    return convert(std::vector<std::string>{input}, options);
}

tarnel::convert_options in_format(output_format format, std::size_t width = 72) {
    tarnel::convert_options options;
    options.format = format;
    options.width = width;
    return options;
}

constexpr output_format all_formats[] = {output_format::canonical, output_format::advanced,
                                         output_format::hex, output_format::transport};

// ---------------------------------------------------------------------------
// The runs against the byte-at-a-time machine

// Pieces of every kind of element and error, so that random sequences of
// them reach the runs' edges (a row full at a string's end, an error in the
// middle of a run) and every report.
const std::vector<std::string> pieces = {
    "(", ")", "(", ")", " ", "\n", "abc", "x", "3:abc", "20:abcdefghijklmnopqrst", "0:", "01:x",
    "\"quoted text\"", "\"\\n\\t\\x41\\101\"", "\"a\\\nb\"", "\"\\12\"", "\"\\400\"", "#616263#",
    "#6 1#", "#616#", "|YWJj|", "|YQ=|", "|YW*j|", "|Y|", "[t]", "[]", "[a b]", "{KDE6YSk=}",
    "{}", "{YWJj}", "3\"abc\"", "2\"abc\"", "\"", "|", "#", "{", "}", "%", "\\", "[",
    "1:\xff", "5:\x00\x01\x02\x03\x04",
};

std::string random_input(std::mt19937& random) {
    std::string input;
    const int count = std::uniform_int_distribution<int>(0, 24)(random);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int i = 0; i < count; ++i) input += pieces[pick(random)];
    return input;
}

TEST(TarnelConvertInProcess, RunsAndByteAtATimeAgree) {
    std::mt19937 random(16);
    for (int round = 0; round < 400; ++round) {
        const std::string input = random_input(random);
        for (const output_format format : all_formats) {
            for (const bool hash : {false, true}) {
                SCOPED_TRACE(testing::Message() << "input \"" << input << "\", format "
                                                << static_cast<int>(format) << (hash ? ", hash" : ""));
                tarnel::convert_options options = in_format(format, 16);
                options.hash = hash;
                const ConvertResult fast = convert(input, options);
                options.byte_at_a_time = true;
                const ConvertResult plain = convert(input, options);
                EXPECT_EQ(fast, plain);
                EXPECT_TRUE(fast.status == 0 || fast.status == 2) << fast.err;
                EXPECT_EQ(fast.status == 2, !fast.err.empty());
            }
        }
    }
}

// Long strings, tokens and data items with one byte of another kind at
// every place, among bytes that a register takes whole: white space,
// padding and bad characters in base64, bad digits and odd counts in hex,
// escapes in quoted text, the end of a token. The fast machine reads each
// with every read size from 1 to 64 bytes, so runs and registers are cut
// at every place, and must read as the byte-at-a-time machine reads it
// whole. Elements about 1 KiB long, beside the length up to which the
// reader takes a token or a quoted string whole, have the other byte at
// their edges and in their middle only.
struct long_element {
    std::string open;
    std::string body;  // repeated to the length
    std::string close;
    std::vector<std::string> others;  // put in at each place in turn
};

const std::vector<long_element> long_elements = {
    {"(|", "QUJD", "|)", {" ", "\n   ", "=", "==", "*", "\x80", "-", "A"}},
    {"(#", "0a1B", "#)", {" ", "\n", "g", "1", "\"", "#"}},
    {"(\"", "plain text. ", "\")", {"\\n", "\\101", "\\x4", "\\\n", "\\q", "\"", "\xff",
                                     "\\b\\t\\v\\f\\r\\\"\\'\\\\", "\\x4f\\377", "\\400", "\\18"}},
    {"(", "token-", " x)", {" ", "(", "\"", ")", "|", std::string(1, '\0')}},
    {"(100:", "data-", ")", {"|", "\"", ")"}},
};

TEST(TarnelConvertInProcess, LongRunsAndByteAtATimeAgree) {
    std::size_t read_size = 0;
    for (const long_element& element : long_elements) {
        for (const std::size_t length :
             std::initializer_list<std::size_t>{15, 16, 32, 33, 64, 65, 100, 131, 1021, 1022, 1023, 1024, 1025}) {
            std::string body;
            while (body.size() < length) body += element.body;
            body.resize(length);
            for (const std::string& other : element.others) {
                for (std::size_t place = 0; place <= length; ++place) {
                    if (length > 1000 && place > 2 && place + 2 < length && place != length / 2) continue;
                    const std::string input = element.open + body.substr(0, place) + other +
                                              body.substr(place) + element.close;
                    tarnel::convert_options options = in_format(output_format::canonical);
                    options.byte_at_a_time = true;
                    const ConvertResult plain = convert(input, options);
                    options.byte_at_a_time = false;
                    options.read_size = read_size % 64 + 1;
                    ++read_size;
                    const ConvertResult fast = convert(input, options);
                    ASSERT_EQ(fast, plain) << "input \"" << input << "\", reads of " << options.read_size;
                    options.read_size = 0;
                    ASSERT_EQ(convert(input, options), plain) << "input \"" << input << "\"";
                }
            }
        }
    }
}

// Canonical text, which the reader hands to the writers whole elements at
// a time, with one piece of another kind at every place: what ends a run
// (white space, a display hint, a token, a ")" that closes no list, an
// error), what the run leaves to the dispatch (a length of ten digits, a
// leading zero, an empty string, transport data), and elements the end of
// the input cuts. Read in reads of 1 to 40 bytes in turn, so that the
// buffer cuts the elements at every place, and whole, in every format and
// hashed, each expression written at its end or not, it must read as the
// byte-at-a-time machine reads it.
TEST(TarnelConvertInProcess, CanonicalRunsAndByteAtATimeAgree) {
    const std::string text = "(3:abc(1:x)(9:123456789)())(1:a)2:bc(()(4:(1:)))";
    const std::vector<std::string> others = {
        "", " ", "\n", "[1:h]", "[1:h]1:x", "tok", ")", "(", "%", "0:", "01:x", "1000000000:ab",
        "999999999:ab", "123456789", "{KDE6YSk=}", "\"q\"", "#61#", "|YQ==|", "1:\xff"};
    std::size_t read_size = 0;
    for (const std::string& other : others) {
        for (std::size_t place = 0; place <= text.size(); ++place) {
            const std::string input = text.substr(0, place) + other + text.substr(place);
            for (const output_format format : all_formats) {
                for (const bool hash : {false, true}) {
                    if (hash && format != output_format::canonical) continue;
                    tarnel::convert_options options = in_format(format, 16);
                    options.hash = hash;
                    options.line_at_a_time = place % 2 == 1;
                    options.byte_at_a_time = true;
                    const ConvertResult plain = convert(input, options);
                    options.byte_at_a_time = false;
                    options.read_size = read_size % 40 + 1;
                    ++read_size;
                    ASSERT_EQ(convert(input, options), plain)
                        << "input \"" << input << "\", format " << static_cast<int>(format)
                        << (hash ? ", hash" : "") << ", reads of " << options.read_size;
                    options.read_size = 0;
                    ASSERT_EQ(convert(input, options), plain) << "input \"" << input << "\"";
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The streaming writers against the writers of an expression built first

constexpr std::size_t referee_widths[] = {0, 1, 3, 16, 72};

ConvertResult built_first(const std::vector<std::string>& inputs, tarnel::convert_options options) {
    options.build_first = true;
    return convert(inputs, options);
}

void expect_streaming_as_built(const std::vector<std::string>& inputs, std::size_t width) {
    for (const output_format format : all_formats) {
        for (const bool hash : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", width "
                                            << width << (hash ? ", hash" : ""));
            tarnel::convert_options options = in_format(format, width);
            options.hash = hash;
            const ConvertResult streamed = convert(inputs, options);
            const ConvertResult built = built_first(inputs, options);
            EXPECT_TRUE(streamed.out == built.out) << streamed.out.substr(0, 200) << "\n--\n"
                                                   << built.out.substr(0, 200);
            EXPECT_EQ(streamed.err, built.err);
            EXPECT_EQ(streamed.status, built.status);
        }
    }
}

// Errors anywhere, in every piece: what goes out before each is the same.
TEST(TarnelConvertInProcess, StreamingWritesWhatBuildingFirstWrites) {
    std::mt19937 random(2026);
    for (int round = 0; round < 150; ++round) {
        const std::vector<std::string> inputs = {random_input(random), random_input(random)};
        SCOPED_TRACE("inputs \"" + inputs[0] + "\", \"" + inputs[1] + "\"");
        for (const std::size_t width : referee_widths) expect_streaming_as_built(inputs, width);
    }
}

std::string nested_lists(std::size_t depth);
std::string flat_list(std::size_t atoms);

// Shapes that make the layout wait long or not at all: lists deeper than the
// line, lists that only just fit a wide line, strings longer than what the
// stage holds, hints and coded data at the width's edge.
TEST(TarnelConvertInProcess, StreamingWritesLargeShapesAsBuildingFirst) {
    qvx_test::allow_seconds_for_this_test(qvx_test::heavy_test_seconds);
    const std::string long_bytes(3 * 1024 * 1024 + 7, '\x81');
    const std::vector<std::string> shapes = {
        nested_lists(3000),
        flat_list(5000),
        "(" + std::string(2000, '(') + "abc " + std::string(2000, ')') + "x " + flat_list(300) + ")",
        std::to_string(long_bytes.size()) + ":" + long_bytes,
        "(a [h]" + std::to_string(long_bytes.size()) + ":" + long_bytes + " b)",
        "(\"" + std::string(200000, 'q') + "\" (x " + std::string(100000, 't') + "))",
        "(((1:a 2:bc) (3:def [1:h]4:ghij) 5:\x01\x02\x03\x04\x05) (6:abcdef))",
    };
    for (const std::string& shape : shapes) {
        SCOPED_TRACE("shape of " + std::to_string(shape.size()) + " bytes: " + shape.substr(0, 40));
        for (const std::size_t width : {std::size_t{0}, std::size_t{16}, std::size_t{72}, std::size_t{9000},
                                        std::size_t{0x7fffffff}})
            expect_streaming_as_built({shape}, width);
    }
}

// Canonical text laid out from its whole elements: lists that just fit
// their line or miss it by one, at the start of a line and nested, strings
// of every form among them, a list longer than a block on lines without a
// limit, broken lists whose strings each take a line of their own, coded
// data broken there too, and indentation deeper than a block of spaces.
// Streamed, it is what building each expression first writes; read in
// reads of 1 to 64 bytes in turn, it is what the byte-at-a-time machine
// reads.
TEST(TarnelConvertInProcess, CanonicalRunsLaidOutAsBuildingFirst) {
    std::string short_lists;  // 1 to 12 one-letter tokens: 3 to 25 characters a line
    for (std::size_t count = 1; count <= 12; ++count) {
        short_lists += "(";
        for (std::size_t i = 0; i < count; ++i) short_lists += "1:" + std::string(1, static_cast<char>('a' + i));
        short_lists += ")";
    }
    const std::string binary(100, '\x80');
    const std::string every_form =
        "(3:abc3:a b3:a\nb1:13:" + std::string("\0\1\2", 3) + "20:" + binary.substr(0, 20) + ")";
    std::string deep;  // broken lists, each with a string on a line of its own
    for (std::size_t depth = 0; depth < 300; ++depth) deep += "(1:a1:b";
    deep += "10000:" + std::string(10000, 'x') + std::string(300, ')');
    const std::vector<std::string> shapes = {
        short_lists,
        every_form + every_form + "(" + every_form + "(" + every_form + "))",
        "(1:a)((1:a)(2:bc(1:d)))3:top(1:a)",
        flat_list(20000),
        "(1:a40:" + binary.substr(0, 40) + "1:b100:" + binary + "3:abc" + every_form + "1:c)",
        deep,
    };
    std::size_t read_size = 0;
    for (const std::string& shape : shapes) {
        SCOPED_TRACE("shape of " + std::to_string(shape.size()) + " bytes: " + shape.substr(0, 40));
        for (const std::size_t width : std::initializer_list<std::size_t>{0, 1, 3, 9, 10, 16, 72, 9000}) {
            expect_streaming_as_built({shape}, width);
            for (const output_format format : {output_format::advanced, output_format::hex}) {
                tarnel::convert_options options = in_format(format, width);
                options.byte_at_a_time = true;
                const ConvertResult plain = convert(shape, options);
                options.byte_at_a_time = false;
                options.read_size = read_size % 64 + 1;
                ++read_size;
                ASSERT_EQ(convert(shape, options), plain) << "width " << width << ", reads of " << options.read_size;
            }
        }
    }
}

// A run goes on from input to input, and each is read on its own: offsets
// start again and a list left open in one is not closed by the next.
TEST(TarnelConvertInProcess, InputsAreReadOnTheirOwn) {
    const ConvertResult result =
        convert(std::vector<std::string>{"(a", ")(b)", "c"}, in_format(output_format::canonical));
    EXPECT_EQ(result.out, "1:c");
    EXPECT_EQ(result.err,
              "tarnel: `memory' at offset 00000001: 1 list left open\n"
              "00000000  28 61                                             |(a|\n"
              "             ^                                                ^\n"
              "tarnel: `memory' at offset 00000000: unmatched close parenthesis\n"
              "00000000  29                                                |)|\n"
              "          ^                                                  ^\n");
    EXPECT_EQ(result.status, 2);
}

// ---------------------------------------------------------------------------
// One grammar: the dump's strict reports are conversion errors

struct first_error {
    bool found = false;
    std::uint64_t offset = 0;
    std::string message;
};

// The first report of a strict dump of one input under 4 GiB: the message
// after "Error: ", and the offset of the byte the carets stand under, which
// is the last one shown on the row line above the caret line.
first_error first_dump_error(const std::string& dump) {
    const std::string marker = "\n          Error: ";
    const std::size_t error = dump.find(marker);
    if (error == std::string::npos) return {};
    const std::size_t caret_line = dump.rfind('\n', error - 1);
    const std::size_t row_line = dump.rfind('\n', caret_line - 1) + 1;  // 0 when first
    const std::string row = dump.substr(row_line, caret_line - row_line);
    constexpr std::size_t hex_area = 49;
    const std::size_t gap = row.rfind("  |");
    // Echoed token characters may stand before the eight offset digits.
    const std::uint64_t row_offset = std::stoull(row.substr(gap - hex_area - 9, 8), nullptr, 16);
    std::size_t shown = 0;
    for (const char ch : row.substr(gap - hex_area, hex_area)) shown += ch != ' ' ? 1 : 0;
    const std::size_t end = dump.find('\n', error + marker.size());
    return {true, row_offset + shown / 2 - 1, dump.substr(error + marker.size(), end - error - marker.size())};
}

first_error first_conversion_error(const std::string& diagnostics) {
    const std::string head = "tarnel: `memory' at offset ";
    if (!diagnostics.starts_with(head)) return {};
    const std::size_t colon = diagnostics.find(": ", head.size());
    const std::size_t end = diagnostics.find('\n');
    return {true, std::stoull(diagnostics.substr(head.size(), colon - head.size()), nullptr, 16),
            diagnostics.substr(colon + 2, end - colon - 2)};
}

const std::vector<std::string> conversion_only = {
    "length prefix does not match the string", "escape sequence cut short", "octal escape above 255",
    "bad base64 character", "bad base64 padding", "empty display hint",
    "more than one string in a display hint", "display hint without a string",
    "bad canonical S-expression in transport data", "end of input inside transport data",
    "empty transport data",
};

bool is_conversion_only(const std::string& message) {
    return std::find(conversion_only.begin(), conversion_only.end(), message) != conversion_only.end();
}

// Where the conversion read nothing as the dump does not (the empty string,
// transport data, a byte kept after a joined line break) up to where it
// stopped, its first error is the dump's first strict report, or one only
// conversion finds at or before it; and what converts, the strict dump does
// not fault.
TEST(TarnelConvertInProcess, TheDumpsStrictReportsAreConversionErrors) {
    std::vector<std::string> same_reading = pieces;
    same_reading.insert(same_reading.end(), {"9:123456789", "[1:a]", "(x))", "\"\\", "\\"});
    std::mt19937 random(1603);
    std::uniform_int_distribution<std::size_t> pick(0, same_reading.size() - 1);
    int agreed = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string input;
        for (int i = std::uniform_int_distribution<int>(1, 12)(random); i > 0; --i)
            input += same_reading[pick(random)];
        const std::string conversion_err = convert(input, {}).err;
        if (tarnel::conversion_readings_unlike_dump().any()) continue;
        SCOPED_TRACE("input \"" + input + "\"");
        const tarnel_test::PassResult dump = tarnel_test::run_in_memory(input, {.strict = true});
        const first_error reported = first_dump_error(dump.out);
        const first_error found = first_conversion_error(conversion_err);
        ASSERT_EQ(reported.found, dump.errors > 0) << dump.out;
        if (!found.found) {
            EXPECT_FALSE(reported.found) << reported.message;
        } else if (!reported.found || found.offset < reported.offset ||
                   found.message != reported.message) {
            EXPECT_TRUE(is_conversion_only(found.message)) << found.message;
            EXPECT_TRUE(!reported.found || found.offset <= reported.offset)
                << found.message << " at " << found.offset << ", the dump's " << reported.message
                << " at " << reported.offset;
        } else {
            EXPECT_EQ(found.offset, reported.offset) << dump.out;
            ++agreed;
        }
    }
    EXPECT_GT(agreed, 600);
}

// ---------------------------------------------------------------------------
// Depth and length bounded by memory alone

constexpr std::size_t million = 1000000;

std::string nested_lists(std::size_t depth) {
    return std::string(depth, '(') + "1:x" + std::string(depth, ')');
}

std::string flat_list(std::size_t atoms) {
    std::string list = "(";
    for (std::size_t i = 0; i < atoms; ++i) list += "1:x";
    return list + ")";
}

// Every format of `canonical`, read back, gives `canonical` again.
void expect_every_format_reads_back(const std::string& canonical) {
    for (const output_format format : all_formats) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format));
        const ConvertResult converted = convert(canonical, in_format(format));
        ASSERT_EQ(converted.status, 0) << converted.err.substr(0, 300);
        const ConvertResult back = convert(converted.out, in_format(output_format::canonical));
        ASSERT_EQ(back.status, 0) << back.err.substr(0, 300);
        EXPECT_TRUE(back.out == canonical);
    }
}

TEST(TarnelConvertInProcess, AMillionNestedLists) {
    expect_every_format_reads_back(nested_lists(million));
}

TEST(TarnelConvertInProcess, AFlatListOfAMillionAtoms) {
    qvx_test::allow_seconds_for_this_test(qvx_test::heavy_test_seconds);
    expect_every_format_reads_back(flat_list(million));
}

TEST(TarnelConvertInProcess, AMillionListsLeftOpen) {
    const ConvertResult result = convert(std::string(million, '('), in_format(output_format::advanced));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.starts_with("tarnel: `memory' at offset 000f423f: 1000000 lists left open\n"))
        << result.err;
}

// ---------------------------------------------------------------------------
// The memory a conversion holds

// An input made as it is read, never held: `head`, `body` `repeats` times,
// then `tail`.
struct made_input {
    std::string head;
    std::string body;
    std::uint64_t repeats = 0;
    std::string tail;
    std::uint64_t at = 0;

    std::uint64_t size() const { return head.size() + body.size() * repeats + tail.size(); }

    char byte_at(std::uint64_t offset) const {
        if (offset < head.size()) return head[static_cast<std::size_t>(offset)];
        offset -= head.size();
        if (offset < body.size() * repeats) return body[static_cast<std::size_t>(offset % body.size())];
        return tail[static_cast<std::size_t>(offset - body.size() * repeats)];
    }

    // The head and the tail a byte at a time, the body a copy at a time.
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto& input = *static_cast<made_input*>(cookie);
        std::size_t count = 0;
        while (count < size && input.at < input.size()) {
            const std::uint64_t in_body = input.at - input.head.size();
            if (input.at >= input.head.size() && in_body % input.body.size() == 0 &&
                in_body / input.body.size() < input.repeats && size - count >= input.body.size()) {
                const std::uint64_t whole = std::min<std::uint64_t>((size - count) / input.body.size(),
                                                                    input.repeats - in_body / input.body.size());
                for (std::uint64_t i = 0; i < whole; ++i, count += input.body.size())
                    std::memcpy(buffer + count, input.body.data(), input.body.size());
                input.at += whole * input.body.size();
            } else {
                buffer[count++] = input.byte_at(input.at++);
            }
        }
        return static_cast<ssize_t>(count);
    }
};

// The peak of the bytes allocated while `input` is converted, the output
// thrown away.
long long peak_allocated(made_input input, const tarnel::convert_options& options) {
    std::FILE* in = fopencookie(&input, "rb", {.read = made_input::read, .write = nullptr, .seek = nullptr, .close = nullptr});
    std::FILE* out = std::fopen("/dev/null", "wb");
    MemoryOutput err;
    if (in == nullptr || out == nullptr) ADD_FAILURE() << "cannot open the streams";
    const tarnel::convert_stream inputs[] = {{in, "made"}};
    meter = {.counting = true, .live = 0, .peak = 0};
    const int status = tarnel::run_conversion(options, inputs, out, err.stream);
    meter.counting = false;
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(status, 0);
    return meter.peak;
}

constexpr long long mebibyte = 1024 * 1024;

struct memory_case {
    const char* name;
    made_input input;
    long long streamed_bound;  // canonical, transport and the hash
    long long laid_out_bound;  // advanced and hex
};

// Canonical text, transport data and the hash hold a few pieces of text
// whatever the input; the layouts one string whole besides, and the
// indentation of the lists open at once, which past half the width is one. Built first, each of these expressions takes several
// times the bound.
TEST(TarnelConvertInProcess, MemoryHeldStaysWithinItsBounds) {
    qvx_test::allow_seconds_for_this_test(qvx_test::heavy_test_seconds);
    constexpr std::uint64_t atom_bytes = 16 * 1024 * 1024;
    const std::vector<memory_case> cases = {
        {"one atom of 16 MiB", {std::to_string(atom_bytes) + ":", "\x81xyz", atom_bytes / 4, ""}, 4 * mebibyte,
         22 * mebibyte},
        {"a list of a million atoms", {"(", "1:x", million, ")"}, 4 * mebibyte, 4 * mebibyte},
        {"a million nested lists", {"", "(", million, "1:x" + std::string(million, ')')}, 4 * mebibyte,
         4 * mebibyte},
        {"a million nested lists after an atom each", {"", "(5:value", million, std::string(million, ')')},
         4 * mebibyte, 4 * mebibyte},
    };
    for (const memory_case& test : cases) {
        for (const output_format format : all_formats) {
            for (const bool hash : {false, true}) {
                if (hash && format != output_format::canonical) continue;
                SCOPED_TRACE(testing::Message() << test.name << ", format " << static_cast<int>(format)
                                                << (hash ? ", hash" : ""));
                tarnel::convert_options options = in_format(format);
                options.hash = hash;
                const bool laid_out = !hash && (format == output_format::advanced || format == output_format::hex);
                const long long peak = peak_allocated(test.input, options);
                EXPECT_LE(peak, laid_out ? test.laid_out_bound : test.streamed_bound) << peak << " bytes";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Memory that runs out

// Every allocation of a run fails in turn: each time the run ends with
// status 1 and the message, the expressions before have been written, and
// the next input is still converted. The last round meets no failure.
TEST(TarnelConvertInProcess, EveryFailedAllocationEndsItsInputWithStatusOne) {
    const std::vector<std::string> inputs = {"(a) (b \"a long enough quoted string\" #6162#) [t]x", "(z)"};
    const tarnel::convert_options options = in_format(output_format::advanced);
    const ConvertResult clean = convert(inputs, options);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.out, "(a)\n(b \"a long enough quoted string\" ab)\n[t]x\n(z)\n");
    // Whole expressions of the first input up to the failure, then the
    // second input; or all of the first and nothing of the second.
    const std::string first = "(a)\n(b \"a long enough quoted string\" ab)\n[t]x\n";
    const std::vector<std::string> allowed = {"(z)\n", "(a)\n(z)\n",
                                              "(a)\n(b \"a long enough quoted string\" ab)\n(z)\n",
                                              first, first + "(z)\n"};
    long fired = 0;
    for (long fail_at = 1;; ++fail_at) {
        SCOPED_TRACE(testing::Message() << "allocation " << fail_at << " fails");
        seam = {.arm_next_run = true, .armed = false, .count = 0, .fail_at = fail_at, .failures = 0};
        const ConvertResult result = convert(inputs, options);
        const long failures = seam.failures;
        seam.arm_next_run = false;
        if (failures == 0) {
            EXPECT_EQ(result, clean);
            break;
        }
        ++fired;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tarnel: `memory': out of memory\n\n");
        EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), result.out) != allowed.end())
            << result.out;
    }
    EXPECT_GT(fired, 3);
}

}  // namespace
