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
// JSON gives every name whole while the bytes of the names it writes (each
// time it writes one) stay within kNameBudgetPerFileByte times the file's
// size.  Past that, a crafted file whose names overlap (each running on to
// the file's end) would make output quadratic in its size; then every name
// longer than kMostShownNameBytes is cut as the text shows it, with its whole
// length beside it, and the object says so under "namesCut".  The text view
// always cuts.
constexpr uint64_t kNameBudgetPerFileByte = 4;
struct NameBudget {
    bool cut = false;        // the names were cut
    uint64_t nameBytes = 0;  // the names' bytes written whole
    uint64_t budget = 0;     // kNameBudgetPerFileByte times the file's size
};
// Says, for JSON, whether the names were cut.
NameBudget WriteModelInfo(const ModelFile& model, const ModelReadReport& report, const std::string& name, bool asJson,
                          std::ostream& out, const InfoOptions& options = {});

// One line per problem, "FILE: offset 0x0000000C: expected ..."; true when the
// mod loads the file (problems of its chunk list are then only warnings).
// `shown`, when given, is the name the lines give the file (a file about to
// take that name's place).
bool CheckModel(const std::string& path, std::string& lines, const std::string& shown = "");
