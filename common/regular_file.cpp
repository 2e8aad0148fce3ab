#include "regular_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

// A path as the Windows calls take it: ANSI bytes, or UTF-16 made from UTF-8.
struct NamedFile {
    bool wide;
    std::string ansi;
    std::wstring utf16;
};

// False for a UTF-8 path that is not well formed.
bool Name(const char* path, PathText text, NamedFile& name) {
    name.wide = text == PathText::Utf8;
    if (!name.wide) {
        name.ansi = path;
        return true;
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) return false;
    name.utf16.assign(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, name.utf16.data(), length);
    return true;
}

HANDLE Open(const NamedFile& name) {
    return name.wide ? CreateFileW(name.utf16.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : CreateFileA(name.ansi.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD Attributes(const NamedFile& name) {
    return name.wide ? GetFileAttributesW(name.utf16.c_str()) : GetFileAttributesA(name.ansi.c_str());
}

}  // namespace

std::FILE* OpenRegularFile(const char* path, bool* notRegular, PathText text) {
    if (notRegular != nullptr) *notRegular = false;
    NamedFile name;
    if (!Name(path, text, name)) return nullptr;
    const HANDLE handle = Open(name);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened this way; say so rather than "missing".
        const DWORD attributes = Attributes(name);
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
}

#else

std::FILE* OpenRegularFile(const char* path, bool* notRegular, PathText) {
    if (notRegular != nullptr) *notRegular = false;
    // Non-blocking, so that a FIFO without a writer opens at once and can be
    // told apart; a regular file reads the same either way, so the flag stays
    // (two system calls a file less).
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    const bool known = fstat(descriptor, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        close(descriptor);
        if (notRegular != nullptr) *notRegular = known;
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "rb");
    if (stream == nullptr) close(descriptor);
    return stream;
}

#endif
