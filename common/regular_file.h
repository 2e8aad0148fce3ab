// Opening a file only when it is a regular file: the one way the mod, the
// emulator and the tools share.  Standard library and operating-system calls
// only, so that the mod library may build it in.
#pragma once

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
