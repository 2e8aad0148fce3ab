// How the importer reads files: only regular files (a FIFO named by a glTF
// file's buffer or an OBJ file's mtllib would block for ever), paths as
// UTF-8 on every platform, and a bound on what one file may make it hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file larger than this is refused before it is read: the 32-bit tools
// would run out of address space on its copies.
inline constexpr std::uint64_t kMostImportedFileBytes = std::uint64_t{256} << 20;

// The whole file; false with the reason ("not a regular file", "cannot be
// opened", "larger than ...") when it cannot be read.
bool ReadImportedFile(const std::string& path, std::vector<uint8_t>& out, std::string& why);

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path);
// The name without folder and extension.
std::string StemOf(const std::string& path);
// The extension in lower case, with its dot ("" for none).
std::string LowerExtension(const std::string& path);
