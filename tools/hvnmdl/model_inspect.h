// What `hvnmdl info` and `hvnmdl check` say about a file, from the mod's own
// reader: a course maker sees exactly what the mod sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "assets/model_file.h"

// Writes `hvnmdl info` of a loaded model as the walk goes, so that memory
// stays within the model's own: JSON (one object: format, fileSize,
// chunkListOffset, nodes in the reader's walk order, labels, chunks, author,
// tool, description, animations, morphs, problems; every offset a file
// offset) or text for people, named `name`.  Well-formed for any file: names
// that are not UTF-8 are written byte for byte (JSON: bytes above 0x7F as
// \u00XX, and their bytes in hex beside them; text: \xHH escapes).
//
// Beyond what the mod reads, the geometry (libs/geometry): each record's
// meshes with triangles, vertices, bounds, colours and texture indices named
// from `textureSet`, and the hierarchy's triangles and bounds.
struct InfoOptions {
    std::string textureSet;    // "bgCustom", "bg3B", "building_obj"; none for any other text
    bool everyVertex = false;  // JSON: every mesh's vertices, uvs, normals and triangles too
};
void WriteModelInfo(const ModelFile& model, const ModelReadReport& report, const std::string& name, bool asJson,
                    std::ostream& out, const InfoOptions& options = {});

// A label, animation or morph name longer than this is shown cut, followed
// by its whole length: names may overlap, each running on to the end of the
// file, and a file of a MiB shown with every name whole would make tens of
// gigabytes of output; cut, the output grows only in step with the file.
constexpr std::size_t kMostShownNameBytes = 256;
// The part of a name `info` shows: all of it up to kMostShownNameBytes, else
// its first bytes up to that, ending at a whole character when it is UTF-8.
std::string_view ShownName(std::string_view name);

// One line per problem, "FILE: offset 0x0000000C: expected ..."; true when the
// mod loads the file (problems of its chunk list are then only warnings).
// `shown`, when given, is the name the lines give the file (a file about to
// take that name's place).
bool CheckModel(const std::string& path, std::string& lines, const std::string& shown = "");

// A file's bytes as a JSON string: UTF-8 as it is, anything else byte by byte
// as the code points U+0000 to U+00FF.
std::string JsonTextOf(std::string_view bytes);
bool IsUtf8(std::string_view bytes);
// The bytes as text for a terminal: control bytes and bytes that are not
// UTF-8 as \xHH, a backslash as \\, and `quote` (if any) as \".
std::string TerminalText(std::string_view bytes, char quote = 0);
