/*
 * Draws the last recorded frame to a PNG, or refuses in a build without the renderer.
 * WriteFramePicture takes a copy of the frame, flattens its draws into meshes with final
 * transforms, adds markers for host objects and hands all of it to the scene renderer with a
 * caption. PictureViewName stands outside the build switch, since a caller names its file before
 * asking for the picture.
 */
#include "pictures.h"

#include <cmath>
#include <cstdio>

#include "frame_record.h"
#include "host_records.h"
#include "host_state.h"
#include "model_walk.h"
#include "object_set.h"
#ifdef KARTEMU_HAVE_PICTURES
#include "scene.h"
#endif


const char* PictureViewName(PictureView view) { return view == PictureView::Camera ? "camera" : "top"; }

#ifdef KARTEMU_HAVE_PICTURES

namespace {

// %g keeps six significant digits: 1234567 shows as 1.23457e+06.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// "standard course, objects from VK_CART_2A.bin, frame 3"
std::string Caption(const RecordedFrame& frame) {
    std::string text;
    // Courses 2 to 4 index the names as 0 to 2; another number is shown as it is, without an
    // object file.
    if (frame.course >= 2 && frame.course <= 4) {
        text = std::string(kCourseNames[frame.course - 2]) + " course";
        const std::string objects = RedirectedFile(ObjectSetGamePath(frame.course));
        // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
        // whole name.
        text += ", objects from " + objects.substr(objects.find_last_of('\\') + 1);
    } else {
        text = "CurrentCourse " + std::to_string(frame.course);
    }
    return text + ", frame " + std::to_string(frame.frameCounter);
}

}  // namespace

bool WriteFramePicture(const std::string& path, PictureView view, int width, int height, std::string& error) {
    RecordedFrame frame = LastFrame();
    if (!frame.begun) {
        // No frame has begun: what was drawn so far, seen as the host stands now.
        TakeHostView(frame);
    }
    std::vector<render::SceneDraw> draws;
    for (const RecordedDraw& draw : frame.draws) {
        if (view == PictureView::Top && draw.background) continue;
        // The subject is an untyped pointer; `kind` alone says whether it is a node hierarchy or a
        // single model, so the two must agree.
        const DrawnGeometry& drawn = draw.kind == DrawnKind::Hierarchy
                                         ? HierarchyGeometry(static_cast<const ObjectNode*>(draw.subject))
                                         : ModelGeometry(draw.subject);
        for (const auto& [transform, mesh] : drawn.meshes) {
            // The order matters, as matrix products do not commute: the draw's transform goes on
            // the left of the mesh's own.
            render::SceneDraw scene{geometry::Multiply(draw.transform, transform), mesh};
            scene.background = draw.background;
            scene.tinted = draw.tinted;
            scene.tint = draw.tint;
            draws.push_back(scene);
        }
    }
    std::vector<render::Marker> markers;
    for (const RecordedHostObject& object : frame.hostObjects) {
        // A position that is no number has no place in a picture.
        if (!std::isfinite(object.position[0]) || !std::isfinite(object.position[1]) ||
            !std::isfinite(object.position[2])) {
            continue;
        }
        markers.push_back({{object.position[0], object.position[1], object.position[2]}, object.kind});
    }
    render::SceneOptions options;
    options.width = width;
    options.height = height;
    options.view = view == PictureView::Camera ? render::SceneView::Camera : render::SceneView::Top;
    options.eye = {frame.camera[0], frame.camera[1], frame.camera[2]};
    options.title = Caption(frame) + (view == PictureView::Camera ? ": race camera at " + Number(frame.camera[0]) +
                                                                        ", " + Number(frame.camera[1]) + ", " +
                                                                        Number(frame.camera[2])
                                                                  : ": the plan from above");
    return render::RenderScenePng(draws, markers, options, path, error);
}

#else

// Fails on every call and gives the reason, so callers need no build check of their own.
bool WriteFramePicture(const std::string&, PictureView, int, int, std::string& error) {
    error = "pictures are made only by the Linux build of kartemu (Mesa's OSMesa)";
    return false;
}

#endif
