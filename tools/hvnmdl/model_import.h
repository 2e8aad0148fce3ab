// Model files from the formats 3D tools write, through Debian's Open Asset
// Import Library: glTF 2.0 (.gltf, .glb), Wavefront OBJ with its MTL, FBX,
// COLLADA, PLY, STL, 3DS and whatever else the library reads.
#pragma once

#include <string>
#include <vector>

#include "model_source.h"

struct ImportOptions {
    ModelFormat format = ModelFormat::Chunk;
    std::string textureSet;  // "" for none: texture files then give no index
};

struct ImportResult {
    FileSource source;
    std::vector<std::string> warnings;  // each names the file, and the node, mesh or material
};

// The scene as a model source: the hierarchy with names as labels and
// transforms (a rotation the host's angles cannot hold exactly is baked into
// the vertices below it, with a warning), one model per node with meshes,
// triangulated and split to fit 16-bit indices, materials as colours,
// translucency and texture indices.  Throws std::runtime_error naming the
// file (and the line and index, where the format gives them) when it cannot
// be read.
ImportResult ImportModel(const std::string& path, const ImportOptions& options);

// The importer's own check of an OBJ file's face, line and point indices
// against the v, vt and vn lines before them; throws "FILE:LINE: ..." for
// the first index out of range.  Linear in the size of the file.
void CheckObjIndices(const std::string& path);
