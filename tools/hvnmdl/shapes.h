// Simple solids a model source can ask for instead of listing every vertex.
// Each is built around `at` (the centre of its base, or its centre for the
// sphere), with outward faces counter-clockwise seen from outside; `inside`
// turns the faces for skies and walls seen from within.
#pragma once

#include "model_source.h"

struct ShapeSpec {
    std::string kind;  // box, pyramid, cylinder, cone, dome, sphere, disc, hills
    Vec3 at{0, 0, 0};
    Vec3 size{1, 1, 1};  // box: width, height, depth; pyramid: width, height, depth
    float radius = 1;
    float inner = 0;   // disc: inner radius (a ring when above 0)
    float height = 0;  // cylinder, cone, hills; dome: its height (the radius when 0)
    int segments = 12;
    int rings = 4;
    int count = 5;  // hills: number of hilltops around the ring
    bool inside = false;
    bool caps = true;  // cylinder: top and bottom discs
    float uvScale = 1;
};

// Adds the shape's positions, uvs and triangles to `mesh`; throws
// std::runtime_error for an unknown kind.
void AddShape(MeshSource& mesh, const ShapeSpec& shape);

// The shape kinds AddShape knows, for messages.
const char* ShapeKinds();
