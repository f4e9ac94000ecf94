// The floor under tarnel's dump: reads each named file (or standard input)
// as tarnel does, in 64 KiB reads, and writes as many bytes as the dump of
// its clean rows would take, 79 for every 16 input bytes or part of them,
// from a static buffer in the dump's 32 KiB writes. It formats nothing and
// checks nothing, so its time is what reading the input and moving the
// dump's bytes cost; bench/compare gives tarnel's time as a ratio to it.
//
//   dump_floor [FILE]...
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t read_size = 64 * 1024;
constexpr std::size_t write_size = 32 * 1024;
constexpr std::size_t row_bytes = 16;
constexpr std::size_t row_line = 79;

std::array<char, read_size> input;
std::array<char, write_size> output;

// Writes whole 32 KiB blocks of what is owed, or everything at the end.
bool pay(std::size_t& owed, bool all) {
    while (owed >= write_size || (all && owed > 0)) {
        const std::size_t length = owed < write_size ? owed : write_size;
        if (std::fwrite(output.data(), 1, length, stdout) != length) return false;
        owed -= length;
    }
    return true;
}

bool dump_size_of(std::FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
    std::size_t owed = 0;
    std::size_t partial = 0;  // bytes of a row begun but not finished
    for (;;) {
        const std::size_t got = std::fread(input.data(), 1, input.size(), stream);
        if (got == 0) break;
        partial += got;
        owed += partial / row_bytes * row_line;
        partial %= row_bytes;
        if (!pay(owed, false)) return false;
    }
    if (partial > 0) owed += row_line;
    return pay(owed, true) && !std::ferror(stream);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::memset(output.data(), ' ', output.size());
    for (std::size_t i = row_line - 1; i < output.size(); i += row_line) output[i] = '\n';
    if (argc < 2) return dump_size_of(stdin) ? 0 : 1;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE* stream = std::fopen(argv[i], "rb");
        if (stream == nullptr || !dump_size_of(stream)) status = 1;
        if (stream != nullptr) std::fclose(stream);
    }
    return status;
}
