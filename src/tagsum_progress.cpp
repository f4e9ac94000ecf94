// The status line of --progress; see tagsum_progress.h.
#include "tagsum_progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

namespace tagsum_progress {
namespace {

constexpr auto first_draw_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(100);

constexpr std::array<const char*, 7> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// Back to the start of the line, and everything from there to its end cleared.
constexpr std::string_view erase_line = "\r\033[K";

std::string formatted(const char* format, double value, const char* unit) {
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), format, value, unit);
    return text.data();
}

// "0:07", "12:30", "3:02:15".
std::string duration_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    std::array<char, 48> text{};
    if (whole >= 3600)
        std::snprintf(text.data(), text.size(), "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
                      whole / 60 % 60, whole % 60);
    else
        std::snprintf(text.data(), text.size(), "%" PRIu64 ":%02" PRIu64, whole / 60, whole % 60);
    return text.data();
}

std::string count_text(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // a terminal that is gone: nothing to show it on
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// The columns of the terminal, or 0 when it does not say.
std::size_t columns_of(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Past 999.9 of a unit the next one reads better, and "1024.0 KiB" never shows.
    while (value >= 1023.95 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return formatted("%.1f %s", value, units[unit]);
}

std::string status_text(const shape& what, const snapshot& now) {
    const double rate = now.seconds > 0 ? static_cast<double>(now.bytes) / now.seconds : 0;
    std::string text;
    const bool total_known = what.total_bytes.has_value();
    if (total_known) {
        const std::uint64_t total = *what.total_bytes;
        const double done = total == 0 ? 1.0 : static_cast<double>(now.bytes) / static_cast<double>(total);
        text += std::to_string(static_cast<unsigned>(done * 100)) + "%, ";
    }
    text += count_text(now.files, "file", "files") + ", " + size_text(now.bytes) + ", " +
            size_text(static_cast<std::uint64_t>(rate)) + "/s";
    if (what.check_mode) text += ", " + std::to_string(now.failures) + " failed";
    if (total_known && rate > 0 && now.bytes <= *what.total_bytes)
        text += ", " + duration_text(static_cast<double>(*what.total_bytes - now.bytes) / rate) + " left";
    return text;
}

bool same_terminal(int fd, int terminal_fd) {
    if (::isatty(fd) != 1 || ::isatty(terminal_fd) != 1) return false;
    struct stat one{};
    struct stat other{};
    if (::fstat(fd, &one) != 0 || ::fstat(terminal_fd, &other) != 0) return false;
    return one.st_rdev == other.st_rdev;
}

status_line::status_line(int fd, shape what)
    : fd_(fd), what_(std::move(what)), start_(std::chrono::steady_clock::now()) {
    if (::isatty(fd_) != 1) return;
    try {
        thread_ = std::thread([this] { draw_until_stopped(); });
    } catch (const std::system_error&) {
        // No thread, no line: the run itself goes on as without --progress.
    }
}

status_line::~status_line() { stop(); }

void status_line::stop() {
    {
        const tagsum_sync::hold held(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    const tagsum_sync::hold held(lock_);
    erase();
}

void status_line::file_done(bool failed) {
    files_.fetch_add(1, std::memory_order_relaxed);
    if (failed) failures_.fetch_add(1, std::memory_order_relaxed);
}

void status_line::hold() {
    lock_.lock();
    erase();
}

void status_line::release() { lock_.unlock(); }

void status_line::draw_until_stopped() {
    const tagsum_sync::hold held(lock_);
    auto next = start_ + first_draw_after;
    while (!stopping_) {
        // Woken early, by stop() or for no reason: look at stopping_ again.
        if (lock_.wait_until(wake_, next) || stopping_) continue;
        draw();
        // A tick missed (a long hold, a stopped process) is not made up.
        next = std::max(next + redraw_every, std::chrono::steady_clock::now());
    }
}

void status_line::draw() {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const snapshot now{files_.load(std::memory_order_relaxed), bytes_.load(std::memory_order_relaxed),
                       failures_.load(std::memory_order_relaxed), elapsed.count()};
    std::string line;
    try {
        // Appended, not `"\r" + text`: g++ 12 at -O3 sees a false overlap
        // in that operator (-Wrestrict).
        line = "\r";
        line += status_text(what_, now);
        // A line that wrapped could not be erased by going back to its start.
        const std::size_t columns = columns_of(fd_);
        if (columns > 1 && line.size() > columns) line.resize(columns);
        line += "\033[K";
    } catch (const std::bad_alloc&) {
        return;  // memory that ran out costs this drawing, never the run
    }
    write_all(fd_, line);
    drawn_ = true;
}

void status_line::erase() {
    if (!drawn_) return;
    write_all(fd_, erase_line);
    drawn_ = false;
}

}  // namespace tagsum_progress
