// tarnel's command line: reads the options, runs the dump pass or the
// conversion over standard input or over each named file in turn, and turns
// the results into the exit status.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "tarnel_chars.h"
#include "tarnel_convert.h"
#include "tarnel_output.h"
#include "tarnel_pass.h"

namespace {

constexpr std::string_view version_text =
    "tarnel (Quorvex) 1.5.2\n"
    "Copyright (c) 2026 the Quorvex authors.\n"
    "This is free software under the MIT licence: you may use, copy, change and\n"
    "share it, keeping this notice with every copy; see the LICENSE file.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The help in two literals around the list of formats, which comes from
// the one table of their names.
constexpr std::string_view help_before_formats =
    "\n"
    "Usage: tarnel [OPTIONS] [file]\n"
    "Debug tool for S-expressions\n"
    "\n"
    "  --decimal     Print offsets using decimal notation\n"
    "  --assume-hex  Assume input is a hex dump\n"
    "  --advanced    Print file in advanced format\n"
    "  --verbose     Show what we are doing\n"
    "  --strict      Also check balance and endings; exit 2 on syntax errors\n"
    "  --color=WHEN  Colour the dump: auto (default), always or never\n"
    "  --convert=FORMAT\n"
    "                Convert the S-expressions to FORMAT instead of dumping them:\n"
    "                ";
// (here the formats' names: "canonical, advanced, hex or transport")
constexpr std::string_view help_after_formats =
    "\n"
    "  --hash        Print the SHA-256 of each expression's canonical form\n"
    "  --width=N     Line width of converted text, 0 for none (default 72)\n"
    "  --skip=OFFSET Dump only from the byte at OFFSET on (decimal, or hex with 0x)\n"
    "  --length=N    Dump only N bytes (decimal, or hex with 0x)\n"
    "  --version     Print version of the program and exit\n"
    "  --help        Display this help and exit\n"
    "\n"
    "Please report problems to <tarnel-bugs@quorvex.example>.\n";

constexpr std::string_view usage_text =
    "usage: tarnel [OPTIONS] NBYTES\n"
    "       (use --help to display options)\n";

// The formats' names as a sentence lists them, from their one table:
// "canonical, advanced, hex or transport".
std::string format_list() {
    std::string names;
    for (std::size_t i = 0; i < tarnel::format_names.size(); ++i) {
        if (i > 0) names += i + 1 == tarnel::format_names.size() ? " or " : ", ";
        names += tarnel::format_names[i].name;
    }
    return names;
}

void write_help() {
    tarnel::write_text(help_before_formats);
    tarnel::write_text(format_list());
    tarnel::write_text(help_after_formats);
}

// The texts go out through the output writer as a run without inputs: like a
// dump, they must not be reported as written when they were not.
[[noreturn]] void print_version(bool with_help) {
    tarnel::begin_pass({}, stdout, stderr);
    tarnel::write_text(version_text);
    if (with_help) write_help();
    std::exit(tarnel::finish_pass(0));
}

[[noreturn]] void print_usage() {
    std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
    std::exit(1);
}

// A usage error of an option the usage text alone would not explain: one
// line that names the fault, then the usage text.
[[noreturn, gnu::format(printf, 1, 2)]] void print_usage_because(const char* format, ...) {
    std::fputs("tarnel: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    print_usage();
}

// Two options that do not go together.
[[noreturn]] void print_usage_apart(const char* option, const char* other) {
    print_usage_because("%s does not go with %s", option, other);
}

[[noreturn]] void print_format_usage() { print_usage_because("--convert takes %s", format_list().c_str()); }

enum class colour_when { automatic, always, never };

struct command_line {
    tarnel::pass_options options;
    colour_when colour = colour_when::automatic;
    // Conversion instead of the dump, asked for by --convert or --hash.
    tarnel::convert_options conversion;
    bool convert = false;
    bool width_given = false;
    // The window of the dump, by --skip and --length.
    std::optional<std::uint64_t> skip;
    std::optional<std::uint64_t> length;
    int first_file = 0;

    bool converting() const { return convert || conversion.hash; }
};

// What an option takes after its name.
enum class takes {
    nothing,
    optional_value,  // "--name" or "--name=VALUE"
    value,           // "--name=VALUE"
};

// What an option does beyond setting a flag; `value` is null unless the
// option came with one.
using option_effect = void (*)(command_line& parsed, const char* value);

// One option: a plain flag of the pass it sets, or an effect, or both.
struct option_row {
    std::string_view name;
    takes argument;
    bool tarnel::pass_options::*flag;
    option_effect apply;
};

struct colour_choice {
    std::string_view value;
    colour_when when;
};

constexpr std::array<colour_choice, 3> colour_choices{{
    {"always", colour_when::always},
    {"never", colour_when::never},
    {"auto", colour_when::automatic},
}};

// A bare --color asks for colour as plainly as --color=always; any other
// value is an unknown option.
void set_colour(command_line& parsed, const char* value) {
    if (value == nullptr) {
        parsed.colour = colour_when::always;
        return;
    }
    for (const colour_choice& choice : colour_choices) {
        if (choice.value == value) {
            parsed.colour = choice.when;
            return;
        }
    }
    print_usage();
}

void set_format(command_line& parsed, const char* value) {
    for (const tarnel::format_name& choice : tarnel::format_names) {
        if (choice.name == value) {
            parsed.convert = true;
            parsed.conversion.format = choice.format;
            return;
        }
    }
    print_format_usage();
}

// The value of `ch` as a digit of `base` (10 or 16), or -1.
int digit_value(char ch, unsigned base) {
    return tarnel::in_class(ch, base == 16 ? tarnel::CC_HEX : tarnel::CC_DIGIT) ? tarnel::hex_value(ch) : -1;
}

// The number `digits` spell in `base`, when there is at least one, each is
// a digit of that base, and the number is at most `limit`.
std::optional<std::uint64_t> number_of(std::string_view digits, unsigned base, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char ch : digits) {
        const int digit = digit_value(ch, base);
        if (digit < 0) return std::nullopt;
        const auto digit_worth = static_cast<std::uint64_t>(digit);
        if (number > (limit - digit_worth) / base) return std::nullopt;
        number = number * base + digit_worth;
    }
    return number;
}

// A line width holds only decimal digits, leading zeros allowed, and stays
// within a signed 32-bit int.
constexpr std::uint64_t max_width = 0x7fffffff;

[[noreturn]] void print_width_usage() {
    print_usage_because("--width takes a number from 0 to %llu", static_cast<unsigned long long>(max_width));
}

void set_width(command_line& parsed, const char* value) {
    const std::optional<std::uint64_t> width = number_of(value, 10, max_width);
    if (!width) print_width_usage();
    parsed.width_given = true;
    parsed.conversion.width = static_cast<std::size_t>(*width);
}

// An offset or a byte count: decimal digits, or hexadecimal ones after
// "0x", within 64 bits.
std::uint64_t byte_count(const char* value) {
    std::string_view digits = value;
    unsigned base = 10;
    if (digits.starts_with("0x")) {
        digits.remove_prefix(2);
        base = 16;
    }
    const std::optional<std::uint64_t> count = number_of(digits, base, UINT64_MAX);
    if (!count) print_usage();
    return *count;
}

void set_skip(command_line& parsed, const char* value) { parsed.skip = byte_count(value); }
void set_length(command_line& parsed, const char* value) { parsed.length = byte_count(value); }

// Compared whole; "--" ends the options.
constexpr auto option_table = std::to_array<option_row>({
    {"--verbose", takes::nothing, &tarnel::pass_options::verbose, nullptr},
    {"--decimal", takes::nothing, &tarnel::pass_options::decimal, nullptr},
    {"--assume-hex", takes::nothing, &tarnel::pass_options::assume_hex, nullptr},
    {"--advanced", takes::nothing, &tarnel::pass_options::advanced, nullptr},
    {"--strict", takes::nothing, &tarnel::pass_options::strict, nullptr},
    {"--color", takes::optional_value, nullptr, set_colour},
    {"--convert", takes::value, nullptr, set_format},
    {"--hash", takes::nothing, nullptr, [](command_line& parsed, const char*) { parsed.conversion.hash = true; }},
    {"--width", takes::value, nullptr, set_width},
    {"--skip", takes::value, nullptr, set_skip},
    {"--length", takes::value, nullptr, set_length},
    {"--version", takes::nothing, nullptr, [](command_line&, const char*) { print_version(false); }},
    {"--help", takes::nothing, nullptr, [](command_line&, const char*) { print_version(true); }},
});

// The row whose name `argument` is, whole or before '='; `value` gets what
// follows the '=' (null when there is none).
const option_row* find_option(std::string_view argument, const char*& value) {
    value = nullptr;
    for (const option_row& row : option_table) {
        if (argument == row.name) return row.argument == takes::value ? nullptr : &row;
        if (row.argument != takes::nothing && argument.size() > row.name.size() &&
            argument.starts_with(row.name) && argument[row.name.size()] == '=') {
            value = argument.data() + row.name.size() + 1;
            return &row;
        }
    }
    return nullptr;
}

// Conversion is always strict and never marks events, so the dump's own
// options make no sense with it; a width makes none without it.
void check_combination(const command_line& parsed) {
    const tarnel::pass_options& dump = parsed.options;
    const char* const conversion = parsed.convert ? "--convert" : "--hash";
    if (parsed.converting() && (dump.verbose || dump.advanced || dump.strict))
        print_usage_apart(dump.verbose ? "--verbose" : dump.advanced ? "--advanced" : "--strict", conversion);
    if (parsed.convert && parsed.conversion.hash) print_usage_apart("--hash", "--convert");
    if (parsed.width_given && !parsed.converting()) print_usage_because("--width goes only with --convert or --hash");
    if (parsed.converting() && (parsed.skip || parsed.length))
        print_usage_apart(parsed.skip ? "--skip" : "--length", conversion);
}

// An argument that names a conversion option but is none: the option with
// its value missing or one it does not take.
void check_conversion_option(std::string_view argument) {
    if (argument == "--convert") print_format_usage();
    if (argument == "--width") print_width_usage();
    if (argument.starts_with("--hash=")) print_usage_because("--hash takes no value");
}

// The window's end, which a length running past the last offset leaves open.
void set_window(tarnel::pass_options& options, const command_line& parsed) {
    options.window_begin = parsed.skip.value_or(0);
    if (parsed.length && *parsed.length < tarnel::no_window_end - options.window_begin)
        options.window_end = options.window_begin + *parsed.length;
}

// Reads the options from argv[first] on; the first --version, --help or
// unknown long option (a --color with another value among them) ends the run.
command_line parse_options(int argc, char** argv, int first) {
    command_line parsed;
    int arg = first;
    while (arg < argc && std::string_view(argv[arg]).starts_with("--")) {
        const std::string_view argument = argv[arg++];
        if (argument == "--") break;
        const char* value = nullptr;
        const option_row* row = find_option(argument, value);
        if (row == nullptr) {
            check_conversion_option(argument);
            print_usage();
        }
        if (row->flag != nullptr) parsed.options.*row->flag = true;
        if (row->apply != nullptr) row->apply(parsed, value);
    }
    parsed.first_file = arg;
    check_combination(parsed);
    return parsed;
}

bool set_and_not_empty(const char* value) { return value != nullptr && *value != '\0'; }

// Colour on its own only reaches a terminal that can show it and a user who
// has not asked for none. An empty TERM names no terminal, so it counts as
// unset.
bool use_colour(colour_when when, bool to_terminal) {
    if (when != colour_when::automatic) return when == colour_when::always;
    const char* term = std::getenv("TERM");
    return to_terminal && set_and_not_empty(term) && std::string_view(term) != "dumb" &&
           !set_and_not_empty(std::getenv("NO_COLOR"));
}

// Standard output when it is a regular file: dumping that same file would
// read back its own dump and grow it until the disk is full.
struct output_file {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

output_file identify_output() {
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return {true, status.st_dev, status.st_ino};
}

bool is_output(const output_file& output, std::FILE* input) {
    struct stat status {};
    return output.regular && fstat(fileno(input), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_dev == output.device && status.st_ino == output.inode;
}

// What the run does with one open input, named as reports name it: the
// dump or the conversion. Returns the input's status (0, 1 or 2).
using input_reader = int (*)(std::FILE* stream, std::string_view name);

int dump_input(std::FILE* stream, std::string_view) {
    return tarnel::parse_and_print(stream) == 0 ? 0 : 1;
}

// Standard input, unless it is the output file.
int read_standard_input(const output_file& output, input_reader read) {
    if (is_output(output, stdin)) {
        tarnel::logit("standard input is the output file, skipped\n");
        return 1;
    }
    return read(stdin, "standard input");
}

// A named file; the name is reported when it cannot be opened or is the
// output file.
int read_file(const char* name, const output_file& output, input_reader read) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        tarnel::logit("can't open `%s': %s\n", name, std::strerror(errno));
        return 1;
    }
    int status = 1;
    if (is_output(output, file)) {
        tarnel::logit("`%s' is the output file, skipped\n", name);
    } else {
        status = read(file, name);
    }
    std::fclose(file);
    return status;
}

// Standard input, or each named file in turn; once the output has failed,
// the remaining inputs could only be read in vain.
int read_inputs(int argc, char** argv, int first_file, input_reader read) {
    const output_file output = identify_output();
    if (first_file >= argc) return read_standard_input(output, read);
    int status = 0;
    for (int arg = first_file; arg < argc && !tarnel::output_failed(); ++arg)
        status = tarnel::combined_status(status, read_file(argv[arg], output, read));
    return status;
}

int run(int argc, char** argv) {
    command_line parsed = parse_options(argc, argv, argc > 0 ? 1 : 0);
    const bool to_terminal = isatty(STDOUT_FILENO) == 1;
    if (parsed.converting()) {
        // The conversion's colour is in its error reports, on standard error.
        parsed.conversion.decimal = parsed.options.decimal;
        parsed.conversion.assume_hex = parsed.options.assume_hex;
        parsed.conversion.color = use_colour(parsed.colour, isatty(STDERR_FILENO) == 1);
        parsed.conversion.line_at_a_time = to_terminal;
        tarnel::begin_conversion(parsed.conversion, stdout, stderr);
        return tarnel::finish_conversion(read_inputs(argc, argv, parsed.first_file, tarnel::convert_input));
    }
    parsed.options.line_at_a_time = to_terminal;
    set_window(parsed.options, parsed);
    parsed.options.color = use_colour(parsed.colour, to_terminal);
    tarnel::begin_pass(parsed.options, stdout, stderr);
    return tarnel::finish_pass(read_inputs(argc, argv, parsed.first_file, dump_input));
}

}  // namespace

int main(int argc, char** argv) {
    // The dump gathers its own writes, so a stdio buffer would only copy them again.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tarnel: out of memory\n\n", stderr);
        return 1;
    }
}
