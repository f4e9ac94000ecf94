// Keeps the documentation honest. Each example input in examples/ is dumped
// by the built tarnel and compared with its golden dump, the clean ones are
// converted to canonical form, and every transcript
// in the README and the manual pages (a "$ command" line followed by what it
// prints) is run through the shell and compared with what the page shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"

namespace {

const std::string source_dir = QVX_SOURCE_DIR;

// ---------------------------------------------------------------------------
// Golden dumps

struct GoldenDump {
    const char* name;
    std::vector<std::string> args;
    const char* golden;  // relative to the source directory
};

const std::array<GoldenDump, 4> golden_dumps{{
    {"canonical", {"--verbose", "examples/canonical.sexp"}, "examples/canonical.dump"},
    {"advanced", {"--verbose", "examples/advanced.sexp"}, "examples/advanced.dump"},
    {"broken", {"examples/broken.sexp"}, "examples/broken.dump"},
    {"canonical_hex", {"--assume-hex", "examples/canonical.hex"}, "examples/canonical-hex.dump"},
}};

void PrintTo(const GoldenDump& example, std::ostream* out) { *out << example.name; }

class ExampleDump : public testing::TestWithParam<GoldenDump> {};

TEST_P(ExampleDump, MatchesGoldenFile) {
    const GoldenDump& example = GetParam();
    qvx_test::RunOptions options;
    options.args = example.args;
    options.cwd = source_dir;
    const qvx_test::RunResult result = qvx_test::run_program(QVX_TARNEL, options);
    EXPECT_EQ(result.out, qvx_test::read_file(source_dir + "/" + example.golden));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

std::string dump_test_name(const testing::TestParamInfo<GoldenDump>& example) {
    return example.param.name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleDump, testing::ValuesIn(golden_dumps), dump_test_name);

// The examples without errors convert too: the canonical one and its hex text
// to the canonical file itself, the advanced one to the canonical form read
// off its notation by hand.
TEST(Examples, ConversionCleanExamplesConvertToCanonical) {
    const std::string canonical_file = qvx_test::read_file(source_dir + "/examples/canonical.sexp");
    const std::string advanced_by_hand =
        "(7:message[10:text/plain]14:Hello,\tworld!\n(2:id3:Joe)(3:sig3:abc))";
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--convert=canonical", "examples/canonical.sexp"}, canonical_file},
        {{"--convert=canonical", "--assume-hex", "examples/canonical.hex"}, canonical_file},
        {{"--convert=canonical", "examples/advanced.sexp"}, advanced_by_hand},
    };
    for (const auto& example : cases) {
        qvx_test::RunOptions options;
        options.args = example.args;
        options.cwd = source_dir;
        const qvx_test::RunResult result = qvx_test::run_program(QVX_TARNEL, options);
        EXPECT_EQ(result.out, example.expected) << example.args.back();
        EXPECT_EQ(result.err, "") << example.args.back();
        EXPECT_EQ(result.status, 0) << example.args.back();
    }
}

// ---------------------------------------------------------------------------
// Transcripts

struct Step {
    std::string command;
    std::string output;
};

struct Transcript {
    std::string where;  // file and line, for messages
    std::vector<Step> steps;
    std::string name{};  // the test's: the file and the first command (see all_transcripts)
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Turns block lines into steps: each "$ " line is a command, the lines after
// it up to the next command are its output.
std::vector<Step> to_steps(const std::vector<std::string>& block) {
    std::vector<Step> steps;
    for (const std::string& line : block) {
        if (line.starts_with("$ ")) {
            steps.push_back({line.substr(2), {}});
        } else if (!steps.empty()) {
            steps.back().output += line + "\n";
        }
    }
    return steps;
}

// The fenced blocks marked "console" in a Markdown file.
std::vector<Transcript> markdown_transcripts(const std::string& file) {
    std::vector<Transcript> found;
    const std::vector<std::string> lines = split_lines(qvx_test::read_file(source_dir + "/" + file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```console") continue;
        const std::size_t start = i + 1;
        std::size_t end = start;
        while (end < lines.size() && lines[end] != "```") ++end;
        const std::vector<std::string> block(lines.begin() + static_cast<long>(start),
                                             lines.begin() + static_cast<long>(end));
        found.push_back({file + ":" + std::to_string(start + 1), to_steps(block)});
        i = end;
    }
    return found;
}

// The roff escapes the pages use inside literal text, and what they print.
struct RoffEscape {
    std::string_view escape;
    std::string_view text;
};

constexpr std::array<RoffEscape, 8> roff_escapes{{
    {"\\e", "\\"}, {"\\-", "-"}, {"\\&", ""}, {"\\(ha", "^"},
    {"\\(ti", "~"}, {"\\(aq", "'"}, {"\\(ga", "`"}, {"\\(dq", "\""},
}};

// Literal text of a page line; an escape the table lacks is left in place, so
// the comparison fails rather than guessing.
std::string unescape_roff(const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size();) {
        const auto known = std::find_if(roff_escapes.begin(), roff_escapes.end(),
                                        [&](const RoffEscape& e) {
                                            return std::string_view(line).substr(i).starts_with(e.escape);
                                        });
        if (known != roff_escapes.end()) {
            text += known->text;
            i += known->escape.size();
        } else {
            text += line[i++];
        }
    }
    return text;
}

// The literal displays of a manual page that start with a "$ " command.
std::vector<Transcript> manual_transcripts(const std::string& file) {
    std::vector<Transcript> found;
    const std::vector<std::string> lines = split_lines(qvx_test::read_file(source_dir + "/" + file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with(".Bd -literal")) continue;
        const std::size_t start = i + 1;
        std::vector<std::string> block;
        std::size_t end = start;
        for (; end < lines.size() && lines[end] != ".Ed"; ++end) block.push_back(unescape_roff(lines[end]));
        if (!block.empty() && block.front().starts_with("$ "))
            found.push_back({file + ":" + std::to_string(start + 1), to_steps(block)});
        i = end;
    }
    return found;
}

// Letters and digits of `text`, every other run of bytes one underscore.
std::string identifier_of(std::string_view text) {
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// A transcript's test is named by its file and its first command, so that
// the name stays when text is added above it: "README.md" and
// "$ tarnel examples/canonical.sexp" give README_tarnel_examples_canonical_sexp.
// A second transcript with the same first command gets _2, and so on.
void name_transcripts(std::vector<Transcript>& all) {
    constexpr std::size_t longest_command = 48;
    std::vector<std::string> taken;
    for (Transcript& t : all) {
        const std::string file = t.where.substr(0, t.where.find(':'));
        const std::string page = file == "README.md" ? "README" : identifier_of(file.substr(file.find('/') + 1));
        std::string first = t.steps.empty() ? "empty" : identifier_of(t.steps.front().command);
        if (first.size() > longest_command) first.resize(first.rfind('_', longest_command));  // whole words
        const std::string base = page + "_" + first;
        t.name = base;
        for (int n = 2; std::find(taken.begin(), taken.end(), t.name) != taken.end(); ++n)
            t.name = base + "_" + std::to_string(n);
        taken.push_back(t.name);
    }
}

std::vector<Transcript> all_transcripts() {
    std::vector<Transcript> all = markdown_transcripts("README.md");
    for (const char* page : {"man/tarnel.1", "man/tagsum.1"}) {
        std::vector<Transcript> more = manual_transcripts(page);
        all.insert(all.end(), more.begin(), more.end());
    }
    name_transcripts(all);
    return all;
}

void PrintTo(const Transcript& transcript, std::ostream* out) { *out << transcript.where; }

class DocumentedTranscript : public testing::TestWithParam<Transcript> {};

// The commands run from the source directory with the built programs first
// on the search path, as a user's installed ones would be.
TEST_P(DocumentedTranscript, PrintsWhatThePageShows) {
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(GetParam().where + ": $ " + step.command);
        qvx_test::RunOptions options;
        options.args = {"-c", "PATH='" QVX_PROGRAM_DIR "':\"$PATH\"\n" + step.command};
        options.cwd = source_dir;
        const qvx_test::RunResult result = qvx_test::run_program("/bin/sh", options);
        EXPECT_EQ(result.out, step.output);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

std::string transcript_test_name(const testing::TestParamInfo<Transcript>& transcript) {
    return transcript.param.name;
}

INSTANTIATE_TEST_SUITE_P(Examples, DocumentedTranscript, testing::ValuesIn(all_transcripts()),
                         transcript_test_name);

// A page whose transcripts were all reformatted away would pass unseen; each
// program must keep at least one checked example in the README and its page.
TEST(Examples, DocumentedTranscriptEachProgramHasCheckedExamples) {
    const std::vector<Transcript> readme = markdown_transcripts("README.md");
    for (const char* program : {"tarnel", "tagsum"}) {
        const auto uses = [&](const Transcript& t) {
            return std::any_of(t.steps.begin(), t.steps.end(), [&](const Step& s) {
                return s.command.find(program) != std::string::npos;
            });
        };
        EXPECT_TRUE(std::any_of(readme.begin(), readme.end(), uses)) << "README.md, " << program;
        const std::vector<Transcript> page = manual_transcripts(std::string("man/") + program + ".1");
        EXPECT_TRUE(std::any_of(page.begin(), page.end(), uses)) << program << ".1";
    }
}

}  // namespace
