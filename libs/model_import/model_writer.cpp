// Lays a FileSource out as a model file; docs/model-format.md gives every
// offset written here.
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "model_source.h"

namespace {

class Bytes {
public:
    uint32_t Here() const { return static_cast<uint32_t>(data.size()); }
    uint32_t U8(uint8_t v) { return Raw(&v, 1); }
    uint32_t U16(uint16_t v) { return Raw(&v, 2); }
    uint32_t U32(uint32_t v) { return Raw(&v, 4); }
    uint32_t F32(float v) { return Raw(&v, 4); }
    uint32_t Vec(const Vec3& v) {
        const uint32_t at = Here();
        for (float f : v) F32(f);
        return at;
    }
    uint32_t Text(const std::string& s) {
        const uint32_t at = Raw(s.data(), s.size());
        U8(0);
        return at;
    }
    void Align() {
        while (data.size() % 4 != 0) data.push_back(0);
    }
    void Put32(uint32_t at, uint32_t v) { std::memcpy(&data[at], &v, 4); }
    uint32_t Raw(const void* p, std::size_t n) {
        const uint32_t at = Here();
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return at;
    }
    std::vector<uint8_t> data;
};

struct Labels {
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::set<std::string> names;
    void Add(uint32_t offset, const std::string& name) {
        if (!names.insert(name).second) throw std::runtime_error("the label \"" + name + "\" is used twice");
        entries.emplace_back(offset, name);
    }
};

uint16_t Index16(uint32_t index, const std::string& model) {
    if (index > 0xFFFF) {
        throw std::runtime_error("model \"" + model + "\": more than 65536 vertices do not fit 16-bit indices");
    }
    return static_cast<uint16_t>(index);
}

// The meshes of a model as one vertex list, each mesh's indices shifted.
struct Merged {
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    std::vector<uint32_t> firstVertex;  // per mesh
    bool hasUvs = false;
};

Merged Merge(const ModelSource& model) {
    Merged merged;
    for (const MeshSource& source : model.meshes) {
        MeshSource mesh = source;
        FillNormals(mesh);
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) {
                if (index >= mesh.positions.size()) {
                    throw std::runtime_error("model \"" + model.name + "\": triangle index " + std::to_string(index) +
                                             " beyond its " + std::to_string(mesh.positions.size()) + " positions");
                }
            }
        }
        merged.firstVertex.push_back(static_cast<uint32_t>(merged.positions.size()));
        merged.hasUvs = merged.hasUvs || !mesh.uvs.empty();
        for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
            merged.positions.push_back(mesh.positions[i]);
            merged.normals.push_back(mesh.normals[i]);
            merged.uvs.push_back(i < mesh.uvs.size() ? mesh.uvs[i] : Vec2{0, 0});
        }
    }
    return merged;
}

uint32_t MeshFlags(const MeshSource& mesh) { return mesh.translucent ? 1u : 0u; }

uint32_t WriteBasic(Bytes& out, const ModelSource& model) {
    const Merged merged = Merge(model);
    if (model.meshes.size() > 0xFFFF) throw std::runtime_error("model \"" + model.name + "\": too many meshes");
    out.Align();
    const uint32_t points = merged.positions.empty() ? 0 : out.Here();
    for (const Vec3& p : merged.positions) out.Vec(p);
    const uint32_t normals = merged.normals.empty() ? 0 : out.Here();
    for (const Vec3& n : merged.normals) out.Vec(n);
    const uint32_t materials = model.meshes.empty() ? 0 : out.Here();
    for (const MeshSource& mesh : model.meshes) {
        out.U32(mesh.colour);
        out.U16(mesh.texture);
        out.U16(static_cast<uint16_t>(MeshFlags(mesh)));
    }
    std::vector<std::pair<uint32_t, uint32_t>> arrays;  // index array, uv array per mesh
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const MeshSource& mesh = model.meshes[m];
        if (mesh.triangles.size() > 0xFFFF) throw std::runtime_error("model \"" + model.name + "\": too many triangles");
        const uint32_t indices = out.Here();
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) out.U16(Index16(merged.firstVertex[m] + index, model.name));
        }
        out.Align();
        uint32_t uvs = 0;
        if (!mesh.uvs.empty()) {
            uvs = out.Here();
            for (const auto& triangle : mesh.triangles) {
                for (uint32_t index : triangle) {
                    out.F32(mesh.uvs[index][0]);
                    out.F32(mesh.uvs[index][1]);
                }
            }
        }
        arrays.emplace_back(mesh.triangles.empty() ? 0 : indices, uvs);
    }
    const uint32_t sets = model.meshes.empty() ? 0 : out.Here();
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        out.U16(static_cast<uint16_t>(m));
        out.U16(static_cast<uint16_t>(model.meshes[m].triangles.size()));
        out.U32(arrays[m].first);
        out.U32(arrays[m].second);
        out.U32(0);  // per-corner colours: none
        out.U32(0);
        out.U32(0);
    }
    const uint32_t record = out.U32(points);
    out.U32(normals);
    out.U32(static_cast<uint32_t>(merged.positions.size()));
    out.U32(sets);
    out.U32(materials);
    out.U16(static_cast<uint16_t>(model.meshes.size()));
    out.U16(static_cast<uint16_t>(model.meshes.size()));
    return record;
}

uint32_t WriteChunk(Bytes& out, const ModelSource& model) {
    const Merged merged = Merge(model);
    out.Align();
    const uint32_t vertices = out.U32(static_cast<uint32_t>(merged.positions.size()));
    for (std::size_t i = 0; i < merged.positions.size(); ++i) {
        out.Vec(merged.positions[i]);
        out.Vec(merged.normals[i]);
    }
    const uint32_t polygons = out.U32(static_cast<uint32_t>(model.meshes.size()));
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const MeshSource& mesh = model.meshes[m];
        out.U16(mesh.texture);
        out.U16(static_cast<uint16_t>(MeshFlags(mesh)));
        out.U32(mesh.colour);
        out.U32(static_cast<uint32_t>(mesh.triangles.size()));
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) {
                out.U16(Index16(merged.firstVertex[m] + index, model.name));
                out.U16(0);
                const Vec2 uv = index < mesh.uvs.size() ? mesh.uvs[index] : Vec2{0, 0};
                out.F32(uv[0]);
                out.F32(uv[1]);
            }
        }
    }
    const uint32_t record = out.U32(vertices);
    out.U32(polygons);
    return record;
}

uint32_t WriteMeshList(Bytes& out, const ModelSource& model) {
    const Merged merged = Merge(model);
    out.Align();
    const uint32_t count = static_cast<uint32_t>(merged.positions.size());
    const uint32_t positions = out.Here();
    for (const Vec3& p : merged.positions) out.Vec(p);
    const uint32_t normals = out.Here();
    for (const Vec3& n : merged.normals) out.Vec(n);
    uint32_t uvs = 0;
    if (merged.hasUvs) {
        uvs = out.Here();
        for (const Vec2& uv : merged.uvs) {
            out.F32(uv[0]);
            out.F32(uv[1]);
        }
    }
    const uint32_t attributes = out.Here();
    auto attribute = [&](uint8_t kind, uint16_t stride, uint32_t data) {
        out.U8(kind);
        out.U8(0);
        out.U16(stride);
        out.U32(count);
        out.U32(count == 0 ? 0 : data);
        out.U32(0);
    };
    attribute(0, 12, positions);
    attribute(1, 12, normals);
    if (merged.hasUvs) attribute(3, 8, uvs);
    out.U8(kVertexAttributeEnd);
    for (int i = 0; i < 15; ++i) out.U8(0);

    struct Mesh {
        uint32_t indices, material;
    };
    std::vector<Mesh> meshes;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const MeshSource& mesh = model.meshes[m];
        const uint32_t indices = out.Here();
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) out.U16(Index16(merged.firstVertex[m] + index, model.name));
        }
        out.Align();
        const uint32_t material = out.U32(mesh.colour);
        out.U32(MeshFlags(mesh));
        meshes.push_back({mesh.triangles.empty() ? 0 : indices, material});
    }
    // Each array's count is a 16-bit field the reader takes as signed:
    // counted in full width and checked before it is narrowed.
    auto array = [&](bool translucent, uint16_t& entries) {
        const uint32_t at = out.Here();
        std::size_t kept = 0;
        for (std::size_t m = 0; m < model.meshes.size(); ++m) {
            const MeshSource& mesh = model.meshes[m];
            if (mesh.translucent != translucent) continue;
            out.U32(meshes[m].indices);
            out.U32(static_cast<uint32_t>(mesh.triangles.size() * 3));
            out.U32(meshes[m].material);
            out.U16(mesh.texture);
            out.U16(0);
            ++kept;
        }
        if (kept > 0x7FFF) {
            throw std::runtime_error("model \"" + model.name + "\": " + std::to_string(kept) + " " +
                                     (translucent ? "translucent" : "opaque") +
                                     " meshes, expected at most 32767 of each kind");
        }
        entries = static_cast<uint16_t>(kept);
        return kept == 0 ? 0u : at;
    };
    uint16_t opaqueCount, translucentCount;
    const uint32_t opaque = array(false, opaqueCount);
    const uint32_t translucent = array(true, translucentCount);
    const uint32_t record = out.U32(attributes);
    out.U32(count);
    out.U32(opaque);
    out.U32(translucent);
    out.U16(opaqueCount);
    out.U16(translucentCount);
    return record;
}

void WriteNodes(Bytes& out, const std::vector<NodeSource>& nodes, const std::vector<uint32_t>& records,
                Labels& labels, uint32_t& first) {
    uint32_t previous = 0;
    for (const NodeSource& node : nodes) {
        out.Align();
        const uint32_t at = out.U32(node.flags);
        out.U32(node.model >= 0 ? records.at(static_cast<std::size_t>(node.model)) : 0);
        out.Vec(node.position);
        for (int32_t angle : node.rotation) out.U32(static_cast<uint32_t>(angle));
        out.Vec(node.scale);
        out.U32(0);  // child, patched below
        out.U32(0);  // sibling, patched by the next node
        labels.Add(at, node.name);
        if (previous != 0) out.Put32(previous + 48, at);
        if (first == 0) first = at;
        previous = at;
        if (!node.children.empty()) {
            uint32_t child = 0;
            WriteNodes(out, node.children, records, labels, child);
            out.Put32(at + 44, child);
        }
    }
}

void NameList(Bytes& out, const char* code, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out.Raw(code, 4);
    const uint32_t size = out.U32(0);
    const uint32_t start = out.Here();
    uint32_t position = static_cast<uint32_t>(names.size() * 4 + 4);
    for (const std::string& name : names) {
        out.U32(position);
        position += static_cast<uint32_t>(name.size() + 1);
    }
    out.U32(0xFFFFFFFF);
    for (const std::string& name : names) out.Text(name);
    out.Put32(size, out.Here() - start);
}

void TextChunk(Bytes& out, const char* code, const std::string& text) {
    if (text.empty()) return;
    out.Raw(code, 4);
    out.U32(static_cast<uint32_t>(text.size() + 1));
    out.Text(text);
}

}  // namespace

void FillNormals(MeshSource& mesh) {
    if (mesh.normals.size() == mesh.positions.size()) return;
    mesh.normals.assign(mesh.positions.size(), Vec3{0, 0, 0});
    for (const auto& t : mesh.triangles) {
        if (t[0] >= mesh.positions.size() || t[1] >= mesh.positions.size() || t[2] >= mesh.positions.size()) continue;
        const Vec3& a = mesh.positions[t[0]];
        const Vec3& b = mesh.positions[t[1]];
        const Vec3& c = mesh.positions[t[2]];
        const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (uint32_t index : t) {
            for (int k = 0; k < 3; ++k) mesh.normals[index][k] += n[k];
        }
    }
    for (Vec3& n : mesh.normals) {
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0) {
            for (float& f : n) f /= length;
        }
    }
}

std::vector<uint8_t> WriteModelFile(const FileSource& source) {
    if (source.roots.empty()) throw std::runtime_error("a model file needs at least one node");
    Bytes out;
    const char* magic = source.format == ModelFormat::Basic   ? "KTRMDL\0\3"
                        : source.format == ModelFormat::Chunk ? "HVNMDL\0\3"
                                                              : "HVNBMDL\3";
    out.Raw(magic, 8);
    out.U32(0);  // model offset
    out.U32(0);  // chunk-list offset

    Labels labels;
    std::vector<uint32_t> records;
    for (const ModelSource& model : source.models) {
        const uint32_t record = source.format == ModelFormat::Basic   ? WriteBasic(out, model)
                                : source.format == ModelFormat::Chunk ? WriteChunk(out, model)
                                                                      : WriteMeshList(out, model);
        records.push_back(record);
        labels.Add(record, model.name);
    }
    uint32_t root = 0;
    WriteNodes(out, source.roots, records, labels, root);
    out.Align();
    out.Put32(8, root);
    out.Put32(12, out.Here());

    // Labels: the pairs, the end pair, then the names they point at.
    out.Raw("LABL", 4);
    const uint32_t size = out.U32(0);
    const uint32_t start = out.Here();
    uint32_t position = static_cast<uint32_t>(labels.entries.size() * 8 + 8);
    for (const auto& [offset, name] : labels.entries) {
        out.U32(offset);
        out.U32(position);
        position += static_cast<uint32_t>(name.size() + 1);
    }
    out.U32(0xFFFFFFFF);
    out.U32(0xFFFFFFFF);
    for (const auto& entry : labels.entries) out.Text(entry.second);
    out.Put32(size, out.Here() - start);

    NameList(out, "ANIM", source.animations);
    NameList(out, "MORF", source.morphs);
    TextChunk(out, "AUTH", source.author);
    TextChunk(out, "TOOL", std::string("hvnmdl ") + KARTMOD_VERSION);
    TextChunk(out, "DESC", source.description);
    for (const ExtraChunk& chunk : source.chunks) {
        out.Raw(chunk.code.data(), 4);
        out.U32(static_cast<uint32_t>(chunk.bytes.size()));
        out.Raw(chunk.bytes.data(), chunk.bytes.size());
    }
    out.Raw("END", 4);  // with its 0 byte
    return std::move(out.data);
}
