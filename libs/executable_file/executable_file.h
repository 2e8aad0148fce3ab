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
    ProgramImage image;           // parts' bytes point into `data`; loadAddress 0
    std::vector<uint32_t> relocated;  // rvas of the 4-byte addresses the loader moves, sorted
    std::vector<ExecutableSymbol> symbols;

    // Whether the byte at `rva` belongs to an address the loader moves.
    bool Relocated(uint32_t rva) const;
};

// False with a message naming the file and the problem.
bool ReadExecutableFile(const std::string& path, ExecutableFile& file, std::string& error);
// The same reading over the file's bytes, already in memory; `path` names
// the file in `file.path` and in the message.
bool ReadExecutableData(const std::string& path, std::vector<uint8_t> data, ExecutableFile& file,
                        std::string& error);
