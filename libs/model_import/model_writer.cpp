// Lays a FileSource out as a model file; docs/model-format.md gives every
// offset written here.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "model_file_writer.h"

namespace {

// The file's bytes in blocks of 1 MiB: the file grows without ever being
// copied to a larger block, and is handed on block by block.
class FileBytes {
public:
    // The offset the next byte will get. The writing methods below return the offset of their own
    // first byte, which is how callers collect the offsets they later store in records.
    uint32_t Here() const { return size_; }
    // The number writers copy the value's bytes as they lie in memory, so the file takes the byte
    // order of the machine that writes it. None of them aligns first; callers do that with Align.
    uint32_t U8(uint8_t v) { return Raw(&v, 1); }
    uint32_t U16(uint16_t v) { return Raw(&v, 2); }
    uint32_t U32(uint32_t v) { return Raw(&v, 4); }
    uint32_t F32(float v) { return Raw(&v, 4); }
    uint32_t Vec(const Vec3& v) {
        const uint32_t at = Here();
        for (float f : v) F32(f);
        return at;
    }
    // Adds a 0 byte after the text, so it takes `s.size() + 1` bytes. Sizes worked out ahead, as
    // in NameList, must count that byte.
    uint32_t Text(std::string_view s) {
        const uint32_t at = Raw(s.data(), s.size());
        U8(0);
        return at;
    }
    // Pads with 0 bytes to the next multiple of 4: a size of 10 becomes 12, and 12 stays as it is.
    void Align() {
        while (size_ % 4 != 0) U8(0);
    }
    void Put32(uint32_t at, uint32_t v) { Put(at, &v, 4); }
    // Overwrites bytes already written and leaves the size alone; the whole range must lie below
    // Here(), which is not checked. It goes byte by byte because a range may start in one block
    // and end in the next.
    void Put(uint32_t at, const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i, ++at) blocks_[at / kBlock][at % kBlock] = b[i];
    }
    // Appends n bytes, split wherever a block fills up. With 2 bytes left in a block and n = 4,
    // the first round copies 2, the second opens a new block and copies the other 2. With n = 0
    // nothing is written and the current offset comes back.
    uint32_t Raw(const void* p, std::size_t n) {
        const uint32_t at = Here();
        const auto* b = static_cast<const uint8_t*>(p);
        while (n > 0) {
            // A block is added only when a byte needs it, so a file of exactly 1 MiB has one full
            // block and no empty second one.
            if (size_ % kBlock == 0 && size_ / kBlock == blocks_.size()) {
                // The block's bytes start out unset. That does no harm because Each hands on the
                // last block only as far as it is filled.
                blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlock));
            }
            const std::size_t room = kBlock - size_ % kBlock;
            const std::size_t part = n < room ? n : room;
            std::memcpy(blocks_[size_ / kBlock].get() + size_ % kBlock, b, part);
            size_ += static_cast<uint32_t>(part);
            b += part;
            n -= part;
        }
        return at;
    }
    // Hands the blocks to the sink in file order and stops at the first one it refuses with false.
    // An empty file returns true without a call.
    template <class Sink>
    bool Each(Sink sink) const {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            // Blocks before the last are full; the last holds what remains. At 2.5 MiB the parts
            // are 1 MiB, 1 MiB and 0.5 MiB.
            const std::size_t part = i + 1 < blocks_.size() ? kBlock : size_ - i * kBlock;
            if (part > 0 && !sink(blocks_[i].get(), part)) return false;
        }
        return true;
    }
    void Clear() {
        blocks_.clear();
        blocks_.shrink_to_fit();
        size_ = 0;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    // Byte x of the file is in block x / kBlock at x % kBlock. When this vector grows, only the
    // pointers move.
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint32_t size_ = 0;
};

// The labels in file order, their names side by side in one block.
struct Labels {
    // The name is kept as a position and a length, not as a view, because `names` may move its
    // text when it grows.
    struct Entry {
        uint32_t offset;
        uint32_t name;  // into `names`
        uint32_t length;
    };
    std::vector<Entry> entries;
    std::string names;

    // Returns the label's index, which stays good because entries are only appended. A node's
    // label is added with an empty name and named later through this index.
    std::size_t Add(uint32_t offset, std::string_view name) {
        entries.push_back({offset, 0, 0});
        Name(entries.size() - 1, name);
        return entries.size() - 1;
    }
    // Can be called again for the same label: the entry then points at the new text, and the old
    // text stays unused in `names`.
    void Name(std::size_t label, std::string_view name) {
        entries[label].name = static_cast<uint32_t>(names.size());
        entries[label].length = static_cast<uint32_t>(name.size());
        names.append(name);
    }
    // The view lasts only until `names` next changes.
    std::string_view NameOf(const Entry& entry) const { return std::string_view(names).substr(entry.name, entry.length); }
    // Throws for the first label, in file order, whose name an earlier one has.
    void CheckRepeats() const {
        // Sorts indices instead of entries, since the entries must keep their file order for the
        // label chunk.
        std::vector<uint32_t> order(entries.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const std::string_view x = NameOf(entries[a]), y = NameOf(entries[b]);
            // Equal names are ordered by index, so in a run of equals the earliest label comes
            // first and its first repeat second.
            return x != y ? x < y : a < b;
        });
        std::size_t first = entries.size();
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (NameOf(entries[order[i]]) == NameOf(entries[order[i - 1]])) {
                // Only the second of a run counts, as it is that name's earliest repeat; the
                // minimum over the runs is the label to report. For the names b, a, b, a, a the
                // sorted order is 1, 3, 4, 0, 2: the run of a offers 3, the run of b offers 2, and
                // label 2 is reported. Two empty names are a repeat as well.
                if (i == 1 || NameOf(entries[order[i - 2]]) != NameOf(entries[order[i]])) {
                    first = std::min<std::size_t>(first, order[i]);
                }
            }
        }
        if (first < entries.size()) {
            throw std::runtime_error("the label \"" + std::string(NameOf(entries[first])) + "\" is used twice");
        }
    }
};

// Takes the index after the meshes are merged, so the limit applies to the vertices of the whole
// model. 65535 is the highest index that passes.
uint16_t Index16(uint32_t index, const std::string& model) {
    if (index > 0xFFFF) {
        throw std::runtime_error("model \"" + model + "\": more than 65536 vertices do not fit 16-bit indices");
    }
    return static_cast<uint16_t>(index);
}

// The meshes of a model as one vertex list, each mesh's indices shifted.
struct Merged {
    // Positions, normals and uvs have one entry per vertex and the same length, so one index
    // serves all three.
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    // Added to a mesh's own indices to reach the merged list. With meshes of 4 and 3 vertices this
    // holds 0 and 4, and index 2 of the second mesh becomes 6.
    std::vector<uint32_t> firstVertex;  // per mesh
    bool hasUvs = false;
};

Merged Merge(const ModelSource& model) {
    Merged merged;
    for (const MeshSource& source : model.meshes) {
        // Works on a copy, because FillNormals changes the mesh and the caller's model is const.
        MeshSource mesh = source;
        FillNormals(mesh);
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) {
                // Tested against the mesh's own positions before the shift. Once shifted, index 4
                // of a 4-vertex mesh would quietly name the first vertex of the next mesh.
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
            // A vertex without a uv gets 0, 0, which keeps the list in step with the positions
            // when only some meshes have uvs.
            merged.uvs.push_back(i < mesh.uvs.size() ? mesh.uvs[i] : Vec2{0, 0});
        }
    }
    return merged;
}

uint32_t MeshFlags(const MeshSource& mesh) { return mesh.translucent ? 1u : 0u; }

// Writes the arrays first and the record last, since the record holds their offsets, and returns
// the record's offset. An empty array is stored as offset 0, which cannot be a real one because
// the file header is there.
uint32_t WriteBasic(FileBytes& out, const ModelSource& model) {
    const Merged merged = Merge(model);
    if (model.meshes.size() > 0xFFFF) throw std::runtime_error("model \"" + model.name + "\": too many meshes");
    out.Align();
    const uint32_t points = merged.positions.empty() ? 0 : out.Here();
    for (const Vec3& p : merged.positions) out.Vec(p);
    const uint32_t normals = merged.normals.empty() ? 0 : out.Here();
    for (const Vec3& n : merged.normals) out.Vec(n);
    const uint32_t materials = model.meshes.empty() ? 0 : out.Here();
    for (const MeshSource& mesh : model.meshes) {
        // One 8-byte material per mesh, in mesh order, so a mesh's number is also its material's
        // number in the sets below.
        out.U32(mesh.colour);
        out.U16(mesh.texture);
        out.U16(static_cast<uint16_t>(MeshFlags(mesh)));
    }
    std::vector<std::pair<uint32_t, uint32_t>> arrays;  // index array, uv array per mesh
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const MeshSource& mesh = model.meshes[m];
        // The triangle count goes into a 16-bit field of the set.
        if (mesh.triangles.size() > 0xFFFF) throw std::runtime_error("model \"" + model.name + "\": too many triangles");
        const uint32_t indices = out.Here();
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) out.U16(Index16(merged.firstVertex[m] + index, model.name));
        }
        // Three 2-byte indices make 6 bytes a triangle, so an odd number of triangles ends 2 bytes
        // short of a multiple of 4, and 4-byte values follow.
        out.Align();
        uint32_t uvs = 0;
        if (!mesh.uvs.empty()) {
            uvs = out.Here();
            // Uvs are stored per corner, not per vertex: three for each triangle, in the same
            // order as the indices just written.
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
        // Each set takes 24 bytes: the material number, the triangle count, and five 4-byte fields
        // of which the last three are 0.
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
    // The counts of sets and of materials. They are equal because each mesh got one of both.
    out.U16(static_cast<uint16_t>(model.meshes.size()));
    out.U16(static_cast<uint16_t>(model.meshes.size()));
    return record;
}

// Puts position and normal side by side, 24 bytes a vertex, and starts both lists with their
// count. The parts written here are multiples of 4 bytes long, so the one Align at the start is
// enough.
uint32_t WriteChunk(FileBytes& out, const ModelSource& model) {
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
        // Texture and flags come before the colour here, the reverse of the material in
        // WriteBasic.
        out.U16(mesh.texture);
        out.U16(static_cast<uint16_t>(MeshFlags(mesh)));
        out.U32(mesh.colour);
        out.U32(static_cast<uint32_t>(mesh.triangles.size()));
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t index : triangle) {
                out.U16(Index16(merged.firstVertex[m] + index, model.name));
                // Fills the 16-bit index up to 4 bytes, so that the uv floats stay on a multiple
                // of 4. A corner takes 12 bytes, a triangle 36.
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

// Writes the vertex arrays, the attribute list that describes them, then each mesh's indices and
// material, and last the two mesh arrays and the record that point at all this.
uint32_t WriteMeshList(FileBytes& out, const ModelSource& model) {
    const Merged merged = Merge(model);
    out.Align();
    const uint32_t count = static_cast<uint32_t>(merged.positions.size());
    const uint32_t positions = out.Here();
    for (const Vec3& p : merged.positions) out.Vec(p);
    const uint32_t normals = out.Here();
    for (const Vec3& n : merged.normals) out.Vec(n);
    // If one mesh has uvs, the array covers the vertices of all meshes, with 0, 0 filled in by
    // Merge. If none has, both the array and its attribute are left out.
    uint32_t uvs = 0;
    if (merged.hasUvs) {
        uvs = out.Here();
        for (const Vec2& uv : merged.uvs) {
            out.F32(uv[0]);
            out.F32(uv[1]);
        }
    }
    const uint32_t attributes = out.Here();
    // One 16-byte entry: kind, a 0 byte, the bytes from one vertex to the next, the vertex count,
    // the data offset and a closing 0. With no vertices the data offset is 0.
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
    // The end entry is as long as the others: the kind byte and 15 zeros.
    out.U8(kVertexAttributeEnd);
    for (int i = 0; i < 15; ++i) out.U8(0);

    // Offsets kept from the first pass over the meshes for the entries that `array` writes below.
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
            // Counts indices here, not triangles: two triangles give 6.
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

// Writes the code, the size, one text position per name, an end mark and then the texts. An empty
// list writes no chunk at all. `code` must have four characters.
void NameList(FileBytes& out, const char* code, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out.Raw(code, 4);
    // Filled in at the end of the function. The size covers what follows this field, not the code
    // or the field itself.
    const uint32_t size = out.U32(0);
    const uint32_t start = out.Here();
    // Positions count from `start`, and the texts begin after the positions and the end mark. For
    // "walk" and "run" they are 12 and 17, and the chunk's size comes to 21.
    uint32_t position = static_cast<uint32_t>(names.size() * 4 + 4);
    for (const std::string& name : names) {
        out.U32(position);
        position += static_cast<uint32_t>(name.size() + 1);
    }
    out.U32(0xFFFFFFFF);
    for (const std::string& name : names) out.Text(name);
    out.Put32(size, out.Here() - start);
}

void TextChunk(FileBytes& out, const char* code, const std::string& text) {
    if (text.empty()) return;
    out.Raw(code, 4);
    // The size includes the closing 0 byte, so "hi" gives 3.
    out.U32(static_cast<uint32_t>(text.size() + 1));
    out.Text(text);
}

}  // namespace

// Keeps the normals if there is one per position; with any other count they are all dropped and
// worked out from the triangles.
void FillNormals(MeshSource& mesh) {
    if (mesh.normals.size() == mesh.positions.size()) return;
    mesh.normals.assign(mesh.positions.size(), Vec3{0, 0, 0});
    for (const auto& t : mesh.triangles) {
        // Skips a triangle with an index out of range, as this function reports nothing; Merge
        // throws for such an index right after calling it.
        if (t[0] >= mesh.positions.size() || t[1] >= mesh.positions.size() || t[2] >= mesh.positions.size()) continue;
        const Vec3& a = mesh.positions[t[0]];
        const Vec3& b = mesh.positions[t[1]];
        const Vec3& c = mesh.positions[t[2]];
        const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product is left at its own length, twice the triangle's area, so larger
        // triangles weigh more in a shared vertex. The corners (0,0,0), (1,0,0), (0,1,0) give
        // (0,0,1), so a triangle faces the side from which its corners run counter-clockwise.
        const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (uint32_t index : t) {
            for (int k = 0; k < 3; ++k) mesh.normals[index][k] += n[k];
        }
    }
    for (Vec3& n : mesh.normals) {
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A vertex in no triangle, or only in triangles without area, keeps the normal 0, 0, 0
        // instead of being divided by zero.
        if (length > 0) {
            for (float& f : n) f /= length;
        }
    }
}

struct ModelFileWriter::Layout {
    FileBytes out;
    // The models' labels come first, then the nodes' in the order they were begun. Node numbers
    // are worked out from this, so every model must be added before the first node.
    Labels labels;
    // Lets AddModel report a repeated model name at once, where CheckRepeats would find it only in
    // Finish.
    std::set<std::string, std::less<>> modelNames;
    // Offset of each model's record, in the order added; a node's model number indexes this list.
    std::vector<uint32_t> records;
    ModelFormat format;
    // Offset of the first root, 0 until there is one. Finish writes it into the header.
    uint32_t root = 0;
    uint32_t lastRoot = 0;
    // `lastChild` is 0 until a child is begun, which is how BeginNode tells a first child from a
    // later one.
    struct Open {
        uint32_t at;
        uint32_t lastChild;
        std::size_t label;
    };
    std::vector<Open> open;  // the nodes begun and not yet ended, outermost first
};

ModelFileWriter::ModelFileWriter(ModelFormat format) : layout_(std::make_unique<Layout>()) {
    layout_->format = format;
    const char* magic = format == ModelFormat::Basic   ? "KTRMDL\0\3"
                        : format == ModelFormat::Chunk ? "HVNMDL\0\3"
                                                       : "HVNBMDL\3";
    // The length is given as 8 because two of the marks hold a 0 byte inside, where a string
    // function would stop.
    layout_->out.Raw(magic, 8);
    // Both offsets are unknown until the end; Finish writes them at bytes 8 and 12.
    layout_->out.U32(0);  // model offset
    layout_->out.U32(0);  // chunk-list offset
}

// Defined here, not in the header, because unique_ptr needs the complete Layout to destroy it.
ModelFileWriter::~ModelFileWriter() = default;
ModelFileWriter::ModelFileWriter(ModelFileWriter&&) noexcept = default;
ModelFileWriter& ModelFileWriter::operator=(ModelFileWriter&&) noexcept = default;

// Writes the model at once and keeps only its offset and name, so the caller need not hold on to
// the source. The format chosen in the constructor decides the layout.
void ModelFileWriter::AddModel(const ModelSource& model) {
    Layout& l = *layout_;
    const uint32_t record = l.format == ModelFormat::Basic   ? WriteBasic(l.out, model)
                            : l.format == ModelFormat::Chunk ? WriteChunk(l.out, model)
                                                             : WriteMeshList(l.out, model);
    l.records.push_back(record);
    if (!l.modelNames.insert(model.name).second) {
        throw std::runtime_error("the label \"" + model.name + "\" is used twice");
    }
    l.labels.Add(record, model.name);
}

// Reserves a node's 52 bytes and links it to its parent or to the sibling before it. Nodes begun
// before this one's EndNode become its children. Returns the node's number, counted from 0 in the
// order begun, as NameNode takes it.
std::size_t ModelFileWriter::BeginNode() {
    Layout& l = *layout_;
    l.out.Align();
    static constexpr uint8_t kZeros[52] = {};
    // The zeros also serve as the "none" value of the child and sibling links, which are written
    // only when such a node is begun.
    const uint32_t at = l.out.Raw(kZeros, sizeof kZeros);
    // Refers into `open`, so it must be set before the push_back below, which may move the
    // entries.
    uint32_t& previous = l.open.empty() ? l.lastRoot : l.open.back().lastChild;
    if (previous != 0) {
        // The next-sibling link is at byte 48 of a node, the first-child link at byte 44. With a
        // node at 100 and its children at 152 and 204, 152 is written at 144 and 204 at 200.
        l.out.Put32(previous + 48, at);
    } else if (!l.open.empty()) {
        l.out.Put32(l.open.back().at + 44, at);
    } else {
        l.root = at;
    }
    previous = at;
    const std::size_t label = l.labels.Add(at, {});
    l.open.push_back({at, 0, label});
    return label - l.records.size();
}

// Fills in the node begun last and not yet ended; there must be one. Its place was fixed by
// BeginNode, so its fields can wait until its children are laid out.
void ModelFileWriter::EndNode(const NodeSource& node) {
    Layout& l = *layout_;
    const Layout::Open done = l.open.back();
    l.open.pop_back();
    // A negative or unknown model number is stored as offset 0, a node without a model.
    const bool known = node.model >= 0 && static_cast<std::size_t>(node.model) < l.records.size();
    const uint32_t fields[11] = {node.flags,
                                 known ? l.records[static_cast<std::size_t>(node.model)] : 0,
                                 std::bit_cast<uint32_t>(node.position[0]),
                                 std::bit_cast<uint32_t>(node.position[1]),
                                 std::bit_cast<uint32_t>(node.position[2]),
                                 static_cast<uint32_t>(node.rotation[0]),
                                 static_cast<uint32_t>(node.rotation[1]),
                                 static_cast<uint32_t>(node.rotation[2]),
                                 std::bit_cast<uint32_t>(node.scale[0]),
                                 std::bit_cast<uint32_t>(node.scale[1]),
                                 std::bit_cast<uint32_t>(node.scale[2])};
    // Covers the first 44 bytes only; the two links after them were set by BeginNode and must not
    // be overwritten.
    l.out.Put(done.at, fields, sizeof fields);
    l.labels.Name(done.label, node.name);
}

// Replaces a node's name. It must come after that node's EndNode, which would otherwise set the
// name again, and before Finish, which writes the labels and drops them.
void ModelFileWriter::NameNode(std::size_t node, std::string_view name) {
    layout_->labels.Name(layout_->records.size() + node, name);
}

// Call this last, once all nodes are ended: it fills in the header offsets and appends the chunks.
// Names are checked first, so a repeated one throws before any chunk is written.
void ModelFileWriter::Finish(const FileSource& rest) {
    Layout& l = *layout_;
    if (l.root == 0) throw std::runtime_error("a model file needs at least one node");
    l.labels.CheckRepeats();
    FileBytes& out = l.out;
    out.Align();
    out.Put32(8, l.root);
    out.Put32(12, out.Here());

    // Labels: the pairs, the end pair, then the names they point at.
    out.Raw("LABL", 4);
    const uint32_t size = out.U32(0);
    const uint32_t start = out.Here();
    // Name positions count from `start`, past 8 bytes for each pair and 8 for the end pair. The
    // labels "a" and "bc" get 24 and 26, and the chunk's size is 29.
    uint32_t position = static_cast<uint32_t>(l.labels.entries.size() * 8 + 8);
    for (const Labels::Entry& entry : l.labels.entries) {
        out.U32(entry.offset);
        out.U32(position);
        position += entry.length + 1;
    }
    out.U32(0xFFFFFFFF);
    out.U32(0xFFFFFFFF);
    for (const Labels::Entry& entry : l.labels.entries) out.Text(l.labels.NameOf(entry));
    out.Put32(size, out.Here() - start);
    // Frees the names, which are not needed once they are in the file.
    l.labels = {};

    NameList(out, "ANIM", rest.animations);
    NameList(out, "MORF", rest.morphs);
    TextChunk(out, "AUTH", rest.author);
    TextChunk(out, "TOOL", std::string("hvnmdl ") + KARTMOD_VERSION);
    TextChunk(out, "DESC", rest.description);
    for (const ExtraChunk& chunk : rest.chunks) {
        // Extra chunks are copied as they are, with no padding before or after; the code must hold
        // at least four characters.
        out.Raw(chunk.code.data(), 4);
        out.U32(static_cast<uint32_t>(chunk.bytes.size()));
        out.Raw(chunk.bytes.data(), chunk.bytes.size());
    }
    out.Raw("END", 4);  // with its 0 byte
}

std::size_t ModelFileWriter::Size() const { return layout_->out.Here(); }

// Hands the file over in pieces of at most 1 MiB, without joining them into one block. False means
// the sink refused a piece.
bool ModelFileWriter::Write(const std::function<bool(const uint8_t*, std::size_t)>& sink) const {
    return layout_->out.Each(sink);
}

// Copies the whole file into one vector, so for that time it is in memory twice.
std::vector<uint8_t> ModelFileWriter::Bytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(Size());
    Write([&](const uint8_t* data, std::size_t n) {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    });
    return bytes;
}

// Drops the file's bytes; Size is 0 afterwards and Write has nothing to hand over.
void ModelFileWriter::Release() { layout_->out.Clear(); }

namespace {

// Goes depth first: a node's children are laid out between its BeginNode and EndNode, which is
// what makes them its children. Each level of the tree takes one level of recursion.
void LayOutNodes(ModelFileWriter& file, const std::vector<NodeSource>& nodes) {
    for (const NodeSource& node : nodes) {
        file.BeginNode();
        LayOutNodes(file, node.children);
        file.EndNode(node);
    }
}

}  // namespace

ModelFileWriter LayOutModelFile(const FileSource& source) {
    // Finish makes the same test, but here it fails before any model is laid out.
    if (source.roots.empty()) throw std::runtime_error("a model file needs at least one node");
    ModelFileWriter file(source.format);
    // Models go first because nodes refer to their records by number and node numbers are counted
    // from the end of the models' labels.
    for (const ModelSource& model : source.models) file.AddModel(model);
    LayOutNodes(file, source.roots);
    file.Finish(source);
    return file;
}

std::vector<uint8_t> WriteModelFile(const FileSource& source) { return LayOutModelFile(source).Bytes(); }
