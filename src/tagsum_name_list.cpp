// The NUL-separated name list of tagsum --files0-from (see tagsum_name_list.h).
#include "tagsum_name_list.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdlib>

namespace tagsum_name_list {

name_reader::~name_reader() { std::free(buffer_); }

got name_reader::next() {
    length_ = 0;
    errno = 0;
    const ssize_t read = getdelim(&buffer_, &capacity_, '\0', stream_);
    if (read < 0) {
        // getdelim says nothing of why it stopped: the stream's indicators
        // do, and errno for an allocation that failed.
        if (std::ferror(stream_) != 0 || (errno != 0 && std::feof(stream_) == 0)) {
            error_number_ = errno != 0 ? errno : EIO;
            return got::cant_read;
        }
        return got::end;
    }
    length_ = static_cast<std::size_t>(read);
    if (buffer_[length_ - 1] == '\0') {
        --length_;
    } else if (std::ferror(stream_) != 0) {
        // Cut short by the error, not the last name of the list.
        error_number_ = errno != 0 ? errno : EIO;
        length_ = 0;
        return got::cant_read;
    }
    ++entries_;
    return length_ == 0 ? got::empty_name : got::name;
}

}  // namespace tagsum_name_list
