#include "race.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_index.h"
#include "fault.h"
#include "frame_record.h"
#include "host_state.h"
#include "invariants.h"
#include "kart_courses.h"
#include "kart_host_api.h"
#include "mod_call.h"
#include "naming.h"
#include "object_set.h"
#include "objects.h"
#include "pictures.h"
#include "pieces_dump.h"
#include "race_scene.h"
#include "spool.h"
#include "trace.h"

using Json = nlohmann::ordered_json;

namespace {

// What the trace of one race shows, told per part of the race.
enum class RacePart { Course, Background, Objects };

// One entry stands for a distinct node, route and mode; `count` adds up its repeats over the
// frames. `mode` is empty for host draws and for extension draws made with no mode set.
struct BackgroundDraw {
    std::string node;
    std::string through;  // "host" or "extension"
    std::optional<int32_t> mode;
    int count = 0;
};

// An object that took part in the race, and the model files of the mod its
// routines drew from (the slot each draw names, in order of first draw).
struct RaceObject {
    int id = 0;
    std::string kind;
    float position[3] = {0, 0, 0};
    bool hostKind = false;
    std::vector<std::string> slots;
    std::vector<const void*> seen;  // the records drawn so far: each frame draws the same again
};

struct RaceReport {
    int32_t course = 0;
    int frames = 0;
    std::optional<int> variant;
    bool claimed = false;
    Json layout;
    std::string objectSet;
    bool objectSetFromMod = false;
    std::vector<std::pair<std::string, int>> objects;  // kind, count; in order of first start
    std::vector<RaceObject> takingPart;                // in number order
    int accepted = 0;
    int refused = 0;
    std::vector<std::string> loaded, released, fog, lights, music;
    bool hostBackground = false;
    std::vector<BackgroundDraw> background;
    std::vector<float> cloudOffsets;  // the u of every non-zero texture offset of the background
    std::vector<std::pair<std::string, int>> objectDraws;  // draw call, count
    Json rivalTuning;
    std::vector<std::string> pictures;  // written of its last frame
    std::vector<StartedObject> started;  // for the studio's record
};

// The race that runs (or that a stopped script left unfinished); the dump's
// entries of the races before it wait in a Spool, as MessagePack, so that a
// session of many races takes no more memory than one.
std::unique_ptr<RaceReport> running;
Spool finishedRaces;
int racesOnCourse[kCourseCount] = {};
RaceReport* report = nullptr;
RacePart part = RacePart::Course;
RaceObject* drawingObject = nullptr;  // whose routines run now
// The mode last set by a SetDrawMode call, carried from frame to frame; empty after -1 and at the
// start of a race.
std::optional<int32_t> drawMode;
std::string picturesFolder;

// A linear search over pairs keeps the names in order of first appearance, which a sorted map
// would lose.
void Count(std::vector<std::pair<std::string, int>>& counts, std::string_view name) {
    for (auto& [known, count] : counts) {
        if (known == name) {
            ++count;
            return;
        }
    }
    counts.emplace_back(std::string(name), 1);
}

// Two empty modes compare equal, so a node the host draws once in each of 3 frames ends as one
// entry with count 3.
void NoteBackgroundDraw(const std::string& node, const char* through, std::optional<int32_t> mode) {
    for (BackgroundDraw& draw : report->background) {
        if (draw.node == node && draw.through == through && draw.mode == mode) {
            ++draw.count;
            return;
        }
    }
    report->background.push_back({node, through, mode, 1});
}

std::string TextOf(const CallEvent& event) { return event.text != nullptr ? event.text : "null"; }

// Null doubles as the answer "not a draw", which ObserveRace uses as its filter.
const char* DrawCallName(CallKind kind) {
    switch (kind) {
        case CallKind::HostDrawObject: return "HostDrawObject";
        case CallKind::HostDrawModel: return "HostDrawModel";
        case CallKind::HostDrawModelTinted: return "HostDrawModelTinted";
        case CallKind::DrawObject: return "drawObject";
        case CallKind::DrawVolume: return "drawVolume";
        case CallKind::DrawModel: return "drawModel";
        default: return nullptr;
    }
}

// The model file a draw came from: the name of the node or model drawn up to
// its label or offset ("object_lumox" of "object_lumox#p5").
void NoteSlot(RaceObject& object, const CallEvent& event) {
    if (std::find(object.seen.begin(), object.seen.end(), event.subject) != object.seen.end()) return;
    object.seen.push_back(event.subject);
    const bool model = event.kind == CallKind::HostDrawModel || event.kind == CallKind::HostDrawModelTinted ||
                       event.kind == CallKind::DrawModel;
    std::string name = model ? ModelName(event.subject) : NodeName(static_cast<const ObjectNode*>(event.subject));
    name = name.substr(0, name.find_first_of("#@"));
    if (AssetFilePath(name).empty()) return;  // null, or memory no model file holds
    if (std::find(object.slots.begin(), object.slots.end(), name) == object.slots.end()) object.slots.push_back(name);
}

void ObserveRace(const CallEvent& event) {
    switch (event.kind) {
        case CallKind::HostLoadTextureSet: report->loaded.push_back(TextOf(event)); break;
        case CallKind::HostReleaseTextureSet:
            report->released.push_back(TextureSetName(static_cast<const TextureSet*>(event.subject)));
            break;
        case CallKind::HostLoadFog: report->fog.push_back(TextOf(event)); break;
        case CallKind::HostLoadLights: report->lights.push_back(TextOf(event)); break;
        case CallKind::HostPlayMusic: report->music.push_back(TextOf(event)); break;
        case CallKind::HostAcceptObject: ++(event.result ? report->accepted : report->refused); break;
        case CallKind::SetDrawMode: {
            const auto mode = static_cast<int32_t>(event.number);
            drawMode = mode == -1 ? std::nullopt : std::optional<int32_t>(mode);
            break;
        }
        default: break;
    }
    if (part == RacePart::Background) {
        const auto* node = static_cast<const ObjectNode*>(event.subject);
        if (event.kind == CallKind::CourseBackgroundDraw) report->hostBackground = true;
        if (event.kind == CallKind::HostDrawObject) NoteBackgroundDraw(NodeName(node), "host", std::nullopt);
        if (event.kind == CallKind::DrawObject) NoteBackgroundDraw(NodeName(node), "extension", drawMode);
        // As the trace shows u: a value that is not a finite number is none.
        if (event.kind == CallKind::SetUvOffset && std::isfinite(event.number) && event.number != 0.0) {
            report->cloudOffsets.push_back(static_cast<float>(event.number));
        }
    }
    if (part == RacePart::Objects) {
        if (const char* draw = DrawCallName(event.kind)) {
            Count(report->objectDraws, draw);
            if (drawingObject != nullptr) NoteSlot(*drawingObject, event);
        }
    }
}

// The variant the mod logged for the course ("Track 2 1"), and whether the
// companion pack claimed it ("Track 2 overridden.").
void ReadVariant(RaceReport& race) {
    const std::string prefix = "Track " + std::to_string(KartCourse::FromCell(race.course).Number()) + " ";
    for (const std::string& line : host.log) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        if (rest == "overridden.") race.claimed = true;
        try {
            std::size_t used = 0;
            const int value = std::stoi(rest, &used);
            if (used == rest.size()) race.variant = value;
        } catch (const std::exception&) {
        }
    }
}

// Looks the routine up anew at each call, so the one in place at that moment runs. The message
// text is built only when an invariant is broken, so calls made each frame build no string for it.
template <typename Routine, typename... Args>
void HostCalls(Routine HostApi::*field, const char* name, Args... args) {
    const Routine routine = ThroughRecord(field);
    GuardModCall([routine, args...] { routine(args...); });
    if (!InvariantsHold()) CheckInvariantsAfter(std::string(name) + " in `race`");
}

// The objects of the course's object-set file, each started in turn.
void StartObjects(RaceReport& race) {
    ObjectSet set;
    std::string error;
    if (!LoadCourseObjectSet(race.course, set, error)) StopScript(error);
    race.objectSet = set.file;
    race.objectSetFromMod = set.fromMod;
    for (const ObjectSetEntry& entry : set.entries) {
        const int id = SpawnObject(entry.placement, error);
        if (id == 0) StopScript(set.path + ": offset " + std::to_string(entry.offset) + ": " + error);
        Count(race.objects, ObjectKind(id));
        if (RaceScenesWanted()) race.started.push_back({id, ObjectKind(id), entry.placement});
    }
    // With the objects a script started before the race, which take part too.
    for (const int id : LiveObjects()) {
        RaceObject object;
        object.id = id;
        object.kind = ObjectKind(id);
        std::copy(ObjectPosition(id), ObjectPosition(id) + 3, object.position);
        object.hostKind = ObjectOfHostKind(id);
        race.takingPart.push_back(object);
    }
}

RaceObject* TakingPart(RaceReport& race, int id) {
    for (RaceObject& object : race.takingPart) {
        if (object.id == id) return &object;
    }
    return nullptr;
}

// An empty vector becomes [], not null.
Json Texts(const std::vector<std::string>& texts) { return Json(texts); }

// Both views of the race's last frame, named for its course and how many
// races on that course came before.
void WritePictures(RaceReport& race) {
    const int earlier = racesOnCourse[KartCourse::FromCell(race.course).Index()] - 1;
    const std::string stem = std::string(KartCourse::FromCell(race.course).Name()) + (earlier > 0 ? "-" + std::to_string(earlier + 1) : "");
    std::error_code failure;
    std::filesystem::create_directories(picturesFolder, failure);
    for (const PictureView view : {PictureView::Camera, PictureView::Top}) {
        const std::string path = (std::filesystem::path(picturesFolder) / (stem + "-" + PictureViewName(view) + ".png")).string();
        std::string error;
        if (!WriteFramePicture(path, view, kPictureWidth, kPictureHeight, error)) StopScript("--pictures: " + error);
        race.pictures.push_back(path);
    }
}

// The dump's entry of a race.
Json DumpedRace(const RaceReport& race) {
    Json entry;
    entry["course"] = race.course;
    entry["frames"] = race.frames;
    entry["variant"] = race.variant ? Json(*race.variant) : Json(nullptr);
    entry["claimedByCompanion"] = race.claimed;
    entry["layout"] = {{"owner", race.layout["owner"]}, {"count", race.layout["count"]}};
    entry["objectSet"] = {{"file", race.objectSet}, {"owner", race.objectSetFromMod ? "mod" : "host"}};
    entry["objects"] = Json::object();
    for (const auto& [kind, count] : race.objects) entry["objects"][kind] = count;
    entry["takingPart"] = Json::array();
    for (const RaceObject& object : race.takingPart) {
        Json item = {{"id", object.id},
                      {"kind", object.kind},
                      {"position", {FloatValue(object.position[0]), FloatValue(object.position[1]),
                                    FloatValue(object.position[2])}},
                      {"drawnBy", object.hostKind ? "host" : "mod"}};
        item["models"] = Json::array();
        for (const std::string& slot : object.slots) {
            item["models"].push_back({{"slot", slot}, {"file", AssetFilePath(slot)}});
        }
        entry["takingPart"].push_back(item);
    }
    entry["accepted"] = {{"yes", race.accepted}, {"no", race.refused}};
    entry["textureSets"] = {{"loaded", Texts(race.loaded)}, {"released", Texts(race.released)}};
    entry["fog"] = Texts(race.fog);
    entry["lights"] = Texts(race.lights);
    entry["music"] = Texts(race.music);
    Json background;
    background["hostRoutine"] = race.hostBackground;
    background["draws"] = Json::array();
    for (const BackgroundDraw& draw : race.background) {
        background["draws"].push_back({{"node", draw.node},
                                       {"through", draw.through},
                                       {"mode", draw.mode ? Json(*draw.mode) : Json(nullptr)},
                                       {"count", draw.count}});
    }
    background["cloudOffsets"] = Json::array();
    for (const float u : race.cloudOffsets) background["cloudOffsets"].push_back(FloatValue(u));
    entry["background"] = background;
    entry["objectDraws"] = Json::object();
    for (const auto& [call, count] : race.objectDraws) entry["objectDraws"][call] = count;
    entry["rivalTuning"] = race.rivalTuning;
    if (!race.pictures.empty()) entry["pictures"] = Texts(race.pictures);
    return entry;
}

// The race that ran goes to the spool, as the dump shows it.
void PutAwayRunningRace() {
    if (running == nullptr) return;
    const std::vector<uint8_t> packed = Json::to_msgpack(DumpedRace(*running));
    finishedRaces.Append(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
    running.reset();
}

}  // namespace

void RunRace(int32_t course, int frames) {
    PutAwayRunningRace();
    running = std::make_unique<RaceReport>();
    RaceReport& race = *running;
    ++racesOnCourse[KartCourse::FromCell(course).Index()];
    race.course = course;
    race.frames = frames;
    ReadVariant(race);
    race.layout = DumpPieces()[std::to_string(KartCourse::FromCell(course).Number())];
    report = &race;
    part = RacePart::Course;
    drawMode.reset();
    SetCallObserver(ObserveRace);
    host.cells.currentCourse = course;
    FrameBegins();  // a race of no frames draws nothing
    NoteRaceFrame(0, frames);

    HostCalls(&HostApi::CourseLoad, "CourseLoad");
    HostCalls(&HostApi::CourseRivalSetUp, "CourseRivalSetUp");
    race.rivalTuning = Json::array();
    for (const float value : host.cells.rivalTuning) race.rivalTuning.push_back(FloatValue(value));
    HostCalls(&HostApi::CourseMusicStart, "CourseMusicStart", uint32_t{0});
    StartObjects(race);
    std::vector<int> live;  // the objects of a frame, taken as it begins
    for (int frame = 0; frame < frames; ++frame) {
        // The host's frame counter is a 32-bit cell: it wraps from 2147483647 to -2147483648.
        host.cells.frameCounter = static_cast<int32_t>(static_cast<uint32_t>(host.cells.frameCounter) + 1u);
        part = RacePart::Background;
        FrameBegins();
        NoteRaceFrame(frame + 1, frames);
        BackgroundDrawing(true);
        HostCalls(&HostApi::CourseBackgroundDraw, "CourseBackgroundDraw", uint32_t{0});
        BackgroundDrawing(false);
        part = RacePart::Objects;
        LiveObjects(live);
        for (const int id : live) {
            drawingObject = TakingPart(race, id);
            for (const ObjectSlot slot : {ObjectSlot::Update, ObjectSlot::Display, ObjectSlot::Display2}) {
                std::string error;
                // An object deleted by an earlier routine of this frame runs no more.
                if (!RunObjectSlot(id, slot, error)) break;
            }
        }
        drawingObject = nullptr;
        part = RacePart::Course;
    }
    EndAllObjects();
    HostCalls(&HostApi::CourseUnload, "CourseUnload");
    PutAwayEndedObjects();

    SetCallObserver(nullptr);
    report = nullptr;
    if (!picturesFolder.empty()) WritePictures(race);
    if (RaceScenesWanted()) {
        std::string error;
        if (!WriteRaceScene({race.course, race.layout, race.loaded, race.started}, error)) StopScript("--scene: " + error);
    }
    PutAwayRunningRace();
}

void SetRacePictures(const std::string& folder) { picturesFolder = folder; }

void ForgetRaces() {
    SetCallObserver(nullptr);
    report = nullptr;
    drawingObject = nullptr;
    running.reset();
    finishedRaces.Clear();
    std::fill(std::begin(racesOnCourse), std::end(racesOnCourse), 0);
}

bool ForEachDumpedRace(const std::function<void(const Json&)>& each) {
    const bool whole = finishedRaces.ForEach([&](std::string_view record) {
        each(Json::from_msgpack(record.begin(), record.end()));
    });
    if (running != nullptr) each(DumpedRace(*running));
    return whole;
}

