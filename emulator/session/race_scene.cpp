/*
 * Turns the last recorded frame of a race into scene.json, with one .glb file for each distinct
 * node or model drawn. WriteRaceScene reads the frame through LastFrame and takes the rest, such
 * as the started objects and the course layout, from its SceneFacts. Each draw is named, its name
 * is hashed to a file key, and the geometry is built only when no file of that key exists. The
 * folder is shared state: SetRaceScenes must have given it before WriteRaceScene runs.
 */
#include "race_scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "atomic_output.h"
#include "frame_record.h"
#include "host_records.h"
#include "kart_courses.h"
#include "model_walk.h"
#include "naming.h"
#include "race_scene_gltf.h"
#include "trace.h"

using Json = nlohmann::ordered_json;

namespace {

std::string sceneFolder;

// The race camera looks along +z, 8 degrees down, 60 degrees high: the
// picture's camera view (render/scene.h).
constexpr double kCameraPitchDegrees = 8, kCameraFieldOfView = 60, kTargetDistance = 100;

// A draw's key: what it draws, named as the trace names it, as 16 hex digits.
std::string GeometryKey(const std::string& what) {
    // This is 64-bit FNV-1a: xor the byte in, then multiply, with overflow wrapping as intended.
    // It has no per-run seed, so a name gives the same key in a later run and finds its file
    // again. The unsigned char keeps bytes above 0x7F from being sign-extended into the hash.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : what) hash = (hash ^ c) * 1099511628211ull;
    // Sixteen digits and the terminating null; the zero padding in the format keeps every key the
    // same length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// In C++20 u8string yields char8_t text, which does not convert to std::string, so the bytes are
// copied across unchanged.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Json Triple(const float* v) { return Json::array({FloatValue(v[0]), FloatValue(v[1]), FloatValue(v[2])}); }

Json Number(double value) {
    // NaN and infinities have no JSON form.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace

void SetRaceScenes(const std::string& folder) { sceneFolder = folder; }

bool RaceScenesWanted() { return !sceneFolder.empty(); }

// The geometry files go out first and scene.json last, so a failed geometry write returns before
// scene.json is touched, and a new scene.json names only keys whose files were there.
bool WriteRaceScene(const SceneFacts& facts, std::string& error) {
    const RecordedFrame& frame = LastFrame();
    const std::filesystem::path folder = std::filesystem::u8path(sceneFolder);
    std::error_code failed;
    std::filesystem::create_directories(folder / "geometry", failed);

    Json scene;
    scene["course"] = KartCourse::FromCell(facts.course).Number();
    scene["frame"] = frame.frameCounter;
    // The target lies 100 units from the eye along the view. With 8 degrees down, sin is about
    // 0.139 and cos about 0.990, so an eye at (0, 10, 0) looks at about (0, -3.92, 99.03).
    const double pitch = kCameraPitchDegrees * 3.14159265358979323846 / 180;
    const auto& eye = frame.camera;
    scene["camera"] = {{"position", Triple(eye.data())},
                       {"target", Json::array({Number(eye[0]), Number(eye[1] - kTargetDistance * std::sin(pitch)),
                                               Number(eye[2] + kTargetDistance * std::cos(pitch))})},
                       {"fieldOfView", kCameraFieldOfView}};
    Json draws = Json::array();
    // Maps each key to whether it has a file. False is kept too, so a model without triangles that
    // is drawn many times is converted only once.
    std::map<std::string, bool> written;
    // Every texture a draw used, by the set current at the draw: the names the host reads.
    std::map<std::pair<std::string, uint16_t>, std::string> textures;
    for (const RecordedDraw& draw : frame.draws) {
        // The subject is an untyped pointer; the kind alone tells whether it may be cast to an
        // ObjectNode, so name and geometry must both follow this flag.
        const bool hierarchy = draw.kind == DrawnKind::Hierarchy;
        const std::string name = hierarchy ? NodeName(static_cast<const ObjectNode*>(draw.subject))
                                           : ModelName(draw.subject);
        const DrawnGeometry& drawn = hierarchy ? HierarchyGeometry(static_cast<const ObjectNode*>(draw.subject))
                                               : ModelGeometry(draw.subject);
        Json entry;
        entry["model"] = name;
        // The prefix keeps a node and a model of the same name from sharing one file.
        std::string key = GeometryKey((hierarchy ? "node " : "model ") + name);
        auto known = written.find(key);
        if (known == written.end()) {
            const std::filesystem::path path = folder / "geometry" / (key + ".glb");
            // A file left by an earlier race is reused by its key alone, without comparing its
            // content. If the check itself fails, exists gives false and the file is written
            // again.
            bool present = std::filesystem::exists(path, failed);
            if (!present) {
                const std::vector<uint8_t> bytes = MeshesAsGlb(drawn.meshes, name);
                if (!bytes.empty() && !WriteFileAtomically(Utf8(path), bytes.data(), bytes.size(), error)) return false;
                present = !bytes.empty();
            }
            known = written.emplace(key, present).first;
        }
        entry["geometry"] = known->second ? Json(key) : Json(nullptr);
        Json matrix = Json::array();
        for (const double value : draw.transform) matrix.push_back(Number(value));
        entry["matrix"] = matrix;
        if (draw.tinted) {
            // Room for "0x", eight digits and the null: a tint of 0xFF00FF becomes "0x00FF00FF".
            char tint[11];
            std::snprintf(tint, sizeof tint, "0x%08X", draw.tint);
            entry["tint"] = tint;
        } else {
            entry["tint"] = nullptr;
        }
        entry["background"] = draw.background;
        entry["object"] = draw.object != 0 ? Json(draw.object) : Json(nullptr);
        const std::string set = draw.textureSet != nullptr ? TextureSetName(draw.textureSet) : "";
        entry["textureSet"] = draw.textureSet != nullptr ? Json(set) : Json(nullptr);
        for (const auto& placed : drawn.meshes) {
            const uint16_t texture = placed.second->texture;
            // Without a texture index or a current set there is no name to look up.
            if (texture == geometry::kUntextured || draw.textureSet == nullptr) continue;
            // The pair of set and index is the map's key, so a texture used by many meshes is
            // listed once, and the list comes out sorted by set name, then by index.
            textures.emplace(std::make_pair(set, texture), TextureNameAt(draw.textureSet, texture));
        }
        draws.push_back(entry);
    }
    scene["draws"] = draws;
    Json markers = Json::array();
    for (const RecordedHostObject& object : frame.hostObjects) {
        markers.push_back({{"id", object.id}, {"kind", object.kind}, {"position", Triple(object.position.data())}});
    }
    scene["markers"] = markers;
    Json objects = Json::array();
    int index = 0;
    for (const StartedObject& object : facts.objects) {
        const ObjectPlacement& p = object.placement;
        objects.push_back({{"id", object.id},
                           {"index", index++},
                           {"row", p.row},
                           {"kind", object.kind},
                           {"position", Triple(p.position)},
                           {"rotation", Json::array({p.rotation[0], p.rotation[1], p.rotation[2]})},
                           {"scale", Triple(p.scale)},
                           {"count", p.count},
                           {"value", p.value}});
    }
    scene["objects"] = objects;
    scene["textureSets"] = facts.textureSets;
    Json used = Json::array();
    for (const auto& [where, textureName] : textures) {
        used.push_back({{"index", where.second}, {"name", textureName}, {"set", where.first}});
    }
    scene["textures"] = used;
    // The layout is const, and operator[] on a const JSON object must not be given an absent key,
    // hence the contains test. A layout that is no object at all also ends up as null here.
    const auto member = [&](const char* name) { return facts.layout.contains(name) ? facts.layout[name] : Json(nullptr); };
    // The dump's hex text, a byte a piece, as one "0xNN" each in driving order.
    Json list = Json::array();
    const Json pieces = member("pieces");
    // Only a string can be split; otherwise the list stays empty. "0A1F" gives "0x0A" and "0x1F",
    // and an odd digit at the end is dropped.
    if (pieces.is_string()) {
        const std::string hex = pieces;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) list.push_back("0x" + hex.substr(i, 2));
    }
    scene["pieces"] = {{"owner", member("owner")}, {"count", member("count")}, {"list", list}};
    // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
    // the default would throw.
    const std::string text = scene.dump(-1, ' ', false, Json::error_handler_t::replace);
    return WriteFileAtomically(Utf8(folder / "scene.json"), text.data(), text.size(), error);
}
