// The emulator's own reading of what a draw draws: the hierarchy or model
// record at an address of one of the mod's loaded blocks, walked in the mod's
// memory in the format of the asset file the block holds (docs/model-format.md),
// by the geometry library.  Nothing of the mod's reader is used: the block is
// found by the asset index from the emulator's own reading of the files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asset_index.h"
#include "geometry.h"
#include "host_records.h"

// The index of the mod folder's model files, read the first time it is asked
// for: the files do not change while the emulator runs, and the mod has read
// them by then.
AssetIndex& ModAssetIndex();

struct DrawnMeshes {
    bool known = false;     // the address lies in a loaded asset block
    std::string label;      // the file's label of the node or model record; "" when it has none
    uint32_t triangles = 0;  // of every mesh the draw draws
    // The texture index of every textured mesh, in drawing order.
    std::vector<uint16_t> textures;
};

// A hierarchy is drawn as the host draws it: the node, its child's subtree,
// then its siblings; each node once, its model's meshes in record order (a
// MeshList model's opaque meshes, then its translucent ones).  The answer for
// an address is kept: the mod's blocks never change once loaded.
const DrawnMeshes& HierarchyMeshes(const ObjectNode* node);
const DrawnMeshes& ModelMeshes(const void* model);

// The same with the geometry, for pictures: each mesh with the transform it
// is drawn under, relative to the draw's own transform.
struct DrawnGeometry {
    std::vector<std::pair<geometry::Matrix, const geometry::Mesh*>> meshes;
};
const DrawnGeometry& HierarchyGeometry(const ObjectNode* node);
const DrawnGeometry& ModelGeometry(const void* model);
