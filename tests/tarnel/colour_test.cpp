// --color as a user meets it: when colour is used (terminal or not, TERM,
// NO_COLOR, each WHEN), what it looks like, and the rule that makes it safe:
// with every SGR sequence removed, a coloured dump is the plain dump of the
// same input and options, byte for byte.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dump_model.h"
#include "tarnel_cases.h"
#include "in_process.h"
#include "tarnel_pass.h"

namespace tarnel_test {
namespace {

// The dump with every SGR sequence removed; an escape that starts none fails the test.
std::string strip_sgr(std::string_view text) {
    std::string plain;
    EXPECT_TRUE(qvx_test::strip_sgr(text, plain)) << "an escape that starts no SGR sequence";
    return plain;
}

bool coloured(std::string_view text) { return text.find("\x1b[") != std::string_view::npos; }

const std::string plain_error_dump = golden(R"--(
00000000  25                                                |%|
          ^                                                  ^
          Error: bad character detected
00000001                                                    | |
)--");

struct Setting {
    const char* name;
    std::optional<std::string> value;  // unset when empty
};

const std::array<Setting, 4> term_settings{{
    {"TERM unset", std::nullopt}, {"TERM empty", ""}, {"TERM dumb", "dumb"}, {"TERM xterm", "xterm-256color"},
}};
const std::array<Setting, 3> no_color_settings{{
    {"NO_COLOR unset", std::nullopt}, {"NO_COLOR empty", ""}, {"NO_COLOR set", "1"},
}};
const std::array<std::optional<std::string>, 5> when_options{{
    std::nullopt, "--color", "--color=auto", "--color=always", "--color=never",
}};

// Colour on its own (no option, or auto) needs all three: a terminal, a
// TERM that names one other than dumb, and no NO_COLOR with a value. always
// and a bare --color colour whatever the rest; never never does.
bool colour_expected(const std::optional<std::string>& when, bool terminal, const Setting& term,
                     const Setting& no_color) {
    if (when == "--color" || when == "--color=always") return true;
    if (when == "--color=never") return false;
    return terminal && term.value && !term.value->empty() && *term.value != "dumb" &&
           (!no_color.value || no_color.value->empty());
}

TEST(TarnelColour, DecisionTable) {
    for (const bool terminal : {false, true}) {
        for (const Setting& term : term_settings) {
            for (const Setting& no_color : no_color_settings) {
                for (const std::optional<std::string>& when : when_options) {
                    SCOPED_TRACE(testing::Message() << (terminal ? "terminal, " : "pipe, ") << term.name
                                                    << ", " << no_color.name << ", "
                                                    << when.value_or("no --color"));
                    qvx_test::ChildOptions options;
                    if (when) options.args = {*when};
                    options.output = terminal ? qvx_test::OutputTo::terminal : qvx_test::OutputTo::pipes;
                    for (const Setting* setting : {&term, &no_color}) {
                        const std::string name = setting == &term ? "TERM" : "NO_COLOR";
                        if (setting->value) {
                            options.env.push_back(name + "=" + *setting->value);
                        } else {
                            options.unset_env.push_back(name);
                        }
                    }
                    qvx_test::Child tarnel(TARNEL_PROGRAM, options);
                    tarnel.write_input("%");
                    const qvx_test::ChildResult result = tarnel.finish(10.0);
                    EXPECT_EQ(coloured(result.out), colour_expected(when, terminal, term, no_color));
                    EXPECT_EQ(strip_sgr(result.out), plain_error_dump);
                    EXPECT_EQ(result.err, "");
                    EXPECT_EQ(result.status, 0);
                }
            }
        }
    }
}

const std::string usage =
    "usage: tarnel [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// What colour looks like: errors bold red, event marks cyan, and in the text
// column NUL grey, white space green, other unprintable bytes yellow;
// printable bytes, the hex columns, offsets, blanks and bars keep the
// terminal's colour.
const std::vector<Case> colour_cases = {
    {"ColouredReportsAndByteClasses", {"--verbose", "--color=always"}, "(2:\0\x01)\t%"s,
     "00000000  28                                                |(|\n"
     "          \x1b[36m^ open\x1b[0m\n"
     "00000001     32 3a 00                                       | 2:\x1b[90m.\x1b[0m|\n"
     "                   \x1b[36m^ begindata\x1b[0m\n"
     "00000004              01                                    |    \x1b[33m.\x1b[0m|\n"
     "                      \x1b[36m^ enddata\x1b[0m\n"
     "00000005                 29                                 |     )|\n"
     "                         \x1b[36m^ close\x1b[0m\n"
     "00000006                    09 25                           |      \x1b[32m.\x1b[0m%|\n"
     "                               \x1b[1;31m^\x1b[0m                                    \x1b[1;31m^\x1b[0m\n"
     "          \x1b[1;31mError: bad character detected\x1b[0m\n"
     "00000008                                                    |        |\n",
     "", 0},
    // Each class in a full row: the colour changes only where the class does.
    {"ClassRunsInAFullRow", {"--color=always"}, "16:\0\0ab\t \x80\xff|c\x7f\0q"s,
     "00000000  31 36 3a 00 00 61 62 09  20 80 ff 7c 63 7f 00 71  "
     "|16:\x1b[90m..\x1b[0mab\x1b[32m. \x1b[33m..\x1b[0m.c\x1b[33m.\x1b[90m.\x1b[0mq|\n",
     "", 0},
    // The last of several colour options counts.
    {"LastColourOptionCounts", {"--color=never", "--color"}, "\t",
     "00000000  09                                                |\x1b[32m.\x1b[0m|\n", "", 0},
    {"NeverAfterAlways", {"--color", "--color=never"}, "\t",
     "00000000  09                                                |.|\n", "", 0},
    // A WHEN that is none of the three is a usage error, like any unknown option.
    {"UnknownWhen", {"--color=sometimes"}, "(", "", usage, 1},
    {"EmptyWhen", {"--color="}, "(", "", usage, 1},
    {"WhenIsCaseSensitive", {"--color=ALWAYS"}, "(", "", usage, 1},
    {"BritishSpellingIsUnknown", {"--colour"}, "(", "", usage, 1},
};

class ColourTest : public testing::TestWithParam<Case> {};
TEST_P(ColourTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }
INSTANTIATE_TEST_SUITE_P(TarnelColour, ColourTest, testing::ValuesIn(colour_cases), case_name);

// The bundled examples, coloured and stripped, are their golden dumps.
TEST(TarnelColour, StrippedExamplesAreTheirGoldenDumps) {
    const std::string source_dir = QVX_SOURCE_DIR;
    struct Example {
        std::vector<std::string> args;
        const char* golden;
    };
    const std::vector<Example> examples = {
        {{"--verbose", "examples/canonical.sexp"}, "examples/canonical.dump"},
        {{"--verbose", "examples/advanced.sexp"}, "examples/advanced.dump"},
        {{"examples/broken.sexp"}, "examples/broken.dump"},
        {{"--assume-hex", "examples/canonical.hex"}, "examples/canonical-hex.dump"},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.golden);
        qvx_test::RunOptions options;
        options.args = example.args;
        options.args.insert(options.args.begin(), "--color=always");
        options.cwd = source_dir;
        const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, options);
        EXPECT_TRUE(coloured(result.out));
        EXPECT_EQ(strip_sgr(result.out), qvx_test::read_file(source_dir + "/" + example.golden));
        EXPECT_EQ(result.status, 0);
    }
}

// In process, every byte value in every class next to every other, under
// every set of the options that change the dump, both machines.
TEST(TarnelColour, StrippedDumpIsThePlainDump) {
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
    const std::vector<std::string> inputs = {
        "",
        "(3:foo(1:a2:bc)%)\n",
        "300:" + every_byte + every_byte.substr(0, 44) + ")",
        every_byte,
        "([a]\"s\\q\\101\" #6g1# |YQ==| {&\\}0:4294967296 (3) [[ ] \t\r\n\v\f\0"s,
        "((\"unfinished \\x4",
    };
    for (const std::string& input : inputs) {
        for (int bits = 0; bits < 32; ++bits) {
            tarnel::pass_options options;
            options.verbose = (bits & 1) != 0;
            options.decimal = (bits & 2) != 0;
            options.advanced = (bits & 4) != 0;
            options.strict = (bits & 8) != 0;
            options.byte_at_a_time = (bits & 16) != 0;
            SCOPED_TRACE(testing::Message() << "input of " << input.size() << " bytes, option bits " << bits);
            const std::string plain = run_in_memory(input, options).out;
            options.color = true;
            const std::string colour = run_in_memory(input, options).out;
            EXPECT_EQ(strip_sgr(colour), plain);
            if (plain.find("Error") != std::string::npos) {
                EXPECT_TRUE(coloured(colour));
            }
        }
    }
}

}  // namespace
}  // namespace tarnel_test
