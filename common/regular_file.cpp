/*
 * Opens files for reading only when they are regular files, once for Windows and once for POSIX.
 * In both halves a private helper opens the path, checks what came back and hands over a raw
 * handle or descriptor. OpenRegularFile wraps that in a C stream, while RegularFile::Open keeps it
 * together with the size taken at that moment. ReadAt then reads at explicit positions and stops
 * once it reaches that size, so Open has to succeed first. A step that fails closes what was
 * opened before it.
 */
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

#include <cerrno>
#include <limits>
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
    // The -1 makes the length count the closing zero: "a.txt" gives 6. An ill-formed path gives 0,
    // whereas an empty one gives 1 and goes through.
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

// The handle of a regular file (INVALID_HANDLE_VALUE for anything else).
HANDLE OpenRegularHandle(const char* path, bool* notRegular, PathText text) {
    // Cleared first, so a path that cannot be converted or found leaves false and not the caller's
    // old value.
    if (notRegular != nullptr) *notRegular = false;
    NamedFile name;
    if (!Name(path, text, name)) return INVALID_HANDLE_VALUE;
    const HANDLE handle = Open(name);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened this way; say so rather than "missing".
        const DWORD attributes = Attributes(name);
        if (notRegular != nullptr && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            *notRegular = true;
        }
        return INVALID_HANDLE_VALUE;
    }
    // Pipes, consoles and devices have another file type than a disk file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        if (notRegular != nullptr) *notRegular = true;
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

std::FILE* OpenRegularFile(const char* path, bool* notRegular, PathText text) {
    const HANDLE handle = OpenRegularHandle(path, notRegular, text);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor,
    // so a failure closes only the outermost owner; closing both would close the handle twice.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) _close(descriptor);
    return stream;
}

RegularFile::~RegularFile() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool RegularFile::Open(const char* path, bool* notRegular, PathText text) {
    const HANDLE handle = OpenRegularHandle(path, notRegular, text);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
        CloseHandle(handle);
        return false;
    }
    // The old file goes only once the new one is open and measured, so a failed Open leaves the
    // object reading what it read before.
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

std::int64_t RegularFile::ReadAt(std::uint64_t position, void* out, std::size_t n) const {
    if (handle_ == nullptr) return -1;
    auto* bytes = static_cast<unsigned char*>(out);
    std::int64_t total = 0;
    while (n > 0) {
        OVERLAPPED at{};
        // The 64-bit position is split into two halves: 0x100000010 gives Offset 0x10 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so a larger request goes in pieces of at most 1 GiB; 2.5 GiB
        // takes three rounds.
        const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
        DWORD got = 0;
        if (!ReadFile(handle_, bytes, want, &got, &at)) {
            // Starting at or past the end is reported as an error here; it counts as the end, and
            // what was read so far is returned.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        bytes += got;
        position += got;
        total += got;
        n -= got;
        if (position >= size_) break;
    }
    return total;
}

#else

namespace {

// The descriptor of a regular file (-1 for anything else), and its status.
int OpenRegularDescriptor(const char* path, bool* notRegular, struct stat& status) {
    if (notRegular != nullptr) *notRegular = false;
    // Non-blocking, so that a FIFO without a writer opens at once and can be
    // told apart; a regular file reads the same either way, so the flag stays
    // (two system calls a file less).
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    // A folder opens read-only without error, so only fstat tells it apart. If fstat itself fails
    // the kind is unknown, and notRegular stays false.
    const bool known = fstat(descriptor, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        close(descriptor);
        if (notRegular != nullptr) *notRegular = known;
        return -1;
    }
    return descriptor;
}

}  // namespace

std::FILE* OpenRegularFile(const char* path, bool* notRegular, PathText) {
    struct stat status {};
    const int descriptor = OpenRegularDescriptor(path, notRegular, status);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = fdopen(descriptor, "rb");
    if (stream == nullptr) close(descriptor);
    return stream;
}

RegularFile::~RegularFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

bool RegularFile::Open(const char* path, bool* notRegular, PathText) {
    struct stat status {};
    const int descriptor = OpenRegularDescriptor(path, notRegular, status);
    if (descriptor < 0) return false;
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = descriptor;
    size_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

std::int64_t RegularFile::ReadAt(std::uint64_t position, void* out, std::size_t n) const {
    if (descriptor_ < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(out);
    std::int64_t total = 0;
    while (n > 0) {
        // Past what off_t holds the cast below would not keep the value; no file reaches there, so
        // it is treated as the end.
        if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t got = pread(descriptor_, bytes, n, static_cast<off_t>(position));
        // A signal came before any byte was read: nothing has moved, so the same read is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        // With a size of 100, position 90 and n 20, pread gives 10, position becomes 100 and the
        // loop ends with a total of 10.
        bytes += got;
        position += static_cast<std::uint64_t>(got);
        total += got;
        n -= static_cast<std::size_t>(got);
        if (position >= size_) break;  // its end, with no read more to learn it
    }
    return total;
}

#endif
