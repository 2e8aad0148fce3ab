// Pictures of a whole frame the emulator's host drew: the background and the
// objects' models under the transforms they were drawn with, and labelled
// markers where the host draws objects of its own kinds (the host's models
// are not here).  Two views: from the race camera, and the plan from above.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geometry.h"

namespace render {

struct SceneDraw {
    geometry::Matrix transform;  // world from model
    const geometry::Mesh* mesh;
    bool background = false;  // drawn first, behind every object
    bool tinted = false;
    uint32_t tint = 0;  // ARGB, the whole mesh in this colour when tinted
};

struct Marker {
    geometry::Vec3 position;
    std::string label;
};

enum class SceneView { Camera, Top };

struct SceneOptions {
    int width = 1024;
    int height = 768;
    SceneView view = SceneView::Camera;
    // The camera view: from `eye`, looking along +z, `pitch` degrees down, or
    // at `target` when one is given; `fieldOfView` degrees from the picture's
    // top to its bottom. y stays up in the picture.
    geometry::Vec3 eye{0, 0, 0};
    double pitch = 8;
    std::optional<geometry::Vec3> target;
    double fieldOfView = 60;
    std::string title;
};

// The marker colour, 0xRRGGBB: a square in the top view, a box in the
// camera view.
inline constexpr uint32_t kMarkerColour = 0xFF9F1C;
// A marker box's size in the camera view, in the course's units.
inline constexpr double kMarkerWidth = 8, kMarkerHeight = 12;
// A marker square's side in the top view, in pixels.
inline constexpr int kMarkerPixels = 10;

// The top view's region: x from `left`, z from `top` (z grows downwards in
// the picture, x to the right), `unitsPerPixel` for both.  It spans every
// object (its model's extent, or its marker's position; the background is
// left out), widened on each side by a tenth of the longer side and at least
// 10 units, at one scale for both axes and centred in the picture.
struct TopRegion {
    double left = 0, top = 0, unitsPerPixel = 1;
};
TopRegion TopViewRegion(const std::vector<SceneDraw>& draws, const std::vector<Marker>& markers, int width,
                        int height);

// Renders the scene as PNG at `path`; false with the reason when no picture
// can be made (no OSMesa, a bad size, the file cannot be written).  An empty
// scene still gives a picture: its title and the empty place.
bool RenderScenePng(const std::vector<SceneDraw>& draws, const std::vector<Marker>& markers,
                    const SceneOptions& options, const std::string& path, std::string& error);

}  // namespace render
