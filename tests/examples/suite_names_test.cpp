// Every test is found by the name of its file: the suite of each test in
// tests/DIR/NAME_test.cpp, and the prefix of each parameterised table there,
// is NAME in CamelCase, led by the program's name for tarnel's files (which
// do not carry it): tarnel/strict_test.cpp holds TarnelStrict.*,
// TarnelStrict/EndStatesTest.* and, for death tests, TarnelStrictDeathTest.*.
// Word breaks may fall where the English does (SelfTest for "selftest").
// Read from the lines that start a test or a table; a failure names the
// file, the line and the name it should have.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path tests_dir = std::filesystem::path(QVX_SOURCE_DIR) / "tests";

// The macros whose first argument names the suite the test is listed under.
constexpr std::string_view suite_macros[] = {"TEST(", "TEST_F(", "INSTANTIATE_TEST_SUITE_P("};

std::string camel_case(std::string_view words) {
    std::string name;
    bool word_start = true;
    for (const char c : words) {
        if (c == '_') {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_start = false;
    }
    return name;
}

// What the suites of tests/DIR/NAME_test.cpp are called.
std::string suite_of(const std::filesystem::path& file) {
    std::string stem = file.stem().string();
    if (stem.ends_with("_test")) stem.resize(stem.size() - 5);
    const std::string dir = file.parent_path().filename().string();
    if (dir == "tarnel" && !stem.starts_with("tarnel_")) stem = "tarnel_" + stem;
    return camel_case(stem);
}

bool same_words(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool suite_fits(std::string_view suite, std::string_view expected) {
    constexpr std::string_view death = "DeathTest";
    if (suite.ends_with(death)) suite.remove_suffix(death.size());
    return same_words(suite, expected);
}

// The suite a line starts a test or a table under, or nothing.
std::string suite_named_by(std::string_view line) {
    for (const std::string_view macro : suite_macros) {
        if (!line.starts_with(macro)) continue;
        line.remove_prefix(macro.size());
        const std::size_t end = line.find_first_of(", )");
        return std::string(line.substr(0, end));
    }
    return {};
}

TEST(SuiteNames, EachSuiteIsNamedAfterItsFile) {
    int suites_read = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tests_dir)) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string expected = suite_of(entry.path());
        std::ifstream text(entry.path());
        int number = 0;
        for (std::string line; std::getline(text, line);) {
            ++number;
            const std::string suite = suite_named_by(line);
            if (suite.empty()) continue;
            ++suites_read;
            if (suite_fits(suite, expected)) continue;
            ADD_FAILURE() << std::filesystem::relative(entry.path(), tests_dir).string() << ":" << number << ": "
                          << suite << " should be " << expected;
        }
    }
    EXPECT_GT(suites_read, 100) << "the tests were not found in " << tests_dir;
}

}  // namespace
