// A 3D file as its reader hands it to the conversion: one shape for every
// format, so that transforms, welding, winding, splitting and names are
// decided once (scene_convert.cpp), whatever reader filled it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "model_source.h"

struct SceneMaterial {
    std::string name;
    // Red, green, blue, alpha as display colours (the mod's ARGB); readers
    // of formats with linear factors convert them.
    std::array<float, 4> colour{1, 1, 1, 1};
    std::optional<bool> translucent;  // what the file says; else alpha below 1
    std::string texture;              // the image's name: a file's stem, or an embedded image's own name
    std::string textureShown;         // how the file names it, for messages
};

// Faces as lists of corners, each corner a vertex of the mesh; faces of one
// or two corners are points and lines, which the conversion leaves out.
struct SceneMesh {
    std::string name;
    int material = -1;  // -1: white, untextured
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // one per position, or none
    std::vector<Vec2> uvs;      // one per position, or none; v counted from the top of the image
    std::vector<uint32_t> corners;
    std::vector<uint32_t> faceSizes;
    bool hasColours = false;  // corner colours, which the mod's records cannot hold
};

struct SceneNode {
    std::string name;
    // The local transform: translation, rotation (unit quaternion x, y, z, w)
    // and scale where the file gives them apart, else the matrix.
    bool separate = true;
    Vec3 translation{0, 0, 0};
    std::array<double, 4> rotation{0, 0, 0, 1};
    Vec3 scale{1, 1, 1};
    geometry::Matrix matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
    std::vector<int> meshes;
    std::vector<SceneNode> children;
    bool cameraOrLight = false;
    // What `hvnmdl export` keeps in a node's extras.
    std::optional<std::array<int32_t, 3>> hostRotation;
    uint32_t flags = 0;
};

struct ImportScene {
    std::vector<SceneNode> roots;
    std::vector<SceneMesh> meshes;
    std::vector<SceneMaterial> materials;
    // The file's own facts, where `hvnmdl export` wrote them.
    std::string author;
    std::optional<std::string> description;
    std::vector<std::string> animations;
    std::vector<std::string> morphs;
    std::vector<ExtraChunk> chunks;
};
