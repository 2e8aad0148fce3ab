// The emulated host: the data cells and records the mod reads and writes, and
// the emulator's own book of what happened to them.  One process-wide record,
// so that every part of the emulator (loader, routines, extension, objects,
// dump) speaks about the same host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_records.h"
#include "kart_courses.h"

inline constexpr int kScreenCount = 4;
inline constexpr int kRecordSize = 12;
inline constexpr int kFogRecordSize = 64;

// Memory the mod sees through the exported HostApi record, on pages of its
// own (the watch command makes them read-only while the mod runs).
struct alignas(4096) HostCells {
    int32_t currentCourse = 0;
    int32_t currentScreen = 0;
    // x, y, z, then a field the mod never reads.  The race camera starts
    // behind the start line, looking along the course.
    float cameras[kScreenCount][4] = {{0, 30, -120, 0}, {0, 30, -120, 0}, {0, 30, -120, 0}, {0, 30, -120, 0}};
    float* cameraTable[kScreenCount] = {cameras[0], cameras[1], cameras[2], cameras[3]};
    float skyBaseHeight = 0.0f;
    int32_t frameCounter = 0;
    CoursePieceList coursePieceTable[kCourseCount] = {};
    TrackObjectList trackObjectListHeader = {};
    float rivalTuning[3] = {};
    uint8_t patchRecordA[kRecordSize] = {};
    uint8_t patchRecordB[kRecordSize] = {};
    uint8_t fogSwitch = 0;
    uint8_t fogRecord[kFogRecordSize] = {};
};

// What the loader knows of the installed mods.
struct LoaderState {
    std::string modFolder;      // the text handed to Init
    std::string libraryPath;
    bool rendererInstalled = false;
    uint8_t rendererMajor = 0;
    uint8_t rendererMinor = 0;
    std::string rendererFolder;
    bool companionInstalled = false;
    std::string companionFolder;
};

// A texture set as the host keeps it: named by the archive it was last loaded
// with (or as TextureSetName names a set never loaded), loaded or released.
struct TextureSetState {
    const TextureSet* set;
    std::string name;
    bool loaded;
};

struct HostState {
    HostCells cells;
    LoaderState loader;
    std::vector<std::string> log;  // every HostLog line, formatted
    std::vector<std::pair<std::string, std::string>> redirects;  // source, replacement; in call order
    std::vector<TextureSetState> textureSets;  // in order of their first load or release
    int matrixDepth = 0;
    // The point each screen's camera looks at in pictures, when a script gave
    // one: the host's cells hold positions only.
    std::optional<std::array<float, 3>> cameraTargets[kScreenCount];
};

extern HostState host;

// The host's own contents of the cells the mod may overwrite: its three road
// layouts and its two records.  Its track object list is the objects' own
// (HostTrackObjectList), set beside this.
void ResetHostCells();

// True when `pieces` points into one of the host's own layouts.
bool IsHostPieceList(const uint8_t* pieces);

// The replacement the loader reads for a game file, or the file itself.
std::string RedirectedFile(const std::string& source);

// Notes a load or release of a texture set under that name.
void NoteTextureSetState(const TextureSet* set, const std::string& name, bool loaded);
