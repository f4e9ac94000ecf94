// Fuzz target: tagsum's listing lines. For any input,
//  - taken as one line (up to its first newline), parse_line gives an entry,
//    a skipped line or a malformed one and never reads outside the line; an
//    entry has a non-empty name without zero bytes, and the line tagsum's
//    own writer makes from it parses to the same entry;
//  - taken as a file name (when it could be one: not empty, no zero byte),
//    the listing line and the verdict line tagsum writes for it are one line
//    each, and parsing the listing line (or a listing line made of the
//    verdict's name part) gives the name back byte for byte with its tag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tagsum_listing.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "listing fuzz check failed: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) fault(what);
}

// A line of tagsum's writer without its newline, which must be its only one.
std::string_view one_line(const std::string& line) {
    require(!line.empty() && line.back() == '\n', "a written line does not end in a newline");
    const std::string_view text(line.data(), line.size() - 1);
    require(text.find('\n') == std::string_view::npos, "a written line holds a newline");
    return text;
}

void check_parsed_line(std::string_view input) {
    const std::string_view line = input.substr(0, input.find('\n'));
    // A copy of exactly the line's bytes, so the sanitizer sees any read past it.
    const std::string copy(line);
    tagsum_listing::entry parsed;
    if (tagsum_listing::parse_line(copy, parsed) != tagsum_listing::line_kind::entry) return;
    require(!parsed.name.empty(), "an entry with an empty name");
    require(parsed.name.find('\0') == std::string::npos, "an entry whose name holds a zero byte");
    tagsum_listing::entry again;
    const std::string written = tagsum_listing::format_line(parsed.tag, parsed.name);
    require(tagsum_listing::parse_line(one_line(written), again) ==
                tagsum_listing::line_kind::entry,
            "an entry written back does not parse");
    require(again.tag == parsed.tag && again.name == parsed.name, "an entry written back parses differently");
}

void check_name_round_trip(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return;
    tagsum_listing::tag_bytes tag{};
    for (std::size_t i = 0; i < name.size(); ++i) tag[i % tag.size()] ^= static_cast<std::uint8_t>(name[i]);
    const std::string line = tagsum_listing::format_line(tag, name);
    tagsum_listing::entry parsed;
    require(tagsum_listing::parse_line(one_line(line), parsed) == tagsum_listing::line_kind::entry,
            "the line written for a name does not parse");
    require(parsed.name == name, "the name read back differs");
    require(parsed.tag == tag, "the tag read back differs");
}

// The verdict line escapes and marks its name as a listing line does: its
// mark and name, put around the tag of a listing line, read back as the name.
void check_verdict(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return;
    constexpr std::string_view verdict = ": FAILED open or read";
    const std::string line = tagsum_listing::format_verdict(name, verdict.substr(2));
    const std::string_view text = one_line(line);
    require(text.ends_with(verdict), "a verdict line does not end in its verdict");
    // A name that is not escaped holds no backslash, so a leading one is the mark.
    const bool marked = text.front() == '\\';
    std::string_view shown = text.substr(0, text.size() - verdict.size());
    if (marked) shown.remove_prefix(1);
    std::string as_listing = marked ? "\\" : "";
    as_listing.append(64, '0').append("  ").append(shown);
    tagsum_listing::entry parsed;
    require(tagsum_listing::parse_line(as_listing, parsed) == tagsum_listing::line_kind::entry,
            "the name of a verdict line does not parse");
    require(parsed.name == name, "the name of a verdict line reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_parsed_line(input);
    check_name_round_trip(input);
    check_verdict(input);
    return 0;
}
