#include "platform/platform.h"

#include <cstdint>
#include <string>

#include "regular_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// The record stays opaque here: the host layer above knows its layout.
const HostApi* FindHostExport() {
#ifdef _WIN32
    HMODULE game = GetModuleHandleA(nullptr);
    return reinterpret_cast<const HostApi*>(
        reinterpret_cast<void*>(GetProcAddress(game, "KartHostApi")));
#else
    return static_cast<const HostApi*>(dlsym(RTLD_DEFAULT, "KartHostApi"));
#endif
}

bool MakeCodeWritable(void* address, std::size_t length) {
#ifdef _WIN32
    DWORD previous = 0;
    // Copy-on-write keeps the change private to this process's image.
    return VirtualProtect(address, length, PAGE_EXECUTE_WRITECOPY, &previous) != 0;
#else
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(address) + length;
    return mprotect(reinterpret_cast<void*>(first), end - first,
                    PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
#endif
}

namespace {
bool utf8Paths = false;
}  // namespace

void UseUtf8Paths() { utf8Paths = true; }

#ifndef _WIN32
namespace {

// The game's backslash separators as slashes.
std::string LocalPath(const char* path) {
    std::string local(path);
    for (char& c : local) {
        if (c == '\\') c = '/';
    }
    return local;
}

}  // namespace
#endif

std::FILE* OpenForReading(const char* path, bool* notRegular) {
#ifdef _WIN32
    return OpenRegularFile(path, notRegular, utf8Paths ? PathText::Utf8 : PathText::Ansi);
#else
    return OpenRegularFile(LocalPath(path).c_str(), notRegular);
#endif
}

bool OpenForReading(const char* path, RegularFile& file, bool* notRegular) {
#ifdef _WIN32
    return file.Open(path, notRegular, utf8Paths ? PathText::Utf8 : PathText::Ansi);
#else
    return file.Open(LocalPath(path).c_str(), notRegular);
#endif
}
