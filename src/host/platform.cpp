#include "host/platform.h"

#include <cstdint>
#include <string>

#include "host/host_api.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const HostApi* FindHostExport() {
#ifdef _WIN32
    // A null name means the process's executable, so an export of some other loaded DLL is not
    // found.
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
    // mprotect wants a page-aligned start. With 4096-byte pages, five bytes at 0x401FFE give first
    // 0x401000 and a length of 0x1003, which covers both pages the patch touches.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(address) + length;
    return mprotect(reinterpret_cast<void*>(first), end - first,
                    PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
#endif
}

namespace {
// Read only in the Windows branches; on Linux path bytes are passed on as they are, apart from the
// separators.
bool utf8Paths = false;
}  // namespace

void UseUtf8Paths() { utf8Paths = true; }

std::FILE* OpenForReading(const char* path, bool* notRegular) {
    if (notRegular != nullptr) *notRegular = false;
#ifdef _WIN32
    std::wstring wide;
    if (utf8Paths) {
        const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
        if (length <= 0) return nullptr;
        wide.assign(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
    }
    const HANDLE handle =
        utf8Paths ? CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                  : CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened this way; say so rather than "missing".
        const DWORD attributes = utf8Paths ? GetFileAttributesW(wide.c_str()) : GetFileAttributesA(path);
        if (notRegular != nullptr && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            *notRegular = true;
        }
        return nullptr;
    }
    // Pipes, consoles and devices have another file type than a disk file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        if (notRegular != nullptr) *notRegular = true;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) _close(descriptor);
    return stream;
#else
    std::string local(path);
    for (char& c : local) {
        if (c == '\\') c = '/';
    }
    // Non-blocking, so that a FIFO without a writer opens at once and can be
    // told apart; a regular file reads the same either way.
    const int descriptor = open(local.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    const bool known = fstat(descriptor, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        close(descriptor);
        if (notRegular != nullptr) *notRegular = known;
        return nullptr;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags != -1) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = fdopen(descriptor, "rb");
    if (stream == nullptr) close(descriptor);
    return stream;
#endif
}
