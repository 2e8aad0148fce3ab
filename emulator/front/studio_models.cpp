// The studio's models: every model file of the mod folder with hvnmdl info's
// facts, drawn alone; an upload imported by hvnmdl and written only when the
// mod's reader loads the result.
#include <algorithm>
#include <set>
#include <sstream>

#include "asset_index.h"
#include "command_line.h"
#include "geometry.h"
#include "race_scene_gltf.h"
#include "studio_paths.h"
#include "studio_process.h"
#include "studio_state.h"

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// This is 32 * 1,048,576 = 33,554,432 bytes; Upload refuses only a larger body, so one of exactly
// that size is taken.
constexpr std::size_t kMostUploadBytes = 32u << 20;
constexpr int kImportSeconds = 120;

struct ModelFileEntry {
    std::string slot;  // the file's name without folder and extension
    fs::path path;
};

// Every asset/FOLDER/NAME.hvnmdl, in name order.
std::vector<ModelFileEntry> ModelFiles(const fs::path& mod) {
    std::vector<ModelFileEntry> files;
    std::error_code failed;
    // The error_code forms do not throw: a mod without an asset folder sets failed at once, and
    // the list comes back empty.
    for (fs::directory_iterator folder(mod / "asset", failed), end; !failed && folder != end; folder.increment(failed)) {
        if (!folder->is_directory(failed)) continue;
        for (fs::directory_iterator file(folder->path(), failed); !failed && file != end; file.increment(failed)) {
            if (file->path().extension() == ".hvnmdl" && file->is_regular_file(failed)) {
                files.push_back({Utf8FromPath(file->path().stem()), file->path()});
            }
        }
        failed.clear();
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    return files;
}

Json Vector(const geometry::Vec3& v) { return Json::array({v[0], v[1], v[2]}); }

// The bytes go through unsigned char because tolower is undefined for the negative values a plain
// char can have in UTF-8 text.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// Builds the list anew from disk on each call. For each slot it reads the file, walks the scene's
// nodes for counts and bounds, writes a .glb into the work folder and records it in geometry_,
// where GeometryFile finds it later. lock_ covers the whole walk, since Upload's Forget clears the
// same map and folder.
StudioReply Studio::Models() {
    std::lock_guard<std::mutex> hold(lock_);
    std::error_code failed;
    fs::create_directories(folders_.work / "models", failed);
    Json models = Json::array();
    for (const ModelFileEntry& entry : ModelFiles(folders_.mod)) {
        Json model = {{"slot", entry.slot}, {"file", Shown(entry.path, folders_.mod)}};
        IndexedAssetFile file;
        std::string reason;
        // An unreadable file stays in the list with its reason and no geometry, so one bad model
        // does not hide the others.
        if (!ReadAssetFile(Utf8FromPath(entry.path), entry.slot, file, &reason)) {
            model["problem"] = reason;
            models.push_back(model);
            continue;
        }
        const geometry::BlockBytes bytes(file.data.data(), file.data.size(), 16);
        const geometry::Scene scene =
            geometry::ReadScene(bytes, static_cast<geometry::Format>(file.format), file.rootOffset, geometry::Detail::Full);
        uint64_t triangles = 0;
        geometry::Bounds bounds;
        std::set<uint16_t> textures;
        PlacedMeshes placed;
        // nodes and world run in parallel: world[i] places nodes[i]. A node with model 0, or whose
        // model has no record, adds nothing.
        for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
            const auto record = scene.records.find(scene.nodes[i].model);
            if (scene.nodes[i].model == 0 || record == scene.records.end()) continue;
            for (const geometry::Mesh& mesh : record->second.meshes) {
                // Counted once for each node that uses the mesh, so a mesh of 100 triangles under
                // two nodes adds 200.
                triangles += mesh.triangleCount;
                if (mesh.texture != geometry::kUntextured) textures.insert(mesh.texture);
                for (const geometry::Vec3& p : mesh.positions) bounds.Add(geometry::Transform(scene.world[i], p));
                // The list keeps pointers into scene.records, so scene must live until MeshesAsGlb
                // has run.
                placed.emplace_back(scene.world[i], &mesh);
            }
        }
        model["triangles"] = triangles;
        model["bounds"] = bounds.empty ? Json(nullptr) : Json{{"min", Vector(bounds.min)}, {"max", Vector(bounds.max)}};
        model["textures"] = textures;
        const std::vector<uint8_t> glb = MeshesAsGlb(placed, entry.slot);
        // The key comes from the slot's name, not the file's bytes, so a new listing overwrites
        // the old .glb. FileVersion starts with 16 hash digits; taking 15 leaves out its hyphen
        // and length, and the key is 16 plain characters for a file name and a URL.
        const std::string key = "m" + FileVersion(std::string(entry.slot)).substr(0, 15);
        const fs::path glbFile = folders_.work / "models" / (key + ".glb");
        std::string error;
        if (!glb.empty() && WriteStudioFile(glbFile, glb.data(), glb.size(), error)) {
            geometry_[key] = glbFile;
            model["geometry"] = "/api/geometry/" + key + ".glb";
        } else {
            model["geometry"] = nullptr;
        }
        models.push_back(model);
    }
    return {200, Json{{"models", models}}};
}

// Replaces one slot's file with an imported upload. The size and name checks come first; then
// hvnmdl info tells the present file's format and texture set, hvnmdl import converts into the
// work folder, and only a finished result is written over the slot. A return before that last
// write leaves the mod folder as it was.
StudioReply Studio::Upload(const std::string& slot, const std::string& name, const std::string& body) {
    if (body.size() > kMostUploadBytes) {
        return StudioError(413, "the uploaded file is " + std::to_string(body.size()) +
                                    " bytes; the studio takes at most 32 MiB");
    }
    const std::string extension = Lower(fs::path(name).extension().string());
    if (!SafeName(name) || (extension != ".glb" && extension != ".gltf" && extension != ".obj")) {
        return StudioError(400, "name: expected a file name ending in .glb, .gltf or .obj, got \"" + name + "\"");
    }
    std::lock_guard<std::mutex> hold(lock_);
    fs::path target;
    // The slot is only compared with names found on disk and is not joined into a path, so a
    // request cannot point the write elsewhere.
    for (const ModelFileEntry& entry : ModelFiles(folders_.mod)) {
        if (entry.slot == slot) target = entry.path;
    }
    if (target.empty()) return StudioError(404, "no model slot \"" + slot + "\" in the mod folder's asset/");

    // The slot's own format and texture set, as hvnmdl info reads them.
    const fs::path folder = folders_.work / "upload";
    std::error_code failed;
    // An imported.hvnmdl left from an earlier upload could otherwise pass for this one's result.
    fs::remove_all(folder, failed);
    fs::create_directories(folder, failed);
    std::string output;
    int status = RunProgram({Utf8FromPath(folders_.hvnmdl), "info", "--json", Utf8FromPath(target)},
                            Utf8FromPath(folder / "info.txt"), kImportSeconds, output);
    // The JSON comes first: a warning after it (the names of a crafted file
    // cut) is no part of it.
    Json info(Json::value_t::discarded);
    // Reading with >> stops after one JSON value, where parse would reject the text that follows
    // it. Bad input throws, and the catch turns that into the discarded value tested below.
    try {
        std::istringstream json(output);
        json >> info;
    } catch (const Json::exception&) {
        info = Json(Json::value_t::discarded);
    }
    if (status != 0 || info.is_discarded()) {
        return StudioError(500, Shown(target, folders_.mod) + ": hvnmdl info cannot read the slot's file",
                           {output.substr(0, 2000)});
    }
    const fs::path in = folder / ("upload" + extension);
    const fs::path out = folder / "imported.hvnmdl";
    std::string error;
    if (!WriteStudioFile(in, body.data(), body.size(), error)) return StudioError(500, error);
    std::vector<std::string> command = {Utf8FromPath(folders_.hvnmdl), "import", Utf8FromPath(in), Utf8FromPath(out),
                                        "--quiet", "--format", info.value("format", "chunk")};
    if (info.contains("textureSet") && info["textureSet"].is_string() && !info["textureSet"].get<std::string>().empty()) {
        command.insert(command.end(), {"--texture-set", info["textureSet"].get<std::string>()});
    }
    status = RunProgram(command, Utf8FromPath(folder / "import.txt"), kImportSeconds, output);
    std::vector<std::string> warnings, problems;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The maker knows the file by the name it was uploaded with.
        for (std::size_t at; (at = line.find(Utf8FromPath(in))) != std::string::npos;) {
            line.replace(at, Utf8FromPath(in).size(), name);
        }
        // hvnmdl's own name goes: the page says where the message comes from.
        for (const char* prefix : {"hvnmdl: warning: ", "hvnmdl import: ", "hvnmdl: "}) {
            if (line.rfind(prefix, 0) == 0) {
                const bool warning = std::string(prefix) == "hvnmdl: warning: ";
                line = line.substr(std::string(prefix).size());
                (warning ? warnings : problems).push_back(line);
                line.clear();
                break;
            }
        }
        if (!line.empty()) problems.push_back(line);
    }
    std::string bytes;
    if (status != 0 || !ReadWholeFile(out, bytes)) {
        return StudioError(400, name + " is not imported into " + slot + ": " +
                                    (problems.empty() ? "hvnmdl import failed" : problems.front()),
                           problems);
    }
    // hvnmdl wrote it only once the mod's reader loaded it.
    if (!WriteStudioFile(target, bytes.data(), bytes.size(), error, true)) return StudioError(500, error);
    // Cached scenes may still show the old model. Forget takes no lock itself and relies on the
    // one held here.
    Forget();
    return {200, Json{{"warnings", warnings}, {"file", Shown(target, folders_.mod)}}};
}
