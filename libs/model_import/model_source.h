// A model file as a course maker describes it, before it is laid out in one
// of the three formats: nodes with transforms, models made of meshes, and the
// chunk-list extras.  `hvnmdl build` fills it from JSON, `import-obj` from a
// Wavefront OBJ file; WriteModelFile turns it into bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/model_file.h"

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;

inline constexpr uint16_t kNoTexture = 0xFFFF;

// One texture's triangles.  Normals and uvs, when given, are one per position.
struct MeshSource {
    uint16_t texture = kNoTexture;  // index into the texture set current when drawn
    uint32_t colour = 0xFFFFFFFF;   // ARGB
    bool translucent = false;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<std::array<uint32_t, 3>> triangles;  // indices into positions
};

struct ModelSource {
    std::string name;  // its label
    std::vector<MeshSource> meshes;
};

struct NodeSource {
    std::string name;  // its label
    uint32_t flags = 0;
    Vec3 position{0, 0, 0};
    std::array<int32_t, 3> rotation{0, 0, 0};
    Vec3 scale{1, 1, 1};
    int model = -1;  // index into FileSource::models, -1 = none
    std::vector<NodeSource> children;
};

struct ExtraChunk {
    std::array<char, 4> code;
    std::vector<uint8_t> bytes;
};

struct FileSource {
    ModelFormat format = ModelFormat::Chunk;
    std::vector<NodeSource> roots;  // the root node, then its siblings
    std::vector<ModelSource> models;
    std::string author;
    std::string description;
    std::vector<std::string> animations;
    std::vector<std::string> morphs;
    std::vector<ExtraChunk> chunks;
};

// Lays the file out; throws std::runtime_error naming what does not fit the
// format (too many vertices for 16-bit indices, a repeated label, ...).
std::vector<uint8_t> WriteModelFile(const FileSource& source);

// Normals from the triangles where a mesh has none (averaged face normals).
void FillNormals(MeshSource& mesh);
