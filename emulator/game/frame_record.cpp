/*
 * Gathers the draws of one frame into a single static record. While recording is on, FrameBegins
 * empties that record, and pushes, pops and steps maintain a matrix stack whose top is copied into
 * each draw. The texture set, object number and background flag are separate state that a new
 * frame does not reset.
 */
#include "frame_record.h"

#include "host_state.h"

namespace {

bool recording = false;
bool background = false;
int drawingObject = 0;
const TextureSet* currentSet = nullptr;
RecordedFrame frame;
std::vector<geometry::Matrix> transforms{geometry::Identity()};

}  // namespace

void RecordFrames(bool on) { recording = on; }

bool RecordingFrames() { return recording; }

void TakeHostView(RecordedFrame& frame) {
    frame.course = host.cells.currentCourse;
    frame.frameCounter = host.cells.frameCounter;
    const int32_t screen = host.cells.currentScreen;
    // With a screen number out of range, the camera keeps the value it had.
    if (screen >= 0 && screen < kScreenCount) {
        const float* camera = host.cells.cameraTable[screen];
        frame.camera = {camera[0], camera[1], camera[2]};
    }
}

void FrameBegins() {
    if (!recording) return;
    frame = RecordedFrame{};
    frame.begun = true;
    TakeHostView(frame);
    ResetTransform();
}

// Must follow FrameBegins, which puts raceFrame back to -1.
void NoteRaceFrame(int number, int frames) {
    frame.raceFrame = number;
    frame.raceFrames = frames;
}

void BackgroundDrawing(bool drawing) { background = drawing; }

void ResetTransform() {
    if (recording) transforms.assign(1, geometry::Identity());
}

void RecordPush() {
    if (recording) transforms.push_back(transforms.back());
}

void RecordPop() {
    // The bottom matrix stays, so transforms.back() remains valid after one pop too many.
    if (recording && transforms.size() > 1) transforms.pop_back();
}

void RecordStep(const geometry::Matrix& step) {
    // Steps A then B on top T give Multiply(Multiply(T, A), B); a pop brings back the matrix
    // below.
    if (recording) transforms.back() = geometry::Multiply(transforms.back(), step);
}

void RecordDraw(DrawnKind kind, const void* subject, const uint32_t* tint) {
    if (!recording) return;
    RecordedDraw draw{kind, subject, transforms.back()};
    draw.background = background;
    draw.object = drawingObject;
    draw.textureSet = currentSet;
    if (tint != nullptr) {
        draw.tinted = true;
        draw.tint = *tint;
    }
    frame.draws.push_back(draw);
}

void RecordHostObject(const float* position, const std::string& kind, int id) {
    if (!recording) return;
    frame.hostObjects.push_back({{position[0], position[1], position[2]}, kind, id});
}

// Stored even while recording is off, so a recording begun later knows the current set.
void RecordTextureSet(const TextureSet* set) { currentSet = set; }

void RecordDrawingObject(int id) { drawingObject = id; }

// Refers to the live record, which the next recorded FrameBegins overwrites.
const RecordedFrame& LastFrame() { return frame; }
