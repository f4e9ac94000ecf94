// The three places a user learns a program's options agree: for each
// program, the `--name` words of its --help text, of its manual page's option
// list (the `.It Fl \-name` items) and of what its bash completion offers
// after "--" are the same set. A failure names the word, where it is missing
// and where it was found.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string source_dir = QVX_SOURCE_DIR;
const std::string program_dir = QVX_PROGRAM_DIR;
const std::string bash_program = QVX_BASH;

using word_set = std::set<std::string>;

// Every "--name" in `text`; the bare "--" that ends the options is no name.
word_set option_words(const std::string& text) {
    static const std::regex option(R"(--[a-z][a-z0-9]*(-[a-z0-9]+)*)");
    word_set words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        words.insert(it->str());
    return words;
}

word_set help_words(const std::string& program) {
    const auto result = qvx_test::run_program(program_dir + "/" + program, {"--help"});
    EXPECT_EQ(result.status, 0) << program << " --help";
    return option_words(result.out);
}

// The items of the manual page's option lists: mdoc's "Fl \-name" is shown
// as "--name", and "\-" stands for a plain dash.
word_set manual_words(const std::string& program) {
    static const std::regex item(R"(Fl \\-((\\-|[a-z0-9])+))");
    std::ifstream page(source_dir + "/man/" + program + ".1");
    EXPECT_TRUE(page) << "no man/" << program << ".1";
    word_set words;
    for (std::string line; std::getline(page, line);) {
        if (!line.starts_with(".It Fl ")) continue;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), item); it != std::sregex_iterator(); ++it)
            words.insert("--" + std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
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

class OptionLists : public testing::TestWithParam<const char*> {};

TEST_P(OptionLists, HelpManualAndCompletionNameTheSameOptions) {
    const std::string program = GetParam();
    const std::vector<listing> lists = {
        {program + " --help", help_words(program)},
        {"the option list of man/" + program + ".1", manual_words(program)},
        {"the bash completion completions/" + program, completion_words(program)},
    };
    for (const listing& list : lists) EXPECT_FALSE(list.words.empty()) << "no options found in " << list.where;
    EXPECT_EQ(differences(program, lists), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, OptionLists, testing::Values("tarnel", "tagsum"));

}  // namespace
