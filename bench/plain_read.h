// The baselines of the loading figures: a file read with nothing looked at,
// into fresh heap blocks that are not zero-filled, through the same heap as
// the mod's code (so the warm-heap runs reuse their blocks alike).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Blocks of plain reads kept, as a loaded model keeps its own, until Free.
struct PlainBlocks {
    std::vector<void*> blocks;

    void Free() {
        for (void* block : blocks) ::operator delete(block);
        blocks.clear();
    }
    ~PlainBlocks() { Free(); }
};

namespace plain_read {

// `size` bytes of the open file into a fresh block, freed at once or kept in
// `keep`; true when all came.
inline bool ReadBlock(std::FILE* file, std::size_t size, PlainBlocks* keep = nullptr) {
    if (size == 0) return true;
    void* block = ::operator new(size);
    const bool read = std::fread(block, 1, size, file) == size;
    benchmark::DoNotOptimize(block);
    if (keep != nullptr) {
        keep->blocks.push_back(block);
    } else {
        ::operator delete(block);
    }
    return read;
}

inline long SizeOf(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    return std::fseek(file, 0, SEEK_SET) == 0 ? size : -1;
}

}  // namespace plain_read

// Reads the whole file into one fresh block; gives its size (0 when it cannot
// be read).
// `unbuffered`: the stream reads straight into the blocks, with no buffer of
// its own (one read a block, and no buffer of stdio's to allocate).
inline std::size_t PlainRead(const std::string& path, bool unbuffered = false) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    if (unbuffered) std::setvbuf(file, nullptr, _IONBF, 0);
    const long size = plain_read::SizeOf(file);
    const bool read = size > 0 && plain_read::ReadBlock(file, static_cast<std::size_t>(size));
    std::fclose(file);
    return read ? static_cast<std::size_t>(size) : 0;
}

// Reads a model file allocation for allocation as the model reader does, and
// nothing more: the 16-byte header onto the stack, the data area (up to the
// chunk-list offset) into a fresh block of its size, the chunk list into
// another.  A header that names no chunk list inside the file reads the rest
// as one block.  The blocks are freed at once, or kept in `keep`; `unbuffered`
// as for PlainRead.  Gives the
// bytes read (0 when the file cannot be read).
inline std::size_t PlainModelRead(const std::string& path, PlainBlocks* keep = nullptr, bool unbuffered = false) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    if (unbuffered) std::setvbuf(file, nullptr, _IONBF, 0);
    const long size = plain_read::SizeOf(file);
    std::size_t got = 0;
    unsigned char header[16];
    if (size >= 16 && std::fread(header, 1, 16, file) == 16) {
        uint32_t chunkList;
        std::memcpy(&chunkList, header + 12, 4);
        const auto total = static_cast<std::size_t>(size);
        const std::size_t dataEnd = chunkList >= 16 && chunkList <= total ? chunkList : total;
        if (plain_read::ReadBlock(file, dataEnd - 16, keep) && plain_read::ReadBlock(file, total - dataEnd, keep)) {
            got = total;
        }
    }
    std::fclose(file);
    return got;
}
