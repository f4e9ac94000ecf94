// The three places a user learns a program's options agree with each other
// and with the program: for each program, the `--name` words of its --help
// text, of its manual page's option list (the `.It Fl \-name` items), of what
// its bash completion offers after "--" and of the rows of its option table
// (one `{"--name", ...` row a line) are the same set. A failure names the
// word, where it is missing and where it was found. And the values too: the
// format names tarnel's --convert takes are, in order, those of the table
// the program parses them by, of --help, of the manual page's list of
// formats and of what the completion offers after "--convert=".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "tarnel_format.h"

namespace {

const std::string source_dir = QVX_SOURCE_DIR;
const std::string program_dir = QVX_PROGRAM_DIR;
const std::string bash_program = QVX_BASH;

using word_set = std::set<std::string>;

bool name_char_p(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Every "--name" in `text`; the bare "--" that ends the options is no name.
word_set option_words(std::string_view text) {
    word_set words;
    for (std::size_t at = text.find("--"); at != std::string_view::npos; at = text.find("--", at + 2)) {
        if (at + 2 >= text.size() || text[at + 2] < 'a' || text[at + 2] > 'z') continue;
        if (at > 0 && name_char_p(text[at - 1])) continue;  // inside a word
        std::size_t end = at + 2;
        while (end < text.size() && name_char_p(text[end])) ++end;
        words.insert(std::string(text.substr(at, end - at)));
        at = end - 2;
    }
    return words;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

word_set help_words(const std::string& program) {
    const auto result = qvx_test::run_program(program_dir + "/" + program, {"--help"});
    EXPECT_EQ(result.status, 0) << program << " --help";
    return option_words(result.out);
}

// The items of the manual page's option lists: "\-" stands for a plain dash,
// and mdoc's "Fl -name" is shown as "--name".
word_set manual_words(const std::string& program) {
    std::ifstream page(source_dir + "/man/" + program + ".1");
    EXPECT_TRUE(page) << "no man/" << program << ".1";
    word_set words;
    for (std::string line; std::getline(page, line);) {
        if (!line.starts_with(".It Fl ")) continue;
        const word_set items = option_words(replaced(replaced(line, "\\-", "-"), "Fl -", "--"));
        words.insert(items.begin(), items.end());
    }
    return words;
}

// The names of the option table's rows in the program's command-line file.
word_set table_words(const std::string& source) {
    std::ifstream file(source_dir + "/" + source);
    EXPECT_TRUE(file) << "no " << source;
    word_set words;
    for (std::string line; std::getline(file, line);) {
        const std::size_t row = line.find_first_not_of(' ');
        if (row == std::string::npos || !line.substr(row).starts_with("{\"--")) continue;
        const std::size_t end = line.find('"', row + 2);
        if (end != std::string::npos) words.insert(line.substr(row + 2, end - row - 2));
    }
    return words;
}

// What the completion offers for a word "--" right after the program name,
// each without the '=' of an option that takes a value. The completion's own
// status is not its result (compopt fails outside a completion), so it is
// not looked at.
word_set completion_words(const std::string& program) {
    const std::string script = "source '" + source_dir + "/completions/" + program +
                               "' && COMP_WORDS=(" + program + " --) && COMP_CWORD=1 && { _" + program +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
    const auto result = qvx_test::run_program(bash_program, {"-c", script});
    EXPECT_EQ(result.status, 0) << result.err;
    return option_words(result.out);
}

struct listing {
    std::string where;
    word_set words;
};

// One line per word that some of the lists have and others lack.
std::string differences(const std::string& program, const std::vector<listing>& lists) {
    word_set all;
    for (const listing& list : lists) all.insert(list.words.begin(), list.words.end());
    std::string problems;
    for (const std::string& word : all) {
        std::vector<std::string> missing;
        std::vector<std::string> found;
        for (const listing& list : lists) (list.words.count(word) != 0 ? found : missing).push_back(list.where);
        if (missing.empty()) continue;
        problems += program + ": " + word + " is missing from";
        for (const std::string& where : missing) problems += " " + where + ";";
        problems += " it is in";
        for (const std::string& where : found) problems += " " + where + ";";
        problems += "\n";
    }
    return problems;
}

struct program_files {
    const char* program;
    const char* command_line;  // the source file with its option table
};

void PrintTo(const program_files& files, std::ostream* out) { *out << files.program; }

class ProgramOptionsTest : public testing::TestWithParam<program_files> {};

TEST_P(ProgramOptionsTest, HelpManualCompletionAndOptionTableNameTheSameOptions) {
    const std::string program = GetParam().program;
    const std::string command_line = GetParam().command_line;
    const std::vector<listing> lists = {
        {"the option table of " + command_line, table_words(command_line)},
        {program + " --help", help_words(program)},
        {"the option list of man/" + program + ".1", manual_words(program)},
        {"the bash completion completions/" + program, completion_words(program)},
    };
    for (const listing& list : lists) EXPECT_FALSE(list.words.empty()) << "no options found in " << list.where;
    EXPECT_EQ(differences(program, lists), "");
}

using name_list = std::vector<std::string>;

name_list table_formats() {
    name_list names;
    for (const tarnel::format_name& format : tarnel::format_names) names.emplace_back(format.name);
    return names;
}

// The names in a sentence such as "a, b, c or d".
name_list sentence_names(std::string sentence) {
    sentence = replaced(replaced(sentence, " or ", ","), ", ", ",");
    name_list names;
    std::istringstream words(sentence);
    for (std::string name; std::getline(words, name, ',');) names.push_back(name);
    return names;
}

// The line after the one that introduces the formats in --help.
name_list help_formats() {
    const auto result = qvx_test::run_program(program_dir + "/tarnel", {"--help"});
    const std::string_view lead = "instead of dumping them:\n";
    const std::size_t at = result.out.find(lead);
    if (at == std::string::npos) return {};
    const std::size_t from = result.out.find_first_not_of(' ', at + lead.size());
    return sentence_names(result.out.substr(from, result.out.find('\n', from) - from));
}

// The items of the manual page's list after "The formats are:".
name_list manual_formats() {
    std::ifstream page(source_dir + "/man/tarnel.1");
    name_list names;
    bool in_list = false;
    for (std::string line; std::getline(page, line);) {
        if (line == "The formats are:") in_list = true;
        if (in_list && line == ".El") break;
        if (in_list && line.starts_with(".It Cm ")) names.push_back(line.substr(7));
    }
    return names;
}

// What the completion offers for the word after "--convert=".
name_list completion_formats() {
    const std::string script = "source '" + source_dir +
                               "/completions/tarnel' && COMP_WORDS=(tarnel --convert =) && COMP_CWORD=2 && "
                               "{ _tarnel; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
    const auto result = qvx_test::run_program(bash_program, {"-c", script});
    EXPECT_EQ(result.status, 0) << result.err;
    name_list names;
    std::istringstream lines(result.out);
    for (std::string name; std::getline(lines, name);) names.push_back(name);
    return names;
}

TEST(OptionLists, ValuesTarnelFormatNamesAreTheTablesEverywhere) {
    const name_list table = table_formats();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(help_formats(), table) << "tarnel --help";
    EXPECT_EQ(manual_formats(), table) << "the list of formats in man/tarnel.1";
    EXPECT_EQ(completion_formats(), table) << "the completion after --convert= (completions/tarnel)";
}

INSTANTIATE_TEST_SUITE_P(OptionLists, ProgramOptionsTest,
                         testing::Values(program_files{"tarnel", "src/tarnel_main.cpp"},
                                         program_files{"tagsum", "src/tagsum_options.cpp"}));

}  // namespace
