// The tests' pseudo-terminal; see pseudo_terminal.h.
#include "pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace qvx_test {
namespace {

// Gives tests a terminal whose two ends they hold. open_terminal makes the pair and sets its mode
// through the slave end before handing it over; PseudoTerminal wraps such a pair, types and reads
// on the master, and closes both ends when destroyed.
void set_mode(termios& mode, TerminalMode wanted) {
    if (wanted == TerminalMode::raw) {
        ::cfmakeraw(&mode);
        return;
    }
    mode.c_lflag |= ICANON;
    // Echoed input would come back on the master and mix with the output read_until collects.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
}

void close_both(int& master, int& slave) {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
}

}  // namespace

bool open_terminal(TerminalMode wanted, int& master, int& slave) {
    master = slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    termios mode{};
    if (::tcgetattr(slave, &mode) == 0) {
        set_mode(mode, wanted);
        if (::tcsetattr(slave, TCSANOW, &mode) == 0) return true;
    }
    close_both(master, slave);
    return false;
}

PseudoTerminal::PseudoTerminal(TerminalMode mode) {
    if (!open_terminal(mode, master, slave)) {
        ADD_FAILURE() << "no pseudo-terminal";
        // The failure does not stop the test: both ends stay -1 and name stays empty.
        return;
    }
    name = ::ttyname(slave);
}

PseudoTerminal::~PseudoTerminal() { close_both(master, slave); }

void PseudoTerminal::type(const std::string& text) const {
    EXPECT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool PseudoTerminal::read_until(std::string& seen, const std::string& text, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Searches all that seen holds before each read, so text split over two reads is found, and a
    // match left from earlier returns at once.
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) return false;
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace qvx_test
