// The commands of kartmod-bind, each over a game file already read; each
// prints its result on standard output and its errors through the shared
// reporter, and gives the program's exit status.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "executable_file.h"

// check: every entry of the binding file, as the mod checks it.
int CheckBinding(const CLI::App& app, const ExecutableFile& game, const std::string& bindingPath);
// parts: the program's parts with their access.
int ListParts(const ExecutableFile& game);
// bytes: `count` bytes at rva (default: enough to check a routine by).
int PrintBytes(const CLI::App& app, const ExecutableFile& game, uint32_t rva, std::optional<std::size_t> count);
// pattern: the shortest unique pattern of the routine at rva.
int PrintPattern(const CLI::App& app, const ExecutableFile& game, uint32_t rva);

// skeleton: every entry with what it is and where the mod uses it, to
// standard output or OUT; with a game, its section names that game's build.
int WriteSkeleton(const CLI::App& app, const ExecutableFile* game, const std::string& outPath);
// carry: the binding written for `oldGame`, found entry by entry in
// `newGame`, written to OUT with a new section for it after the old text.
int CarryBinding(const CLI::App& app, const ExecutableFile& oldGame, const ExecutableFile& newGame,
                 const std::string& bindingPath, const std::string& outPath,
                 const std::optional<std::string>& sectionName);

// The bytes at rva as the loaded program holds them, those the loader moves
// as ?? (-1); fewer where the part ends, none outside every part.
std::vector<int> BytesAtRva(const ExecutableFile& game, uint32_t rva, std::size_t count);
// Whether bytes are enough to check a routine by (the mod's rule).
bool EnoughForRoutine(const std::vector<int>& bytes);
// The routine's first bytes, just enough to check it by, or empty.
std::vector<int> RoutineExpect(const ExecutableFile& game, uint32_t rva);
// The shortest run of the bytes from rva on that is enough for a routine and
// found nowhere else in the program, or empty.
std::vector<int> ShortestUniquePattern(const ExecutableFile& game, uint32_t rva);
