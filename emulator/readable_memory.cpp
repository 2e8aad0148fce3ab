#include "readable_memory.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

bool RangeWraps(uintptr_t address, std::size_t size) { return size > UINTPTR_MAX - address; }

#ifdef _WIN32

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Every region the range crosses is committed, readable and no guard page.
bool Readable(uintptr_t address, std::size_t size) {
    const uintptr_t end = address + size;
    while (address < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
            return false;
        }
        const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= address) return false;
        address = regionEnd;
    }
    return true;
}

#else

// The readable mappings of /proc/self/maps cover the range; only used where
// the kernel refuses process_vm_readv on the own process.
bool ReadableByMaps(uintptr_t address, std::size_t size) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const unsigned long long end = static_cast<unsigned long long>(address) + size;
    unsigned long long covered = address;
    char line[512];
    while (covered < end && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &from, &to, permissions) != 3) continue;
        // Mappings come in address order: a gap before `covered` ends the search.
        if (from > covered) break;
        if (to > covered) {
            if (permissions[0] != 'r') break;
            covered = to;
        }
    }
    std::fclose(maps);
    return covered >= end;
}

#endif

}  // namespace

bool CopyReadableMemory(uintptr_t address, void* out, std::size_t size) {
    if (size == 0) return true;
    if (address == 0 || RangeWraps(address, size)) return false;
#ifdef _WIN32
    if (!Readable(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
#else
    // The kernel copies from the own process and answers EFAULT for a page
    // that is not there, where a plain read would crash.
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied) == size;
    if (errno == EFAULT || errno == ESRCH) return false;
    if (!ReadableByMaps(address, size)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
#endif
}
