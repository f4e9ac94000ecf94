// The three places a user learns a program's options agree: for each
// program, the `--name` words of its --help text, of its manual page's option
// list (the `.It Fl \-name` items) and of what its bash completion offers
// after "--" are the same set. A failure names the word, where it is missing
// and where it was found.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"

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
