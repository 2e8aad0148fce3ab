// Pictures of model geometry, rendered offscreen with Mesa's OSMesa (software,
// no display and no GPU) and written as PNG.  The library is opened only when
// a picture is asked for, so programs that link this pay nothing otherwise;
// the mod library never links it.
#pragma once

#include <string>
#include <vector>

#include "geometry.h"

namespace render {

// One mesh drawn with a transform (the node's, through its parents).
struct Draw {
    geometry::Matrix transform;
    const geometry::Mesh* mesh;
};

struct Options {
    int width = 800;
    int height = 600;
    double yaw = 45;    // degrees about y: 0 looks at the front (from +z), 90 from +x
    double pitch = 30;  // degrees above the horizon: 90 looks straight down
    bool wireframe = false;
    // Names of texture indices for the legend ("" where unknown).
    std::vector<std::string> textureNames;
    std::string title;  // printed at the top
};

// Lambert shading from the normals (face normals where a mesh has none),
// diffuse and corner colours, each texture index as a stable colour (with a
// legend), translucent meshes blended after the opaque ones, depth test;
// framed from the bounds of everything drawn, with axes at the origin and a
// scale bar in the model's units.  False with a message when the picture
// cannot be made (no OSMesa, nothing to draw, the file cannot be written).
bool RenderPng(const std::vector<Draw>& draws, const Options& options, const std::string& path, std::string& error);

}  // namespace render
