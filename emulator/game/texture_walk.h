// What the renderer extension draws with: the texture index of every textured
// mesh of a node hierarchy or of one model record in the mod's memory, in the
// order the meshes are drawn (docs/model-format.md says where each format
// keeps it).  The extension hands each to an installed texture callback.
#pragma once

#include <cstdint>
#include <vector>

#include "host_records.h"

// The hierarchy from `node` as the host draws it: the node, its child's
// subtree, then its siblings; each node's model meshes in record order (a
// MeshList model's opaque meshes, then its translucent ones).  Untextured
// meshes (0xFFFF) are left out.  The format is that of the asset file whose
// loaded block holds the node; an address in no known file gives nothing.
// The block is copied where it is readable and walked by the geometry
// library (tools/geometry), bounded and checked, so any address is safe; the
// answer for an address is kept, since the mod's blocks never change.
std::vector<uint16_t> HierarchyTextures(const ObjectNode* node);

// The same for a single model record.
std::vector<uint16_t> ModelTextures(const void* model);
