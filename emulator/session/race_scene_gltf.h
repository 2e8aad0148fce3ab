// Drawn meshes as binary glTF 2.0 for the studio's page: one node per mesh
// under its transform, positions, normals and uvs where the file has them,
// one material per mesh with its diffuse colour and, under
// extras.kartmod.texture, its texture index.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry.h"

using PlacedMeshes = std::vector<std::pair<geometry::Matrix, const geometry::Mesh*>>;

// The .glb file's bytes; empty when no mesh has a triangle.
std::vector<uint8_t> MeshesAsGlb(const PlacedMeshes& meshes, const std::string& name);
