// The studio's scenes: each race runs in a kartemu of its own, on a copy of
// the mod folder whose config.ini selects the variant on every course (the
// mod reads its settings once, when it starts, so one process races one
// variant; and a race the mod faults ends that process, not the server).
#include <cstdio>
#include <fstream>

#include "atomic_output.h"
#include "command_line.h"
#include "kart_courses.h"
#include "studio_process.h"
#include "studio_state.h"

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A race this long shows every object drawn; the mod draws the same each frame.
constexpr int kSceneFrames = 3;
// Race runs under lock_, so other calls that need the lock can wait this long.
constexpr int kRaceSeconds = 120;
constexpr char kPiecesNote[] = "The road pieces are the game's; their shapes are not known here.";

std::string Utf8(const fs::path& path) { return Utf8FromPath(path); }

// The last lines of what the race printed, for a message.
std::vector<std::string> LastLines(const std::string& text, std::size_t most) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    // With 25 lines and most at 20, the first 5 go. Blank lines were dropped above and do not
    // count.
    if (lines.size() > most) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(most));
    return lines;
}

}  // namespace

StudioReply StudioError(int status, const std::string& error, const std::vector<std::string>& details) {
    return {status, Json{{"error", error}, {"details", details}}};
}

// The name is the key of scenes_ as well as the stem of the .json and .bin files, so finding and
// erasing a cached scene both depend on it.
std::string ObjectSetName(int course, char variant) {
    return "VK_CART_" + std::to_string(course) + std::string(1, variant);
}

std::string FileVersion(const std::string& bytes) {
    // FNV-1a over the bytes, followed by their count: a quick way to notice a change, not a
    // cryptographic hash. The text takes at most 16 digits, a hyphen, 20 digits and the ending
    // zero, 38 of the 40 characters.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(hash), bytes.size());
    return text;
}

// A missing file or a folder gives false and leaves bytes as they were; an empty file gives true.
bool ReadWholeFile(const fs::path& path, std::string& bytes) {
    std::error_code failed;
    if (!fs::is_regular_file(path, failed)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// With keepPrevious the old content first goes to a .bak beside the file, and if that fails the
// file itself is not touched. Where no file exists yet there is nothing to keep, and the new one
// is written directly.
bool WriteStudioFile(const fs::path& path, const void* data, std::size_t size, std::string& error, bool keepPrevious) {
    std::string previous;
    if (keepPrevious && ReadWholeFile(path, previous)) {
        fs::path kept = path;
        kept += ".bak";
        if (!WriteFileAtomically(Utf8(kept), previous.data(), previous.size(), error)) return false;
    }
    return WriteFileAtomically(Utf8(path), data, size, error);
}

// A path with no relative form to base is shown whole. generic_u8string gives forward slashes on
// Windows too.
std::string Shown(const fs::path& path, const fs::path& base) {
    const fs::path relative = path.lexically_relative(base);
    const std::u8string text = (relative.empty() ? path : relative).generic_u8string();
    return std::string(text.begin(), text.end());
}

// Takes no lock, as it touches none of the members the other methods change.
StudioReply Studio::Courses() const {
    Json courses = Json::array();
    for (int index = 0; index < kCourseCount; ++index) {
        const int course = KartCourse::FromIndex(index).Number();
        courses.push_back({{"course", course},
                           {"name", KartCourse::FromIndex(index).Name()},
                           {"variants", {"A", "B"}},
                           {"objectSets", {{"A", ObjectSetName(course, 'A')}, {"B", ObjectSetName(course, 'B')}}}});
    }
    return {200, Json{{"courses", courses}}};
}

// Race stores a scene only when it succeeds, so one that failed is raced again at the next
// request.
StudioReply Studio::Scene(int course, char variant) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto known = scenes_.find(ObjectSetName(course, variant));
    if (known != scenes_.end()) return {200, known->second};
    return Race(course, variant);
}

// Only keys that Models or Race put in the map lead to a file; an empty path tells the caller that
// the key is unknown.
fs::path Studio::GeometryFile(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto known = geometry_.find(key);
    return known == geometry_.end() ? fs::path() : known->second;
}

// The caller must hold lock_. All scenes go, not just one, since a replaced model may be drawn on
// more than one course. The map is cleared along with the folders so that no key is left pointing
// at a removed file.
void Studio::Forget() {
    scenes_.clear();
    geometry_.clear();
    std::error_code failed;
    for (const char* variant : {"A", "B"}) fs::remove_all(folders_.work / variant / "scene", failed);
    fs::remove_all(folders_.work / "models", failed);
}

// Copies the mod's files, writes settings and script, runs kartemu and reshapes its scene.json for
// the page. The caller must hold lock_: all courses of a variant share one work folder, and the
// results go into scenes_ and geometry_.
StudioReply Studio::Race(int course, char variant) {
    const fs::path mod = folders_.work / std::string(1, variant);
    std::error_code failed;
    fs::create_directories(mod, failed);
    // The maker's files as they are now; the settings select the variant.
    for (const char* folder : {"asset", "resource"}) {
        if (fs::is_directory(folders_.mod / folder, failed)) {
            fs::copy(folders_.mod / folder, mod / folder,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, failed);
            if (failed) {
                return StudioError(500, Utf8(mod / folder) + ": the mod's files cannot be copied for the race (" +
                                            failed.message() + ")");
            }
        }
    }
    const char number = variant == 'A' ? '1' : '2';
    {
        // The inner block closes both streams, which writes their text out, before kartemu starts
        // and reads the files.
        std::ofstream config(mod / "config.ini", std::ios::binary);
        config << "[tracks]\nbeginner=" << number << "\nstandard=" << number << "\nexpert=" << number << "\n";
        std::ofstream script(mod / "race.txt", std::ios::binary);
        script << "init\nrace " << KartCourse::FromNumber(course).Name() << " " << kSceneFrames << "\n";
    }
    const fs::path out = mod / "scene";
    // A scene.json from an earlier race could otherwise be taken for this one's. The geometry
    // folder is left alone, because cached scenes of other courses point into it.
    fs::remove(out / "scene.json", failed);
    std::string output;
    const int status = RunProgram({Utf8(folders_.kartemu), "--quiet", "--mod", Utf8(mod), "--library",
                                   Utf8(folders_.library), "--scene", Utf8(out), Utf8(mod / "race.txt")},
                                  Utf8(mod / "race-output.txt"), kRaceSeconds, output);
    std::string text;
    if (status != 0 || !ReadWholeFile(out / "scene.json", text)) {
        return StudioError(500, std::string("the race of the ") + KartCourse::FromNumber(course).Name() + " course, variant " +
                                    variant + ", stopped (kartemu status " + std::to_string(status) + ")",
                           LastLines(output, 20));
    }
    Json scene = Json::parse(text, nullptr, false);
    if (scene.is_discarded()) return StudioError(500, Utf8(out / "scene.json") + ": not JSON");
    Json shown;
    // Set first because ordered_json keeps the order of insertion; the scene's own course is
    // skipped below so that the number asked for stands.
    shown["course"] = course;
    shown["variant"] = std::string(1, variant);
    for (const auto& [key, value] : scene.items()) {
        if (key != "course") shown[key] = value;
    }
    for (Json& draw : shown["draws"]) {
        if (!draw["geometry"].is_string()) continue;
        const std::string key = draw["geometry"];
        // GeometryFile answers only for registered keys, so each key must be entered here for the
        // URL below to work.
        geometry_[key] = out / "geometry" / (key + ".glb");
        draw["geometry"] = "/api/geometry/" + key + ".glb";
    }
    // Which building model each object drew: the first model its display drew.
    std::map<int, std::string> drawnBy;
    for (const Json& draw : shown["draws"]) {
        if (draw["object"].is_number() && !drawnBy.count(draw["object"].get<int>())) {
            std::string model = draw["model"];
            // Cuts the name at the first # or @: "gate#2" gives "gate", and a name with neither
            // stays whole.
            drawnBy[draw["object"].get<int>()] = model.substr(0, model.find_first_of("#@"));
        }
    }
    for (Json& object : shown["objects"]) {
        const auto drawn = drawnBy.find(object["id"].get<int>());
        object["drew"] = drawn == drawnBy.end() ? Json(nullptr) : Json(drawn->second);
    }
    shown["note"] = kPiecesNote;
    scenes_[ObjectSetName(course, variant)] = shown;
    return {200, shown};
}
