// The operands of tagsum --files0-from: names each ended by a NUL byte, any
// other byte allowed in them, read one at a time as they are asked for, so
// a list of any length needs only the memory of its longest name.
#pragma once

#include <cstdio>
#include <string_view>

namespace tagsum_name_list {

enum class got {
    name,        // name() is the next name
    empty_name,  // a NUL with nothing before it: an error for that entry
    end,         // the list is over
    cant_read,   // reading failed; error_number() says why (ENOMEM for a name that does not fit)
};

class name_reader {
public:
    // Reads `stream`, which stays the caller's.
    explicit name_reader(std::FILE* stream) : stream_(stream) {}
    ~name_reader();
    name_reader(const name_reader&) = delete;
    name_reader& operator=(const name_reader&) = delete;

    // A last name with no NUL after it is a name too.
    got next();
    // The name next() read; valid until the next call.
    std::string_view name() const { return {buffer_, length_}; }
    // Entries read so far, the empty ones included: the number of the last.
    unsigned long long entries() const { return entries_; }
    int error_number() const { return error_number_; }

private:
    std::FILE* stream_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    unsigned long long entries_ = 0;
    int error_number_ = 0;
};

}  // namespace tagsum_name_list
