// glTF 2.0 files (.gltf with its buffer files or data URIs, and .glb)
// through tinygltf, which parses the file and loads its buffers; the
// accessors, views and indices are read here, each checked against the
// bytes it names before it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import_scene.h"

// The scene of the file's default scene (or of every node no other node
// names, when it has none); `messages` gains the reader's warnings.  Throws
// std::runtime_error "FILE: ..." naming the mesh, primitive, accessor or
// buffer view at fault.  `namedFiles` false refuses a file whose buffers
// lie in other files.
ImportScene ReadGltf(const std::string& path, const std::vector<uint8_t>& bytes, bool binary, bool namedFiles,
                     std::vector<std::string>& messages);
