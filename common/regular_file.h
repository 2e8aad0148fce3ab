// Opening a file only when it is a regular file: the one way the mod, the
// emulator and the tools share.  Standard library and operating-system calls
// only, so that the mod library may build it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How the bytes of a path name the file on Windows: in the ANSI code page (as
// the game's loader writes paths) or as UTF-8 (as the tools take them from a
// wide-character command line).  Elsewhere the bytes are the name as it is.
enum class PathText { Ansi, Utf8 };

// Opens a regular file for reading as raw bytes.  Anything but a regular file
// (a folder, a FIFO, a device) is not opened, and opening never blocks: a FIFO
// without a writer would otherwise stop the program.  `notRegular`, when
// given, tells whether that was why no stream came back.
std::FILE* OpenRegularFile(const char* path, bool* notRegular = nullptr, PathText text = PathText::Ansi);

// A regular file open for reading at given positions, with its size as it was
// when opened: for a reader that knows what it reads where, with one system
// call a read and no stream buffer (the model reader reads its header, its
// data area and its chunk list straight into their places).  Opened as
// OpenRegularFile opens: only a regular file, never blocking.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False when the path names no regular file that can be opened;
    // `notRegular` as for OpenRegularFile.
    bool Open(const char* path, bool* notRegular = nullptr, PathText text = PathText::Ansi);
    std::uint64_t Size() const { return size_; }
    // Up to `n` bytes from `position` on, within the size the file had when
    // opened: all of them, or fewer where the file ends; -1 when a read fails.
    std::int64_t ReadAt(std::uint64_t position, void* out, std::size_t n) const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
    std::uint64_t size_ = 0;
};
