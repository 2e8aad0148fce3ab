// What every fuzz target shares: the libFuzzer entry point, which the replay
// program calls too, and a check that stays on in release builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A broken property is a finding: print where, then abort so that libFuzzer
// (or the replay program's caller) keeps the input.
#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (false)

// The readers under test open a path, so each input goes through a file of
// this process, one for each name, named for the target and removed when the
// process ends.  A memory file system where there is one: rewriting a file on
// disk thousands of times a second costs more than the reading under test.
inline const std::string& WriteInputFile(const uint8_t* data, size_t size, const std::string& name) {
    // Never destroyed, so that the clean-up at exit still finds them (a static
    // object would be destroyed before a handler registered while it was being
    // built runs).
    static auto* const paths = new std::map<std::string, std::string>;
    static const bool cleaned = std::atexit([] {
        for (const auto& [ignored, path] : *paths) std::remove(path.c_str());
    }) == 0;
    (void)cleaned;
    auto found = paths->find(name);
    if (found == paths->end()) {
        std::error_code error;
        const auto folder = std::filesystem::is_directory("/dev/shm", error)
                                ? std::filesystem::path("/dev/shm")
                                : std::filesystem::temp_directory_path();
        const auto file = folder / ("kartmod-fuzz-" + std::to_string(getpid()) + "-" + name);
        found = paths->emplace(name, file.string()).first;
    }
    std::FILE* out = std::fopen(found->second.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
    return found->second;
}
