#include "model_inspect.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

using nlohmann::json;

namespace {

std::string Hex(uint64_t value, int width = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
    return text;
}

std::string Float(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string CodeText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(code >> (8 * i) & 0xFF);
        text += c >= 32 && c < 127 ? std::string(1, c) : "\\x" + Hex(static_cast<uint8_t>(c)).substr(2);
    }
    return text;
}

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
    json Offset(uintptr_t address) const {
        if (address == 0) return nullptr;
        return static_cast<int64_t>(address) - static_cast<int64_t>(start_) + 16;
    }

private:
    uintptr_t start_;
    std::size_t size_;
};

json Label(const ModelFile& model, uintptr_t address) {
    const auto found = model.labelsByAddress.find(address);
    return found == model.labelsByAddress.end() ? json(nullptr) : json(found->second);
}

// The model record's kind and counts, and each mesh's texture index read from
// the geometry as docs/model-format.md lays it out.
json DescribeRecord(const ModelFile& model, const Block& block, uintptr_t record) {
    json out = {{"offset", block.Offset(record)}, {"label", Label(model, record)}};
    bool ok = true;
    json textures = json::array();
    switch (model.format) {
    case ModelFormat::Basic: {
        out["kind"] = "basic";
        out["points"] = block.U32(record + 8, ok);
        const uint32_t sets = block.U32(record + 12, ok);
        const uint32_t materials = block.U32(record + 16, ok);
        const uint16_t setCount = block.U16(record + 20, ok);
        out["meshSets"] = setCount;
        out["materials"] = block.U16(record + 22, ok);
        for (uint32_t i = 0; ok && sets != 0 && i < setCount; ++i) {
            const uint16_t material = block.U16(sets + i * 24, ok);
            textures.push_back(materials == 0 ? json(nullptr) : json(block.U16(materials + material * 8u + 4, ok)));
        }
        break;
    }
    case ModelFormat::Chunk: {
        out["kind"] = "chunk";
        const uint32_t vertices = block.U32(record, ok);
        const uint32_t polygons = block.U32(record + 4, ok);
        out["vertices"] = vertices == 0 ? 0 : block.U32(vertices, ok);
        const uint32_t groups = polygons == 0 ? 0 : block.U32(polygons, ok);
        out["groups"] = groups;
        uintptr_t group = polygons + 4;
        for (uint32_t i = 0; ok && i < groups; ++i) {
            textures.push_back(block.U16(group, ok));
            group += 12 + uint64_t{block.U32(group + 8, ok)} * 36;
        }
        break;
    }
    case ModelFormat::MeshList: {
        out["kind"] = "meshlist";
        const uint32_t attributes = block.U32(record, ok);
        int entries = 0;
        for (uintptr_t entry = attributes; ok && attributes != 0; entry += 16, ++entries) {
            uint8_t kind = 0xFF;
            ok = block.Read(entry, &kind, 1);
            if (kind == kVertexAttributeEnd) break;
        }
        out["vertexAttributes"] = entries;
        const auto opaque = static_cast<int16_t>(block.U16(record + 16, ok));
        const auto translucent = static_cast<int16_t>(block.U16(record + 18, ok));
        out["opaqueMeshes"] = opaque;
        out["translucentMeshes"] = translucent;
        for (int pass = 0; pass < 2; ++pass) {
            const uint32_t array = block.U32(record + (pass == 0 ? 8 : 12), ok);
            const int count = pass == 0 ? opaque : translucent;
            for (int i = 0; ok && array != 0 && i < count; ++i) textures.push_back(block.U16(array + i * 16u + 12, ok));
        }
        break;
    }
    case ModelFormat::None:
        break;
    }
    for (json& texture : textures) {
        if (texture == 0xFFFF) texture = nullptr;
    }
    out["textures"] = textures;
    if (!ok) out["geometry"] = "does not lie inside the data area";
    return out;
}

json Vector(const float (&v)[3]) { return json::array({v[0], v[1], v[2]}); }
json Vector(const int32_t (&v)[3]) { return json::array({v[0], v[1], v[2]}); }

// The nodes in the reader's walk order, each once: a link to a node already
// listed is shown as a link only.  An explicit stack: files may nest deeply.
json DescribeNodes(const ModelFile& model, const Block& block) {
    json nodes = json::array();
    if (model.root == nullptr) return nodes;
    std::set<uintptr_t> seen;
    std::vector<std::pair<uintptr_t, int>> stack{{reinterpret_cast<uintptr_t>(model.root), 0}};
    while (!stack.empty()) {
        const auto [address, depth] = stack.back();
        stack.pop_back();
        ObjectNode node;
        if (!seen.insert(address).second || !block.Read(address, &node, sizeof node)) continue;
        json out = {{"offset", block.Offset(address)},
                    {"label", Label(model, address)},
                    {"depth", depth},
                    {"flags", node.flags},
                    {"position", Vector(node.position)},
                    {"rotation", Vector(node.rotation)},
                    {"scale", Vector(node.scale)},
                    {"model", node.model == 0 ? json(nullptr) : DescribeRecord(model, block, node.model)},
                    {"child", block.Offset(node.child)},
                    {"sibling", block.Offset(node.sibling)}};
        nodes.push_back(std::move(out));
        if (node.sibling != 0) stack.emplace_back(node.sibling, depth);
        if (node.child != 0) stack.emplace_back(node.child, depth + 1);
    }
    return nodes;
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

std::string OffsetText(const json& offset) { return offset.is_null() ? "none" : Hex(offset.get<int64_t>(), 4); }

std::string VectorText(const json& v, bool floats) {
    std::string text = "(";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) text += ", ";
        text += floats ? Float(v[i].get<float>()) : std::to_string(v[i].get<int32_t>());
    }
    return text + ")";
}

std::string NameText(const json& label) { return label.is_null() ? "" : " \"" + label.get<std::string>() + "\""; }

}  // namespace

json DescribeModel(const ModelFile& model, const ModelReadReport& report) {
    const Block block(model);
    json labels = json::array();
    for (const auto& [address, name] : model.labelsByAddress) {
        labels.push_back({{"offset", block.Offset(address)}, {"name", name}});
    }
    json chunks = json::array();
    for (const ModelChunkEntry& chunk : report.chunks) {
        chunks.push_back({{"code", CodeText(chunk.code)}, {"offset", chunk.offset}, {"size", chunk.size}});
    }
    json problems = json::array();
    for (const ModelProblem& problem : report.problems) {
        problems.push_back({{"offset", problem.offset}, {"expected", problem.expected}, {"rejected", problem.rejected}});
    }
    const char* format = FormatName(model.format);
    return {{"format", format == nullptr ? json(nullptr) : json(format)},
            {"fileSize", report.fileSize},
            {"chunkListOffset", report.chunkListOffset == 0 ? json(nullptr) : json(report.chunkListOffset)},
            {"nodes", DescribeNodes(model, block)},
            {"labels", labels},
            {"chunks", chunks},
            {"author", model.author},
            {"tool", model.tool},
            {"description", model.description},
            {"animations", model.animations},
            {"morphs", model.morphs},
            {"problems", problems}};
}

std::string DescribeModelText(const std::string& path, const json& d) {
    std::ostringstream out;
    out << path << ": ";
    if (d["format"].is_null()) {
        out << "not loaded: the mod sees no model here\n";
    } else {
        out << d["format"].get<std::string>() << " format, " << d["fileSize"] << " bytes; data area 0x0010 to "
            << OffsetText(d["chunkListOffset"]) << ", chunk list from there\n";
    }
    out << "nodes (file offsets, in the order the mod walks them):\n";
    for (const json& node : d["nodes"]) {
        const int depth = node["depth"].get<int>();
        const std::string indent(static_cast<std::size_t>(2 + 2 * (depth < 30 ? depth : 30)), ' ');
        out << indent << OffsetText(node["offset"]) << NameText(node["label"]) << "  flags "
            << Hex(node["flags"].get<uint32_t>(), 8) << "  position " << VectorText(node["position"], true)
            << "  rotation " << VectorText(node["rotation"], false) << "  scale " << VectorText(node["scale"], true)
            << "\n";
        const json& model = node["model"];
        if (!model.is_null()) {
            out << indent << "  model " << OffsetText(model["offset"]) << NameText(model["label"]) << ": "
                << model["kind"].get<std::string>() << " record";
            for (const char* key : {"points", "meshSets", "materials", "vertices", "groups", "vertexAttributes",
                                    "opaqueMeshes", "translucentMeshes"}) {
                if (model.contains(key)) out << ", " << model[key] << " " << key;
            }
            out << ", textures " << model["textures"].dump();
            if (model.contains("geometry")) out << " (geometry " << model["geometry"].get<std::string>() << ")";
            out << "\n";
        }
        for (const char* link : {"child", "sibling"}) {
            if (node[link].is_null()) continue;
            out << indent << "  " << link << " " << OffsetText(node[link]) << "\n";
        }
    }
    out << "labels:\n";
    for (const json& label : d["labels"]) {
        out << "  " << OffsetText(label["offset"]) << " " << label["name"].get<std::string>() << "\n";
    }
    out << "chunks:\n";
    for (const json& chunk : d["chunks"]) {
        out << "  " << chunk["code"].get<std::string>() << " at " << Hex(chunk["offset"].get<uint32_t>(), 4) << ", "
            << chunk["size"] << " bytes\n";
    }
    for (const char* key : {"author", "tool", "description"}) {
        out << key << ": " << d[key].get<std::string>() << "\n";
    }
    for (const char* key : {"animations", "morphs"}) {
        out << key << ":";
        for (const json& name : d[key]) out << " \"" << name.get<std::string>() << "\"";
        out << (d[key].empty() ? " none\n" : "\n");
    }
    out << "problems:" << (d["problems"].empty() ? " none\n" : "\n");
    for (const json& problem : d["problems"]) {
        out << "  offset " << Hex(problem["offset"].get<uint32_t>(), 8) << ": "
            << (problem["rejected"].get<bool>() ? "" : "warning, the chunk list ends here: ") << "expected "
            << problem["expected"].get<std::string>() << "\n";
    }
    return out.str();
}

bool CheckModel(const std::string& path, std::string& lines) {
    ModelReadReport report;
    const ModelFile model(path.c_str(), &report);
    bool loads = model.root != nullptr;
    for (const ModelProblem& problem : report.problems) {
        lines += path + ": offset " + Hex(problem.offset, 8) + ": " +
                 (problem.rejected ? "" : "warning, the chunk list ends here: ") + "expected " + problem.expected + "\n";
    }
    return loads;
}
