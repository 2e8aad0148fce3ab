#include "model_inspect.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "geometry.h"
#include "texture_sets.h"

using nlohmann::json;

namespace {

std::string Hex(uint64_t value, int width = 8) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
    return text;
}

std::string Float(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string HexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += digits[static_cast<uint8_t>(c) >> 4];
        text += digits[static_cast<uint8_t>(c) & 15];
    }
    return text;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Length of the UTF-8 sequence at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8Length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    const uint8_t b = byte(i);
    const auto tail = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uint8_t b1 = byte(i + 1);
        if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return 0;
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uint8_t b1 = byte(i + 1);
        if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return 0;
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

// A file string as JSON: the text, and its bytes in hex under `bytesKey` when
// it is not UTF-8.
void PutText(json& object, const std::string& key, std::string_view bytes) {
    object[key] = JsonTextOf(bytes);
    if (!IsUtf8(bytes)) object[key + "Bytes"] = HexBytes(bytes);
}

// The file's bytes behind a string that PutText wrote.
std::string RawText(const json& object, const std::string& key) {
    const auto bytes = object.find(key + "Bytes");
    if (bytes != object.end()) return FromHex(bytes->get<std::string>());
    return object[key].is_null() ? std::string() : object[key].get<std::string>();
}

std::string Dump(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string_view CodeBytes(const uint32_t& code) { return {reinterpret_cast<const char*>(&code), 4}; }

// Reads from the loaded data block only: geometry beyond what the reader
// checked may point anywhere, so every read is bounded here.
class Block {
public:
    explicit Block(const ModelFile& model)
        : start_(model.buffers.empty() ? 0 : reinterpret_cast<uintptr_t>(model.buffers.front().data())),
          size_(model.buffers.empty() ? 0 : model.buffers.front().size()) {}

    bool Read(uintptr_t address, void* out, std::size_t n) const {
        if (address < start_ || address - start_ > size_ || n > size_ - (address - start_)) return false;
        std::memcpy(out, reinterpret_cast<const void*>(address), n);
        return true;
    }
    uint32_t U32(uintptr_t address, bool& ok) const {
        uint32_t v = 0;
        ok = ok && Read(address, &v, 4);
        return v;
    }
    uint16_t U16(uintptr_t address, bool& ok) const {
        uint16_t v = 0;
        ok = ok && Read(address, &v, 2);
        return v;
    }
    // The file offset of an address the reader made: block start + o - 16,
    // in the 32-bit address space (a label at 0xFFFFFFFF stays that number).
    json Offset(uintptr_t address) const {
        if (address == 0) return nullptr;
        return static_cast<uint32_t>(address - start_ + kModelHeaderSize);
    }
    uintptr_t Start() const { return start_; }
    std::size_t Size() const { return size_; }

private:
    uintptr_t start_;
    std::size_t size_;
};

void PutLabel(json& object, const ModelFile& model, uintptr_t address) {
    const auto found = model.labelsByAddress.find(address);
    if (found == model.labelsByAddress.end()) {
        object["label"] = nullptr;
    } else {
        PutText(object, "label", found->second);
    }
}

// The model record's kind and counts, and each mesh's texture index read from
// the geometry as docs/model-format.md lays it out.  The record itself is as
// long as the reader reads it; fields beyond that are shown when present.
json Floats3(const geometry::Vec3& v) { return json::array({v[0], v[1], v[2]}); }

json BoundsJson(const geometry::Bounds& bounds) {
    if (bounds.empty) return nullptr;
    return {{"min", Floats3(bounds.min)}, {"max", Floats3(bounds.max)}};
}

std::string ColourText(uint32_t argb) {
    char text[16];
    std::snprintf(text, sizeof text, "#%08X", argb);
    return text;
}

geometry::BlockBytes GeometryBytes(const Block& block) {
    return geometry::BlockBytes(reinterpret_cast<const uint8_t*>(block.Start()), block.Size(), block.Start());
}

// Each mesh as the geometry library reads it: texture (and its name in the
// texture set), colour, translucency, triangles, vertices and bounds.
void DescribeGeometry(const ModelFile& model, const Block& block, uintptr_t record, const InfoOptions& options,
                      json& out) {
    const geometry::BlockBytes bytes = GeometryBytes(block);
    const geometry::Model read =
        geometry::ReadModel(bytes, static_cast<geometry::Format>(model.format), record, geometry::Detail::Full);
    const TextureSet* set = FindTextureSet(options.textureSet);
    json textures = json::array(), meshes = json::array();
    geometry::Bounds all;
    uint64_t triangles = 0;
    for (const geometry::Mesh& mesh : read.meshes) {
        geometry::Bounds bounds;
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t corner : triangle) bounds.Add(mesh.positions[corner]);
        }
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t corner : triangle) all.Add(mesh.positions[corner]);
        }
        triangles += mesh.triangleCount;
        const json texture = mesh.texture == geometry::kUntextured ? json(nullptr) : json(mesh.texture);
        textures.push_back(texture);
        json name = nullptr;
        if (set != nullptr && mesh.texture != geometry::kUntextured) {
            const std::string text = TextureNameAt(*set, mesh.texture);
            if (!text.empty()) name = text;
        }
        json described = {{"offset", mesh.offset},
                          {"texture", texture},
                          {"textureName", name},
                          {"colour", ColourText(mesh.colour)},
                          {"flags", mesh.flags},
                          {"translucent", mesh.translucent},
                          {"triangles", mesh.triangleCount},
                          {"vertices", mesh.positions.size()},
                          {"normals", !mesh.normals.empty()},
                          {"uvs", !mesh.uvs.empty()},
                          {"cornerColours", !mesh.colours.empty()},
                          {"bounds", BoundsJson(bounds)}};
        if (options.everyVertex) {
            json positions = json::array(), normals = json::array(), uvs = json::array(), colours = json::array();
            for (const auto& p : mesh.positions) positions.push_back(Floats3(p));
            for (const auto& n : mesh.normals) normals.push_back(Floats3(n));
            for (const auto& uv : mesh.uvs) uvs.push_back(json::array({uv[0], uv[1]}));
            for (uint32_t c : mesh.colours) colours.push_back(ColourText(c));
            described["positions"] = positions;
            described["normals"] = normals;
            described["uvs"] = uvs;
            described["colours"] = colours;
            described["triangleList"] = mesh.triangles;
        }
        meshes.push_back(std::move(described));
    }
    out["textures"] = textures;
    out["triangles"] = triangles;
    out["bounds"] = BoundsJson(all);
    out["meshes"] = meshes;
    if (!read.problems.empty()) {
        json problems = json::array();
        for (const geometry::Problem& problem : read.problems) {
            problems.push_back({{"offset", problem.offset}, {"expected", problem.what}});
        }
        out["geometryProblems"] = problems;
    }
}

// The hierarchy's triangles as drawn (a record under two nodes counts twice)
// and the bounds of every drawn vertex through the node transforms.
void HierarchyTotals(const ModelFile& model, const Block& block, uint64_t& triangles, geometry::Bounds& bounds) {
    if (model.root == nullptr) return;
    const geometry::Scene scene = geometry::ReadScene(GeometryBytes(block), static_cast<geometry::Format>(model.format),
                                                      reinterpret_cast<uintptr_t>(model.root), geometry::Detail::Full);
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        if (scene.nodes[i].model == 0) continue;
        for (const geometry::Mesh& mesh : scene.records.at(scene.nodes[i].model).meshes) {
            triangles += mesh.triangleCount;
            for (const auto& triangle : mesh.triangles) {
                for (uint32_t corner : triangle) bounds.Add(geometry::Transform(scene.world[i], mesh.positions[corner]));
            }
        }
    }
}

// The model record's kind and stored counts; its meshes come from the
// geometry library.  The record itself is as long as the reader reads it;
// fields beyond that are shown when present.
json DescribeRecord(const ModelFile& model, const Block& block, uintptr_t record, const InfoOptions& options) {
    json out = {{"offset", block.Offset(record)}};
    PutLabel(out, model, record);
    bool ok = true;
    switch (model.format) {
    case ModelFormat::Basic: {
        out["kind"] = "basic";
        out["points"] = block.U32(record + 8, ok);
        const uint16_t setCount = block.U16(record + kBasicMeshSetCount, ok);
        out["meshSets"] = setCount;
        bool counted = true;
        const uint16_t materialCount = block.U16(record + kBasicModelReadSize, counted);
        out["materials"] = counted ? json(materialCount) : json(nullptr);
        break;
    }
    case ModelFormat::Chunk: {
        out["kind"] = "chunk";
        const uint32_t vertices = block.U32(record + kChunkVertices, ok);
        const uint32_t polygons = block.U32(record + kChunkPolygons, ok);
        out["vertices"] = vertices == 0 ? 0 : block.U32(vertices, ok);
        const uint32_t groups = polygons == 0 ? 0 : block.U32(polygons, ok);
        out["groups"] = groups;
        break;
    }
    case ModelFormat::MeshList: {
        out["kind"] = "meshlist";
        const uint32_t attributes = block.U32(record + kMeshListAttributes, ok);
        int entries = 0;
        for (uintptr_t entry = attributes; ok && attributes != 0; entry += kVertexAttributeEntrySize, ++entries) {
            uint8_t kind = kVertexAttributeEnd;
            ok = block.Read(entry, &kind, 1);
            if (kind == kVertexAttributeEnd) break;
        }
        out["vertexAttributes"] = entries;
        const auto opaque = static_cast<int16_t>(block.U16(record + kMeshListOpaqueCount, ok));
        const auto translucent = static_cast<int16_t>(block.U16(record + kMeshListTranslucentCount, ok));
        out["opaqueMeshes"] = opaque;
        out["translucentMeshes"] = translucent;
        break;
    }
    case ModelFormat::None:
        break;
    }
    (void)ok;  // a record the reader accepted holds its counts
    DescribeGeometry(model, block, record, options, out);
    return out;
}

json Vector(const float (&v)[3]) { return json::array({v[0], v[1], v[2]}); }
json Vector(const int32_t (&v)[3]) { return json::array({v[0], v[1], v[2]}); }

// The nodes in the reader's walk order, each once: a link to a node already
// listed is shown as a link only.  An explicit stack, since files may nest
// deeply, and one bit per byte of the block for the nodes listed.
template <class Visit>
void WalkNodes(const ModelFile& model, const Block& block, Visit visit) {
    if (model.root == nullptr) return;
    std::vector<bool> seen(block.Size() + 1, false);
    std::vector<std::pair<uintptr_t, int>> stack{{reinterpret_cast<uintptr_t>(model.root), 0}};
    while (!stack.empty()) {
        const auto [address, depth] = stack.back();
        stack.pop_back();
        ObjectNode node;
        if (!block.Read(address, &node, sizeof node) || seen[address - block.Start()]) continue;
        seen[address - block.Start()] = true;
        visit(address, depth);
        if (node.sibling != 0) stack.emplace_back(node.sibling, depth);
        if (node.child != 0) stack.emplace_back(node.child, depth + 1);
    }
}

const char* FormatName(ModelFormat format) {
    switch (format) {
    case ModelFormat::Basic: return "basic";
    case ModelFormat::Chunk: return "chunk";
    case ModelFormat::MeshList: return "meshlist";
    case ModelFormat::None: break;
    }
    return nullptr;
}

std::string OffsetText(const json& offset) { return offset.is_null() ? "none" : Hex(offset.get<uint32_t>()); }

std::string VectorText(const json& v, bool floats) {
    std::string text = "(";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) text += ", ";
        text += floats ? Float(v[i].get<float>()) : std::to_string(v[i].get<int32_t>());
    }
    return text + ")";
}

std::string BoundsText(const json& bounds) {
    if (bounds.is_null()) return "none";
    return VectorText(bounds["min"], true) + " to " + VectorText(bounds["max"], true);
}

std::string NameText(const json& object) {
    return object["label"].is_null() ? "" : " \"" + TerminalText(RawText(object, "label"), '"') + "\"";
}

void WriteNodeText(std::ostream& out, const json& node) {
    const int depth = node["depth"].get<int>();
    const std::string indent(static_cast<std::size_t>(2 + 2 * (depth < 30 ? depth : 30)), ' ');
    out << indent << OffsetText(node["offset"]) << NameText(node) << "  flags " << Hex(node["flags"].get<uint32_t>())
        << "  position " << VectorText(node["position"], true) << "  rotation " << VectorText(node["rotation"], false)
        << "  scale " << VectorText(node["scale"], true) << "\n";
    const json& model = node["model"];
    if (!model.is_null()) {
        out << indent << "  model " << OffsetText(model["offset"]) << NameText(model) << ": "
            << model["kind"].get<std::string>() << " record";
        for (const char* key : {"points", "meshSets", "materials", "vertices", "groups", "vertexAttributes",
                                "opaqueMeshes", "translucentMeshes"}) {
            if (model.contains(key) && !model[key].is_null()) out << ", " << model[key] << " " << key;
        }
        out << ", " << model["triangles"] << " triangles, textures " << Dump(model["textures"]) << "\n";
        for (const json& mesh : model["meshes"]) {
            out << indent << "    mesh " << OffsetText(mesh["offset"]) << ": " << mesh["triangles"] << " triangles, "
                << mesh["vertices"] << " vertices, ";
            if (mesh["texture"].is_null()) {
                out << "untextured";
            } else {
                out << "texture " << mesh["texture"];
                if (!mesh["textureName"].is_null()) out << " " << mesh["textureName"].get<std::string>();
            }
            out << ", colour " << mesh["colour"].get<std::string>()
                << (mesh["translucent"].get<bool>() ? ", translucent" : "")
                << (mesh["cornerColours"].get<bool>() ? ", corner colours" : "") << ", bounds "
                << BoundsText(mesh["bounds"]) << "\n";
        }
        if (model.contains("geometryProblems")) {
            for (const json& problem : model["geometryProblems"]) {
                out << indent << "    geometry at " << Hex(problem["offset"].get<uint32_t>()) << ": expected "
                    << problem["expected"].get<std::string>().substr(9) << "\n";
            }
        }
    }
    for (const char* link : {"child", "sibling"}) {
        if (node[link].is_null()) continue;
        out << indent << "  " << link << " " << OffsetText(node[link]) << "\n";
    }
}

std::string ProblemText(const ModelProblem& problem) {
    return "offset " + Hex(problem.offset) + ": " + (problem.rejected ? "" : "warning: ") + "expected " +
           problem.expected;
}

void WriteJson(const ModelFile& model, const ModelReadReport& report, std::ostream& out, const InfoOptions& options) {
    const Block block(model);
    const char* format = FormatName(model.format);
    out << "{\n  \"format\": " << (format == nullptr ? "null" : "\"" + std::string(format) + "\"")
        << ",\n  \"fileSize\": " << report.fileSize << ",\n  \"chunkListOffset\": "
        << (report.chunkListOffset == 0 ? std::string("null") : std::to_string(report.chunkListOffset))
        << ",\n  \"nodes\": [";
    const char* separator = "\n    ";
    WalkNodes(model, block, [&](uintptr_t address, int depth) {
        out << separator << Dump(DescribeNode(model, address, depth, options));
        separator = ",\n    ";
    });
    out << (*separator == ',' ? "\n  ]" : "]") << ",\n  \"labels\": [";
    separator = "\n    ";
    for (const auto& [address, name] : model.labelsByAddress) {
        json label = {{"offset", block.Offset(address)}};
        PutText(label, "name", name);
        out << separator << Dump(label);
        separator = ",\n    ";
    }
    out << (*separator == ',' ? "\n  ]" : "]") << ",\n  \"chunks\": [";
    separator = "\n    ";
    for (const ModelChunkEntry& chunk : report.chunks) {
        json entry = {{"offset", chunk.offset}, {"size", chunk.size}};
        PutText(entry, "code", CodeBytes(chunk.code));
        out << separator << Dump(entry);
        separator = ",\n    ";
    }
    out << (*separator == ',' ? "\n  ]" : "]");
    json texts = json::object();
    PutText(texts, "author", model.author);
    PutText(texts, "tool", model.tool);
    PutText(texts, "description", model.description);
    for (const auto& [key, names] : {std::pair{"animations", &model.animations}, std::pair{"morphs", &model.morphs}}) {
        json list = json::array();
        json bytes = json::array();
        bool plain = true;
        for (const std::string_view name : *names) {
            list.push_back(JsonTextOf(name));
            plain = plain && IsUtf8(name);
            bytes.push_back(IsUtf8(name) ? json(nullptr) : json(HexBytes(name)));
        }
        texts[key] = list;
        if (!plain) texts[std::string(key) + "Bytes"] = bytes;
    }
    for (const auto& [key, value] : texts.items()) out << ",\n  \"" << key << "\": " << Dump(value);
    out << ",\n  \"problems\": [";
    separator = "\n    ";
    for (const ModelProblem& problem : report.problems) {
        out << separator
            << Dump({{"offset", problem.offset}, {"expected", problem.expected}, {"rejected", problem.rejected}});
        separator = ",\n    ";
    }
    out << (*separator == ',' ? "\n  ]" : "]");
    uint64_t triangles = 0;
    geometry::Bounds bounds;
    HierarchyTotals(model, block, triangles, bounds);
    out << ",\n  \"textureSet\": "
        << (FindTextureSet(options.textureSet) == nullptr ? "null" : Dump(options.textureSet))
        << ",\n  \"triangles\": " << triangles << ",\n  \"bounds\": " << Dump(BoundsJson(bounds)) << "\n}\n";
}

void WriteText(const ModelFile& model, const ModelReadReport& report, const std::string& name, std::ostream& out,
               const InfoOptions& options) {
    const Block block(model);
    out << TerminalText(name) << ": ";
    if (model.format == ModelFormat::None) {
        out << "not loaded: the mod sees no model here\n";
    } else {
        out << FormatName(model.format) << " format, " << report.fileSize << " bytes; data area "
            << Hex(kModelHeaderSize) << " to " << Hex(report.chunkListOffset) << ", chunk list from there\n";
    }
    uint64_t triangles = 0;
    geometry::Bounds bounds;
    HierarchyTotals(model, block, triangles, bounds);
    out << "drawn: " << triangles << " triangles, bounds " << BoundsText(BoundsJson(bounds)) << "; texture set "
        << (FindTextureSet(options.textureSet) == nullptr ? "none (give one with --texture-set)" : options.textureSet)
        << "\n";
    out << "nodes (file offsets, in the order the mod walks them):\n";
    WalkNodes(model, block, [&](uintptr_t address, int depth) {
        WriteNodeText(out, DescribeNode(model, address, depth, options));
    });
    out << "labels:\n";
    for (const auto& [address, label] : model.labelsByAddress) {
        out << "  " << OffsetText(block.Offset(address)) << " " << TerminalText(label) << "\n";
    }
    out << "chunks:\n";
    for (const ModelChunkEntry& chunk : report.chunks) {
        out << "  " << TerminalText(CodeBytes(chunk.code)) << " at " << Hex(chunk.offset) << ", " << chunk.size
            << " bytes\n";
    }
    out << "author: " << TerminalText(model.author) << "\ntool: " << TerminalText(model.tool)
        << "\ndescription: " << TerminalText(model.description) << "\n";
    for (const auto& [key, names] : {std::pair{"animations", &model.animations}, std::pair{"morphs", &model.morphs}}) {
        out << key << ":";
        for (const std::string_view n : *names) out << " \"" << TerminalText(n, '"') << "\"";
        out << (names->empty() ? " none\n" : "\n");
    }
    out << "problems:" << (report.problems.empty() ? " none\n" : "\n");
    for (const ModelProblem& problem : report.problems) out << "  " << TerminalText(ProblemText(problem)) << "\n";
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string JsonTextOf(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string TerminalText(std::string_view bytes, char quote) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        size_t n = Utf8Length(bytes, i);
        // C1 controls (U+0080 to U+009F) act on terminals too.
        if (n == 2 && b == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0) n = 0;
        if (n == 0 || b < 0x20 || b == 0x7F) {
            text += "\\x" + Hex(b, 2).substr(2);
            i += 1;
        } else if (b == '\\' || (quote != 0 && b == static_cast<uint8_t>(quote))) {
            text += '\\';
            text += static_cast<char>(b);
            i += 1;
        } else {
            text.append(bytes.substr(i, n));
            i += n;
        }
    }
    return text;
}

json DescribeNode(const ModelFile& model, uintptr_t address, int depth, const InfoOptions& options) {
    const Block block(model);
    ObjectNode node;
    block.Read(address, &node, sizeof node);
    json out = {{"offset", block.Offset(address)}};
    PutLabel(out, model, address);
    out["depth"] = depth;
    out["flags"] = node.flags;
    out["position"] = Vector(node.position);
    out["rotation"] = Vector(node.rotation);
    out["scale"] = Vector(node.scale);
    out["model"] = node.model == 0 ? json(nullptr) : DescribeRecord(model, block, node.model, options);
    out["child"] = block.Offset(node.child);
    out["sibling"] = block.Offset(node.sibling);
    return out;
}

void WriteModelInfo(const ModelFile& model, const ModelReadReport& report, const std::string& name, bool asJson,
                    std::ostream& out, const InfoOptions& options) {
    if (asJson) {
        WriteJson(model, report, out, options);
    } else {
        WriteText(model, report, name, out, options);
    }
}

bool CheckModel(const std::string& path, std::string& lines) {
    ModelReadReport report;
    const ModelFile model(path.c_str(), &report);
    for (const ModelProblem& problem : report.problems) {
        lines += TerminalText(path) + ": " + TerminalText(ProblemText(problem)) + "\n";
    }
    return model.root != nullptr;
}
