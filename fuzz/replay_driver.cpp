// Replays saved inputs through a fuzz target without libFuzzer's engine, for the test build: every
// file of the given folders, in name order, goes once to LLVMFuzzerTestOneInput (after
// LLVMFuzzerInitialize, where the target has one). The seed folders must hold inputs; the folders
// after --findings, where fuzz runs keep what they found, may be missing or empty. Each input is
// named before it runs, so an input that breaks the target's invariant (an abort) or trips a
// sanitizer is the last one named.
// Usage: <target>_fuzz <seed folder>… [--findings <folder>…]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The regular files of `folder` in name order; false when it cannot be listed.
bool files_of(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return false;
    }
    std::vector<fs::path> found;
    for (const auto& entry : entries) {
        if (entry.is_regular_file(error)) {
            found.push_back(entry.path());
        }
    }
    std::ranges::sort(found);
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> input{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "input %s (%zu bytes)\n", file.c_str(), input.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<fs::path> seeds;
    std::vector<fs::path> findings;
    bool in_findings = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--findings") {
            in_findings = true;
        } else if (in_findings) {
            files_of(argument, findings);
        } else if (!files_of(argument, seeds)) {
            std::fprintf(stderr, "cannot list the seed folder %s\n", argv[index]);
            return 2;
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed to replay: usage: %s <seed folder>… [--findings <folder>…]\n",
                     argv[0]);
        return 2;
    }
    for (const auto& file : seeds) {
        if (!replay(file)) {
            return 1;
        }
    }
    for (const auto& file : findings) {
        if (!replay(file)) {
            return 1;
        }
    }
    std::fprintf(stderr, "%zu seeds and %zu findings replayed\n", seeds.size(), findings.size());
    return 0;
}
