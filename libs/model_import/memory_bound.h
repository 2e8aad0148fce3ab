// The memory an import may take.  Counts in a damaged file make some readers
// (assimp's OFF, DirectX X and COLLADA readers among them) take a GiB or
// more for a file of a few bytes, and fill it.  On Linux the address space
// is bounded during an import to what the process holds already, a GiB, and
// 64 bytes for each byte of the file (a sound file needs a small multiple of
// its size), so that such a request fails at once and the import ends with a
// message; builds with AddressSanitizer, whose shadow memory takes address
// space of its own, are not bounded.  On every platform a failed allocation
// is noted, since some readers catch it and go on.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>
#endif

class ImportMemoryBound {
public:
    explicit ImportMemoryBound(const std::string& path);
    ~ImportMemoryBound();
    ImportMemoryBound(const ImportMemoryBound&) = delete;
    ImportMemoryBound& operator=(const ImportMemoryBound&) = delete;

private:
    std::new_handler handler_ = nullptr;
#if defined(__linux__)
    rlimit before_{};
    bool bounded_ = false;
#endif
};

// Whether an allocation failed since the bound was set.
bool ImportRanOutOfMemory();
std::runtime_error OutOfMemory(const std::string& path);
