/*
 * Turns the bytes of an OBJ file into a scene of nodes, meshes and materials. A first pass checks
 * the index of every face, line and point corner; then tinyobjloader reads the text and calls back
 * for each element, and the callbacks build the scene in one shared state. Material files go
 * through a reader of our own, which can refuse them and notes which materials give no diffuse
 * colour. Since the callbacks return nothing, an error is kept in the state and thrown once the
 * parser is done. Lesser problems are added to the caller's messages.
 */
#include "obj_reader.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <map>

#include "display_colour.h"
#include "import_files.h"
#include "tiny_obj_loader.h"

namespace {

// The MTL files an OBJ file names, read from its folder when they are
// regular files; which materials give no Kd (white, not the reader's grey).
class MaterialFiles final : public tinyobj::MaterialReader {
public:
    // Keeps a reference to `messages`, so the list must outlive this object.
    MaterialFiles(std::string folder, bool namedFiles, std::vector<std::string>& messages)
        : folder_(std::move(folder)), namedFiles_(namedFiles), messages_(messages) {}

    // Called by the parser for a material file. False means it was not read: a message says why,
    // and reading the OBJ file goes on.
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* byName, std::string* warn, std::string* err) override {
        std::vector<uint8_t> bytes;
        // The reason used when named files are switched off; the test below then stops before
        // ReadImportedFile, and no file is opened.
        std::string why = "not read: this import reads no file the OBJ file names";
        const std::string path = folder_ + name;
        if (!namedFiles_ || !ReadImportedFile(path, bytes, why)) {
            messages_.push_back("\"" + path + "\" " +
                                (why == "not a regular file" ? "is not a regular file; it is read as missing"
                                                             : "(a material file) " + why + "; its materials are white"));
            return false;
        }
        const std::string text(bytes.begin(), bytes.end());
        // A separate pass over the text, because the material the parser hands over does not tell
        // a missing Kd from one with the default value.
        NoteMissingDiffuse(text);
        std::istringstream stream(text);
        tinyobj::LoadMtl(byName, materials, &stream, warn, err);
        return true;
    }

    bool GivesNoDiffuse(const std::string& material) const { return noDiffuse_.count(material) != 0; }

private:
    // Follows the newmtl lines and records each material that reaches the next one, or the end of
    // the text, without a Kd line.
    void NoteMissingDiffuse(const std::string& text) {
        std::istringstream lines(text);
        std::string current;
        // Starts as true so that closing before the first newmtl records nothing.
        bool diffuse = true;
        auto close = [&]() {
            if (!diffuse) noDiffuse_.insert(current);
        };
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find_first_not_of(" \t");
            if (at == std::string::npos) continue;
            if (line.compare(at, 7, "newmtl ") == 0 || line.compare(at, 7, "newmtl\t") == 0) {
                close();
                // Takes the rest of the line from its first character that is not blank. "newmtl
                // Red " with a carriage return becomes "Red" once the loop below has cut the end.
                current = line.substr(line.find_first_not_of(" \t", at + 7) == std::string::npos
                                          ? line.size()
                                          : line.find_first_not_of(" \t", at + 7));
                while (!current.empty() && (current.back() == '\r' || current.back() == ' ' || current.back() == '\t')) {
                    current.pop_back();
                }
                diffuse = false;
            } else if (line.compare(at, 3, "Kd ") == 0 || line.compare(at, 3, "Kd\t") == 0) {
                diffuse = true;
            }
        }
        // The last material has no newmtl after it to close it.
        close();
    }

    std::string folder_;
    bool namedFiles_;
    std::vector<std::string>& messages_;
    // Gathers the names from all material files read; an entry is not taken out again.
    std::set<std::string> noDiffuse_;
};

}  // namespace

// Throws, with path and line number, for the first corner whose index is zero, not a number or out
// of range. Only elements above the line count, so a face may not refer to a position given
// further down.
void CheckObjIndices(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    long long counts[3] = {0, 0, 0};  // v, vt, vn
    std::string line;
    for (long long number = 1; std::getline(in, line); ++number) {
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        const std::string keyword = line.substr(at, line.find_first_of(" \t\r", at) - at);
        if (keyword == "v") ++counts[0];
        if (keyword == "vt") ++counts[1];
        if (keyword == "vn") ++counts[2];
        if (keyword != "f" && keyword != "l" && keyword != "p") continue;
        std::istringstream corners(line.substr(at + keyword.size()));
        std::string corner;
        while (corners >> corner) {
            // Splits a corner at its slashes into position, uv and normal. With 5 positions and 2
            // normals so far, "3//-1" gives position 3, an empty uv, which is skipped, and normal
            // 2 + -1 + 1 = 2.
            std::size_t part = 0, from = 0;
            static const char* const kinds[3] = {"position", "uv", "normal"};
            // `from` may equal the size, which gives the empty field after a closing slash; after
            // the last field it is one more, and the loop ends.
            while (part < 3 && from <= corner.size()) {
                const std::size_t to = std::min(corner.find('/', from), corner.size());
                const std::string field = corner.substr(from, to - from);
                if (!field.empty()) {
                    char* end = nullptr;
                    const long long value = std::strtoll(field.c_str(), &end, 10);
                    const long long count = counts[part];
                    // A negative index counts back from the latest element: of 5, -1 is the fifth,
                    // -5 the first, and -6 gives 0, which is refused.
                    const long long resolved = value < 0 ? count + value + 1 : value;
                    // A number too large for strtoll comes back as the largest or smallest value
                    // and so fails the range test too.
                    if (*end != '\0' || value == 0 || resolved < 1 || resolved > count) {
                        throw std::runtime_error(path + ":" + std::to_string(number) + ": " + kinds[part] + " index " +
                                                 field + " is beyond the " + std::to_string(count) + " " +
                                                 kinds[part] + "s before it");
                    }
                }
                ++part;
                from = to + 1;
            }
        }
    }
}

namespace {

// The file as tinyobjloader's callbacks hand it over: its counts of a face's
// corners are then not bounded by the byte its face lists keep them in.
struct ObjState {
    std::string path;
    const MaterialFiles* files = nullptr;
    std::vector<std::string>* messages = nullptr;
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    ImportScene scene;
    bool materialsRead = false;
    // The material of the faces to come, as an index into the scene's materials, or -1 for none.
    // It carries over from one object to the next.
    int material = -1;
    // From material, -1 included, to the index of its mesh in the scene.
    std::map<int, int> meshOf;  // of the current object
    // The first error met. Once set, OnFace ignores further faces, and ReadObj throws it.
    std::string error;

    // Faces that come before any object or group line go into a node named after the file.
    SceneNode& Object() {
        if (scene.roots.empty()) StartObject("");
        return scene.roots.back();
    }
    // Renames the current node if it has no faces yet, instead of leaving an empty one behind: "o
    // Car" followed directly by "g Body" gives one node, "Body".
    void StartObject(const std::string& name) {
        if (!scene.roots.empty() && scene.roots.back().meshes.empty()) {
            scene.roots.back().name = name.empty() ? StemOf(path) : name;
            return;
        }
        SceneNode node;
        node.name = name.empty() ? StemOf(path) : name;
        scene.roots.push_back(std::move(node));
        // Without this, the new object's faces would be added to the meshes of the one before.
        meshOf.clear();
    }
    // One mesh per object and material, made when its first face arrives. Faces in red, blue and
    // red again give two meshes, not three. The reference holds only until another mesh is added.
    SceneMesh& Mesh() {
        SceneNode& node = Object();
        const auto [found, added] = meshOf.try_emplace(material, static_cast<int>(scene.meshes.size()));
        if (added) {
            SceneMesh mesh;
            mesh.name = node.name;
            mesh.material = material;
            scene.meshes.push_back(std::move(mesh));
            node.meshes.push_back(found->second);
        }
        return scene.meshes[static_cast<std::size_t>(found->second)];
    }
};

// A file's index (from 1, or negative from the end) as a position in a
// list of `count`; -1 when absent or out of range.
long long Resolved(int index, std::size_t count) {
    // With 5 entries, 1 gives 0, 5 and -1 both give 4, while 6, -6 and 0 give -1.
    const long long resolved = index > 0 ? index - 1LL : index < 0 ? static_cast<long long>(count) + index : -1;
    return resolved >= 0 && resolved < static_cast<long long>(count) ? resolved : -1;
}

void OnFace(void* user, tinyobj::index_t* corners, int count) {
    auto& state = *static_cast<ObjState*>(user);
    if (!state.error.empty() || count <= 0) return;
    SceneMesh& mesh = state.Mesh();
    for (int k = 0; k < count; ++k) {
        const long long v = Resolved(corners[k].vertex_index, state.positions.size());
        // An absent uv or normal is -2 and allowed, whereas -1 is an index out of range and ends
        // the reading of faces.
        const long long t = corners[k].texcoord_index == 0 ? -2 : Resolved(corners[k].texcoord_index, state.uvs.size());
        const long long n = corners[k].normal_index == 0 ? -2 : Resolved(corners[k].normal_index, state.normals.size());
        if (v < 0 || t == -1 || n == -1) {
            state.error = "a face names a position, uv or normal the file does not have";
            return;
        }
        // Each corner gets a vertex of its own, as OBJ corners can pair one position with
        // different uvs and normals. The corner list thus simply counts up.
        mesh.corners.push_back(static_cast<uint32_t>(mesh.positions.size()));
        mesh.positions.push_back(state.positions[static_cast<std::size_t>(v)]);
        // Absent normals and uvs add nothing, so the lists may end up shorter than the positions;
        // ReadObj looks for that at the end.
        if (n >= 0) mesh.normals.push_back(state.normals[static_cast<std::size_t>(n)]);
        if (t >= 0) mesh.uvs.push_back(state.uvs[static_cast<std::size_t>(t)]);
    }
    // Faces keep their number of corners and are not split into triangles here.
    mesh.faceSizes.push_back(static_cast<uint32_t>(count));
}

void OnMaterials(void* user, const tinyobj::material_t* materials, int count) {
    auto& state = *static_cast<ObjState*>(user);
    // Each mtllib line hands over every material read so far.
    state.scene.materials.clear();
    for (int i = 0; i < count; ++i) {
        const tinyobj::material_t& material = materials[i];
        SceneMaterial out;
        out.name = material.name;
        // Kd holds linear factors, as Blender writes and reads them; a
        // material without one is white.
        if (!state.files->GivesNoDiffuse(material.name)) {
            for (int c = 0; c < 3; ++c) {
                out.colour[static_cast<std::size_t>(c)] = static_cast<float>(DisplayFromLinear(material.diffuse[c]));
            }
        }
        // Dissolve is the material's opacity and becomes alpha as it is, without the conversion
        // the colours get.
        out.colour[3] = static_cast<float>(material.dissolve);
        if (!material.diffuse_texname.empty()) {
            out.texture = StemOf(material.diffuse_texname);
            out.textureShown = material.diffuse_texname;
        }
        state.scene.materials.push_back(std::move(out));
    }
}

void OnUseMaterial(void* user, const char* name, int material) {
    auto& state = *static_cast<ObjState*>(user);
    // An unknown material becomes -1, so the faces that follow go into the object's mesh without a
    // material.
    state.material = material >= 0 && static_cast<std::size_t>(material) < state.scene.materials.size() ? material : -1;
    if (state.material < 0) {
        state.messages->push_back(std::string("usemtl ") + name + ": no material of that name in the MTL files; its faces are white");
    }
}

void OnObject(void* user, const char* name) { static_cast<ObjState*>(user)->StartObject(name); }

void OnGroup(void* user, const char** names, int count) {
    auto& state = *static_cast<ObjState*>(user);
    std::string name;
    // A group line may give several names; "g a b" becomes one name, "a b".
    for (int i = 0; i < count; ++i) name += (name.empty() ? "" : " ") + std::string(names[i]);
    // A group inside a named object that has no faces yet names nothing new.
    if (!state.scene.roots.empty() && state.scene.roots.back().meshes.empty() && name.empty()) return;
    state.StartObject(name);
}

}  // namespace

// Reads the scene or throws with the path in front of the reason. With `namedFiles` false, no
// material file is opened.
ImportScene ReadObj(const std::string& path, const std::vector<uint8_t>& bytes, bool namedFiles,
                    std::vector<std::string>& messages) {
    CheckObjIndices(path, bytes);
    MaterialFiles files(FolderOf(path), namedFiles, messages);
    // Handed to each callback as `user`. It points to `files` and `messages`, which must last
    // until the parser returns.
    ObjState state;
    state.path = path;
    state.files = &files;
    state.messages = &messages;
    tinyobj::callback_t callback;
    callback.vertex_cb = [](void* user, float x, float y, float z, float) {
        static_cast<ObjState*>(user)->positions.push_back({x, y, z});
    };
    callback.normal_cb = [](void* user, float x, float y, float z) {
        static_cast<ObjState*>(user)->normals.push_back({x, y, z});
    };
    // OBJ counts v from the bottom of the image.
    callback.texcoord_cb = [](void* user, float u, float v, float) {
        // Turns v over, so 0.25 becomes 0.75.
        static_cast<ObjState*>(user)->uvs.push_back({u, 1.0f - v});
    };
    callback.index_cb = OnFace;
    callback.usemtl_cb = OnUseMaterial;
    callback.mtllib_cb = OnMaterials;
    callback.group_cb = OnGroup;
    callback.object_cb = OnObject;
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    std::string warn, err;
    const bool read = tinyobj::LoadObjWithCallback(stream, callback, &state, &files, &warn, &err);
    std::istringstream lines(warn);
    for (std::string line; std::getline(lines, line);) {
        // The reader's own line on a material file not read repeats the one above.
        if (!line.empty() && line.rfind("Failed to load material file", 0) != 0) messages.push_back(line);
    }
    if (!read || !state.error.empty()) {
        // The callbacks' own error goes before the parser's text.
        std::string why = state.error.empty() ? err : state.error;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw std::runtime_error(path + ": not an OBJ file the importer can read: " + why);
    }
    // A mesh where only some corners give normals or uvs has none.
    for (SceneMesh& mesh : state.scene.meshes) {
        // Normals and uvs are matched to positions by index, so a shorter list would give values
        // to the wrong corners.
        if (mesh.normals.size() != mesh.positions.size()) mesh.normals.clear();
        if (mesh.uvs.size() != mesh.positions.size()) mesh.uvs.clear();
    }
    // Drops nodes without faces, such as an object line at the end of the file. The meshes stay
    // where they are, so the indices in the kept nodes still fit.
    std::vector<SceneNode> roots;
    for (SceneNode& node : state.scene.roots) {
        if (!node.meshes.empty()) roots.push_back(std::move(node));
    }
    state.scene.roots = std::move(roots);
    // The scene is a member of `state`, so without the move it would be copied.
    return std::move(state.scene);
}
