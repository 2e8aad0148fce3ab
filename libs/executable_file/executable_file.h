// A program file read the way the binding checks need it: its parts with
// their stored bytes at the places the loader maps them, the addresses the
// loader relocates, and its symbols.  32-bit x86 PE files (the game) and
// 32-bit ELF files (the emulator on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/program_image.h"

struct ExecutableSymbol {
    std::string name;  // demangled when it is a C++ name
    uint32_t rva;
};

struct ExecutableFile {
    std::string path;
    std::vector<uint8_t> data;
    bool isPe = false;
    uint32_t preferredBase = 0;   // where rva 0 lies when loaded at the preferred place
    // Parts' bytes point into `data`, or into `loaded` for an executable part
    // the file stores short (its zero fill made real, as the loader maps it);
    // loadAddress 0; `relocated` from the base relocation table.
    ProgramImage image;
    std::vector<std::vector<uint8_t>> loaded;
    std::vector<ExecutableSymbol> symbols;

    // Whether the byte at `rva` belongs to an address the loader moves.
    bool Relocated(uint32_t rva) const;
};

// The largest game file read, and the most zero fill of executable parts made
// real: a 32-bit checker has to hold both.
inline constexpr uint64_t kLargestProgramFile = 512ull * 1024 * 1024;
inline constexpr uint64_t kLargestLoadedCode = 256ull * 1024 * 1024;

// "1.5 MiB".
std::string MebibyteText(uint64_t bytes);

// False with a message naming the file and the problem: also a file larger
// than kLargestProgramFile, or one that memory cannot hold.
bool ReadExecutableFile(const std::string& path, ExecutableFile& file, std::string& error);
// The same reading over the file's bytes, already in memory; `path` names
// the file in `file.path` and in the message.
bool ReadExecutableData(const std::string& path, std::vector<uint8_t> data, ExecutableFile& file,
                        std::string& error);
