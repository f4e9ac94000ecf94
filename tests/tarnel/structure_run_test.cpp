// The canonical and the text run finders on their own: how far a stretch of canonical text
// goes as one run, and how many lists are open after it, from the bytes
// and the depth before them. Its edges are the length's: nine digits are a
// plain length and ten never are, a leading "0" is never one, and an item
// the bytes do not hold whole ends the run before it. Each input is laid out
// in an anonymous mapping that is only reserved, so that items of nine and
// ten digits can lie whole in it; the finder never reads an item's bytes.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarnel_structure_run.h"

namespace tarnel_test {
namespace {

struct structure_case {
    const char* name;
    std::string_view text;      // the bytes the input starts with
    std::size_t filler;         // as many zero bytes after them
    std::uint64_t open_before;  // lists open before the input
    std::size_t length;         // of the run
    std::uint64_t open_after;   // lists open after it
};

const structure_case structure_cases[] = {
    {"EmptyInput", "", 0, 0, 0, 0},
    {"ListAndWhiteSpace", "( \t\n\v\f\r)", 0, 0, 8, 0},
    {"CloseOfNoList", ")", 0, 0, 0, 0},
    {"CloseOfAListOpenBefore", "))", 0, 1, 1, 0},
    {"WholeItems", "(3:abc(1:x))", 0, 0, 12, 0},
    {"StopsBeforeAToken", "((1:a abc", 0, 2, 6, 4},
    {"StopsBeforeAQuotedString", "(\"a\")", 0, 0, 1, 1},
    {"ZeroLength", "(0:)", 0, 0, 1, 1},
    {"LeadingZero", "(01:a)", 0, 0, 1, 1},
    {"ZeroInsideALength", "(10:0123456789)", 0, 0, 15, 0},
    {"LengthWithoutColon", "(12a", 0, 0, 1, 1},
    {"ItemCutByTheEnd", "(3:ab", 0, 0, 1, 1},
    {"LengthCutByTheEnd", "(12", 0, 0, 1, 1},
    {"ItemEndingAtTheEnd", "9:", 9, 0, 11, 0},
    {"ItemOneShortOfTheEnd", "9:", 8, 0, 0, 0},
    {"NineDigitsWhole", "999999999:", 999999999, 0, 1000000009, 0},
    {"NineDigitsOneShort", "999999999:", 999999998, 0, 0, 0},
    {"TenDigitsWhole", "1000000000:", 1000000000, 0, 0, 0},
    {"TenDigitsAfterAList", "()1000000000:", 1000000000, 3, 2, 3},
};

// `size` bytes of zeros, reserved rather than committed, unmapped at the end.
class reserved_bytes {
public:
    explicit reserved_bytes(std::size_t size)
        : size_(size == 0 ? 1 : size),
          data_(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~reserved_bytes() {
        if (data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    reserved_bytes(const reserved_bytes&) = delete;
    reserved_bytes& operator=(const reserved_bytes&) = delete;

    bool mapped() const { return data_ != MAP_FAILED; }
    unsigned char* data() const { return static_cast<unsigned char*>(data_); }

private:
    std::size_t size_;
    void* data_;
};

// Named in a failure's message by its name rather than its bytes.
void PrintTo(const structure_case& tested, std::ostream* out) { *out << tested.name; }

class CanonicalRunTest : public testing::TestWithParam<structure_case> {};

TEST_P(CanonicalRunTest, RunAndDepth) {
    const structure_case& c = GetParam();
    const std::size_t size = c.text.size() + c.filler;
    const reserved_bytes bytes(size);
    ASSERT_TRUE(bytes.mapped());
    std::memcpy(bytes.data(), c.text.data(), c.text.size());
    const tarnel::structure_run run = tarnel::find_structure_run(std::span(bytes.data(), size), c.open_before);
    EXPECT_EQ(run.length, c.length);
    EXPECT_EQ(run.open_lists, c.open_after);
}

std::string case_name(const testing::TestParamInfo<structure_case>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(TarnelStructureRun, CanonicalRunTest, testing::ValuesIn(structure_cases), case_name);

// The text run finder takes what the canonical one takes, and the plain
// strings, the tokens and the display hints of one token of advanced text
// whole; it stops before a string
// the dispatch must read (an escape not whole, an odd count of hex digits, a
// byte a hex string skips), a string or a token the bytes cut, a token past
// the room of its list, a display hint of anything but one token right
// between its brackets, and a ")" of no list. Its tokens are
// listed as "TEXT@LISTS" (the lists open before it), one space between two.
struct text_case {
    const char* name;
    std::string_view text;
    std::uint64_t open_before;
    std::size_t length;
    std::uint64_t open_after;
    std::string_view tokens = "";
};

// Tokens of one letter, one space after each, more than a run lists.
const std::string many_tokens = [] {
    std::string text;
    for (std::size_t i = 0; i <= tarnel::text_run_token_room; ++i) text += "t ";
    return text;
}();
const std::string listed_tokens = [] {
    std::string text;
    for (std::size_t i = 0; i < tarnel::text_run_token_room; ++i) text += i == 0 ? "t@0" : " t@0";
    return text;
}();

const text_case text_cases[] = {
    {"CanonicalAsTheCanonicalFinderTakesIt", "(3:abc(1:x)) ", 0, 13, 0},
    {"QuotedString", "(\"a b\tc\n\")", 0, 10, 0},
    {"QuotedWithWholeEscapes", "(\"a\\n\\\"\\'\\\\\\377\\x4F\\101b\")", 0, 26, 0},
    {"OctalAbove255", "(\"\\400\")", 0, 1, 1},
    {"OctalCutShort", "(\"\\12\")", 0, 1, 1},
    {"HexEscapeCutShort", "(\"\\x4\")", 0, 1, 1},
    {"LineJoin", "(\"a\\\nb\")", 0, 1, 1},
    {"UnknownEscape", "(\"\\q\")", 0, 1, 1},
    {"EscapeCutByTheEnd", "(\"ab\\", 0, 1, 1},
    {"OctalCutByTheEnd", "(\"\\10", 0, 1, 1},
    {"QuotedCutByTheEnd", "(\"abc", 0, 1, 1},
    {"EmptyQuoted", "\"\"\"\"", 0, 4, 0},
    {"Base64Whole", "(|YWJj|)", 0, 8, 0},
    {"Base64OfAnyBytes", "|*\"#(|", 0, 6, 0},
    {"Base64CutByTheEnd", "(|YWJj", 0, 1, 1},
    {"HexEvenWithWhiteSpace", "(#61 62\n6a#)", 0, 12, 0},
    {"HexOdd", "(#616#)", 0, 1, 1},
    {"HexWithABadByte", "(#6g#)", 0, 1, 1},
    {"HexCutByTheEnd", "(#6162", 0, 1, 1},
    {"EmptyHex", "##", 0, 2, 0},
    {"TakesATokenWhole", "(\"a\" tok)", 0, 9, 0, "tok@1"},
    {"TokensBetweenStrings", "(ab\"cd\"ef|YQ==|gh#6162#ij)(k)", 2, 29, 2, "ab@3 ef@3 gh@3 ij@3 k@3"},
    {"EveryTokenCharacter", "(a0-./_:*+=Z x)", 0, 15, 0, "a0-./_:*+=Z@1 x@1"},
    {"TokenCutByTheEnd", "(a b", 0, 3, 1, "a@1"},
    {"DigitStartsALengthNotAToken", "(a 1b)", 0, 3, 1, "a@1"},
    {"ZeroStartsNoToken", "(a 0b)", 0, 3, 1, "a@1"},
    {"TokensAroundAHint", "(a [t]b)", 0, 8, 0, "a@1 t@1 b@1"},
    {"TokensPastTheRoomOfTheList", many_tokens, 0, 2 * tarnel::text_run_token_room, 0, listed_tokens},
    {"HintOfOneToken", "(\"a\"[t]", 0, 7, 1, "t@1"},
    {"HintCutByTheEnd", "(a [tok", 0, 3, 1, "a@1"},
    {"HintClosedByTheEnd", "(a [tok]", 0, 8, 1, "a@1 tok@1"},
    {"HintWithWhiteSpace", "([t ]", 0, 1, 1},
    {"HintOfAString", "([\"t\"]", 0, 1, 1},
    {"HintOfALengthAndData", "([1:t]", 0, 1, 1},
    {"HintOfADigitFirst", "([1t]", 0, 1, 1},
    {"NestedHint", "([[t]]", 0, 1, 1},
    {"HintClosedTwice", "[t]]", 0, 3, 0, "t@0"},
    {"EmptyHint", "[]", 0, 0, 0},
    {"StopsAtACloseOfNoList", "\"a\")", 0, 3, 0},
    {"LengthBeforeAString", "(3\"abc\")", 0, 1, 1},
    {"ManyElements", "(|YQ==| \"b\" #63# 1:d)\n", 0, 22, 0},
};

void PrintTo(const text_case& tested, std::ostream* out) { *out << tested.name; }

class TextRunTest : public testing::TestWithParam<text_case> {};

TEST_P(TextRunTest, RunAndDepth) {
    const text_case& c = GetParam();
    const std::span bytes(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size());
    tarnel::run_tokens tokens{};
    const tarnel::structure_run run = tarnel::find_text_run(bytes, c.open_before, tokens);
    EXPECT_EQ(run.length, c.length);
    EXPECT_EQ(run.open_lists, c.open_after);
    std::string listed;
    for (std::size_t i = 0; i < run.tokens; ++i) {
        listed += i == 0 ? "" : " ";
        listed += std::string(c.text.substr(tokens[i].at, tokens[i].length)) + "@" + std::to_string(tokens[i].open_lists);
    }
    EXPECT_EQ(listed, c.tokens);
}

std::string text_case_name(const testing::TestParamInfo<text_case>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(TarnelStructureRun, TextRunTest, testing::ValuesIn(text_cases), text_case_name);

}  // namespace
}  // namespace tarnel_test
