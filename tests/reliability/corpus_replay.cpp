// Runs a fuzz target's checks once over each file in the given directories
// (or files), without libFuzzer: the seed corpora, and every input a fuzzing
// run has found fault with once it is added to them, go through the same
// checks in the regular suite, under either compiler and the sanitizer build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_named(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::filesystem::path> inputs = inputs_named(argc, argv);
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
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    return 0;
}
