// The formats the importer reads, one row each: its extension, its name and
// the reader that takes it.  A file is read only when its name is in the
// table and its first bytes are what the name says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ImportReader { Gltf, Obj, Assimp };

struct ImportFormat {
    const char* extension;  // lower case, with its dot
    const char* name;       // for messages
    ImportReader reader;
};

// The row for the file's extension (any case); throws std::runtime_error
// naming the file and the formats there are when the table has none.
const ImportFormat& FormatOfName(const std::string& path);

// Throws std::runtime_error naming the file and its format when `head`, the
// file's first bytes (all of them for a short file), is not of that format.
void CheckContent(const std::string& path, const ImportFormat& format, const std::vector<uint8_t>& head, uint64_t size);
