// The byte source: the bytes of one input as the scanner pulls them, read
// into a buffer, raw or decoded from hex-dump text.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include <poll.h>
#include <unistd.h>

#include "tarnel_chars.h"

namespace tarnel {

// Every input is read into this buffer unless its reader gives another,
// static because the readers allocate nothing for their input: 64 KiB reads
// save most of the read calls. One input is open at a time.
inline constexpr std::size_t input_buffer_size = 64 * 1024;
inline std::array<unsigned char, input_buffer_size> input_buffer;

// The bytes of one input: the stream's own, or decoded from hex-dump text.
// A decoding error ends the input like a normal end of file; its message is
// kept for the scanner to hand to the sink once the input has ended.
//
// The stream is read into `buffer`, one read call at a time, each taking
// what the input has ready (up to `read_size` bytes, when that is set), so
// that a terminal or a pipe is dumped as it comes; the scanner takes its
// runs straight from there. A stream with a descriptor is read through it,
// past the stream's own buffer; a memory stream through fread.
struct byte_source {
    std::FILE* stream = nullptr;
    bool assume_hex = false;
    std::span<unsigned char> buffer = input_buffer;
    std::size_t read_size = 0;
    std::string_view decode_error{};
    bool read_failed = false;
    int read_errno = 0;
    const unsigned char* next_byte = nullptr;  // the unread part of the buffer
    const unsigned char* buffer_end = nullptr;
    bool ended = false;
    // Called before a read that would wait, the descriptor having nothing
    // ready (a pipe or a terminal whose writer is slow), so that a reader
    // can let out what it has made of the input so far.
    void (*before_wait)() = nullptr;

    // Fills the buffer afresh; false at the end of the input or a failure.
    bool refill() {
        next_byte = buffer_end = buffer.data();
        if (ended) return false;
        const std::size_t size =
            read_size != 0 && read_size < buffer.size() ? read_size : buffer.size();
        const int fd = fileno(stream);
        long got = 0;
        if (fd >= 0) {
            if (before_wait != nullptr && nothing_ready(fd)) before_wait();
            do got = ::read(fd, buffer.data(), size);
            while (got < 0 && errno == EINTR);
        } else {
            got = static_cast<long>(std::fread(buffer.data(), 1, size, stream));
            if (got == 0 && std::ferror(stream)) got = -1;
        }
        if (got <= 0) {
            ended = true;
            read_failed = got < 0;
            read_errno = got < 0 ? errno : 0;
            return false;
        }
        buffer_end += got;
        return true;
    }

    static bool nothing_ready(int fd) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        int count = 0;
        do count = ::poll(&ready, 1, 0);
        while (count < 0 && errno == EINTR);
        return count == 0;
    }

    int next_raw() {
        if (next_byte == buffer_end && !refill()) return EOF;
        return *next_byte++;
    }

    // The bytes read and not yet taken, after a read if there are none;
    // empty at the end of the input.
    std::span<const unsigned char> ready() {
        if (next_byte == buffer_end) refill();
        return {next_byte, static_cast<std::size_t>(buffer_end - next_byte)};
    }

    void take(std::size_t count) { next_byte += count; }

    // Hex-dump text may be laid out with these four separators only; a
    // vertical tab or form feed is a stray character there.
    int next_hex_char() {
        int ch = next_raw();
        while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = next_raw();
        return ch;
    }

    int decode_hex() {
        const int first = next_hex_char();
        if (first == EOF) return EOF;
        if (!in_class(first, CC_HEX)) return fail("non hex-digit encountered");
        const int second = next_hex_char();
        if (second == EOF) return fail("error reading second hex nibble");
        if (!in_class(second, CC_HEX)) return fail("second hex nibble is not a hex-digit");
        return hex_value(first) * 16 + hex_value(second);
    }

    int fail(std::string_view message) {
        decode_error = message;
        return EOF;
    }

    // The next input byte, or EOF. The machine is built for each way of
    // reading, so no byte pays for a test of it.
    template <bool hex>
    int next() {
        if constexpr (hex) return decode_hex();
        return next_raw();
    }
};

}  // namespace tarnel
