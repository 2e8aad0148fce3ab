// The few operating-system calls the mod makes, one file per concern of the OS.
#pragma once

#include <cstddef>
#include <cstdio>

struct HostApi;
class RegularFile;

// The binding record the host executable exports, or null.
const HostApi* FindHostExport();

// Makes `length` bytes of code at `address` writable (and still executable).
// False when the system refuses; nothing has been changed then.
bool MakeCodeWritable(void* address, std::size_t length);

// Opens a regular file for reading as raw bytes.  Paths are written in the
// game's form, with backslash separators; on Linux they are turned into
// slashes here.  Anything but a regular file (a folder, a FIFO, a device) is
// not opened and counts as missing, and opening never blocks: a FIFO with no
// writer would otherwise stop the game.  `notRegular`, when given, tells
// whether that was why no stream came back.
std::FILE* OpenForReading(const char* path, bool* notRegular = nullptr);
// The same as a file read at given positions (common/regular_file.h); false
// when no file was opened.
bool OpenForReading(const char* path, RegularFile& file, bool* notRegular = nullptr);

// From now on OpenForReading takes paths as UTF-8 (wide characters on
// Windows) rather than in the ANSI code page the loader uses.  For the tools,
// whose paths come from a wide-character command line; the mod never calls it.
void UseUtf8Paths();
