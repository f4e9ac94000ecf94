// The operands of tagsum --files0-from: names each ended by a NUL byte, any
// other byte allowed in them, read one at a time as they are asked for, so
// a list of any length needs only the memory of its longest name.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tagsum_name_list {

enum class got {
    name,        // name() is the next name
    empty_name,  // a NUL with nothing before it: an error for that entry
    end,         // the list is over
    cant_read,   // reading failed; error_number() says why (ENOMEM for a name that does not fit)
};

class name_reader {
public:
    // Reads the descriptor `fd`, which stays the caller's.
    explicit name_reader(int fd) : fd_(fd) {}

    // The next entry, waiting for the input if need be. A last name with no
    // NUL after it is a name too; after the end or a failure, the end.
    got next();
    // Whether next() can answer without waiting: a whole entry is held, the
    // list is over, or the input has something ready (read at most once).
    bool ready();
    // Reads the rest of the list into memory at once, so that the caller may
    // close the descriptor: the entries then come from there as they would
    // have. False, with nothing lost, when the memory cannot be had.
    bool read_to_end();
    // The name next() read; valid until the next call.
    std::string_view name() const { return name_; }
    // Entries read so far, the empty ones included: the number of the last.
    unsigned long long entries() const { return entries_; }
    int error_number() const { return error_number_; }

private:
    bool make_room();
    bool fill();
    bool whole_entry_held() const;

    int fd_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // of the unread bytes in buffer_
    std::size_t end_ = 0;
    bool at_end_ = false;    // the input is exhausted or failed
    bool failure_told_ = false;
    std::string_view name_;
    unsigned long long entries_ = 0;
    int error_number_ = 0;
};

}  // namespace tagsum_name_list
