#include "host/platform.h"

#include <cstdint>
#include <string>

#include "host/host_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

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

std::FILE* OpenForReading(const char* path) {
#ifdef _WIN32
    if (utf8Paths) {
        const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
        if (length <= 0) return nullptr;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
        return _wfopen(wide.c_str(), L"rb");
    }
    return std::fopen(path, "rb");
#else
    std::string local(path);
    for (char& c : local) {
        if (c == '\\') c = '/';
    }
    return std::fopen(local.c_str(), "rb");
#endif
}
