#include "model_import.h"

#include <assimp/BaseImporter.h>
#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/DefaultLogger.hpp>
#include <assimp/GltfMaterial.h>
#include <assimp/Importer.hpp>
#include <assimp/Logger.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "geometry.h"
#include "gltf_check.h"
#include "regular_file.h"
#include "texture_sets.h"

#if defined(__SANITIZE_ADDRESS__)
#define KARTMOD_IMPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARTMOD_IMPORT_ASAN 1
#endif
#endif
#include <sys/stat.h>

#if defined(__linux__) && !defined(KARTMOD_IMPORT_ASAN)
#include <sys/resource.h>
#include <unistd.h>
#define KARTMOD_IMPORT_BOUND 1
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Faces of more corners than this are cut as fans: ear clipping costs the
// square of a face's corners.
constexpr unsigned kMostClippedCorners = 1024;
constexpr std::size_t kMostVertices = 65536;     // 16-bit indices
constexpr std::size_t kMostTriangles = 65535;    // a Basic mesh set's count
constexpr std::size_t kMostMeshesPerRecord = 32767;  // a MeshList array's signed count
constexpr std::size_t kMostWarnings = 50;

// The library's warnings and errors, collected for the course maker.
class CaptureLogger final : public Assimp::Logger {
public:
    explicit CaptureLogger(std::vector<std::string>& messages) : messages_(messages) {}
    bool attachStream(Assimp::LogStream*, unsigned int) override { return true; }
    bool detachStream(Assimp::LogStream*, unsigned int) override { return true; }

private:
    void OnDebug(const char*) override {}
    void OnVerboseDebug(const char*) override {}
    void OnInfo(const char*) override {}
    void OnWarn(const char* message) override { messages_.push_back(message); }
    void OnError(const char* message) override { messages_.push_back(message); }
    std::vector<std::string>& messages_;
};

// The library's file access, opening only regular files, without blocking:
// a reader that follows a name in the file (an OBJ file's MTL, a glTF file's
// buffers) would wait for ever on a FIFO.  Anything else is a file that is
// not there, named in a message.
class RegularFileStream final : public Assimp::DefaultIOStream {
public:
    RegularFileStream(FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
};

class RegularFilesOnly final : public Assimp::DefaultIOSystem {
public:
    RegularFilesOnly(std::vector<std::string>& messages, std::vector<std::string>& refused)
        : messages_(messages), refused_(refused) {}

    bool Exists(const char* file) const override {
        struct stat status {};
        return file != nullptr && ::stat(file, &status) == 0 && S_ISREG(status.st_mode);
    }

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (file == nullptr || mode == nullptr) return nullptr;
        if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) return DefaultIOSystem::Open(file, mode);
        bool notRegular = false;
        std::FILE* stream = OpenRegularFile(file, &notRegular, PathText::Utf8);
        if (notRegular) {
            messages_.push_back(std::string("\"") + file + "\" is not a regular file; it is read as missing");
            refused_.push_back(file);
        }
        return stream == nullptr ? nullptr : new RegularFileStream(stream, file);
    }

private:
    std::vector<std::string>& messages_;
    std::vector<std::string>& refused_;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string UniqueName(std::set<std::string>& used, const std::string& wanted) {
    const std::string base = wanted.empty() ? "node" : wanted;
    std::string name = base;
    for (int k = 2; !used.insert(name).second; ++k) name = base + "_" + std::to_string(k);
    return name;
}

using Matrix = geometry::Matrix;

Matrix FromAssimp(const aiMatrix4x4& m) {
    // aiMatrix4x4 is row-major; geometry::Matrix column-major.
    return {m.a1, m.b1, m.c1, m.d1, m.a2, m.b2, m.c2, m.d2, m.a3, m.b3, m.c3, m.d3, m.a4, m.b4, m.c4, m.d4};
}

Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The rotation part of a node with those angles.
Matrix RotationOf(const std::array<int32_t, 3>& angles) {
    geometry::Node node;
    node.rotation = angles;
    return geometry::NodeMatrix(node);
}

bool Near(const Matrix& a, const Matrix& b, int columns) {
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (std::fabs(a[c * 4 + r] - b[c * 4 + r]) > 1e-5) return false;
        }
    }
    return true;
}

int32_t Units(double radians) {
    return static_cast<int32_t>(std::lround(radians * geometry::kAngleUnitsPerTurn / (2 * std::numbers::pi)));
}

// A node's transform as position, three angles and scale; false when the
// angles cannot hold its rotation exactly (or it shears).
struct Decomposed {
    geometry::Vec3 position{0, 0, 0};
    std::array<int32_t, 3> rotation{0, 0, 0};
    geometry::Vec3 scale{1, 1, 1};
};

bool Decompose(const Matrix& m, const std::array<int32_t, 3>* hint, Decomposed& out) {
    for (int i = 0; i < 3; ++i) out.position[i] = static_cast<float>(m[12 + i]);
    double scale[3];
    for (int c = 0; c < 3; ++c) {
        scale[c] = std::sqrt(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] + m[c * 4 + 2] * m[c * 4 + 2]);
        if (scale[c] == 0) return false;
    }
    const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                       m[8] * (m[1] * m[6] - m[5] * m[2]);
    if (det < 0) scale[0] = -scale[0];
    Matrix r = Identity();
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) r[c * 4 + row] = m[c * 4 + row] / scale[c];
    }
    for (int i = 0; i < 3; ++i) out.scale[i] = static_cast<float>(scale[i]);
    if (hint != nullptr && Near(RotationOf(*hint), r, 3)) {
        out.rotation = *hint;
        return true;
    }
    // r = Rz Ry Rx: r[row 2][col 0] = -sin y.
    const double sy = std::clamp(-r[2], -1.0, 1.0);
    const double y = std::asin(sy);
    double x = 0, z = 0;
    if (std::fabs(sy) < 0.999999) {
        x = std::atan2(r[6], r[10]);  // row 2: col 1, col 2
        z = std::atan2(r[1], r[0]);   // row 1 col 0, row 0 col 0
    } else {
        x = std::atan2(-r[9], r[5]);  // row 1: col 2, col 1
    }
    out.rotation = {Units(x), Units(y), Units(z)};
    return Near(RotationOf(out.rotation), r, 3);
}

uint8_t Channel(float value) {
    const float clamped = value < 0 ? 0 : value > 1 ? 1 : value;
    return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

// What a glTF file holds exactly where the library rounds: the library turns
// v into 1 - v in single precision and composes node transforms, so the
// uvs, positions and scales of a glTF file are read back from the file.
class GltfFile {
public:
    bool Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            if (bytes.size() >= 20 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
                uint32_t size = 0;
                std::memcpy(&size, bytes.data() + 12, 4);
                if (size > bytes.size() - 20) return false;
                gltf_ = json::parse(bytes.begin() + 20, bytes.begin() + 20 + size);
                const std::size_t bin = 20 + static_cast<std::size_t>(size);
                if (bytes.size() >= bin + 8) {
                    uint32_t binSize = 0;
                    std::memcpy(&binSize, bytes.data() + bin, 4);
                    if (binSize <= bytes.size() - bin - 8) {
                        binary_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bin + 8),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(bin + 8 + binSize));
                    }
                }
            } else {
                gltf_ = json::parse(bytes.begin(), bytes.end());
            }
            return gltf_.is_object();
        } catch (const std::exception&) {
            return false;
        }
    }

    // The node of that name, when exactly one has it.
    const json* Node(const std::string& name) const {
        const json* found = nullptr;
        if (!gltf_.contains("nodes") || !gltf_["nodes"].is_array()) return nullptr;
        for (const json& node : gltf_["nodes"]) {
            if (node.is_object() && node.value("name", "") == name) {
                if (found != nullptr) return nullptr;
                found = &node;
            }
        }
        return found;
    }

    // The glTF primitive an imported mesh came from, told by its positions,
    // which the library copies unchanged, and by uvs that agree with the
    // library's 1 - v: the library loads meshes in the order nodes first
    // name them, not in file order.  -1 when none matches.
    struct Primitive {
        std::string mesh;
        std::vector<geometry::Vec3> positions;
        std::vector<geometry::Vec2> uvs;
        bool used = false;
    };

    int Match(const aiMesh& mesh) {
        if (!primitivesRead_) ReadPrimitives();
        for (std::size_t i = 0; i < primitives_.size(); ++i) {
            Primitive& p = primitives_[i];
            if (p.used || p.positions.size() != mesh.mNumVertices) continue;
            bool same = true;
            for (unsigned v = 0; same && v < mesh.mNumVertices; ++v) {
                const aiVector3D& q = mesh.mVertices[v];
                same = p.positions[v][0] == q.x && p.positions[v][1] == q.y && p.positions[v][2] == q.z;
            }
            const aiVector3D* uvs = mesh.mTextureCoords[0];
            if (same && (uvs == nullptr) != p.uvs.empty()) same = false;
            for (unsigned v = 0; same && uvs != nullptr && v < mesh.mNumVertices; ++v) {
                same = p.uvs[v][0] == uvs[v].x && 1.0f - p.uvs[v][1] == uvs[v].y;
            }
            if (same) {
                p.used = true;
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    const Primitive& At(int i) const { return primitives_[static_cast<std::size_t>(i)]; }

    const json& Root() const { return gltf_; }

private:
    bool Buffer(std::size_t index, std::vector<uint8_t>& out) {
        const json& buffer = gltf_.at("buffers").at(index);
        if (!buffer.contains("uri")) {
            out = binary_;
            return true;
        }
        const std::string uri = buffer["uri"].get<std::string>();
        const std::string prefix = "base64,";
        const auto at = uri.find(prefix);
        if (uri.rfind("data:", 0) != 0 || at == std::string::npos) return false;
        static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t bits = 0;
        int count = 0;
        for (std::size_t i = at + prefix.size(); i < uri.size() && uri[i] != '='; ++i) {
            const auto v = table.find(uri[i]);
            if (v == std::string::npos) return false;
            bits = bits << 6 | static_cast<uint32_t>(v);
            if ((count += 6) >= 8) {
                count -= 8;
                out.push_back(static_cast<uint8_t>(bits >> count));
            }
        }
        return true;
    }

    void ReadPrimitives() {
        primitivesRead_ = true;
        try {
            for (const json& mesh : gltf_.at("meshes")) {
                for (const json& p : mesh.at("primitives")) {
                    Primitive primitive;
                    primitive.mesh = mesh.value("name", "");
                    const json& attributes = p.at("attributes");
                    if (attributes.contains("POSITION")) Floats(attributes["POSITION"].get<std::size_t>(), primitive.positions);
                    if (attributes.contains("TEXCOORD_0")) Floats(attributes["TEXCOORD_0"].get<std::size_t>(), primitive.uvs);
                    if (!primitive.uvs.empty() && primitive.uvs.size() != primitive.positions.size()) primitive.uvs.clear();
                    primitives_.push_back(std::move(primitive));
                }
            }
        } catch (const std::exception&) {
        }
    }

    template <std::size_t N>
    bool Floats(std::size_t accessorIndex, std::vector<std::array<float, N>>& out) {
        const json& accessor = gltf_.at("accessors").at(accessorIndex);
        const char* type = N == 2 ? "VEC2" : "VEC3";
        if (accessor.at("componentType") != 5126 || accessor.at("type") != type || accessor.contains("sparse") ||
            !accessor.contains("bufferView")) {
            return false;
        }
        const std::size_t count = accessor.at("count").get<std::size_t>();
        constexpr uint64_t size = 4 * N;
        const json& view = gltf_.at("bufferViews").at(accessor.at("bufferView").get<std::size_t>());
        std::vector<uint8_t> bytes;
        if (!Buffer(view.at("buffer").get<std::size_t>(), bytes)) return false;
        const uint64_t start = view.value("byteOffset", uint64_t{0}) + accessor.value("byteOffset", uint64_t{0});
        const uint64_t stride = view.value("byteStride", size);
        const uint64_t length = view.at("byteLength").get<uint64_t>();
        if (stride < size || count == 0 || count > bytes.size() || view.value("byteOffset", uint64_t{0}) + length > bytes.size() ||
            accessor.value("byteOffset", uint64_t{0}) + stride * (count - 1) + size > length) {
            return false;
        }
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) std::memcpy(out[i].data(), bytes.data() + start + stride * i, size);
        return true;
    }

    json gltf_;
    std::vector<uint8_t> binary_;
    std::vector<Primitive> primitives_;
    bool primitivesRead_ = false;
};

struct Material {
    uint16_t texture = kNoTexture;
    uint32_t colour = 0xFFFFFFFF;
    bool translucent = false;
};

// A mesh's triangles in pieces that each fit one record's 16-bit indices.
struct Piece {
    MeshSource mesh;
};

class Importer {
public:
    Importer(const std::string& path, const ImportOptions& options, ImportResult& result)
        : path_(path), options_(options), result_(result) {
        if (!options.textureSet.empty()) set_ = FindTextureSet(options.textureSet);
    }

    void Run(const aiScene& scene, GltfFile* gltf) {
        scene_ = &scene;
        gltf_ = gltf;
        for (unsigned m = 0; m < scene.mNumMaterials; ++m) materials_.push_back(ReadMaterial(*scene.mMaterials[m]));
        FileSource& source = result_.source;
        source.format = options_.format;
        source.description = "imported from " + fs::path(path_).filename().string();
        if (gltf_ != nullptr) ReadFileFacts();
        const aiNode* root = scene.mRootNode;
        // A root that only gathers several roots (glTF scenes with more than
        // one node) leaves them as the root and its siblings.
        const bool gathering = root->mNumMeshes == 0 && root->mTransformation.IsIdentity() &&
                               root->mNumChildren > 1 && std::string(root->mName.C_Str()) == "ROOT";
        if (gathering) {
            for (unsigned c = 0; c < root->mNumChildren; ++c) source.roots.push_back(Node(*root->mChildren[c], Identity()));
        } else {
            source.roots.push_back(Node(*root, Identity()));
        }
    }

private:
    void Warn(const std::string& text) {
        if (result_.warnings.size() < kMostWarnings) {
            result_.warnings.push_back(path_ + ": " + text);
        } else {
            ++dropped_;
        }
    }

public:
    std::size_t dropped_ = 0;

private:
    void ReadFileFacts() {
        const json& root = gltf_->Root();
        if (!root.contains("asset") || !root["asset"].is_object()) return;
        const json extras = root["asset"].value("extras", json::object());
        if (!extras.is_object() || !extras.contains("kartmod") || !extras["kartmod"].is_object()) return;
        const json& k = extras["kartmod"];
        FileSource& source = result_.source;
        if (k.contains("author") && k["author"].is_string()) source.author = k["author"];
        if (k.contains("description") && k["description"].is_string()) source.description = k["description"];
        if (k.contains("chunks") && k["chunks"].is_array()) {
            for (const json& chunk : k["chunks"]) {
                if (!chunk.is_object() || !chunk.contains("hex") || !chunk["hex"].is_string() ||
                    !chunk.contains("code") || !chunk["code"].is_string()) {
                    continue;
                }
                const std::string code = chunk["code"], hex = chunk["hex"];
                static const std::set<std::string> written = {"LABL", "ANIM", "MORF", "AUTH", "TOOL", "DESC"};
                if (code.size() != 4 || written.count(code) != 0 || code == std::string("END\0", 4) ||
                    hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    continue;
                }
                ExtraChunk extra{};
                std::memcpy(extra.code.data(), code.data(), 4);
                for (std::size_t i = 0; i < hex.size(); i += 2) {
                    extra.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                }
                source.chunks.push_back(std::move(extra));
            }
        }
        for (const char* key : {"animations", "morphs"}) {
            if (!k.contains(key) || !k[key].is_array()) continue;
            auto& names = std::string(key) == "animations" ? source.animations : source.morphs;
            for (const json& name : k[key]) {
                if (name.is_string()) names.push_back(name);
            }
        }
    }

    Material ReadMaterial(const aiMaterial& material) {
        Material out;
        aiString name;
        material.Get(AI_MATKEY_NAME, name);
        const std::string label = name.C_Str();
        aiColor4D colour(1, 1, 1, 1);
        float opacity = 1;
        bool gltfColour = material.Get(AI_MATKEY_BASE_COLOR, colour) == AI_SUCCESS;
        if (!gltfColour) material.Get(AI_MATKEY_COLOR_DIFFUSE, colour);
        aiString alphaMode;
        const bool hasAlphaMode = material.Get(AI_MATKEY_GLTF_ALPHAMODE, alphaMode) == AI_SUCCESS;
        if (material.Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS && !gltfColour) colour.a *= opacity;
        out.translucent = hasAlphaMode ? std::string(alphaMode.C_Str()) == "BLEND" : colour.a < 1;
        out.colour = static_cast<uint32_t>(Channel(colour.a)) << 24 | static_cast<uint32_t>(Channel(colour.r)) << 16 |
                     static_cast<uint32_t>(Channel(colour.g)) << 8 | Channel(colour.b);
        // The exporter's names: "kartmod texture N ...".
        unsigned long exported = 0;
        bool named = false;
        if (label.rfind("kartmod texture ", 0) == 0) {
            char* end = nullptr;
            exported = std::strtoul(label.c_str() + 16, &end, 10);
            named = end != label.c_str() + 16 && exported < kNoTexture;
        }
        aiString file;
        const bool textured = material.GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS ||
                              material.GetTexture(aiTextureType_BASE_COLOR, 0, &file) == AI_SUCCESS;
        if (textured) {
            const std::string texture = fs::path(std::string(file.C_Str())).stem().string();
            if (set_ != nullptr) {
                const std::vector<std::string> names = TextureNamesOf(*set_);
                const auto at = std::find_if(names.begin(), names.end(),
                                             [&](const std::string& n) { return Lower(n) == Lower(texture); });
                if (at != names.end()) {
                    out.texture = static_cast<uint16_t>(at - names.begin());
                    return out;
                }
                Warn("material \"" + label + "\": texture \"" + file.C_Str() + "\" is not in the texture set " +
                     options_.textureSet + " (" + Join(names) + "); the material is untextured");
            } else if (!named) {
                Warn("material \"" + label + "\": texture \"" + file.C_Str() +
                     "\" has no index without --texture-set; the material is untextured");
            }
        }
        if (named) out.texture = static_cast<uint16_t>(exported);
        return out;
    }

    static std::string Join(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
    }

    // A node and everything below it.  `inherited` is the linear part of the
    // ancestors' transforms that was baked into vertices: it applies to this
    // node's transform from the left.
    NodeSource Node(const aiNode& node, const Matrix& inherited) {
        NodeSource out;
        const std::string name = node.mName.C_Str();
        out.name = UniqueName(used_, name == fs::path(path_).filename().string() ? fs::path(path_).stem().string() : name);
        std::array<int32_t, 3> hintAngles{};
        bool hint = false;
        const json* exact = gltf_ != nullptr ? gltf_->Node(name) : nullptr;
        if (exact != nullptr && exact->contains("extras")) {
            const json& k = (*exact)["extras"].value("kartmod", json::object());
            if (k.is_object() && k.contains("rotation") && k["rotation"].is_array() && k["rotation"].size() == 3) {
                for (int i = 0; i < 3; ++i) hintAngles[i] = k["rotation"][i].is_number_integer() ? k["rotation"][i].get<int32_t>() : 0;
                hint = true;
            }
            if (k.is_object() && k.contains("flags") && k["flags"].is_number_unsigned()) out.flags = k["flags"];
        }
        const Matrix local = geometry::Multiply(inherited, FromAssimp(node.mTransformation));
        Decomposed parts;
        Matrix bake = Identity();
        if (Decompose(local, hint ? &hintAngles : nullptr, parts)) {
            out.position = parts.position;
            out.rotation = parts.rotation;
            out.scale = parts.scale;
            // The file's own floats where the library composed them.
            if (exact != nullptr && inherited == Identity()) ExactFloats(*exact, out);
        } else {
            for (int i = 0; i < 3; ++i) out.position[i] = static_cast<float>(local[12 + i]);
            bake = local;
            bake[12] = bake[13] = bake[14] = 0;
            Warn("node \"" + name + "\": its rotation is not a whole number of the host's angle units (65536 a turn) "
                 "or it shears; it is baked into the vertices below it");
        }
        if (node.mNumMeshes > 0) AddModels(node, out, bake);
        for (unsigned c = 0; c < node.mNumChildren; ++c) out.children.push_back(Node(*node.mChildren[c], bake));
        return out;
    }

    static void ExactFloats(const json& node, NodeSource& out) {
        for (const auto& [key, target] : {std::pair{"translation", &out.position}, std::pair{"scale", &out.scale}}) {
            if (!node.contains(key) || !node[key].is_array() || node[key].size() != 3) continue;
            geometry::Vec3 v{};
            bool numbers = true;
            for (int i = 0; i < 3; ++i) {
                numbers = numbers && node[key][i].is_number();
                if (numbers) v[i] = node[key][i].get<float>();
            }
            // Only where the library agrees: the file may say more than one thing.
            for (int i = 0; numbers && i < 3; ++i) numbers = std::fabs(v[i] - (*target)[i]) <= 1e-4f * (1 + std::fabs(v[i]));
            if (numbers) *target = v;
        }
    }

    void AddModels(const aiNode& node, NodeSource& out, const Matrix& bake) {
        const bool baked = bake != Identity();
        std::vector<unsigned> key(node.mMeshes, node.mMeshes + node.mNumMeshes);
        if (!baked) {
            const auto found = shared_.find(key);
            if (found != shared_.end()) {
                out.model = found->second.first;
                for (int extra : found->second.second) AddPart(out, extra);
                return;
            }
        }
        std::vector<MeshSource> pieces;
        std::string label;
        for (unsigned i = 0; i < node.mNumMeshes; ++i) {
            if (node.mMeshes[i] >= scene_->mNumMeshes) {
                throw std::runtime_error(path_ + ": node \"" + node.mName.C_Str() + "\" names mesh " +
                                         std::to_string(node.mMeshes[i]) + " of " + std::to_string(scene_->mNumMeshes));
            }
            const aiMesh& mesh = *scene_->mMeshes[node.mMeshes[i]];
            const int primitive = gltf_ != nullptr ? Primitive(node.mMeshes[i], mesh) : -1;
            if (i == 0) label = primitive >= 0 ? gltf_->At(primitive).mesh : mesh.mName.C_Str();
            Split(mesh, primitive, bake, pieces);
        }
        if (pieces.empty()) return;
        // Pack the pieces into records of at most 65536 vertices.
        std::vector<ModelSource> records(1);
        std::size_t vertices = 0, total = 0;
        for (const MeshSource& piece : pieces) total += piece.positions.size();
        for (MeshSource& piece : pieces) {
            if (!records.back().meshes.empty() &&
                (vertices + piece.positions.size() > kMostVertices || records.back().meshes.size() >= kMostMeshesPerRecord)) {
                records.emplace_back();
                vertices = 0;
            }
            vertices += piece.positions.size();
            records.back().meshes.push_back(std::move(piece));
        }
        const std::string base = label.empty() || label == node.mName.C_Str() ? out.name + "_model" : label;
        std::vector<int> extras;
        for (std::size_t r = 0; r < records.size(); ++r) {
            records[r].name = UniqueName(used_, r == 0 ? base : base + "_part" + std::to_string(r + 1));
            const int index = static_cast<int>(result_.source.models.size());
            result_.source.models.push_back(std::move(records[r]));
            if (r == 0) {
                out.model = index;
            } else {
                extras.push_back(index);
            }
        }
        if (!extras.empty()) {
            Warn("node \"" + std::string(node.mName.C_Str()) + "\": " + std::to_string(total) +
                 " vertices do not fit one record's 16-bit indices (65536); split into " +
                 std::to_string(records.size()) + " records, the others on child nodes");
        }
        for (int extra : extras) AddPart(out, extra);
        if (!baked) shared_.emplace(key, std::make_pair(out.model, extras));
    }

    void AddPart(NodeSource& out, int model) {
        NodeSource part;
        part.name = UniqueName(used_, out.name + "_part");
        part.model = model;
        out.children.insert(out.children.begin(), std::move(part));
    }

    // One assimp mesh as pieces of at most 65536 vertices and 65535 triangles.
    // The glTF primitive of an imported mesh, matched once per mesh.
    int Primitive(unsigned index, const aiMesh& mesh) {
        const auto found = primitiveOf_.find(index);
        if (found != primitiveOf_.end()) return found->second;
        const int primitive = gltf_->Match(mesh);
        primitiveOf_.emplace(index, primitive);
        return primitive;
    }

    void Split(const aiMesh& mesh, int primitive, const Matrix& bake, std::vector<MeshSource>& pieces) {
        const std::string name = mesh.mName.C_Str();
        if (mesh.mMaterialIndex >= materials_.size()) {
            throw std::runtime_error(path_ + ": mesh \"" + name + "\" names material " +
                                     std::to_string(mesh.mMaterialIndex) + " of " + std::to_string(materials_.size()));
        }
        const Material& material = materials_[mesh.mMaterialIndex];
        const std::vector<geometry::Vec2>* exactUvs = primitive >= 0 ? &gltf_->At(primitive).uvs : nullptr;
        const bool exact = exactUvs != nullptr && exactUvs->size() == mesh.mNumVertices;
        const bool baked = bake != Identity();
        // Normals turn with the inverse transpose of the baked part.
        Matrix normalMatrix = Identity();
        if (baked) normalMatrix = InverseTranspose(bake);
        const aiVector3D* uvs = mesh.mTextureCoords[0];
        if (mesh.mColors[0] != nullptr && !coloursWarned_) {
            Warn("mesh \"" + name + "\": corner colours are not imported");
            coloursWarned_ = true;
        }
        MeshSource* piece = nullptr;
        std::unordered_map<uint32_t, uint32_t> local;
        std::size_t skipped = 0, fanned = 0;
        auto start = [&]() {
            MeshSource next;
            next.texture = material.texture;
            next.colour = material.colour;
            next.translucent = material.translucent;
            pieces.push_back(std::move(next));
            piece = &pieces.back();
            local.clear();
        };
        auto vertex = [&](uint32_t v) {
            const auto [found, added] = local.try_emplace(v, static_cast<uint32_t>(piece->positions.size()));
            if (added) {
                const aiVector3D& p = mesh.mVertices[v];
                geometry::Vec3 position{p.x, p.y, p.z};
                if (baked) position = geometry::Transform(bake, position);
                piece->positions.push_back(position);
                if (mesh.mNormals != nullptr) {
                    const aiVector3D& n = mesh.mNormals[v];
                    geometry::Vec3 normal{n.x, n.y, n.z};
                    if (baked) normal = Normalised(geometry::Transform(normalMatrix, normal));
                    piece->normals.push_back(normal);
                }
                if (exact) {
                    piece->uvs.push_back((*exactUvs)[v]);
                } else if (uvs != nullptr) {
                    // The library counts v from the bottom of the image.
                    piece->uvs.push_back({uvs[v].x, 1.0f - uvs[v].y});
                }
            }
            return found->second;
        };
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices < 3) {
                ++skipped;
                continue;
            }
            if (face.mNumIndices > 3) ++fanned;
            for (unsigned k = 2; k < face.mNumIndices; ++k) {
                const uint32_t corners[3] = {face.mIndices[0], face.mIndices[k - 1], face.mIndices[k]};
                if (piece == nullptr || piece->triangles.size() >= kMostTriangles ||
                    piece->positions.size() + 3 > kMostVertices) {
                    start();
                }
                std::array<uint32_t, 3> triangle{};
                for (int c = 0; c < 3; ++c) triangle[c] = vertex(corners[c]);
                piece->triangles.push_back(triangle);
            }
        }
        if (skipped > 0) Warn("mesh \"" + name + "\": " + std::to_string(skipped) + " points and lines left out");
        if (fanned > 0) {
            Warn("mesh \"" + name + "\": " + std::to_string(fanned) + " faces of more than three corners cut as fans "
                 "from their first corner (a face of more than " + std::to_string(kMostClippedCorners) +
                 " corners in the file turns off the importer's own triangulation)");
        }
        if (baked && Determinant(bake) < 0) {
            for (MeshSource& p : pieces) {
                for (auto& t : p.triangles) std::swap(t[1], t[2]);
            }
        }
    }

    static double Determinant(const Matrix& m) {
        return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
               m[8] * (m[1] * m[6] - m[5] * m[2]);
    }

    static Matrix InverseTranspose(const Matrix& m) {
        // The cofactor matrix is the inverse transpose times the determinant;
        // normals are normalised afterwards, so the factor does not matter.
        Matrix out = Identity();
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r) {
                const int c1 = (c + 1) % 3, c2 = (c + 2) % 3, r1 = (r + 1) % 3, r2 = (r + 2) % 3;
                out[c * 4 + r] = m[c1 * 4 + r1] * m[c2 * 4 + r2] - m[c2 * 4 + r1] * m[c1 * 4 + r2];
            }
        }
        if (Determinant(m) < 0) {
            for (double& v : out) v = -v;
            out[15] = 1;
        }
        return out;
    }

    static geometry::Vec3 Normalised(const geometry::Vec3& v) {
        const double length = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
        if (length == 0) return v;
        return {static_cast<float>(v[0] / length), static_cast<float>(v[1] / length), static_cast<float>(v[2] / length)};
    }

    std::string path_;
    ImportOptions options_;
    ImportResult& result_;
    const TextureSet* set_ = nullptr;
    const aiScene* scene_ = nullptr;
    GltfFile* gltf_ = nullptr;
    std::vector<Material> materials_;
    std::set<std::string> used_;
    std::map<std::vector<unsigned>, std::pair<int, std::vector<int>>> shared_;
    std::map<unsigned, int> primitiveOf_;
    bool coloursWarned_ = false;
};

bool IsGltf(const std::string& path) {
    const std::string ext = Lower(fs::path(path).extension().string());
    return ext == ".gltf" || ext == ".glb";
}

}  // namespace

void CheckObjIndices(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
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
            std::size_t part = 0, from = 0;
            static const char* const kinds[3] = {"position", "uv", "normal"};
            while (part < 3 && from <= corner.size()) {
                const std::size_t to = std::min(corner.find('/', from), corner.size());
                const std::string field = corner.substr(from, to - from);
                if (!field.empty()) {
                    char* end = nullptr;
                    const long long value = std::strtoll(field.c_str(), &end, 10);
                    const long long count = counts[part];
                    const long long resolved = value < 0 ? count + value + 1 : value;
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

// The reader the library picks for a file, as Importer::ReadFile picks it:
// the one reader that claims the name's ending; of several, the first of them
// that takes the content; else the first of all readers that takes it.
// The readers that claim the name's ending.
std::vector<const Assimp::BaseImporter*> ClaimingReaders(const Assimp::Importer& importer, const std::string& path) {
    const std::string name = Lower(path);
    std::vector<const Assimp::BaseImporter*> claiming;
    for (std::size_t index = 0; index < importer.GetImporterCount(); ++index) {
        Assimp::BaseImporter* reader = importer.GetImporter(index);
        std::set<std::string> extensions;
        reader->GetExtensionList(extensions);
        for (const std::string& extension : extensions) {
            const std::string ending = "." + Lower(extension);
            if (ending.size() <= name.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                claiming.push_back(reader);
                break;
            }
        }
    }
    return claiming;
}

const Assimp::BaseImporter* ChosenReader(const Assimp::Importer& importer, const std::string& path) {
    const std::vector<const Assimp::BaseImporter*> claiming = ClaimingReaders(importer, path);
    if (claiming.size() == 1) return claiming.front();
    for (const Assimp::BaseImporter* reader : claiming) {
        if (reader->CanRead(path, importer.GetIOHandler(), false)) return reader;
    }
    for (std::size_t index = 0; index < importer.GetImporterCount(); ++index) {
        if (importer.GetImporter(index)->CanRead(path, importer.GetIOHandler(), false)) return importer.GetImporter(index);
    }
    return nullptr;
}

// Refuses a file whose name's ending some reader claims but which the
// library would read with another reader: when no claiming reader takes the
// content, ReadFile tries every reader it has on the content alone, formats
// the importer does not offer among them, some of which read past their
// buffers on a damaged file.  A name no reader claims is left to the library.
void CheckReaderFitsName(const std::string& path, const Assimp::Importer& importer,
                         const Assimp::BaseImporter* chosen) {
    const std::vector<const Assimp::BaseImporter*> claiming = ClaimingReaders(importer, path);
    if (claiming.empty()) return;
    if (chosen == nullptr || std::find(claiming.begin(), claiming.end(), chosen) != claiming.end()) return;
    throw std::runtime_error(path + ": not a " + fs::path(path).extension().string() +
                             " file the importer can read; its content looks like another format's");
}

// Refuses a PLY file (by its name, its first bytes, or because the library
// would read it with its PLY reader, as it does a file whose own reader
// refuses it and whose first bytes name ply) whose header has no end_header
// line.  Gives the count of bytes after the header of a file read as PLY,
// none for another file.
std::optional<std::uint64_t> CheckPlyHeader(const std::string& path, const Assimp::Importer& importer,
                                            const Assimp::BaseImporter* chosen) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    char magic[3] = {};
    in.read(magic, 3);
    const bool extension = Lower(fs::path(path).extension().string()) == ".ply";
    if (!extension && std::string_view(magic, static_cast<std::size_t>(in.gcount())) != "ply") {
        const Assimp::BaseImporter* ply = importer.GetImporter("ply");
        if (ply == nullptr || chosen != ply) return std::nullopt;
    }
    in.clear();
    in.seekg(0);
    // The library's PLY reader searches past the end of the file for ever
    // when the header never ends, so a header without its end line is
    // refused before the library sees it.  The end line is taken as the
    // library takes it: spaces or tabs, the word end_header, then the end of
    // the line or a space, tab, carriage return or form feed, and a line end
    // after it; a vertical tab, form feed or carriage return before the word,
    // a vertical tab after it, or the file's end in place of the line end,
    // and the library searches on.
    //
    // Every entry of an element takes at least one byte of the data after the
    // header, as text or binary, so an element that claims more entries than
    // there are bytes is refused too: the library would make room for and
    // read every claimed entry (a count of 32 digits kept it busy for
    // minutes).
    //
    // An element declared twice is refused: the library's PLY reader makes
    // room for the entries of the first "vertex" (or "face") element and then
    // writes those of the second one there too, past the end of that room
    // when the second claims more.
    std::vector<std::pair<std::string, std::uint64_t>> elements;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        if (line.compare(at, 8, "element ") == 0 || line.compare(at, 8, "element\t") == 0) {
            const std::size_t nameAt = line.find_first_not_of(" \t", at + 8);
            const std::size_t nameEnd = line.find_first_of(" \t", nameAt == std::string::npos ? line.size() : nameAt);
            const std::size_t countAt = line.find_first_not_of(" \t", nameEnd == std::string::npos ? line.size() : nameEnd);
            std::uint64_t count = 0;
            for (std::size_t k = countAt; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
                count = std::min<std::uint64_t>(count * 10 + static_cast<unsigned>(line[k] - '0'), UINT64_C(1) << 40);
            }
            if (nameAt == std::string::npos) continue;
            // The library's own reading of the name also ends it at a
            // carriage return, form feed, vertical tab or zero byte.
            const std::string name = line.substr(nameAt, nameEnd - nameAt);
            elements.emplace_back(name.substr(0, name.find_first_of(std::string("\r\f\v\0", 4))), count);
            continue;
        }
        if (line.compare(at, 10, "end_header") != 0) continue;
        const std::size_t after = at + 10;
        const bool ended = !in.eof();  // getline stopped at a line end, not at the file's end
        if (ended && (after == line.size() || std::string_view(" \t\r\f").find(line[after]) != std::string_view::npos)) {
            const std::uint64_t headerBytes = static_cast<std::uint64_t>(in.tellg());
            std::error_code error;
            const std::uint64_t fileBytes = fs::file_size(path, error);
            const std::uint64_t dataBytes = error || fileBytes < headerBytes ? 0 : fileBytes - headerBytes;
            std::set<std::string> names;
            for (const auto& [name, count] : elements) {
                if (!names.insert(name).second) {
                    throw std::runtime_error(path + ": the PLY header declares the element \"" + name +
                                             "\" twice; expected each element once");
                }
            }
            for (const auto& [name, count] : elements) {
                if (count <= dataBytes) continue;
                throw std::runtime_error(path + ": the PLY header's element \"" + name + "\" claims " +
                                         (count >= UINT64_C(1) << 40 ? std::string("more than 2^40") : std::to_string(count)) +
                                         " entries, more than the " + std::to_string(dataBytes) +
                                         " bytes after the header can hold");
            }
            return dataBytes;
        }
    }
    throw std::runtime_error(path + ": the PLY header has no end_header line; expected the header to end with a line "
                                    "end_header before the vertex and face data");
}

// Refuses a face of three corners or more that names a vertex its mesh does
// not have.  The library hands such faces on from some readers (a PLY file's
// face list), and its triangulation and the conversion read every corner's
// vertex unchecked; faces of fewer corners are skipped by the conversion.
//
// For a PLY file (`plyDataBytes`, the bytes after its header) a face of more
// corners than those bytes is refused too: each corner of a face list takes
// at least one byte, as text or binary, but where a list's count runs past
// the data the library reads the missing corners as vertex 0, so a count of
// seven digits in a file of 200 bytes made a face of two million corners,
// and its conversion took seconds and a GiB.
void CheckFaceCorners(const std::string& path, const aiScene& scene, std::optional<std::uint64_t> plyDataBytes) {
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (plyDataBytes && face.mNumIndices > *plyDataBytes) {
                throw std::runtime_error(path + ": mesh \"" + mesh.mName.C_Str() + "\" face " + std::to_string(f) +
                                         " has " + std::to_string(face.mNumIndices) + " corners, more than the " +
                                         std::to_string(*plyDataBytes) + " bytes after the PLY header can hold");
            }
            if (face.mNumIndices < 3) continue;
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                if (face.mIndices[k] >= mesh.mNumVertices) {
                    throw std::runtime_error(path + ": mesh \"" + mesh.mName.C_Str() + "\" face " +
                                             std::to_string(f) + ": vertex index " + std::to_string(face.mIndices[k]) +
                                             " beyond its " + std::to_string(mesh.mNumVertices) + " vertices");
                }
            }
        }
    }
}

// Refuses a binary glTF file (a name ending .glb, which the library reads as
// binary glTF) whose header claims more bytes than the file holds.  The
// library takes room for the JSON part, and for a version 1 file its body,
// at the lengths the header gives before it reads them, so one damaged
// length in a file of a few hundred bytes asked for up to 4 GiB.  Each check
// refuses only what the library cannot read: a part that would end past the
// file's end.
void CheckGlbLengths(const std::string& path) {
    if (Lower(fs::path(path).extension().string()) != ".glb") return;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    unsigned char header[20] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() < static_cast<std::streamsize>(sizeof header) || std::memcmp(header, "glTF", 4) != 0) return;
    in.clear();
    in.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    const auto word = [&header](int at) {
        return uint32_t{header[at]} | uint32_t{header[at + 1]} << 8 | uint32_t{header[at + 2]} << 16 |
               uint32_t{header[at + 3]} << 24;
    };
    const uint32_t version = word(4), length = word(8), json = word(12);
    const uint64_t after = size - sizeof header;  // the bytes after the header and the first chunk's
    if ((version == 1 || version == 2) && json > after) {
        throw std::runtime_error(path + ": a damaged GLB file: its JSON part claims " + std::to_string(json) +
                                 " bytes, but the file holds " + std::to_string(after) + " after its header");
    }
    // Version 1: the body starts after the JSON part, rounded up to 4 bytes,
    // and runs to the length the header gives.
    const uint64_t body = (sizeof header + uint64_t{json} + 3) & ~uint64_t{3};
    if (version == 1 && length > size) {
        throw std::runtime_error(path + ": a damaged GLB file: its header gives a length of " +
                                 std::to_string(length) + " bytes, but the file holds " + std::to_string(size));
    }
    if (version == 1 && length < body) {
        throw std::runtime_error(path + ": a damaged GLB file: its header gives a length of " +
                                 std::to_string(length) + " bytes, less than the " + std::to_string(body) +
                                 " its header and JSON part take (rounded up to 4 bytes)");
    }
}

// glTF 1.0 files are refused: the library's reader of them trusts every
// count and index it reads (a triangle strip of two vertices makes it write
// past the block it took for none), and tools have written glTF 2.0 since
// 2017.  A glTF 2.0 file goes through the checks of its own reader's faults.
void CheckGltf(const std::string& path, const Assimp::BaseImporter* chosen) {
    if (chosen == nullptr) return;
    const std::string_view reader = chosen->GetInfo()->mName;
    if (reader == "glTF Importer") {
        throw std::runtime_error(path + ": a glTF 1.0 file; the importer reads glTF 2.0 (save it again as glTF 2.0)");
    }
    if (reader == "glTF2 Importer") CheckGltf2File(path, Lower(fs::path(path).extension().string()) == ".glb");
}

// A failed allocation anywhere in the import, the library's own included:
// some of its readers catch the std::bad_alloc and go on as if the file were
// of another format, so the failure is noted as it happens.
bool outOfMemory = false;

void NoteOutOfMemory() {
    outOfMemory = true;
    throw std::bad_alloc();
}

std::runtime_error OutOfMemory(const std::string& path) {
    return std::runtime_error(path + ": the importer ran out of memory reading it (a damaged file can claim "
                                     "far more data than it holds)");
}

ImportResult ImportFile(const std::string& path, const ImportOptions& options);

// The address space the import may take beyond what the process holds
// already: a GiB, and 64 bytes for each byte of the file.  Counts in a
// damaged file make some of the library's readers (OFF, DirectX X, COLLADA)
// take a GiB or more for a file of a few bytes, and fill it; bounded, such a
// request fails at once and the import ends with a message.  The library
// needs a small multiple of a file's size for a sound one.  Builds with
// AddressSanitizer, whose shadow memory takes address space of its own, are
// not bounded.
class AddressSpaceBound {
public:
    explicit AddressSpaceBound(const std::string& path) {
#ifdef KARTMOD_IMPORT_BOUND
        std::error_code error;
        const uintmax_t size = fs::file_size(path, error);
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        if (error || !(statm >> pages) || getrlimit(RLIMIT_AS, &before_) != 0) return;
        const uint64_t wanted = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (uint64_t{1} << 30) +
                                64 * static_cast<uint64_t>(size);
        if (wanted >= std::numeric_limits<rlim_t>::max()) return;
        // A bound the process has already (ulimit -v) that is as tight is kept;
        // the hard bound is at least the soft one, so it is never passed.
        if (before_.rlim_cur != RLIM_INFINITY && before_.rlim_cur <= wanted) return;
        rlimit bound = before_;
        bound.rlim_cur = static_cast<rlim_t>(wanted);
        bounded_ = setrlimit(RLIMIT_AS, &bound) == 0;
#else
        (void)path;
#endif
    }
    ~AddressSpaceBound() {
#ifdef KARTMOD_IMPORT_BOUND
        if (bounded_) setrlimit(RLIMIT_AS, &before_);
#endif
    }
    AddressSpaceBound(const AddressSpaceBound&) = delete;
    AddressSpaceBound& operator=(const AddressSpaceBound&) = delete;

private:
#ifdef KARTMOD_IMPORT_BOUND
    rlimit before_{};
    bool bounded_ = false;
#endif
};

}  // namespace

ImportResult ImportModel(const std::string& path, const ImportOptions& options) {
    outOfMemory = false;
    const AddressSpaceBound bound(path);
    const std::new_handler before = std::set_new_handler(NoteOutOfMemory);
    struct Restore {
        std::new_handler handler;
        ~Restore() { std::set_new_handler(handler); }
    } restore{before};
    try {
        return ImportFile(path, options);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(path);
    } catch (const std::runtime_error&) {
        if (outOfMemory) throw OutOfMemory(path);
        throw;
    }
}

namespace {

ImportResult ImportFile(const std::string& path, const ImportOptions& options) {
    std::error_code error;
    if (!fs::exists(path, error)) throw std::runtime_error(path + ": no such file");
    if (!fs::is_regular_file(path, error)) throw std::runtime_error(path + ": not a regular file");
    // Some of the library's readers compare the first bytes of a buffer an
    // empty file leaves unwritten.
    if (fs::file_size(path, error) == 0 && !error) throw std::runtime_error(path + ": the file is empty");
    if (!options.textureSet.empty() && FindTextureSet(options.textureSet) == nullptr) {
        throw std::runtime_error("unknown texture set \"" + options.textureSet + "\"; the sets are " + TextureSetNames());
    }
    if (Lower(fs::path(path).extension().string()) == ".obj") CheckObjIndices(path);

    ImportResult result;
    std::vector<std::string> messages;
    std::vector<std::string> notRegular;  // the files the library asked for that are no regular files
    Assimp::Importer importer;
    importer.SetIOHandler(new RegularFilesOnly(messages, notRegular));
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // Before the library's messages are gathered: asking its readers which
    // one takes the file is no part of the import.
    CheckGlbLengths(path);
    const Assimp::BaseImporter* chosen = ChosenReader(importer, path);
    CheckReaderFitsName(path, importer, chosen);
    const std::optional<std::uint64_t> plyData = CheckPlyHeader(path, importer, chosen);
    CheckGltf(path, chosen);
    Assimp::DefaultLogger::set(new CaptureLogger(messages));
    struct Unset {
        ~Unset() { Assimp::DefaultLogger::set(nullptr); }
    } unset;
    const aiScene* scene = importer.ReadFile(path, 0);
    std::set<std::string> seen;
    std::size_t more = 0;
    auto flush = [&]() {
        for (const std::string& message : messages) {
            std::string text = message;
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            if (!seen.insert(text).second) continue;
            if (result.warnings.size() < kMostWarnings) {
                result.warnings.push_back(path + ": " + text);
            } else {
                ++more;
            }
        }
        messages.clear();
    };
    if (scene == nullptr || scene->mRootNode == nullptr) {
        flush();
        // The library catches every exception of its readers and keeps it.
        if (importer.GetException()) {
            try {
                std::rethrow_exception(importer.GetException());
            } catch (const std::bad_alloc&) {
                throw OutOfMemory(path);
            } catch (...) {
            }
        }
        std::string why = importer.GetErrorString();
        if (!notRegular.empty()) why += " (\"" + notRegular.front() + "\" is not a regular file)";
        throw std::runtime_error(path + ": the importer cannot read it: " + why);
    }
    CheckFaceCorners(path, *scene, plyData);
    unsigned most = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f) most = std::max(most, scene->mMeshes[m]->mFaces[f].mNumIndices);
    }
    if (most > 3 && most <= kMostClippedCorners) scene = importer.ApplyPostProcessing(aiProcess_Triangulate);
    if (scene == nullptr) {
        flush();
        throw std::runtime_error(path + ": the importer cannot triangulate it: " + importer.GetErrorString());
    }
    flush();
    GltfFile gltf;
    const bool exact = IsGltf(path) && gltf.Load(path);
    Importer convert(path, options, result);
    convert.Run(*scene, exact ? &gltf : nullptr);
    if (result.source.models.empty()) throw std::runtime_error(path + ": expected at least one mesh with faces");
    more += convert.dropped_;
    if (more > 0) result.warnings.push_back(path + ": and " + std::to_string(more) + " more warnings");
    return result;
}

}  // namespace
