/*
 * Turns the bytes of a glTF 2.0 file, text or binary, into an ImportScene. ReadGltf checks a
 * binary file's header, lets tinygltf parse the bytes with file and image callbacks of its own,
 * and hands the parsed model to a Reader. The Reader copies materials and file facts first, then
 * walks the nodes from the chosen roots and converts a mesh when a node first names it. Every read
 * of accessor data goes through bounds checks on views and buffers, and broken geometry or
 * hierarchy ends the import with an exception that starts with the path. Broken textures and
 * extras are passed over instead.
 */
#include "gltf_reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "display_colour.h"
#include "import_files.h"
#include "regular_file.h"
#include "tiny_gltf.h"

namespace {

// Deeper hierarchies are refused: the conversion and the writer walk them
// by recursion.
constexpr int kMostDepth = 1000;

constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// The state the file callbacks share, reached through their user pointer. ReadGltf sets namedFiles
// before parsing, and ReadWhole leaves in refused the last file it turned down, which ReadGltf
// adds to its error if the parser's text lacks it.
struct FileAccess {
    bool namedFiles = true;
    std::string refused;  // a named file that was not read, for the message
};

// Answers by opening the file and closing it again. Without namedFiles nothing exists, whatever is
// on the disk.
bool Exists(const std::string& path, void* user) {
    auto* access = static_cast<FileAccess*>(user);
    if (!access->namedFiles) return false;
    bool notRegular = false;
    std::FILE* file = OpenRegularFile(path.c_str(), &notRegular, PathText::Utf8);
    // What is there but no regular file is refused by name when it is read.
    if (file == nullptr) return notRegular;
    std::fclose(file);
    return true;
}

// No expansion: a name in the file is a name, never a shell word.
std::string AsIs(const std::string& path, void*) { return path; }

// The starting text of why stands when namedFiles is false, because the && then skips
// ReadImportedFile. Otherwise the call gets why to fill in, and the one reason that does not read
// well after a file name is reworded.
bool ReadWhole(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user) {
    auto* access = static_cast<FileAccess*>(user);
    std::string why = "not read: this import reads no file the glTF file names";
    if (access->namedFiles && ReadImportedFile(path, *out, why)) return true;
    access->refused = "\"" + path + "\" " + (why == "not a regular file" ? "is not a regular file" : why);
    if (error != nullptr) *error += access->refused + "\n";
    return false;
}

bool WriteNothing(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
    if (error != nullptr) *error += "the importer writes no file\n";
    return false;
}

// Images are named, never decoded.
bool KeepImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    // True tells tinygltf that the image was accepted, so loading goes on without pixels. Material
    // needs only the image's uri or name.
    return true;
}

// Turns %XX into the byte it stands for: "a%20b" becomes "a b". A percent sign without two hex
// digits after it is copied as it is, so "50%" stays "50%".
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both characters are known to be hex digits here, so stoi cannot throw. The step of 2
            // together with the loop's own ++i passes over all three characters.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Converts one parsed model. The methods fill scene_ as they go and share three records: which
// meshes are converted, where their primitives went, and which nodes were visited. Call Run once
// per Reader, since it moves the scene out and the records are not reset.
class Reader {
public:
    Reader(const std::string& path, const tinygltf::Model& model) : path_(path), model_(model) {}

    ImportScene Run() {
        // Materials are pushed in the file's order and none is left out, so a glTF material index
        // is also an index into scene_.materials. Primitive relies on this when it copies the
        // index unchanged.
        for (std::size_t m = 0; m < model_.materials.size(); ++m) scene_.materials.push_back(Material(m));
        // Both tables need one entry per glTF mesh before the first call of Node, because Meshes
        // indexes them without growing them.
        meshOf_.assign(model_.meshes.size(), {});
        meshRead_.assign(model_.meshes.size(), false);
        ReadFileFacts();
        std::vector<int> roots;
        if (!model_.scenes.empty()) {
            // A default scene that is absent (-1) or out of range falls back to the first scene.
            // Nodes that only other scenes reach are not imported.
            const std::size_t chosen =
                model_.defaultScene >= 0 && static_cast<std::size_t>(model_.defaultScene) < model_.scenes.size()
                    ? static_cast<std::size_t>(model_.defaultScene)
                    : 0;
            roots = model_.scenes[chosen].nodes;
        } else {
            // No scene: every node that is no other node's child.
            std::vector<bool> child(model_.nodes.size(), false);
            for (const tinygltf::Node& node : model_.nodes) {
                for (int c : node.children) {
                    // A child index out of range is passed over here only to keep the write inside
                    // the vector. Node refuses it once the parent is visited.
                    if (c >= 0 && static_cast<std::size_t>(c) < child.size()) child[static_cast<std::size_t>(c)] = true;
                }
            }
            for (std::size_t n = 0; n < child.size(); ++n) {
                if (!child[n]) roots.push_back(static_cast<int>(n));
            }
        }
        for (int root : roots) scene_.roots.push_back(Node(root, 0));
        // scene_ is a member, so without std::move the return would copy the whole scene.
        return std::move(scene_);
    }

private:
    // The noreturn mark lets callers such as IndexSize end a branch with Fail and no return value.
    [[noreturn]] void Fail(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

    // Gives the "kartmod" object inside an extras value, or null when the extras or the member is
    // absent or no object. The pointer leads into the model and is valid only as long as the model
    // is.
    const tinygltf::Value* Kartmod(const tinygltf::Value& extras) const {
        if (!extras.IsObject() || !extras.Has("kartmod")) return nullptr;
        const tinygltf::Value& k = extras.Get("kartmod");
        return k.IsObject() ? &k : nullptr;
    }

    // A member of another type counts as absent, so a number under "author" leaves the author
    // unset and is no error.
    static std::optional<std::string> String(const tinygltf::Value& object, const char* key) {
        if (!object.Has(key) || !object.Get(key).IsString()) return std::nullopt;
        return object.Get(key).Get<std::string>();
    }

    // What is read here is optional: an entry of the wrong shape is left out and the import goes
    // on, unlike the geometry checks, which call Fail.
    void ReadFileFacts() {
        const tinygltf::Value* k = Kartmod(model_.asset.extras);
        if (k == nullptr) return;
        if (auto author = String(*k, "author")) scene_.author = *author;
        if (auto description = String(*k, "description")) scene_.description = *description;
        if (k->Has("chunks") && k->Get("chunks").IsArray()) {
            const tinygltf::Value& chunks = k->Get("chunks");
            // Chunks with these codes are not taken over as extra chunks, even when their entry is
            // well formed.
            static const std::set<std::string> written = {"LABL", "ANIM", "MORF", "AUTH", "TOOL", "DESC"};
            for (std::size_t i = 0; i < chunks.ArrayLen(); ++i) {
                const tinygltf::Value& chunk = chunks.Get(static_cast<int>(i));
                if (!chunk.IsObject()) continue;
                const auto code = String(chunk, "code");
                const auto hex = String(chunk, "hex");
                // The memcpy below needs exactly four bytes of code, and the pair loop needs an
                // even number of hex digits. The length given with "END\0" keeps its zero byte;
                // from the bare literal the string would have three characters and could never
                // equal a code of four.
                if (!code || !hex || code->size() != 4 || written.count(*code) != 0 ||
                    *code == std::string("END\0", 4) || hex->size() % 2 != 0 ||
                    hex->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    continue;
                }
                ExtraChunk extra{};
                std::memcpy(extra.code.data(), code->data(), 4);
                // Two digits make one byte: "0aFF" gives 10 and 255. An empty hex string passes
                // the checks above and gives a chunk without bytes.
                for (std::size_t b = 0; b < hex->size(); b += 2) {
                    extra.bytes.push_back(static_cast<uint8_t>(std::stoi(hex->substr(b, 2), nullptr, 16)));
                }
                scene_.chunks.push_back(std::move(extra));
            }
        }
        for (const char* key : {"animations", "morphs"}) {
            if (!k->Has(key) || !k->Get(key).IsArray()) continue;
            // One loop serves both lists, and the key decides which one is filled. Entries that
            // are no strings are dropped, so the names after them move up a place.
            auto& names = std::strcmp(key, "animations") == 0 ? scene_.animations : scene_.morphs;
            const tinygltf::Value& list = k->Get(key);
            for (std::size_t i = 0; i < list.ArrayLen(); ++i) {
                if (list.Get(static_cast<int>(i)).IsString()) names.push_back(list.Get(static_cast<int>(i)).Get<std::string>());
            }
        }
    }

    SceneMaterial Material(std::size_t index) const {
        const tinygltf::Material& material = model_.materials[index];
        SceneMaterial out;
        out.name = material.name;
        const std::vector<double>& factor = material.pbrMetallicRoughness.baseColorFactor;
        // Red, green and blue are converted from linear to display values, while alpha is copied
        // as it stands. A factor without exactly four numbers leaves SceneMaterial's own default
        // colour.
        if (factor.size() == 4) {
            for (int c = 0; c < 3; ++c) out.colour[c] = static_cast<float>(DisplayFromLinear(factor[c]));
            out.colour[3] = static_cast<float>(factor[3]);
        }
        // Only BLEND counts as translucent; a MASK material is imported like an opaque one.
        out.translucent = material.alphaMode == "BLEND";
        const int texture = material.pbrMetallicRoughness.baseColorTexture.index;
        // Follows material to texture to image: texture 2 with source 5 leads to images[5]. An
        // index out of range at either step leaves the material without a texture name and does
        // not stop the import.
        if (texture >= 0 && static_cast<std::size_t>(texture) < model_.textures.size()) {
            const int source = model_.textures[static_cast<std::size_t>(texture)].source;
            if (source >= 0 && static_cast<std::size_t>(source) < model_.images.size()) {
                const tinygltf::Image& image = model_.images[static_cast<std::size_t>(source)];
                // A file's stem; an embedded image's own name.
                if (!image.uri.empty() && image.uri.rfind("data:", 0) != 0) {
                    out.texture = StemOf(PercentDecoded(image.uri));
                    // Keeps the uri as the file spells it, percent signs included, while the stem
                    // above comes from the decoded form.
                    out.textureShown = image.uri;
                } else {
                    // An embedded image without a name is called after its index, such as "image
                    // 5".
                    out.texture = image.name.empty() ? "image " + std::to_string(source) : image.name;
                }
            }
        }
        return out;
    }

    // Converts a node and, by recursion, everything below it. The three checks come before any
    // other work: the index must exist, the depth must be within the limit, and the node must be
    // new.
    SceneNode Node(int index, int depth) {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.nodes.size()) {
            Fail("a scene or node names node " + std::to_string(index) + " of " + std::to_string(model_.nodes.size()));
        }
        // A root has depth 0, so depth 1000 is still accepted and 1001 is refused. This bounds the
        // recursion here and in the later walks of the scene.
        if (depth > kMostDepth) Fail("its node hierarchy is deeper than " + std::to_string(kMostDepth) + " levels");
        // insert reports false for an index already in the set. That catches a cycle, a node with
        // two parents and a root listed twice, and it has to happen before the children are
        // visited or a cycle would run on to the depth limit.
        if (!entered_.insert(index).second) {
            Fail("node " + std::to_string(index) + " is reached twice (a node has one parent, and no node is its own ancestor)");
        }
        const tinygltf::Node& node = model_.nodes[static_cast<std::size_t>(index)];
        SceneNode out;
        out.name = node.name.empty() ? "node" + std::to_string(index) : node.name;
        // A full matrix wins over translation, rotation and scale, which are then not read. The 16
        // numbers keep the file's order, and separate = false marks that the matrix is the one to
        // use.
        if (node.matrix.size() == 16) {
            out.separate = false;
            for (int i = 0; i < 16; ++i) out.matrix[static_cast<std::size_t>(i)] = node.matrix[static_cast<std::size_t>(i)];
        } else {
            // glTF's defaults for what the node leaves out.
            if (node.translation.size() == 3) {
                for (int i = 0; i < 3; ++i) out.translation[i] = static_cast<float>(node.translation[static_cast<std::size_t>(i)]);
            }
            if (node.scale.size() == 3) {
                for (int i = 0; i < 3; ++i) out.scale[i] = static_cast<float>(node.scale[static_cast<std::size_t>(i)]);
            }
            if (node.rotation.size() == 4) {
                // Scales the quaternion to unit length: (0, 0, 3, 4) has length 5 and becomes (0,
                // 0, 0.6, 0.8). Writing the test as !(length > 0) refuses NaN as well as zero, and
                // isfinite refuses a sum that overflowed.
                double length = 0;
                for (double v : node.rotation) length += v * v;
                length = std::sqrt(length);
                if (!(length > 0) || !std::isfinite(length)) Fail("node \"" + out.name + "\": its rotation is no quaternion");
                for (int i = 0; i < 4; ++i) out.rotation[static_cast<std::size_t>(i)] = node.rotation[static_cast<std::size_t>(i)] / length;
            }
        }
        out.cameraOrLight = node.camera >= 0 || node.extensions.count("KHR_lights_punctual") != 0;
        // `hvnmdl export` writes flat members; earlier files nest them.
        if (node.extras.IsObject()) {
            std::array<int32_t, 3> angles{};
            bool whole = true;
            int i = 0;
            for (const char* key : {"kartmodRotationX", "kartmodRotationY", "kartmodRotationZ"}) {
                // Once one angle is missing or no integer, whole stays false for the rest. The
                // rotation is set only when all three are there, never from a part of them.
                whole = whole && node.extras.Has(key) && node.extras.Get(key).IsInt();
                if (whole) angles[static_cast<std::size_t>(i++)] = node.extras.Get(key).Get<int>();
            }
            if (whole) out.hostRotation = angles;
            if (node.extras.Has("kartmodFlags")) out.flags = Flags(node.extras.Get("kartmodFlags"));
        }
        // The nested form is read after the flat members, so where a node has both, a valid nested
        // rotation and any nested flags replace the flat ones.
        if (const tinygltf::Value* k = Kartmod(node.extras)) {
            if (k->Has("rotation") && k->Get("rotation").IsArray() && k->Get("rotation").ArrayLen() == 3) {
                std::array<int32_t, 3> angles{};
                bool whole = true;
                for (int i = 0; i < 3; ++i) {
                    const tinygltf::Value& angle = k->Get("rotation").Get(i);
                    whole = whole && angle.IsInt();
                    if (whole) angles[static_cast<std::size_t>(i)] = angle.Get<int>();
                }
                if (whole) out.hostRotation = angles;
            }
            if (k->Has("flags")) out.flags = Flags(k->Get("flags"));
        }
        // tinygltf gives -1 for a node without a mesh, so a negative index means none and Meshes
        // sees only indices from 0 up.
        if (node.mesh >= 0) out.meshes = Meshes(node.mesh);
        for (int child : node.children) out.children.push_back(Node(child, depth + 1));
        return out;
    }

    // Accepts whole numbers from 0 to 4294967295, the range of uint32_t, and gives 0 for
    // everything else: -1, 3.5 and NaN all become 0. The range is tested before the cast because
    // converting a double outside it is undefined.
    static uint32_t Flags(const tinygltf::Value& value) {
        if (!value.IsNumber()) return 0;
        const double flags = value.GetNumberAsDouble();
        return flags >= 0 && flags <= 4294967295.0 && flags == std::floor(flags) ? static_cast<uint32_t>(flags) : 0;
    }

    // Gives the indices in scene_.meshes of a glTF mesh's primitives, converting them on the first
    // call only. Nodes that share a mesh therefore get the same indices, and a mesh no visited
    // node names is never converted or checked.
    std::vector<int> Meshes(int index) {
        if (static_cast<std::size_t>(index) >= model_.meshes.size()) {
            Fail("a node names mesh " + std::to_string(index) + " of " + std::to_string(model_.meshes.size()));
        }
        const auto at = static_cast<std::size_t>(index);
        if (!meshRead_[at]) {
            meshRead_[at] = true;
            const tinygltf::Mesh& mesh = model_.meshes[at];
            for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
                // The index is the size before the push below, so the two lines must keep this
                // order. With three meshes in the scene, a mesh of two primitives gets 3 and 4.
                meshOf_[at].push_back(static_cast<int>(scene_.meshes.size()));
                scene_.meshes.push_back(Primitive(mesh, index, p));
            }
        }
        return meshOf_[at];
    }

    std::string Where(int mesh, std::size_t primitive) const {
        return "mesh " + std::to_string(mesh) + " (\"" + model_.meshes[static_cast<std::size_t>(mesh)].name +
               "\") primitive " + std::to_string(primitive);
    }

    // Builds one SceneMesh from one primitive. Positions come first because normals, uvs and
    // indices are all checked against their number; corners then index all three arrays alike.
    SceneMesh Primitive(const tinygltf::Mesh& mesh, int meshIndex, std::size_t index) {
        const tinygltf::Primitive& primitive = mesh.primitives[index];
        const std::string where = Where(meshIndex, index);
        SceneMesh out;
        out.name = mesh.name;
        if (primitive.material >= 0) {
            if (static_cast<std::size_t>(primitive.material) >= model_.materials.size()) {
                Fail(where + ": names material " + std::to_string(primitive.material) + " of " +
                     std::to_string(model_.materials.size()));
            }
            out.material = primitive.material;
        }
        const auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) Fail(where + ": it has no POSITION attribute");
        ReadFloats<3>(position->second, out.positions, where + " POSITION");
        // `hvnmdl export` keeps normals that are not unit length under a name of its own.
        const auto kartmodNormal = primitive.attributes.find("_KARTMOD_NORMAL");
        // When both attributes are there, _KARTMOD_NORMAL is taken and NORMAL is not read at all.
        const auto normal = kartmodNormal != primitive.attributes.end() ? kartmodNormal : primitive.attributes.find("NORMAL");
        if (normal != primitive.attributes.end()) {
            ReadFloats<3>(normal->second, out.normals, where + " " + normal->first);
            if (out.normals.size() != out.positions.size()) Fail(where + ": its normals are not one per position");
        }
        const auto uv = primitive.attributes.find("TEXCOORD_0");
        if (uv != primitive.attributes.end()) {
            ReadFloats<2>(uv->second, out.uvs, where + " TEXCOORD_0");
            if (out.uvs.size() != out.positions.size()) Fail(where + ": its uvs are not one per position");
        }
        // Only the presence of vertex colours is recorded; their values are not read.
        out.hasColours = primitive.attributes.count("COLOR_0") != 0;
        std::vector<uint32_t> indices;
        if (primitive.indices >= 0) {
            ReadIndices(primitive.indices, indices, where + " indices");
            // Each index is checked here once, so the corners that Faces stores can be used on the
            // positions without another test.
            for (uint32_t i : indices) {
                if (i >= out.positions.size()) {
                    Fail(where + ": index " + std::to_string(i) + " beyond its " + std::to_string(out.positions.size()) +
                         " vertices");
                }
            }
        } else {
            // A primitive without indices uses its vertices in order, as if its indices were 0, 1,
            // 2 and so on.
            indices.resize(out.positions.size());
            for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
        }
        Faces(primitive.mode, indices, out);
        return out;
    }

    // Triangle lists, strips and fans as triangles; points and lines as faces
    // of one and two corners, which the conversion leaves out.
    static void Faces(int mode, const std::vector<uint32_t>& indices, SceneMesh& out) {
        // Adds one face in the flat layout: its corners go to the end of one list and their number
        // to another. Both must grow together, since a face's start is the sum of the sizes before
        // it.
        auto face = [&out](std::initializer_list<uint32_t> corners) {
            out.corners.insert(out.corners.end(), corners);
            out.faceSizes.push_back(static_cast<uint32_t>(corners.size()));
        };
        const std::size_t n = indices.size();
        switch (mode) {
            case TINYGLTF_MODE_TRIANGLE_STRIP:
                // Every second triangle swaps its first two corners, so that all of them wind the
                // same way. Indices 0, 1, 2, 3 give (0, 1, 2) and (2, 1, 3). Starting at 2 makes
                // fewer than three indices give no face.
                for (std::size_t i = 2; i < n; ++i) {
                    if (i % 2 == 0) {
                        face({indices[i - 2], indices[i - 1], indices[i]});
                    } else {
                        face({indices[i - 1], indices[i - 2], indices[i]});
                    }
                }
                break;
            case TINYGLTF_MODE_TRIANGLE_FAN:
                // All triangles share the first index: 0, 1, 2, 3 give (0, 1, 2) and (0, 2, 3).
                for (std::size_t i = 2; i < n; ++i) face({indices[0], indices[i - 1], indices[i]});
                break;
            case TINYGLTF_MODE_POINTS:
                for (uint32_t i : indices) face({i});
                break;
            case TINYGLTF_MODE_LINE:
            case TINYGLTF_MODE_LINE_LOOP:
            case TINYGLTF_MODE_LINE_STRIP:
                // Separate lines step by two and joined ones by one: 0, 1, 2, 3 give (0, 1), (2,
                // 3) as LINE, but (0, 1), (1, 2), (2, 3) as a strip or loop.
                for (std::size_t i = 1; i < n; i += mode == TINYGLTF_MODE_LINE ? 2 : 1) face({indices[i - 1], indices[i]});
                // Closes the loop from the last index to the first. With two indices that would
                // only repeat the one line backwards.
                if (mode == TINYGLTF_MODE_LINE_LOOP && n > 2) face({indices[n - 1], indices[0]});
                break;
            default:  // triangles, also for a mode glTF does not have
                // One or two indices left over at the end make no face: seven indices give two
                // triangles.
                for (std::size_t i = 2; i < n; i += 3) face({indices[i - 2], indices[i - 1], indices[i]});
                break;
        }
    }

    // The bytes of an accessor's view from `offset` on, checked to hold
    // `count` elements of `size` bytes at `stride`.
    const uint8_t* ViewBytes(int viewIndex, uint64_t offset, uint64_t count, uint64_t size, uint64_t* stride,
                             const std::string& where) const {
        if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model_.bufferViews.size()) {
            Fail(where + ": names buffer view " + std::to_string(viewIndex) + " of " +
                 std::to_string(model_.bufferViews.size()));
        }
        const tinygltf::BufferView& view = model_.bufferViews[static_cast<std::size_t>(viewIndex)];
        if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model_.buffers.size()) {
            Fail(where + ": buffer view " + std::to_string(viewIndex) + " names buffer " + std::to_string(view.buffer) +
                 " of " + std::to_string(model_.buffers.size()));
        }
        const std::vector<unsigned char>& data = model_.buffers[static_cast<std::size_t>(view.buffer)].data;
        const uint64_t viewOffset = view.byteOffset, viewLength = view.byteLength;
        // Compares by subtraction because offset + length could wrap around. In a buffer of 100
        // bytes, offset 90 leaves 10, so a length of 20 is refused.
        if (viewOffset > data.size() || viewLength > data.size() - viewOffset) {
            Fail(where + ": buffer view " + std::to_string(viewIndex) + " (offset " + std::to_string(viewOffset) +
                 ", length " + std::to_string(viewLength) + ") runs past its buffer's " + std::to_string(data.size()) +
                 " bytes");
        }
        *stride = view.byteStride != 0 ? view.byteStride : size;
        // A stride of 0 in the file means tightly packed and was replaced by the element size
        // above. A smaller stride than that would make elements overlap.
        if (*stride < size) {
            Fail(where + ": buffer view " + std::to_string(viewIndex) + " has a stride of " + std::to_string(*stride) +
                 " bytes, less than its elements' " + std::to_string(size));
        }
        // The last element needs only its own size, not a whole stride. With 36 bytes, stride 12
        // and size 12, three elements fit (12 bytes remain for the last) and a fourth finds 0
        // left. The tests rely on their order: each one keeps the subtraction or product in the
        // next from wrapping.
        if (count > 0 && (offset > viewLength || (count - 1) > (viewLength - offset) / *stride ||
                          size > viewLength - offset - (count - 1) * *stride)) {
            Fail(where + ": " + std::to_string(count) + " elements of " + std::to_string(size) + " bytes from offset " +
                 std::to_string(offset) + " run past buffer view " + std::to_string(viewIndex) + "'s " +
                 std::to_string(viewLength) + " bytes");
        }
        return data.data() + viewOffset + offset;
    }

    const tinygltf::Accessor& Accessor(int index, const std::string& where) const {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.accessors.size()) {
            Fail(where + ": names accessor " + std::to_string(index) + " of " + std::to_string(model_.accessors.size()));
        }
        return model_.accessors[static_cast<std::size_t>(index)];
    }

    // Floats of an accessor: 32-bit floats, or for uvs normalised unsigned
    // bytes and shorts; a sparse accessor's values replace those at its indices.
    template <std::size_t N>
    void ReadFloats(int index, std::vector<std::array<float, N>>& out, const std::string& where) const {
        // The accessor must have exactly the wanted shape; nothing is converted between VEC2 and
        // VEC3. N == 2 stands for uvs, the only values that may come as normalised integers.
        const tinygltf::Accessor& accessor = Accessor(index, where);
        const int type = N == 2 ? TINYGLTF_TYPE_VEC2 : TINYGLTF_TYPE_VEC3;
        const int component = accessor.componentType;
        const bool allowed = component == kFloat ||
                             (N == 2 && accessor.normalized &&
                              (component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                               component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT));
        if (accessor.type != type || !allowed) {
            Fail(where + ": accessor " + std::to_string(index) + " is not " + (N == 2 ? "VEC2" : "VEC3") +
                 " of floats" + (N == 2 ? " or normalised unsigned bytes or shorts" : ""));
        }
        const uint64_t componentSize = component == kFloat ? 4 : component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2 : 1;
        const uint64_t count = accessor.count;
        // The count comes from the file, so it is checked before memory is taken for it. Elements
        // that neither a view nor a sparse entry fills keep the zeros set here, as glTF wants for
        // an accessor without a view.
        CheckCount(count, where);
        out.assign(static_cast<std::size_t>(count), {});
        // Reads one element of N components. memcpy is used because nothing here makes sure that
        // the address is aligned for a float or a short. Integers are divided by their largest
        // value: the byte 51 becomes 0.2, the short 65535 becomes 1.
        auto decode = [&](const uint8_t* at, std::array<float, N>& value) {
            for (std::size_t c = 0; c < N; ++c) {
                if (component == kFloat) {
                    std::memcpy(&value[c], at + 4 * c, 4);
                } else if (componentSize == 2) {
                    uint16_t v = 0;
                    std::memcpy(&v, at + 2 * c, 2);
                    value[c] = static_cast<float>(v / 65535.0);
                } else {
                    value[c] = static_cast<float>(at[c] / 255.0);
                }
            }
        };
        if (accessor.bufferView >= 0) {
            uint64_t stride = 0;
            const uint8_t* bytes =
                ViewBytes(accessor.bufferView, accessor.byteOffset, count, componentSize * N, &stride, where);
            for (std::size_t i = 0; i < out.size(); ++i) decode(bytes + i * stride, out[i]);
        }
        // Must follow the plain values, which it partly overwrites. SparseIndices has checked each
        // index against accessor.count, which is also the size of out.
        if (accessor.sparse.isSparse) {
            std::vector<uint32_t> at;
            SparseIndices(accessor, at, where);
            uint64_t stride = 0;
            const uint8_t* values = ViewBytes(accessor.sparse.values.bufferView, accessor.sparse.values.byteOffset,
                                              at.size(), componentSize * N, &stride, where + " sparse values");
            for (std::size_t i = 0; i < at.size(); ++i) decode(values + i * stride, out[at[i]]);
        }
    }

    // Sets an upper limit on an accessor's count before the callers allocate for it. The limit is
    // the size of all buffers together, so it is coarse; ViewBytes later checks the exact range in
    // the view.
    void CheckCount(uint64_t count, const std::string& where) const {
        // Every element takes at least a byte of some buffer.
        uint64_t bytes = 0;
        for (const tinygltf::Buffer& buffer : model_.buffers) bytes += buffer.data.size();
        if (count > bytes) {
            Fail(where + ": claims " + std::to_string(count) + " elements, more than the " + std::to_string(bytes) +
                 " bytes of its buffers hold");
        }
    }

    // Reads the positions a sparse accessor replaces and checks that each is below accessor.count,
    // so callers can write to them directly. The number of entries is limited by the accessor's
    // count before out is resized.
    void SparseIndices(const tinygltf::Accessor& accessor, std::vector<uint32_t>& out, const std::string& where) const {
        const auto& sparse = accessor.sparse;
        if (sparse.count < 0 || static_cast<uint64_t>(sparse.count) > accessor.count) {
            Fail(where + ": a sparse count of " + std::to_string(sparse.count) + " for " + std::to_string(accessor.count) +
                 " elements");
        }
        const uint64_t size = IndexSize(sparse.indices.componentType, where + " sparse indices");
        uint64_t stride = 0;
        const uint8_t* bytes = ViewBytes(sparse.indices.bufferView, sparse.indices.byteOffset,
                                         static_cast<uint64_t>(sparse.count), size, &stride, where + " sparse indices");
        // Sparse indices are tightly packed, whatever the view says.
        stride = size;
        // ViewBytes checked the range with a stride no smaller than size, so reading tightly
        // packed stays inside it.
        out.resize(static_cast<std::size_t>(sparse.count));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = Index(bytes + i * stride, size);
            if (out[i] >= accessor.count) {
                Fail(where + ": sparse index " + std::to_string(out[i]) + " beyond its " + std::to_string(accessor.count) +
                     " elements");
            }
        }
    }

    // Doubles as the check of the component type: whatever is not one of the three unsigned types
    // ends the import. Index therefore sees only 1, 2 or 4.
    uint64_t IndexSize(int component, const std::string& where) const {
        switch (component) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return 4;
            default: Fail(where + ": indices are not unsigned bytes, shorts or ints");
        }
    }

    static uint32_t Index(const uint8_t* at, uint64_t size) {
        if (size == 1) return *at;
        if (size == 2) {
            uint16_t v = 0;
            std::memcpy(&v, at, 2);
            return v;
        }
        uint32_t v = 0;
        std::memcpy(&v, at, 4);
        return v;
    }

    // Works as ReadFloats does, for single unsigned integers: zeros first, then the view's values,
    // then the sparse ones. The indices are compared with the vertex count later, in Primitive.
    void ReadIndices(int index, std::vector<uint32_t>& out, const std::string& where) const {
        const tinygltf::Accessor& accessor = Accessor(index, where);
        if (accessor.type != TINYGLTF_TYPE_SCALAR) Fail(where + ": accessor " + std::to_string(index) + " is not SCALAR");
        const uint64_t size = IndexSize(accessor.componentType, where);
        CheckCount(accessor.count, where);
        out.assign(static_cast<std::size_t>(accessor.count), 0);
        if (accessor.bufferView >= 0) {
            uint64_t stride = 0;
            const uint8_t* bytes = ViewBytes(accessor.bufferView, accessor.byteOffset, accessor.count, size, &stride, where);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = Index(bytes + i * stride, size);
        }
        if (accessor.sparse.isSparse) {
            std::vector<uint32_t> at;
            SparseIndices(accessor, at, where);
            uint64_t stride = 0;
            const uint8_t* values = ViewBytes(accessor.sparse.values.bufferView, accessor.sparse.values.byteOffset,
                                              at.size(), size, &stride, where + " sparse values");
            // Steps by size and not by the view's stride. The stride is at least size, so this
            // stays within the range ViewBytes checked.
            for (std::size_t i = 0; i < at.size(); ++i) out[at[i]] = Index(values + i * size, size);
        }
    }

    std::string path_;
    // A reference, so the model must outlive the Reader. ReadGltf keeps it as a local until Run
    // has returned.
    const tinygltf::Model& model_;
    ImportScene scene_;
    // For each glTF mesh, the indices of its primitives in scene_.meshes.
    std::vector<std::vector<int>> meshOf_;
    // Kept apart from meshOf_ because a mesh without primitives has an empty list even after it
    // was read.
    std::vector<bool> meshRead_;
    // The nodes visited so far, under all roots together; an index is never taken out again.
    std::set<int> entered_;
};

// The GLB header's lengths against the file, before the reader takes them.
void CheckGlbHeader(const std::string& path, const std::vector<uint8_t>& bytes) {
    auto word = [&bytes](std::size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // The words below lie at bytes 4 to 19, so a shorter file would be read past its end.
    if (bytes.size() < 20) throw std::runtime_error(path + ": a damaged GLB file: shorter than its 20-byte header");
    const uint32_t version = word(4), length = word(8), json = word(12), kind = word(16);
    if (version != 2) {
        throw std::runtime_error(path + ": a glTF " + std::to_string(version) +
                                 " binary file; the importer reads glTF 2.0 (save it again as glTF 2.0)");
    }
    // The header may give less than the file holds; only a length beyond the file is refused.
    if (length > bytes.size()) {
        throw std::runtime_error(path + ": a damaged GLB file: its header gives a length of " + std::to_string(length) +
                                 " bytes, but the file holds " + std::to_string(bytes.size()));
    }
    // The JSON part can have at most what the stated length leaves after the 20 bytes: for a
    // length of 100, up to 80.
    if (kind != 0x4E4F534A || json > length - 20) {
        throw std::runtime_error(path + ": a damaged GLB file: its JSON part claims " + std::to_string(json) +
                                 " bytes, but the file holds " + std::to_string(length - 20) + " after its header");
    }
}

}  // namespace

// Throws a runtime_error that starts with the path when the file cannot be read. The parser's
// warnings are added to messages, also when the reading fails afterwards.
ImportScene ReadGltf(const std::string& path, const std::vector<uint8_t>& bytes, bool binary, bool namedFiles,
                     std::vector<std::string>& messages) {
    if (binary) CheckGlbHeader(path, bytes);
    // tinygltf takes the size as an unsigned int, so the casts below would cut off a larger one.
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) throw std::runtime_error(path + ": too large");
    FileAccess access;
    access.namedFiles = namedFiles;
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(KeepImage, nullptr);
    // The callbacks get the address of access, which must therefore live until the load call below
    // has returned.
    loader.SetFsCallbacks({Exists, AsIs, ReadWhole, WriteNothing, &access});
    tinygltf::Model model;
    std::string error, warning;
    const std::string folder = FolderOf(path);
    const bool read =
        binary ? loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), static_cast<unsigned>(bytes.size()), folder)
               : loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<unsigned>(bytes.size()), folder);
    // Splits the warnings into one message a line and leaves out empty lines. When the last line
    // has no newline, find gives npos, min turns that into the end of the text, and end + 1 stops
    // the loop.
    for (std::size_t at = 0; at < warning.size();) {
        const std::size_t end = std::min(warning.find('\n', at), warning.size());
        if (end > at) messages.push_back(warning.substr(at, end - at));
        at = end + 1;
    }
    if (!read) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        // Names the refused file unless the parser's text already does, so that the message does
        // not say it twice.
        if (!access.refused.empty() && error.find(access.refused) == std::string::npos) error += "; " + access.refused;
        throw std::runtime_error(path + ": not a glTF 2.0 file the importer can read: " +
                                 (error.empty() ? std::string("the reader gives no reason") : error));
    }
    // Tests only that the version begins with "2", so "2.0" and "2.1" both pass. A binary file's
    // header has a version of its own, checked earlier; this one is from the JSON and covers text
    // files too.
    if (model.asset.version.rfind("2", 0) != 0) {
        throw std::runtime_error(path + ": a glTF " + model.asset.version +
                                 " file; the importer reads glTF 2.0 (save it again as glTF 2.0)");
    }
    return Reader(path, model).Run();
}
