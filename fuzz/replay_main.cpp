// The replay program: a fuzz target without a fuzzer.  It runs every file it
// is given, and every file of every folder it is given, through the target's
// LLVMFuzzerTestOneInput, so the seed corpora and the shipped content run under
// CTest with the normal compilers.  A failed check aborts, which fails the test.
//
//   fuzz_X [--optional] PATH...
// Paths after --optional may be missing (content the build stages later).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace fs = std::filesystem;

namespace {

bool ReadAll(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    bool optional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--optional") {
            optional = true;
            continue;
        }
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(arg, error)) {
            files.emplace_back(arg);
        } else if (!optional) {
            std::fprintf(stderr, "%s: no such file or folder\n", arg.c_str());
            return 2;
        }
    }

    std::vector<uint8_t> bytes;
    for (const fs::path& file : files) {
        if (!ReadAll(file, bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", file.string().c_str());
            return 2;
        }
        // Announced first, so that an abort names the input that caused it.
        std::fprintf(stderr, "%s (%zu bytes)\n", file.string().c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
