// tagsum: the HMAC-SHA-256 of each named file, or of standard input, under a
// key given on the command line, printed in hex or written raw. The hashing
// module checks itself against known answers before any input is read.
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "quorvex/tagsum.h"
#include "tagsum_engine.h"

namespace {

constexpr std::size_t result_size = QVX_TAGSUM_RESULT_SIZE;
using result_bytes = std::array<std::uint8_t, result_size>;

constexpr int status_failure = 1;
constexpr int status_selftest_failed = 2;

constexpr const char* version_text =
    "tagsum (Quorvex) 1.5.2\n"
    "Copyright (C) the Quorvex developers.\n"
    "This is free software: you may use, change and share it under the terms\n"
    "of the licence distributed with Quorvex.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr std::array<char, 16> hex_digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// A zero-terminated run of `count` copies of `byte`, as the RFC writes its
// repeated keys and messages.
template <std::size_t count>
constexpr std::array<char, count + 1> repeated(char byte) {
    std::array<char, count + 1> text{};
    for (std::size_t i = 0; i < count; ++i) text[i] = byte;
    return text;
}

constexpr auto key_0b_20 = repeated<20>('\x0b');
constexpr auto key_aa_20 = repeated<20>('\xaa');
constexpr auto key_aa_131 = repeated<131>('\xaa');
constexpr auto data_dd_50 = repeated<50>('\xdd');
constexpr auto data_cd_50 = repeated<50>('\xcd');

struct selftest_vector {
    const char* description;
    const char* data;  // zero-terminated; none of the messages or keys holds a zero byte
    const char* key;
    result_bytes expected;
};

// RFC 4231 test cases with their full HMAC-SHA-256 results; case 5 publishes
// only a truncated one and is left out.
constexpr auto selftest_vectors = [] {
    std::array<selftest_vector, 6> table = {{
        {"RFC 4231 case 2", "what do ya want for nothing?", "Jefe",
         {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24, 0x26, 0x08, 0x95, 0x75, 0xc7,
          0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27, 0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43}},
        {"RFC 4231 case 1", "Hi There", key_0b_20.data(),
         {0xb0, 0x34, 0x4c, 0x61, 0xd8, 0xdb, 0x38, 0x53, 0x5c, 0xa8, 0xaf, 0xce, 0xaf, 0x0b, 0xf1, 0x2b,
          0x88, 0x1d, 0xc2, 0x00, 0xc9, 0x83, 0x3d, 0xa7, 0x26, 0xe9, 0x37, 0x6c, 0x2e, 0x32, 0xcf, 0xf7}},
        {"RFC 4231 case 3", data_dd_50.data(), key_aa_20.data(),
         {0x77, 0x3e, 0xa9, 0x1e, 0x36, 0x80, 0x0e, 0x46, 0x85, 0x4d, 0xb8, 0xeb, 0xd0, 0x91, 0x81, 0xa7,
          0x29, 0x59, 0x09, 0x8b, 0x3e, 0xf8, 0xc1, 0x22, 0xd9, 0x63, 0x55, 0x14, 0xce, 0xd5, 0x65, 0xfe}},
        {"RFC 4231 case 4", data_cd_50.data(),
         "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
         "\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         {0x82, 0x55, 0x8a, 0x38, 0x9a, 0x44, 0x3c, 0x0e, 0xa4, 0xcc, 0x81, 0x98, 0x99, 0xf2, 0x08, 0x3a,
          0x85, 0xf0, 0xfa, 0xa3, 0xe5, 0x78, 0xf8, 0x07, 0x7a, 0x2e, 0x3f, 0xf4, 0x67, 0x29, 0x66, 0x5b}},
        {"RFC 4231 case 6", "Test Using Larger Than Block-Size Key - Hash Key First", key_aa_131.data(),
         {0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26, 0xaa, 0xcb, 0xf5, 0xb7, 0x7f,
          0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28, 0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54}},
        {"RFC 4231 case 7",
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         key_aa_131.data(),
         {0x9b, 0x09, 0xff, 0xa7, 0x1b, 0x94, 0x2f, 0xcb, 0x27, 0x63, 0x5f, 0xbc, 0xd5, 0xb0, 0xe9, 0x44,
          0xbf, 0xdc, 0x63, 0x64, 0x4f, 0x07, 0x13, 0x93, 0x8a, 0x7f, 0x51, 0x53, 0x5c, 0x3a, 0x35, 0xe2}},
    }};
#ifdef QVX_TAGSUM_TEST_CORRUPT_VECTOR
    // Test builds only: one wrong known answer, so a test can see the refusal.
    auto& wrong = table[QVX_TAGSUM_TEST_CORRUPT_VECTOR].expected.back();
    wrong = static_cast<std::uint8_t>(wrong ^ 1U);
#endif
    return table;
}();

// 0 when every known answer matches, -1 at the first mismatch or failure.
int selftest() {
    for (const auto& vector : selftest_vectors) {
        tagsum_ctx* ctx = _qvx_tagsum_new(vector.key, std::strlen(vector.key));
        if (ctx == nullptr) return -1;
        _qvx_tagsum_update(ctx, vector.data, std::strlen(vector.data));
        std::size_t length = 0;
        const std::uint8_t* result = _qvx_tagsum_finalize(ctx, &length);
        const bool matches = result != nullptr && length == result_size &&
                             std::memcmp(result, vector.expected.data(), result_size) == 0;
        _qvx_tagsum_release(ctx);
        if (!matches) return -1;
    }
    return 0;
}

const char* program_name_of(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return "?";
    const char* slash = std::strrchr(argv[0], '/');
    return slash != nullptr ? slash + 1 : argv[0];
}

// Writes one diagnostic and ends the run with the failure status.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(status_failure);
}

// A buffered write succeeds even to a full disk until the flush, so standard
// output is flushed before its error indicator means anything.
[[noreturn]] void finish_output(const char* program_name) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        fail("%s: error writing output: %s\n", program_name, std::strerror(errno));
    std::exit(EXIT_SUCCESS);
}

[[noreturn]] void print_version(const char* program_name) {
    std::fputs(version_text, stdout);
    finish_output(program_name);
}

// The hex line of one result; `name` follows after two spaces unless null.
void write_hex_line(const std::uint8_t* result, std::size_t length, const char* name) {
    std::array<char, 2 * result_size> digits{};
    std::size_t used = 0;
    for (std::size_t i = 0; i < length && i < result_size; ++i) {
        digits[used++] = hex_digits[result[i] >> 4];
        digits[used++] = hex_digits[result[i] & 0x0f];
    }
    std::fwrite(digits.data(), 1, used, stdout);
    if (name != nullptr) {
        std::fputs("  ", stdout);
        std::fputs(name, stdout);
    }
    std::putc('\n', stdout);
}

struct run_settings {
    const char* program_name;
    const char* key;
    bool binary_output;
    unsigned jobs;  // 0: the engine's default
};

// What the delivery of results needs; `failed` is set by the first failure.
struct output_state {
    const run_settings& run;
    std::span<const tagsum_engine::operand> operands;
    bool failed;
};

void report_failure(const run_settings& run, const tagsum_engine::result& outcome, const char* name) {
    using tagsum_engine::failure;
    const char* why = std::strerror(outcome.error_number);
    switch (outcome.what) {
        case failure::cant_open:
            std::fprintf(stderr, "%s: can't open `%s': %s\n", run.program_name, name, why);
            break;
        case failure::cant_read:
            std::fprintf(stderr, "%s: error reading `%s': %s\n", run.program_name, name, why);
            break;
        case failure::cant_allocate:
            std::fprintf(stderr, "%s: can't allocate context: %s\n", run.program_name, why);
            break;
        case failure::cant_finish:
            std::fprintf(stderr, "%s: error computing HMAC: %s\n", run.program_name, why);
            break;
        case failure::none:
            break;
    }
}

// Writes one result, or the message of its failure; false ends the run.
bool write_result(void* context, const tagsum_engine::result& outcome) {
    auto& state = *static_cast<output_state*>(context);
    const tagsum_engine::operand& input = state.operands[outcome.index];
    if (outcome.what != tagsum_engine::failure::none) {
        report_failure(state.run, outcome, input.name);
        state.failed = true;
        return false;
    }
    bool written = true;
    if (!state.run.binary_output) {
        write_hex_line(outcome.tag.data(), outcome.tag.size(), input.from_stdin ? nullptr : input.name);
        written = std::ferror(stdout) == 0;
    } else {
        written = std::fwrite(outcome.tag.data(), outcome.tag.size(), 1, stdout) == 1;
    }
    if (!written) {
        std::fprintf(stderr, "%s: error writing output: %s\n", state.run.program_name, std::strerror(errno));
        state.failed = true;
    }
    return written;
}

// The value of --jobs: a whole number from 1 to max_jobs, nothing else.
constexpr unsigned long max_jobs = 1024;

bool parse_jobs(const char* text, unsigned& jobs) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > max_jobs) return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

// Takes "--jobs=N" or "--jobs N" at argv[next]; returns how many arguments
// it used, 0 when argv[next] is not that option.
int take_jobs_option(run_settings& run, int argc, char** argv, int next) {
    const char* option = argv[next];
    const char* value = nullptr;
    int used = 0;
    if (std::strncmp(option, "--jobs=", 7) == 0) {
        value = option + 7;
        used = 1;
    } else if (std::strcmp(option, "--jobs") == 0 && next + 1 < argc) {
        value = argv[next + 1];
        used = 2;
    } else {
        return 0;
    }
    if (!parse_jobs(value, run.jobs)) {
        std::fprintf(stderr, "%s: invalid number of jobs `%s'\n", run.program_name, value);
        std::exit(status_failure);
    }
    return used;
}

}  // namespace

int main(int argc, char** argv) {
    run_settings run{program_name_of(argc, argv), nullptr, false, 0};
    int next = argc > 0 ? 1 : 0;
    while (next < argc) {
        const char* option = argv[next];
        if (std::strcmp(option, "--") == 0) {
            ++next;
            break;
        }
        if (std::strcmp(option, "--version") == 0) print_version(run.program_name);
        if (const int used = take_jobs_option(run, argc, argv, next); used > 0) {
            next += used;
            continue;
        }
        if (std::strcmp(option, "--binary") != 0) break;
        run.binary_output = true;
        ++next;
    }
    if (next >= argc) {
        std::fprintf(stderr, "usage: %s [--binary] key [filename]\n", run.program_name);
        return status_failure;
    }
    run.key = argv[next++];
    const bool read_stdin = next == argc;
    if (selftest() != 0) {
        std::fprintf(stderr, "%s: fatal error: self-test failed\n", run.program_name);
        return status_selftest_failed;
    }
    std::vector<tagsum_engine::operand> operands;
    if (read_stdin) operands.push_back({"-", true});
    for (; next < argc; ++next) operands.push_back({argv[next], false});
    output_state state{run, operands, false};
    const tagsum_engine::settings engine_settings{reinterpret_cast<const std::uint8_t*>(run.key),
                                                  std::strlen(run.key), run.jobs};
    tagsum_engine::hash_all(engine_settings, operands, write_result, &state);
    if (state.failed) return status_failure;
    finish_output(run.program_name);
}
