/*
 * Turns a loaded model into the bytes of a .glb or .gltf file. ExportGltf makes an Exporter, whose
 * Build walks the node hierarchy; a node that points at a model record pulls in its mesh, that
 * mesh pulls in primitives and materials, and their vertex and index data pile up in one shared
 * Buffer. The gathered meshes, materials and views enter the JSON after that walk, so Build has to
 * run before the binary data is fetched. ExportGltf then inlines the buffer as base64 or lays out
 * JSON and buffer as chunks. The Exporter refers to the model, which must outlive it.
 */
#include "gltf_export.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "display_colour.h"
#include "geometry.h"
#include "byte_text.h"
#include "texture_sets.h"

using nlohmann::json;

namespace {

// glTF uses OpenGL's enum numbers for component types and buffer targets, so these go into the
// JSON as they are.
constexpr int kFloat = 5126, kUnsignedByte = 5121, kUnsignedShort = 5123, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;

// Alpha comes first and leading zeros are kept: 0x00FF8000 gives "#00FF8000".
std::string Colour(uint32_t argb) {
    char text[16];
    std::snprintf(text, sizeof text, "#%08X", argb);
    return text;
}

// Reads the code from its lowest byte up, the order its bytes have in a little-endian file:
// 0x46546C67 gives 67 6C 54 46, the text "glTF". A byte outside printable ASCII becomes a
// four-character escape, so a zero byte shows as \x00.
std::string CodeText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (8 * i) & 0xFF);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : std::string(escaped);
    }
    return text;
}

std::string HexBytes(const uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A name or text of the file as the glTF holds it: as it is when it is
// UTF-8; else each byte past ASCII as the character of that number, and its
// exact bytes in hex under KEY + "Bytes" of `extras`, as `hvnmdl info` does.
json FileText(std::string_view bytes, json& extras, const std::string& key) {
    // Extras gains a member only when the text is not UTF-8, so a missing "Bytes" member tells a
    // reader that the text is exact.
    if (!IsUtf8(bytes)) {
        extras[key + "Bytes"] = HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Needed for both kinds of text: nlohmann's dump() throws on a string that is not valid UTF-8.
    return JsonTextOf(bytes);
}

// A list of names the same way: KEY + "Bytes" holds one entry per name, its
// hex or null for a name that is UTF-8, when any is not.
json FileTexts(const std::vector<std::string_view>& names, json& extras, const std::string& key) {
    json texts = json::array(), bytes = json::array();
    bool anyNotUtf8 = false;
    for (const std::string_view name : names) {
        // Each name gets an object of its own, so that the "nameBytes" FileText may add can be
        // moved to the name's position in the array. For a UTF-8 name followed by the single byte
        // FF, the array is [null, "ff"].
        json one = json::object();
        texts.push_back(FileText(name, one, "name"));
        anyNotUtf8 = anyNotUtf8 || one.contains("nameBytes");
        bytes.push_back(one.contains("nameBytes") ? one["nameBytes"] : json(nullptr));
    }
    if (anyNotUtf8) extras[key + "Bytes"] = bytes;
    return texts;
}

// Takes three bytes as one 24-bit number and writes it as four 6-bit digits. A missing second or
// third byte counts as zero and its digit becomes '=': the single byte 0x4D gives n = 0x4D0000,
// digits 19 and 16, so "TQ==".
std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += table[n >> 18 & 63];
        out += table[n >> 12 & 63];
        out += i + 1 < bytes.size() ? table[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? table[n & 63] : '=';
    }
    return out;
}

// The one binary buffer and its views and accessors.
class Buffer {
public:
    // Add pushes one view and one accessor per call, so both arrays stay the same length and an
    // accessor's index is also its view's.
    json accessors = json::array();
    json views = json::array();
    std::vector<uint8_t> bytes;

    // Copies the data in and returns the accessor's index, by which attributes and indices refer
    // to it. `size` is in bytes but `count` is in elements of `type`: three VEC3 positions have
    // size 36 and count 3.
    int Add(const void* data, std::size_t size, int target, int componentType, std::size_t count, const char* type,
            bool normalized = false) {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        // Taken after the padding, because glTF wants data to start at a multiple of its component
        // size, and four suits floats and 32-bit indices. Six bytes of 16-bit indices at 0 are
        // followed by two zeros, so the next view starts at 8; byteLength still says 6.
        const std::size_t at = bytes.size();
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + size);
        views.push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", size}, {"target", target}});
        json accessor = {{"bufferView", views.size() - 1},
                         {"componentType", componentType},
                         {"count", count},
                         {"type", type}};
        if (normalized) accessor["normalized"] = true;
        accessors.push_back(accessor);
        return static_cast<int>(accessors.size() - 1);
    }
};

// One normal out of tolerance decides for the whole mesh: a length of 1.0004 passes, 1.001 does
// not.
bool AllUnit(const std::vector<geometry::Vec3>& normals) {
    for (const geometry::Vec3& n : normals) {
        const double length = std::sqrt(double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2]);
        if (std::fabs(length - 1) > 0.0005) return false;
    }
    return true;
}

json Floats(const float* v, int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back(v[i]);
    return out;
}

// Holds what the walk gathers for one export. The mesh, material and accessor arrays only grow, so
// an index once handed out stays valid.
class Exporter {
public:
    // Records are found by memory address, and bytes_ covers the model's first buffer with start_
    // as its base address. start_ is declared before bytes_, and members are initialised in that
    // order, so bytes_ can use it here; swapping the two declarations would hand it an unset
    // value.
    Exporter(const ModelFile& model, const std::string& textureSet)
        : model_(model),
          set_(FindTextureSet(textureSet)),
          setName_(textureSet),
          start_(model.buffers.empty() ? 0 : reinterpret_cast<uintptr_t>(model.buffers.front().data())),
          bytes_(model.buffers.empty() ? nullptr : model.buffers.front().data(),
                 model.buffers.empty() ? 0 : model.buffers.front().size(), start_) {}

    json Build(const ModelReadReport& report) {
        if (model_.root == nullptr) throw std::runtime_error("the mod loads no model from this file");
        // A flat list in which each node names its parent by index. One glTF node is pushed per
        // entry, in the same order, so an index in this list is also the glTF node's index.
        const std::vector<geometry::Node> nodes =
            geometry::ReadHierarchy(bytes_, reinterpret_cast<uintptr_t>(model_.root));
        json gltfNodes = json::array();
        json sceneNodes = json::array();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const geometry::Node& node = nodes[i];
            // Flat members only: assimp's converter aborts on a node's
            // extras that nest objects or arrays.
            json extras = {{"kartmodFlags", node.flags},
                           {"kartmodRotationX", node.rotation[0]},
                           {"kartmodRotationY", node.rotation[1]},
                           {"kartmodRotationZ", node.rotation[2]},
                           {"kartmodOffset", node.offset}};
            json out = {{"name", FileText(NodeName(node), extras, "kartmodName")}};
            // glTF assumes zero translation, no rotation and unit scale, so a part equal to its
            // default is left out. The raw angles are in extras either way.
            bool identity = node.rotation == std::array<int32_t, 3>{0, 0, 0};
            if (node.position != geometry::Vec3{0, 0, 0}) out["translation"] = Floats(node.position.data(), 3);
            if (!identity) {
                const auto q = geometry::NodeQuaternion(node.rotation);
                out["rotation"] = json::array({static_cast<float>(q[0]), static_cast<float>(q[1]),
                                               static_cast<float>(q[2]), static_cast<float>(q[3])});
            }
            if (node.scale != geometry::Vec3{1, 1, 1}) out["scale"] = Floats(node.scale.data(), 3);
            // 0 means the node has no model. The label is recorded even when Mesh returns -1, so a
            // record without triangles is still named on its node.
            if (node.model != 0) {
                extras["kartmodModel"] = FileText(Label(node.model, "model"), extras, "kartmodModel");
                const int mesh = Mesh(node.model);
                if (mesh >= 0) out["mesh"] = mesh;
            }
            // Copied in after the last FileText call; any sooner, a "kartmodModelBytes" it added
            // would be lost.
            out["extras"] = extras;
            json children = json::array();
            // Searches only the later nodes, which relies on a parent standing before its
            // children. With parents -1, 0, 0, 1, node 0 gets [1, 2] and node 1 gets [3]. Nodes 2
            // and 3 get no "children", since glTF does not allow an empty array there.
            for (std::size_t k = i + 1; k < nodes.size(); ++k) {
                if (nodes[k].parent == static_cast<int>(i)) children.push_back(k);
            }
            if (!children.empty()) out["children"] = children;
            if (node.parent < 0) sceneNodes.push_back(i);
            gltfNodes.push_back(std::move(out));
        }

        json chunks = json::array();
        for (const ModelChunkEntry& chunk : report.chunks) {
            json entry = {{"code", CodeText(chunk.code)}, {"offset", chunk.offset}, {"size", chunk.size}};
            const auto kept = model_.metadata.find(chunk.code);
            if (kept != model_.metadata.end()) entry["hex"] = HexBytes(kept->second.bytes, kept->second.size);
            chunks.push_back(entry);
        }
        // Indexed by the format's numeric value, so the order has to follow ModelFormat.
        static const char* const formats[] = {nullptr, "basic", "chunk", "meshlist"};
        json kartmod = {{"format", formats[static_cast<uint32_t>(model_.format)]}};
        // kartmod is passed as its own extras, so "authorBytes" lands beside "author".
        kartmod["author"] = FileText(model_.author, kartmod, "author");
        kartmod["tool"] = FileText(model_.tool, kartmod, "tool");
        kartmod["description"] = FileText(model_.description, kartmod, "description");
        kartmod["animations"] = FileTexts(model_.animations, kartmod, "animations");
        kartmod["morphs"] = FileTexts(model_.morphs, kartmod, "morphs");
        kartmod["textureSet"] = set_ == nullptr ? json(nullptr) : json(setName_);
        kartmod["chunks"] = chunks;
        json asset = {{"version", "2.0"},
                      {"generator", std::string("hvnmdl ") + KARTMOD_VERSION},
                      {"extras", {{"kartmod", kartmod}}}};
        if (!model_.author.empty()) asset["copyright"] = JsonTextOf(model_.author);
        json gltf = {{"asset", asset}, {"scene", 0}, {"scenes", json::array({{{"nodes", sceneNodes}}})},
                     {"nodes", gltfNodes}};
        // The Mesh calls in the node loop fill these, so they cannot be set sooner. Empty ones are
        // left out, as glTF requires at least one entry.
        if (!meshes_.empty()) gltf["meshes"] = meshes_;
        if (!materials_.empty()) gltf["materials"] = materials_;
        if (!buffer_.bytes.empty()) {
            while (buffer_.bytes.size() % 4 != 0) buffer_.bytes.push_back(0);
            // Padded first, so that this length and the BIN chunk's agree. One triangle with
            // positions alone takes 36 bytes and 6 of indices, 42 in all, and the buffer becomes
            // 44 long. ExportGltf counts on this and does not pad the buffer itself.
            gltf["buffers"] = json::array({{{"byteLength", buffer_.bytes.size()}}});
            gltf["bufferViews"] = buffer_.views;
            gltf["accessors"] = buffer_.accessors;
        }
        return gltf;
    }

    std::vector<uint8_t>& BinaryData() { return buffer_.bytes; }

private:
    // Without a label the name is built from the file offset, in at least four hex digits: a node
    // at offset 420 becomes "node@0x01A4". Unlike the memory address, the offset does not change
    // from run to run.
    std::string Label(uint64_t address, const char* fallback) const {
        const auto found = model_.labelsByAddress.find(static_cast<uintptr_t>(address));
        if (found != model_.labelsByAddress.end()) return std::string(found->second);
        char text[48];
        std::snprintf(text, sizeof text, "%s@0x%04llX", fallback,
                      static_cast<unsigned long long>(bytes_.FileOffset(address)));
        return text;
    }
    std::string NodeName(const geometry::Node& node) const { return Label(node.address, "node"); }

    // Meshes that agree in all four key fields share one material. Anything new that shapes the
    // material must join the key, or meshes that differ in it would get the first one's material.
    int Material(const geometry::Mesh& mesh) {
        const auto key = std::make_tuple(mesh.texture, mesh.colour, mesh.flags, mesh.translucent);
        const auto found = materialOf_.find(key);
        if (found != materialOf_.end()) return found->second;
        std::string name;
        if (set_ != nullptr && mesh.texture != geometry::kUntextured) name = TextureNameAt(*set_, mesh.texture);
        // The mod's colours are display colours; glTF's factors are linear.
        const float rgba[4] = {static_cast<float>(LinearFromDisplay((mesh.colour >> 16 & 0xFF) / 255.0)),
                               static_cast<float>(LinearFromDisplay((mesh.colour >> 8 & 0xFF) / 255.0)),
                               static_cast<float>(LinearFromDisplay((mesh.colour & 0xFF) / 255.0)),
                               static_cast<float>((mesh.colour >> 24 & 0xFF) / 255.0)};
        // alphaMode follows mesh.translucent, not the alpha byte: colour 0x80FF0000 on a mesh that
        // is not translucent has an alpha factor of 128/255, about 0.502, and is still OPAQUE.
        // metallicFactor is written out because glTF takes 1 when it is missing.
        json material = {{"name", KartmodMaterialName(mesh.texture, name, mesh.flags)},
                         {"pbrMetallicRoughness",
                          {{"baseColorFactor", Floats(rgba, 4)}, {"metallicFactor", 0}, {"roughnessFactor", 1}}},
                         {"alphaMode", mesh.translucent ? "BLEND" : "OPAQUE"},
                         {"extras",
                          {{"kartmod",
                            {{"texture", mesh.texture == geometry::kUntextured ? json(nullptr) : json(mesh.texture)},
                             {"textureName", name.empty() ? json(nullptr) : json(name)},
                             {"colour", Colour(mesh.colour)},
                             {"flags", mesh.flags}}}}}};
        materials_.push_back(material);
        const int index = static_cast<int>(materials_.size() - 1);
        materialOf_.emplace(key, index);
        return index;
    }

    // The glTF mesh of a model record, made once; -1 when it has no triangles.
    int Mesh(uint64_t record) {
        // The map remembers -1 as well, so a record without triangles is read once however many
        // nodes point at it.
        const auto found = meshOf_.find(record);
        if (found != meshOf_.end()) return found->second;
        const geometry::Model read =
            geometry::ReadModel(bytes_, static_cast<geometry::Format>(model_.format), record, geometry::Detail::Full);
        json primitives = json::array();
        json empty = json::array();
        for (const geometry::Mesh& mesh : read.meshes) {
            if (mesh.triangles.empty()) {
                empty.push_back(mesh.offset);
                continue;
            }
            primitives.push_back(Primitive(mesh));
        }
        // glTF wants at least one primitive in a mesh, so a record whose meshes are all empty
        // makes none.
        int index = -1;
        if (!primitives.empty()) {
            json extras = {{"offset", read.offset}, {"vertexCount", read.vertexCount}};
            if (!empty.empty()) extras["meshesWithoutTriangles"] = empty;
            if (!read.problems.empty()) {
                json problems = json::array();
                for (const geometry::Problem& p : read.problems) {
                    problems.push_back({{"offset", p.offset}, {"expected", p.what}});
                }
                extras["geometryProblems"] = problems;
            }
            // Made before extras is copied into the mesh, since FileText may add "nameBytes" to
            // it.
            const json name = FileText(Label(record, "model"), extras, "name");
            meshes_.push_back({{"name", name},
                               {"primitives", primitives},
                               {"extras", {{"kartmod", extras}}}});
            index = static_cast<int>(meshes_.size() - 1);
        }
        meshOf_.emplace(record, index);
        return index;
    }

    // Normals, uvs and colours, when present, must have one entry per position: n sets the count
    // of their accessors too.
    json Primitive(const geometry::Mesh& mesh) {
        const std::size_t n = mesh.positions.size();
        json attributes;
        const int position = buffer_.Add(mesh.positions.data(), n * 12, kArrayBuffer, kFloat, n, "VEC3");
        geometry::Bounds bounds;
        for (const geometry::Vec3& p : mesh.positions) bounds.Add(p);
        // glTF requires min and max on a POSITION accessor. They are added to the accessor Add has
        // already pushed, found by the index it returned.
        buffer_.accessors[static_cast<std::size_t>(position)]["min"] = Floats(bounds.min.data(), 3);
        buffer_.accessors[static_cast<std::size_t>(position)]["max"] = Floats(bounds.max.data(), 3);
        attributes["POSITION"] = position;
        json extras = {{"offset", mesh.offset},
                       {"texture", mesh.texture == geometry::kUntextured ? json(nullptr) : json(mesh.texture)},
                       {"colour", Colour(mesh.colour)},
                       {"flags", mesh.flags},
                       {"translucent", mesh.translucent}};
        if (!mesh.normals.empty()) {
            if (AllUnit(mesh.normals)) {
                attributes["NORMAL"] = buffer_.Add(mesh.normals.data(), n * 12, kArrayBuffer, kFloat, n, "VEC3");
            } else {
                // glTF normals must be unit length: such normals travel under
                // a name of the application's own.
                attributes["_KARTMOD_NORMAL"] =
                    buffer_.Add(mesh.normals.data(), n * 12, kArrayBuffer, kFloat, n, "VEC3");
            }
        }
        if (!mesh.uvs.empty()) attributes["TEXCOORD_0"] = buffer_.Add(mesh.uvs.data(), n * 8, kArrayBuffer, kFloat, n, "VEC2");
        if (!mesh.colours.empty()) {
            // Colours are packed ARGB and glTF wants RGBA bytes, so 0x80FF4020 is written FF 40 20
            // 80. The accessor is normalised, so 255 is read as 1.0.
            std::vector<uint8_t> rgba;
            for (uint32_t c : mesh.colours) {
                rgba.insert(rgba.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                         static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)});
            }
            attributes["COLOR_0"] =
                buffer_.Add(rgba.data(), rgba.size(), kArrayBuffer, kUnsignedByte, n, "VEC4", true);
        }
        int indices = 0;
        // The highest index is n - 1, so up to 65535 vertices the 16-bit list ends at 65534 at
        // most. glTF does not allow 65535 as a 16-bit index, because it is the primitive restart
        // value; 65536 vertices would need it and so take the 32-bit list.
        if (n <= 0xFFFF) {
            std::vector<uint16_t> list;
            for (const auto& t : mesh.triangles) {
                for (uint32_t i : t) list.push_back(static_cast<uint16_t>(i));
            }
            indices = buffer_.Add(list.data(), list.size() * 2, kElementArrayBuffer, kUnsignedShort, list.size(), "SCALAR");
        } else {
            std::vector<uint32_t> list;
            for (const auto& t : mesh.triangles) list.insert(list.end(), t.begin(), t.end());
            indices = buffer_.Add(list.data(), list.size() * 4, kElementArrayBuffer, kUnsignedInt, list.size(), "SCALAR");
        }
        // Mode 4 is the plain triangle list, in which indices are taken three at a time.
        return {{"attributes", attributes},
                {"indices", indices},
                {"material", Material(mesh)},
                {"mode", 4},
                {"extras", {{"kartmod", extras}}}};
    }

    const ModelFile& model_;
    const TextureSet* set_;
    std::string setName_;
    uintptr_t start_;
    geometry::BlockBytes bytes_;
    Buffer buffer_;
    json meshes_ = json::array();
    json materials_ = json::array();
    std::map<uint64_t, int> meshOf_;
    std::map<std::tuple<uint16_t, uint32_t, uint32_t, bool>, int> materialOf_;
};

// Low byte first whatever the host, as GLB demands: 44 is written 2C 00 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string KartmodMaterialName(uint16_t texture, const std::string& textureName, uint32_t flags) {
    std::string name = texture == geometry::kUntextured ? "kartmod untextured" : "kartmod texture " + std::to_string(texture);
    if (!textureName.empty()) name += " " + textureName;
    // Bit 0 alone adds nothing, but once another bit is set the whole value is written: flags 1
    // gives no suffix, flags 5 gives " flags 5".
    if ((flags & ~1u) != 0) name += " flags " + std::to_string(flags);
    return name;
}

std::vector<uint8_t> ExportGltf(const ModelFile& model, const ModelReadReport& report, const std::string& textureSet,
                                GltfContainer container) {
    Exporter exporter(model, textureSet);
    json gltf = exporter.Build(report);
    // A reference into the exporter, filled by Build above and good for as long as the exporter
    // lives.
    std::vector<uint8_t>& binary = exporter.BinaryData();
    std::vector<uint8_t> out;
    if (container == GltfContainer::Text) {
        if (!binary.empty()) {
            // Build writes "buffers" only when there is binary data; without the test above, this
            // line would create the member.
            gltf["buffers"][0]["uri"] = "data:application/octet-stream;base64," + Base64(binary);
        }
        const std::string text = gltf.dump(1) + "\n";
        out.assign(text.begin(), text.end());
        return out;
    }
    std::string text = gltf.dump();
    while (text.size() % 4 != 0) text += ' ';
    // Counts the 12-byte header, 8 bytes of length and type per chunk, and the padded contents:
    // 404 bytes of JSON and a 44-byte buffer make 12 + 8 + 404 + 8 + 44 = 476. The text has to be
    // padded before this, with spaces so that it stays valid JSON.
    const uint32_t length = static_cast<uint32_t>(12 + 8 + text.size() + (binary.empty() ? 0 : 8 + binary.size()));
    Put32(out, 0x46546C67);  // "glTF"
    Put32(out, 2);
    Put32(out, length);
    Put32(out, static_cast<uint32_t>(text.size()));
    Put32(out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), text.begin(), text.end());
    // The JSON gives its buffer no uri, which in a GLB means the BIN chunk. With no buffer the
    // chunk is left out, as the length above assumes.
    if (!binary.empty()) {
        Put32(out, static_cast<uint32_t>(binary.size()));
        Put32(out, 0x004E4942);  // "BIN\0"
        out.insert(out.end(), binary.begin(), binary.end());
    }
    return out;
}
