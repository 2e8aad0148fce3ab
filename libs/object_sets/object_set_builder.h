// The object-set builder: an object-set source (JSON, docs/object-set-format.md,
// "Sources") checked and turned into the bytes of its .bin file, for
// `hvnmdl objects`, the content build and the studio's save.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace object_sets {

// The rows of the track object list the mod installs: the host's thirteen
// kinds, then the mod's two.
inline constexpr std::array<const char*, 15> kKinds = {
    "DMYOBJ",   "JUMP PANEL", "DASH PANEL", "GATE",   "GATE2",  "KANBAN",     "RESTART_OBJ", "LIGHT SW",
    "CART RING", "BALOON",    "HIKOUSEN",   "KAKUSI", "G RING", "KART BUILD", "KART LUMOX"};
inline constexpr int kBuildingRow = 13;
// The building models by the row the mod draws for the scale's x.
inline constexpr std::array<const char*, 7> kBuildings = {
    "model_vornbuilding", "model_overpass",     "model_tinybuilding", "model_mediumbuilding",
    "model_tallbuilding", "model_longbuilding", "model_longbuilding2"};

inline constexpr uint32_t kHeaderBytes = 8;
inline constexpr uint32_t kEntryBytes = 40;
inline constexpr std::size_t kMostObjects = 65535;

// A source's objects as the host reads them from the .bin.
struct Entry {
    uint8_t row = 0;
    int8_t count = 0;
    int16_t value = 0;
    std::array<int32_t, 3> rotation{0, 0, 0};
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 3> scale{1, 1, 1};
};

// Checks a parsed source.  True with its entries; false with the one message
// "JSONPATH: what was expected" of the first value at fault.
bool ReadSource(const nlohmann::ordered_json& source, std::vector<Entry>& entries, std::string& error);

// The same from the source file's text; a text that is no JSON gives
// "line L, column C: ...".
bool ReadSourceText(const std::string& text, std::vector<Entry>& entries, std::string& error);

// The .bin file's bytes.
std::vector<uint8_t> EncodeObjectSet(const std::vector<Entry>& entries);

}  // namespace object_sets
