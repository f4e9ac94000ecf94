// A pseudo-terminal for tests of what programs do on a terminal: both ends
// open for the object's life, the program given the other end (`slave`,
// or its `name`), the test typing on and reading from `master`.
#pragma once

#include <string>

namespace qvx_test {

enum class TerminalMode {
    // Bytes pass through untouched both ways, so the test reads exactly what
    // the program wrote (no CR added before each LF).
    raw,
    // As a user's terminal at a prompt, without echo: what is typed is read
    // line by line, and an end-of-file character at the start of a line
    // reads as the end.
    line,
};

// Opens a pseudo-terminal in `mode`; false, with both ends closed, when
// that fails.
bool open_terminal(TerminalMode mode, int& master, int& slave);

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string name;  // of the slave end, to name it as a file

    // A test failure when no terminal can be had.
    explicit PseudoTerminal(TerminalMode mode);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Writes `text` on the master side, as typed.
    void type(const std::string& text) const;
    // Reads the master side onto `seen` until it holds `text`, for at most
    // `seconds`; false when it did not come.
    bool read_until(std::string& seen, const std::string& text, double seconds) const;
};

}  // namespace qvx_test
