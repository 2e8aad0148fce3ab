// The baseline of every loading figure: the file read into a fresh block in
// one read, as a plain program would, with nothing looked at.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

// Reads the whole file into a fresh heap block; gives its size (0 when it
// cannot be read).  The fresh block pays the same page faults as the reader's.
inline std::size_t PlainRead(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::size_t got = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            std::vector<unsigned char> block(static_cast<std::size_t>(size));
            got = std::fread(block.data(), 1, block.size(), file);
            benchmark::DoNotOptimize(block.data());
        }
    }
    std::fclose(file);
    return got;
}
