// tarnel's command line: reads the options, runs the dump pass over standard
// input or over each named file in turn, and turns the results into the exit
// status.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tarnel_pass.h"

namespace {

constexpr std::string_view version_text =
    "tarnel (Quorvex) 1.5.2\n"
    "Copyright (C) 2026 the Quorvex authors.\n"
    "You may use, change and pass on this program under the terms of the\n"
    "licence that comes with its source code.\n"
    "It comes with no warranty, as far as the law allows.\n";

constexpr std::string_view help_text =
    "\n"
    "Usage: tarnel [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report problems to <tarnel-bugs@quorvex.example>.\n";

constexpr std::string_view usage_text =
    "usage: tarnel [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// The texts go out through the dump's writer as a run without inputs: like a
// dump, they must not be reported as written when they were not.
[[noreturn]] void print_version(int with_help) {
    tarnel::begin_pass({}, stdout, stderr);
    tarnel::write_text(version_text);
    if (with_help) tarnel::write_text(help_text);
    std::exit(tarnel::finish_pass(0));
}

[[noreturn]] void print_usage() {
    std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
    std::exit(1);
}

struct option_flag {
    std::string_view name;
    bool tarnel::pass_options::*flag;
};

constexpr std::array<option_flag, 4> option_flags{{
    {"--verbose", &tarnel::pass_options::verbose},
    {"--decimal", &tarnel::pass_options::decimal},
    {"--assume-hex", &tarnel::pass_options::assume_hex},
    {"--advanced", &tarnel::pass_options::advanced},
}};

// Reads the options from argv[first] on into `options`; returns the index of
// the first file name. The first --version, --help or unknown long option
// ends the run.
int parse_options(int argc, char** argv, int first, tarnel::pass_options& options) {
    int arg = first;
    while (arg < argc && std::string_view(argv[arg]).starts_with("--")) {
        const std::string_view option = argv[arg];
        if (option == "--") return arg + 1;
        if (option == "--version") print_version(0);
        if (option == "--help") print_version(1);
        const option_flag* known = nullptr;
        for (const option_flag& candidate : option_flags)
            if (option == candidate.name) known = &candidate;
        if (known == nullptr) print_usage();
        options.*known->flag = true;
        ++arg;
    }
    return arg;
}

// One pass over a named file; the name is reported when it cannot be opened.
bool dump_file(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        tarnel::logit("can't open `%s': %s\n", name, std::strerror(errno));
        return false;
    }
    const bool read_ok = tarnel::parse_and_print(file) == 0;
    std::fclose(file);
    return read_ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The dump gathers its own writes, so a stdio buffer would only copy them again.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    tarnel::pass_options options;
    const int first_file = parse_options(argc, argv, argc > 0 ? 1 : 0, options);
    tarnel::begin_pass(options, stdout, stderr);
    int status = 0;
    if (first_file >= argc) {
        if (tarnel::parse_and_print(stdin) != 0) status = 1;
    } else {
        for (int arg = first_file; arg < argc; ++arg)
            if (!dump_file(argv[arg])) status = 1;
    }
    return tarnel::finish_pass(status);
}
