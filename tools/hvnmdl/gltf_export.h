// glTF 2.0 from a loaded model file: the hierarchy as nodes, one glTF mesh
// per model record with one primitive per mesh, materials from the diffuse
// colours, and what glTF has no field for under "extras" -> "kartmod".
// docs/model-format.md ("glTF") lists every field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/model_file.h"

enum class GltfContainer { Binary, Text };  // .glb, or .gltf with the buffer inline

// The file's bytes.  `textureSet` names the texture indices ("" for none).
// Throws std::runtime_error when the model has nothing to export.
std::vector<uint8_t> ExportGltf(const ModelFile& model, const ModelReadReport& report,
                                const std::string& textureSet, GltfContainer container);

// The material name the exporter gives a mesh, which the importer reads back:
// "kartmod texture 2 kd_pc_gckumo1", "kartmod untextured", with " flags N"
// when flags other than translucency are set.
std::string KartmodMaterialName(uint16_t texture, const std::string& textureName, uint32_t flags);
