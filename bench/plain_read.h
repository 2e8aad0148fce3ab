// The baselines of the loading figures: a file read with nothing looked at,
// into fresh heap blocks that are not zero-filled, through the same heap as
// the mod's code (so the warm-heap runs reuse their blocks alike).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>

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

// The file's size, in one system call as the reader takes it (a seek to the
// end, a tell and a seek back would be three).
inline long SizeOf(std::FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<long>(status.st_size);
}

// The file opened for reading with no stream buffer: fread then reads
// straight into the blocks, one read a block, as the reader reads its file.
// A buffered stream allocates a buffer of its own (a block the reader does
// not have) and reads the file's first 4 KiB into it before copying them.
inline std::FILE* OpenUnbuffered(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace plain_read

// Reads the whole file into one fresh block; gives its size (0 when it cannot
// be read).
inline std::size_t PlainRead(const std::string& path) {
    std::FILE* file = plain_read::OpenUnbuffered(path);
    if (file == nullptr) return 0;
    const long size = plain_read::SizeOf(file);
    const bool read = size > 0 && plain_read::ReadBlock(file, static_cast<std::size_t>(size));
    std::fclose(file);
    return read ? static_cast<std::size_t>(size) : 0;
}

// Reads a model file allocation for allocation as the model reader does, and
// nothing more: the 16-byte header onto the stack, the data area (up to the
// chunk-list offset) into a fresh block of its size, the chunk list into
// another.  A header that names no chunk list inside the file reads the rest
// as one block.  The blocks are freed at once, or kept in `keep`.  Gives the
// bytes read (0 when the file cannot be read).
inline std::size_t PlainModelRead(const std::string& path, PlainBlocks* keep = nullptr) {
    std::FILE* file = plain_read::OpenUnbuffered(path);
    if (file == nullptr) return 0;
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
