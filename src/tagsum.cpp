// tagsum's main: the options read, the key loaded and the self-test passed,
// then one of the two modes (tagsum_modes.h) run over the operands.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tagsum_engine.h"
#include "tagsum_key.h"
#include "tagsum_listing.h"
#include "tagsum_modes.h"
#include "tagsum_options.h"
#include "tagsum_progress.h"
#include "tagsum_report.h"
#include "tagsum_selftest.h"

namespace {

using tagsum_options::run_settings;
using tagsum_report::reporter;

const char* program_name_of(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return "?";
    const char* slash = std::strrchr(argv[0], '/');
    return slash != nullptr ? slash + 1 : argv[0];
}

tagsum_key::key_bytes load_key(const run_settings& run, reporter& out) {
    using tagsum_key::problem;
    tagsum_key::key_bytes key{};
    const tagsum_key::outcome loaded = tagsum_key::load_key(run.key, key);
    // The name of a key file as messages show it; never made of the key
    // itself, which would leave a copy of it in memory.
    const auto file = [&run] { return tagsum_listing::message_name(run.key.text); };
    const char* name = run.key.text;
    switch (loaded.what) {
    case problem::none:
        return key;
    case problem::cant_open:
        out.fail("%s: can't open `%s': %s\n", out.program_name, file().c_str(), std::strerror(loaded.error_number));
    case problem::cant_read:
        out.fail("%s: error reading `%s': %s\n", out.program_name, file().c_str(),
                 std::strerror(loaded.error_number));
    case problem::not_set:
        out.fail("%s: environment variable `%s' is not set\n", out.program_name, name);
    case problem::odd_digits:
        out.fail("%s: hex key: odd number of hex digits\n", out.program_name);
    case problem::not_hex:
        out.fail("%s: hex key: character %zu is neither a hex digit nor white space\n", out.program_name,
             loaded.position);
    case problem::cant_allocate:
        out.fail("%s: can't allocate key: %s\n", out.program_name, std::strerror(loaded.error_number));
    }
    out.fail("%s: can't load key\n", out.program_name);
}

// A key file that is standard input itself (/dev/stdin, /dev/fd/0) when the
// input (or the list of names) is standard input too: the key would take
// all of it.
bool key_takes_the_input(const run_settings& run, bool input_from_stdin) {
    if (!input_from_stdin || run.key.from != tagsum_key::source::file) return false;
    struct stat key_file{};
    struct stat input{};
    if (::stat(run.key.text, &key_file) != 0 || ::fstat(STDIN_FILENO, &input) != 0) return false;
    return key_file.st_dev == input.st_dev && key_file.st_ino == input.st_ino && !S_ISREG(input.st_mode);
}

// What the status line shows: the total is known when every operand is a
// regular file named on the command line, and only then.
tagsum_progress::shape progress_shape(const run_settings& run, int first, int argc, char** argv) {
    tagsum_progress::shape what{run.check, std::nullopt};
    if (run.check || run.files0_from != nullptr || first >= argc) return what;
    std::uint64_t total = 0;
    for (int i = first; i < argc; ++i) {
        struct stat about{};
        if (::stat(argv[i], &about) != 0 || !S_ISREG(about.st_mode)) return what;
        total += static_cast<std::uint64_t>(about.st_size);
    }
    what.total_bytes = total;
    return what;
}

// The status line for the length of a mode's run: on every way out, an
// exception included, the reporter lets go of it first, then it is stopped
// and erased.
struct progress_scope {
    reporter& out;
    std::optional<tagsum_progress::status_line> line{};
    ~progress_scope() { out.show_progress(nullptr); }
};

int run_mode(const run_settings& run, reporter& out, tagsum_engine::settings& engine, int next, int argc,
             char** argv) {
    progress_scope progress{out};
    if (run.progress) {
        progress.line.emplace(STDERR_FILENO, progress_shape(run, next, argc, argv));
        engine.bytes_hashed = progress.line->bytes_hashed();
        out.show_progress(&*progress.line);
    }
    return run.check ? tagsum_modes::check_mode(run, out, engine, next, argc, argv)
                     : tagsum_modes::hash_mode(run, out, engine, next, argc, argv);
}

int run_tagsum(run_settings& run, reporter& out, int argc, char** argv) {
    int next = tagsum_options::parse_options(argc, argv, run, out);
    tagsum_options::check_conflicts(run, out);
    if (run.key_option == nullptr) {
        if (next >= argc) out.fail_usage();
        run.key.text = argv[next++];
    }
    run.key.hex = run.hex_key;
    if (run.files0_from != nullptr && next < argc)
        out.fail("%s: option `--files0-from' does not go with file operands\n", out.program_name);
    const bool names_from_stdin = run.files0_from != nullptr && std::string_view(run.files0_from) == "-";
    if (key_takes_the_input(run, names_from_stdin || (next >= argc && run.files0_from == nullptr)))
        out.fail("%s: option `%s': the key and the input can't both come from standard input\n", out.program_name,
             run.key_option);
    // No core file and no other process of the user may read the key or a
    // keyed state out of this process.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::atexit(tagsum_key::wipe_key);
    const tagsum_key::key_bytes key = load_key(run, out);
    if (selftest() != 0) {
        out.say("%s: fatal error: self-test failed\n", out.program_name);
        return tagsum_report::status_selftest_failed;
    }
    tagsum_engine::settings engine{key.bytes, key.length, run.jobs};
    const int status = run_mode(run, out, engine, next, argc, argv);
    tagsum_key::wipe_key();
    // After a failure the status already says so, and its message was
    // written: output that cannot be flushed then adds no second one.
    if (status != EXIT_SUCCESS) {
        out.results.flush();
        std::exit(status);
    }
    out.finish(status);
}

}  // namespace

// No exception leaves the program: memory that runs out anywhere is the
// message and status 1, with the key wiped (by the exit of reporter::fail).
int main(int argc, char** argv) {
    reporter out{program_name_of(argc, argv), STDOUT_FILENO};
    run_settings run;
    try {
        return run_tagsum(run, out, argc, argv);
    } catch (const std::bad_alloc&) {
        out.fail("%s: can't allocate memory: %s\n", out.program_name, std::strerror(ENOMEM));
    }
}
