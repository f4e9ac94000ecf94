// Runs a fuzz target's checks once over each file in the given directories
// (or files), without libFuzzer: the seed corpora, and every input a fuzzing
// run has found fault with once it is added to them, go through the same
// checks in the regular suite, under either compiler and the sanitizer build.
//
//   corpus_replay [--choices=N] path...
//
// With --choices, for a target whose first input byte picks how the rest is
// run, every input runs N times, its first byte replaced by 0 to N-1, so each
// seed is checked under every choice, not only the one it starts fuzzing from.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_named(int argc, char** argv, int first) {
    std::vector<std::filesystem::path> inputs;
    for (int i = first; i < argc; ++i) {
        const std::filesystem::path named = argv[i];
        if (!std::filesystem::is_directory(named)) {
            inputs.push_back(named);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(named))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void replay(const std::string& data) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view choices_option = "--choices=";
    int first = 1;
    unsigned choices = 0;
    if (argc > 1 && std::string_view(argv[1]).starts_with(choices_option)) {
        const std::string_view count = std::string_view(argv[1]).substr(choices_option.size());
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), choices);
        if (error != std::errc() || end != count.data() + count.size() || choices == 0 || choices > 256) {
            std::fprintf(stderr, "corpus_replay: --choices takes 1 to 256\n");
            return 1;
        }
        first = 2;
    }
    const std::vector<std::filesystem::path> inputs = inputs_named(argc, argv, first);
    if (inputs.empty()) {
        std::fprintf(stderr, "corpus_replay: no inputs found\n");
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "corpus_replay: cannot read %s\n", path.c_str());
            return 1;
        }
        const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // A failed check aborts inside the call, so the path goes out first.
        std::fprintf(stderr, "corpus_replay: %s\n", path.c_str());
        if (choices == 0 || data.empty()) {
            replay(data);
            continue;
        }
        std::string chosen = data;
        for (unsigned choice = 0; choice < choices; ++choice) {
            chosen[0] = static_cast<char>(choice);
            replay(chosen);
        }
    }
    return 0;
}
