// Fuzz target: the NUL-separated name list of tagsum --files0-from. The
// input after its first byte is a list; the first byte cuts it into pieces
// that reach the reader through a pipe one at a time, as from a slow writer.
// Between pieces the reader is asked whether it is ready, and read while it
// is; it must give exactly the entries of the list split at its NUL bytes
// (an empty one where two NULs meet, a last one without its NUL), numbered
// in order, never claim to be ready while a name is cut short, and never
// read outside what it was given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tagsum_name_list.h"

namespace {

using tagsum_name_list::got;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "name list fuzz check failed: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) fault(what);
}

// The list as the reader must give it: each entry, empty or not.
std::vector<std::string> model_entries(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const std::size_t nul = list.find('\0');
        entries.emplace_back(list.substr(0, nul));
        list.remove_prefix(nul == std::string_view::npos ? list.size() : nul + 1);
    }
    return entries;
}

struct reading {
    tagsum_name_list::name_reader& reader;
    const std::vector<std::string>& expected;
    std::size_t seen = 0;
};

void take_entry(reading& state) {
    const got what = state.reader.next();
    require(what == got::name || what == got::empty_name, "a ready reader gave no entry");
    require(state.seen < state.expected.size(), "more entries than the list holds");
    const std::string& wanted = state.expected[state.seen++];
    require((what == got::empty_name) == wanted.empty(), "an empty entry where a name is, or the other way");
    require(state.reader.name() == wanted, "an entry with other bytes than the list's");
    require(state.reader.entries() == state.seen, "entries numbered out of order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view list(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> expected = model_entries(list);
    int ends[2];
    if (pipe(ends) != 0) return 0;
    tagsum_name_list::name_reader reader(ends[0]);
    reading state{reader, expected};
    // Whole entries sent so far: the reader may not run ahead of them.
    for (std::size_t sent = 0; sent < list.size(); sent += piece) {
        const std::string_view part = list.substr(sent, piece);
        require(write(ends[1], part.data(), part.size()) == static_cast<ssize_t>(part.size()), "pipe write");
        const std::size_t whole = model_entries(list.substr(0, sent + part.size())).size() -
                                  (list.substr(0, sent + part.size()).back() == '\0' ? 0 : 1);
        while (reader.ready()) take_entry(state);
        require(state.seen == whole, "ready while a name is cut short, or not while one is whole");
    }
    close(ends[1]);
    while (state.seen < expected.size()) take_entry(state);
    require(reader.next() == got::end && reader.next() == got::end, "no end after the last entry");
    close(ends[0]);
    return 0;
}
