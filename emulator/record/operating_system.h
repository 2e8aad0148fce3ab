// The operating-system calls of the emulator: loading the mod library,
// finding its exports, telling its code from the host's, and where the
// emulator itself lies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Loads the library at `path` as the mod loader does; false with the
// system's reason in `error`.
bool OpenModLibrary(const std::string& path, std::string& error);

// The address of an export of the loaded mod library, or null.
void* FindModExport(const char* name);

// True when `address` lies in the loaded mod library's image.
bool AddressInModLibrary(const void* address);

// The address the loaded mod library's image begins at (0 before it is loaded).
uintptr_t ModLibraryBase();

// The folder the running emulator executable lies in.
std::string ExecutableFolder();

// A new file of the system's temporary folder, open for reading and writing,
// that the system removes when it is closed or the process ends; null when
// none can be made.
std::FILE* OpenScratchFile();
