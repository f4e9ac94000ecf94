// Fuzz target: tagsum's listing lines. For any input,
//  - taken as one line (up to its first newline), parse_line gives an entry,
//    a skipped line or a malformed one and never reads outside the line; an
//    entry has a non-empty name without zero bytes, and the line written
//    back from it the way tagsum writes listings parses to the same entry;
//  - taken as a file name (when it could be one: not empty, no zero byte),
//    the listing line written for it is one line, and parsing it gives the
//    name back byte for byte with its tag.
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

// The line tagsum writes for a file.
std::string listing_line(const tagsum_listing::tag_bytes& tag, std::string_view name) {
    std::string line;
    const bool escaped = tagsum_listing::needs_escape(name);
    if (escaped) line.push_back('\\');
    tagsum_listing::append_hex(line, tag);
    line.append("  ");
    if (escaped)
        tagsum_listing::append_escaped(line, name);
    else
        line.append(name);
    return line;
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
    require(tagsum_listing::parse_line(listing_line(parsed.tag, parsed.name), again) ==
                tagsum_listing::line_kind::entry,
            "an entry written back does not parse");
    require(again.tag == parsed.tag && again.name == parsed.name, "an entry written back parses differently");
}

void check_name_round_trip(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return;
    tagsum_listing::tag_bytes tag{};
    for (std::size_t i = 0; i < name.size(); ++i) tag[i % tag.size()] ^= static_cast<std::uint8_t>(name[i]);
    const std::string line = listing_line(tag, name);
    require(line.find('\n') == std::string::npos, "a listing line holds a newline");
    tagsum_listing::entry parsed;
    require(tagsum_listing::parse_line(line, parsed) == tagsum_listing::line_kind::entry,
            "the line written for a name does not parse");
    require(parsed.name == name, "the name read back differs");
    require(parsed.tag == tag, "the tag read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_parsed_line(input);
    check_name_round_trip(input);
    return 0;
}
