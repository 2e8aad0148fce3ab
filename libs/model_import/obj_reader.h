// Wavefront OBJ files with their MTL files through tinyobjloader: one root
// node for each object, one mesh for each material an object uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import_scene.h"

// Throws std::runtime_error "FILE:LINE: ..." for an index beyond the v, vt
// or vn lines before it.
ImportScene ReadObj(const std::string& path, const std::vector<uint8_t>& bytes, bool namedFiles,
                    std::vector<std::string>& messages);

// The check of every face, line and point index against the v, vt and vn
// lines before it; linear in the size of the file.
void CheckObjIndices(const std::string& path, const std::vector<uint8_t>& bytes);
