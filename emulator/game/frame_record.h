// What the host drew in its last frame, for pictures: every draw with the
// transform it was made under, and the host's own objects, which it draws
// with models of its own (not here).  Kept only while pictures are asked
// for: otherwise every step below returns at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"

struct TextureSet;

enum class DrawnKind : uint8_t { Hierarchy, Model };

struct RecordedDraw {
    DrawnKind kind;
    const void* subject;         // the node or model record
    geometry::Matrix transform;  // the host's transform at the draw
    bool background = false;     // drawn during the course's background
    bool tinted = false;
    uint32_t tint = 0;  // ARGB
    int object = 0;     // the object whose routine drew it; 0 for none
    const TextureSet* textureSet = nullptr;  // the set the host had current at the draw
};

struct RecordedHostObject {
    std::array<float, 3> position;
    std::string kind;  // the list row's name: "GATE", "DASH PANEL", ...
    int id = 0;        // the object's number
};

struct RecordedFrame {
    bool begun = false;  // a frame has begun; before that, what was drawn so far
    int32_t course = 0;  // CurrentCourse when it began
    int32_t frameCounter = 0;
    int raceFrame = -1;   // within a race: 1 to raceFrames, 0 before its first frame; -1 outside a race
    int raceFrames = 0;
    std::array<float, 3> camera{0, 0, 0};  // the current screen's camera when it began
    std::vector<RecordedDraw> draws;
    std::vector<RecordedHostObject> hostObjects;
};

void RecordFrames(bool on);
bool RecordingFrames();

// The host's course, frame counter and current screen's camera as they stand.
void TakeHostView(RecordedFrame& frame);

// The host begins a frame (before it draws the background): the last
// frame's record is dropped.
void FrameBegins();
// The frame that began is a race's frame `frame` of `frames` (0: the race
// before its first frame).
void NoteRaceFrame(int frame, int frames);
// Around the host's background draw.
void BackgroundDrawing(bool drawing);
// Before each routine the host calls that may draw, its transform is the
// world's.
void ResetTransform();

// The host's transform steps; each applies before the ones made earlier.
void RecordPush();
void RecordPop();
void RecordStep(const geometry::Matrix& step);

// The host makes a texture set current; the draws after it use that set.
void RecordTextureSet(const TextureSet* set);
void RecordDraw(DrawnKind kind, const void* subject, const uint32_t* tint = nullptr);
void RecordHostObject(const float* position, const std::string& kind, int id);
// Around an object's routine: its draws are its own (0 after it).
void RecordDrawingObject(int id);

const RecordedFrame& LastFrame();
