// The studio's record of a race: what the host drew in its last frame, as
// JSON beside one binary glTF file per drawn node or model, for
// `kartemu --scene DIR` (docs/studio.md, "GET /api/scene").
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "objects.h"

// An object the race started: its number, kind and placement.
struct StartedObject {
    int id = 0;
    std::string kind;
    ObjectPlacement placement;
};

struct SceneFacts {
    int32_t course = 0;  // CurrentCourse
    nlohmann::ordered_json layout;  // the course's piece list, as the dump shows it
    std::vector<std::string> textureSets;  // the archives the course loaded
    std::vector<StartedObject> objects;
};

// After every race from now on, DIR/scene.json of its last frame and
// DIR/geometry/KEY.glb for each drawn key not written yet.  "" for none.
void SetRaceScenes(const std::string& folder);
bool RaceScenesWanted();

// Writes the record of the last frame; false with the reason.
bool WriteRaceScene(const SceneFacts& facts, std::string& error);
