// Model files from the formats 3D tools write.  glTF 2.0 (.gltf, .glb) and
// Wavefront OBJ with its MTL are read on every platform; FBX, COLLADA, PLY,
// STL and 3DS through Debian's Open Asset Import Library on Linux only.
// Every other file is refused by its name before any reader sees it.
#pragma once

#include <string>

#include "import_options.h"

// The scene as a model source (see scene_convert.h).  Throws
// std::runtime_error naming the file (and the line, index or offset, where
// the format gives them) when it cannot be read.
ImportResult ImportModel(const std::string& path, const ImportOptions& options);

// The formats this build imports, for help texts: ".gltf, .glb, .obj, ...".
std::string ImportedExtensions();
