#include "pictures.h"

#include <cmath>
#include <cstdio>

#include "frame_record.h"
#include "host_records.h"
#include "host_state.h"
#include "kart_courses.h"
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

std::string Point(const std::array<float, 3>& point) {
    return Number(point[0]) + ", " + Number(point[1]) + ", " + Number(point[2]);
}

// Which frame it is: the race's own count, with the host's frame counter
// (which runs on from race to race) beside it.
std::string FrameText(const RecordedFrame& frame) {
    const std::string counter = "FrameCounter " + std::to_string(frame.frameCounter);
    if (frame.raceFrame < 0) return counter;
    if (frame.raceFrames == 0) return "a race of no frames";
    if (frame.raceFrame == 0) return "before the race's first frame";
    return "race frame " + std::to_string(frame.raceFrame) + " of " + std::to_string(frame.raceFrames) + " (" +
           counter + ")";
}

// "standard course, objects from VK_CART_2A.bin, race frame 3 of 3 (FrameCounter 6)"
std::string Caption(const RecordedFrame& frame) {
    std::string text;
    if (KartCourse::IsCourseCell(frame.course)) {
        text = std::string(KartCourse::FromCell(frame.course).Name()) + " course";
        const std::string objects = RedirectedFile(ObjectSetGamePath(frame.course));
        text += ", objects from " + objects.substr(objects.find_last_of('\\') + 1);
    } else {
        text = "CurrentCourse " + std::to_string(frame.course);
    }
    return text + ", " + FrameText(frame);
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
        const DrawnGeometry& drawn = draw.kind == DrawnKind::Hierarchy
                                         ? HierarchyGeometry(static_cast<const ObjectNode*>(draw.subject))
                                         : ModelGeometry(draw.subject);
        for (const auto& [transform, mesh] : drawn.meshes) {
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
    // From the camera as it stands now: one a script set after the frame
    // shows that frame from there.
    std::array<float, 3> eye = frame.camera;
    std::optional<std::array<float, 3>> target;
    const int32_t screen = host.cells.currentScreen;
    if (screen >= 0 && screen < kScreenCount) {
        const float* camera = host.cells.cameraTable[screen];
        eye = {camera[0], camera[1], camera[2]};
        target = host.cameraTargets[screen];
    }
    options.eye = {eye[0], eye[1], eye[2]};
    if (target) options.target = geometry::Vec3{(*target)[0], (*target)[1], (*target)[2]};
    // Two lines: what was drawn, then from where.
    std::string title = Caption(frame) + "\n";
    if (view == PictureView::Camera) {
        title += "from the race camera at " + Point(eye) + (target ? ", looking at " + Point(*target) : "");
    } else {
        title += "the plan from above";
    }
    options.title = title;
    return render::RenderScenePng(draws, markers, options, path, error);
}

#else

// Fails on every call and gives the reason, so callers need no build check of their own.
bool WriteFramePicture(const std::string&, PictureView, int, int, std::string& error) {
    error = "pictures are made only by the Linux build of kartemu (Mesa's OSMesa)";
    return false;
}

#endif
