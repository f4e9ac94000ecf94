// The choice among versions of one routine, made once at start-up: a list
// of candidates, fastest first, each with the test of whether this
// processor runs it. The ones it runs, in that order, are the available
// ones, which the tests run one by one; the first of them is the one used.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace qvx_choice {

// The test of the portable version, which every processor runs; it comes last.
inline bool always() { return true; }

template <typename Entry>
struct candidate {
    Entry entry;
    bool (*runs_here)();
};

template <typename Entry, std::size_t size>
struct available_list {
    std::array<Entry, size> entries;
    std::size_t count;

    std::span<const Entry> runs() const { return {entries.data(), count}; }
};

// The candidates this processor runs, in their order.
template <typename Entry, std::size_t size>
available_list<Entry, size> find_available(const std::array<candidate<Entry>, size>& all) {
    available_list<Entry, size> found{};
    for (const candidate<Entry>& c : all)
        if (c.runs_here()) found.entries[found.count++] = c.entry;
    return found;
}

}  // namespace qvx_choice
