// The listing line parser and writer, in process: which lines are entries,
// which are skipped and which are malformed, and what name each entry
// carries; the exact lines written for names, escaped or not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tagsum_listing.h"

namespace {

using tagsum_listing::line_kind;

// Sixty-four lower-case hex digits, the form the writer gives back. The rows build their lines
// around it, and cutting or adding one digit gives the 63 and 65 digit cases.
const std::string tag = "9946dad4e00e913fc8be8e5d3f7e110a4a9e832f83fb09c345285d78638d8a0e";
// The same digits in upper case. The entry read from them must still be written as `tag`, so the
// case of the input does not survive a round trip.
const std::string upper_tag = "9946DAD4E00E913FC8BE8E5D3F7E110A4A9E832F83FB09C345285D78638D8A0E";

// One row for either parsing test. The line is given without its terminator, and is a std::string
// so that it can hold a zero byte.
struct line_case {
    const char* what;
    std::string line;
    line_kind kind;
    std::string name;  // for entries
};

// Backslashes are doubled once for C++: the row "escaped newline" is a backslash, the digits, two
// spaces, then the four bytes a, \, n, b, and its name is the three bytes a, newline, b. The zero
// byte row passes the length 5, because a literal taken without one would end at the NUL.
std::vector<line_case> line_cases() {
    return {
        {"plain", tag + "  a.txt", line_kind::entry, "a.txt"},
        {"upper case", upper_tag + "  a.txt", line_kind::entry, "a.txt"},
        {"carriage return dropped", tag + "  a.txt\r", line_kind::entry, "a.txt"},
        {"only the last carriage return", tag + "  a\r\r", line_kind::entry, "a\r"},
        {"spaces inside the name", tag + "  a  b ", line_kind::entry, "a  b "},
        {"a name starting with a space", tag + "   a", line_kind::entry, " a"},
        {"a backslash in a plain name is itself", tag + "  a\\nb", line_kind::entry, "a\\nb"},
        {"escaped newline", "\\" + tag + "  a\\nb", line_kind::entry, "a\nb"},
        {"escaped backslash", "\\" + tag + "  a\\\\b", line_kind::entry, "a\\b"},
        {"escaped carriage return", "\\" + tag + "  a\\r", line_kind::entry, "a\r"},
        {"escaped line without escapes", "\\" + tag + "  a", line_kind::entry, "a"},
        {"empty", "", line_kind::skipped, ""},
        {"only a carriage return", "\r", line_kind::skipped, ""},
        {"comment", "# " + tag + "  a", line_kind::skipped, ""},
        {"unknown escape", "\\" + tag + "  a\\tb", line_kind::malformed, ""},
        {"escape at the end", "\\" + tag + "  a\\", line_kind::malformed, ""},
        {"one space", tag + " a", line_kind::malformed, ""},
        {"binary marker", tag + " *a", line_kind::malformed, ""},
        {"no name", tag + "  ", line_kind::malformed, ""},
        {"63 digits", tag.substr(1) + "  a", line_kind::malformed, ""},
        {"65 digits", tag + "0  a", line_kind::malformed, ""},
        {"not a digit", "g" + tag.substr(1) + "  a", line_kind::malformed, ""},
        {"zero byte in the name", tag + std::string("  a\0b", 5), line_kind::malformed, ""},
        {"escaped zero byte cannot be written", "\\" + tag + "  \\0", line_kind::malformed, ""},
        {"leading space", " " + tag + "  a", line_kind::malformed, ""},
        {"a lone backslash", "\\", line_kind::malformed, ""},
    };
}

TEST(TagsumListing, ListingLineKindsAndNames) {
    for (const line_case& c : line_cases()) {
        // A fresh entry for each row, so that a name left by an earlier row cannot satisfy this
        // one.
        tagsum_listing::entry parsed;
        const line_kind kind = tagsum_listing::parse_line(c.line, parsed);
        EXPECT_EQ(static_cast<int>(kind), static_cast<int>(c.kind)) << c.what;
        // The name and tag are compared only when both kinds are entry. A mismatch has been
        // reported just above, and EXPECT lets the remaining rows run.
        if (kind != line_kind::entry || c.kind != line_kind::entry) continue;
        EXPECT_EQ(parsed.name, c.name) << c.what;
        EXPECT_EQ(tagsum_listing::format_line(parsed.tag), tag + "\n") << c.what;
    }
}

// Exact lines: only a backslash, a newline or a carriage return makes the
// name escaped, and the mark starts the line.
TEST(TagsumListing, ListingLineWrittenLinesAndVerdicts) {
    tagsum_listing::entry parsed;
    // ASSERT, because every line written below uses this tag; the name parsed with it is not used.
    ASSERT_EQ(tagsum_listing::parse_line(tag + "  a", parsed), line_kind::entry);
    struct written_case {
        std::string name;
        bool marked;
        std::string shown;
    };
    // In the last row each backslash doubles, the newline becomes \n and the carriage return \r as
    // two characters, while the tab stays a raw tab.
    const std::vector<written_case> cases = {
        {"plain name, with spaces\t# and *", false, "plain name, with spaces\t# and *"},
        {"a\\b", true, "a\\\\b"},
        {"a\nb", true, "a\\nb"},
        {"a\rb", true, "a\\rb"},
        {"\\x\\y\nz\r\t", true, "\\\\x\\\\y\\nz\\r\t"},
    };
    for (const written_case& c : cases) {
        // The mark is expected at the start of the verdict as well as of the listing line.
        const std::string mark = c.marked ? "\\" : "";
        EXPECT_EQ(tagsum_listing::format_line(parsed.tag, c.name), mark + tag + "  " + c.shown + "\n") << c.name;
        EXPECT_EQ(tagsum_listing::format_verdict(c.name, "OK"), mark + c.shown + ": OK\n") << c.name;
    }
}

// Between NULs a name is taken and written as it is: a carriage return, a
// newline or a backslash is itself, and no line is marked.
TEST(TagsumListing, ListingLineNulEndedLines) {
    using tagsum_listing::line_end;
    // Two inputs also found in the other table change meaning here: a final carriage return stays
    // in the name, and a line that is only a carriage return is malformed instead of skipped.
    const std::vector<line_case> cases = {
        {"plain", tag + "  a.txt", line_kind::entry, "a.txt"},
        {"carriage return kept", tag + "  a\r", line_kind::entry, "a\r"},
        {"newline kept", tag + "  a\nb\n", line_kind::entry, "a\nb\n"},
        {"backslashes are themselves", tag + "  a\\nb\\", line_kind::entry, "a\\nb\\"},
        {"a mark is no mark", "\\" + tag + "  a\\nb", line_kind::malformed, ""},
        {"empty", "", line_kind::skipped, ""},
        {"comment", "# " + tag + "  a", line_kind::skipped, ""},
        {"a lone carriage return", "\r", line_kind::malformed, ""},
    };
    for (const line_case& c : cases) {
        tagsum_listing::entry parsed;
        const line_kind kind = tagsum_listing::parse_line(c.line, parsed, line_end::zero);
        EXPECT_EQ(static_cast<int>(kind), static_cast<int>(c.kind)) << c.what;
        if (kind != line_kind::entry || c.kind != line_kind::entry) continue;
        EXPECT_EQ(parsed.name, c.name) << c.what;
        EXPECT_EQ(tagsum_listing::format_line(parsed.tag, line_end::zero), tag + std::string(1, '\0')) << c.what;
        // With nothing escaped, writing an entry gives back the very line it was read from, plus
        // the NUL. This holds for rows built on the lower-case `tag`; one using `upper_tag` would
        // fail here.
        EXPECT_EQ(tagsum_listing::format_line(parsed.tag, c.name, line_end::zero), c.line + std::string(1, '\0'))
            << c.what;
        EXPECT_EQ(tagsum_listing::format_verdict(c.name, "OK", line_end::zero), c.name + ": OK" + std::string(1, '\0'))
            << c.what;
    }
}

}  // namespace
