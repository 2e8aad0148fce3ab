/*
 * Decodes node trees and three layouts of model record from a block of bytes into plain meshes,
 * and builds the matrices that place them. ReadScene runs the whole path: it flattens the tree,
 * multiplies each node's matrix onto its parent's, and reads each distinct model record once. The
 * format readers share Reader for checked access and Welder for turning triangle corners into
 * unique vertices. When a read fails, the record's reader notes a problem and stops, and the
 * meshes completed before that are kept. Matrices are stored by column and multiply column
 * vectors, so in a product the right-hand one applies first.
 */
#include "geometry.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

namespace geometry {

bool BlockBytes::Read(uint64_t address, void* out, std::size_t size) const {
    // Each comparison makes the next subtraction valid, so no sum can wrap. With origin 0x1000 and
    // size 0x100, 8 bytes at 0x10F8 pass and 9 do not.
    if (address < origin_ || address - origin_ > size_ || size > size_ - (address - origin_)) return false;
    std::memcpy(out, data_ + (address - origin_), size);
    return true;
}

namespace {

// Reads of one record, each checked; the first failure is kept as a problem.
class Reader {
public:
    // Keeps references only, so the bytes and the model must outlive the reader.
    Reader(const Bytes& bytes, Model& model) : bytes_(bytes), model_(model) {}

    // Copies sizeof value bytes directly, so the destination's type decides how much is read.
    // Address 0 fails without a read because the records use it for "nothing here".
    template <typename Value>
    bool Get(uint64_t address, Value& value, const char* what) {
        if (address != 0 && bytes_.Read(address, &value, sizeof value)) return true;
        Fail(address, std::string("expected ") + what + " inside the data area");
        return false;
    }
    // An array of `count` elements of `size` bytes at `address` must lie inside.
    bool Holds(uint64_t address, uint64_t count, uint64_t size, const char* what) {
        const uint64_t bytes = count * size;  // both below 2^32: no wrap in 64 bits
        uint8_t probe = 0;
        // An empty array passes whatever its address, even 0. Leaving early also keeps bytes - 1
        // from wrapping in the probe below.
        if (count == 0) return true;
        // Only the first and last bytes are probed, so the cost does not grow with count. The size
        // comparison comes first and refuses impossible counts before any loop relies on them.
        if (address != 0 && bytes <= bytes_.Size() && bytes_.Read(address, &probe, 1) &&
            bytes_.Read(address + bytes - 1, &probe, 1)) {
            return true;
        }
        Fail(address, "expected " + std::to_string(count) + " " + what + " of " + std::to_string(size) +
                          " bytes inside the data area");
        return false;
    }
    void Fail(uint64_t address, const std::string& what) {
        // Problems are located by file offset, not by address; a null address has none and is
        // reported as 0.
        model_.problems.push_back({address == 0 ? 0 : bytes_.FileOffset(address), what});
    }
    uint64_t Offset(uint64_t address) const { return bytes_.FileOffset(address); }

private:
    const Bytes& bytes_;
    Model& model_;
};

// One vertex per distinct stored vertex, uv and corner colour of a mesh.
class Welder {
public:
    explicit Welder(Mesh& mesh) : mesh_(mesh) {}

    // Index of the mesh vertex for this corner, adding it the first time.
    uint32_t Corner(uint32_t stored, const Vec3& position, const Vec3* normal, const Vec2* uv, const uint32_t* colour) {
        Key key{stored, 0, 0, 0, 0};
        if (uv != nullptr) {
            // The uv enters the key as raw bits, so corners merge only on identical values. 0.0
            // and -0.0 therefore give two vertices, and nothing depends on float comparison.
            std::memcpy(&key.u, &(*uv)[0], 4);
            std::memcpy(&key.v, &(*uv)[1], 4);
        }
        if (colour != nullptr) key.colour = *colour;
        // Tells a missing attribute from one that is zero: a corner with uv (0, 0) and one without
        // a uv have the same u and v here.
        key.present = (uv != nullptr ? 1u : 0u) | (colour != nullptr ? 2u : 0u);
        // The offered index is the one the next vertex would get, and it is ignored when the key
        // is already known. Two triangles sharing an edge with matching attributes bring 6 corners
        // but end up with 4 vertices.
        const auto [found, added] = index_.try_emplace(key, static_cast<uint32_t>(mesh_.positions.size()));
        if (added) {
            mesh_.positions.push_back(position);
            // The normal is not part of the key because callers fetch it by the same stored index
            // as the position, so equal keys have equal normals.
            if (normal != nullptr) mesh_.normals.push_back(*normal);
            if (uv != nullptr) mesh_.uvs.push_back(*uv);
            if (colour != nullptr) mesh_.colours.push_back(*colour);
        }
        return found->second;
    }
    // Attributes only some corners had are dropped: a mesh has each for every
    // vertex or not at all.
    void Finish() {
        const std::size_t n = mesh_.positions.size();
        if (mesh_.normals.size() != n) mesh_.normals.clear();
        if (mesh_.uvs.size() != n) mesh_.uvs.clear();
        if (mesh_.colours.size() != n) mesh_.colours.clear();
    }

private:
    struct Key {
        uint32_t stored, u, v, colour, present;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            // The hash only chooses a bucket; operator== settles equality, so a collision costs
            // time and not correctness. The final fold brings the upper half into the result where
            // size_t has 32 bits.
            uint64_t h = 1469598103934665603ull;
            for (uint32_t part : {k.stored, k.u, k.v, k.colour, k.present}) h = (h ^ part) * 1099511628211ull;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    Mesh& mesh_;
    std::unordered_map<Key, uint32_t, Hash> index_;
};

// In this layout points and normals are shared arrays reached by index, while uvs and colours are
// stored per triangle corner. One point can therefore become several mesh vertices.
void ReadBasic(const Bytes& bytes, uint64_t record, Detail detail, Model& model) {
    Reader in(bytes, model);
    uint32_t points = 0, normals = 0, pointCount = 0, sets = 0, materials = 0;
    uint16_t setCount = 0, materialCount = 0;
    if (!in.Get(record, points, "a model record") || !in.Get(record + 4, normals, "a model record") ||
        !in.Get(record + 8, pointCount, "a model record") || !in.Get(record + 12, sets, "a model record") ||
        !in.Get(record + 16, materials, "a model record") || !in.Get(record + 20, setCount, "a model record") ||
        !in.Get(record + 22, materialCount, "a model record")) {
        return;
    }
    // Set before the early returns, so a record without mesh sets still reports its point count.
    model.vertexCount = pointCount;
    if (setCount == 0 || sets == 0) return;
    if (!in.Holds(sets, setCount, 24, "mesh-set entries")) return;
    if (materials != 0 && !in.Holds(materials, materialCount, 8, "material entries")) return;
    const bool full = detail == Detail::Full;
    // Geometry arrays are examined only at full detail. At other levels the mesh headers can be
    // read even if these arrays are out of range.
    if (full && points != 0 && !in.Holds(points, pointCount, 12, "points")) return;
    if (full && normals != 0 && !in.Holds(normals, pointCount, 12, "normals")) return;
    for (uint32_t s = 0; s < setCount && model.meshes.size() < kMostMeshes; ++s) {
        // Entries lie 24 bytes apart, of which only the first 16 are read here.
        const uint64_t entry = sets + uint64_t{24} * s;
        uint16_t material = 0, triangles = 0;
        uint32_t indexArray = 0, uvArray = 0, colourArray = 0;
        if (!in.Get(entry, material, "a mesh-set entry") || !in.Get(entry + 2, triangles, "a mesh-set entry") ||
            !in.Get(entry + 4, indexArray, "a mesh-set entry") || !in.Get(entry + 8, uvArray, "a mesh-set entry") ||
            !in.Get(entry + 12, colourArray, "a mesh-set entry")) {
            return;
        }
        Mesh mesh;
        mesh.offset = in.Offset(entry);
        mesh.triangleCount = triangles;
        if (materials != 0) {
            // Without a material table the index is not used and the mesh keeps its default
            // colour, texture and flags. With 3 materials, indices 0 to 2 are accepted.
            if (material >= materialCount) {
                in.Fail(entry, "expected a material index below the " + std::to_string(materialCount) +
                                   " materials, found " + std::to_string(material));
                return;
            }
            const uint64_t at = materials + uint64_t{8} * material;
            uint16_t flags = 0;
            if (!in.Get(at, mesh.colour, "a material entry") || !in.Get(at + 4, mesh.texture, "a material entry") ||
                !in.Get(at + 6, flags, "a material entry")) {
                return;
            }
            mesh.flags = flags;
        }
        mesh.translucent = (mesh.flags & 1) != 0;
        if (full && triangles != 0) {
            // The index, uv and colour arrays run in parallel, one element per corner. Ten
            // triangles need 30 of each: 60 bytes of indices, 240 of uvs and 120 of colours.
            const uint64_t corners = uint64_t{3} * triangles;
            if (!in.Holds(indexArray, corners, 2, "point indices") ||
                (uvArray != 0 && !in.Holds(uvArray, corners, 8, "corner uvs")) ||
                (colourArray != 0 && !in.Holds(colourArray, corners, 4, "corner colours"))) {
                return;
            }
            // Tested only once there are triangles to build, because a record may lack points as
            // long as no mesh set uses them.
            if (points == 0) {
                in.Fail(record, "expected a point array for the triangles of mesh set " + std::to_string(s));
                return;
            }
            Welder weld(mesh);
            for (uint32_t t = 0; t < triangles; ++t) {
                std::array<uint32_t, 3> triangle{};
                for (uint32_t k = 0; k < 3; ++k) {
                    // Corners are numbered through the whole mesh set. Triangle 2, corner 1 is
                    // corner 7, with its index 14 bytes and its uv 56 bytes into their arrays.
                    const uint64_t corner = uint64_t{3} * t + k;
                    uint16_t index = 0;
                    if (!in.Get(indexArray + 2 * corner, index, "a point index")) return;
                    if (index >= pointCount) {
                        in.Fail(indexArray + 2 * corner, "expected a point index below the " +
                                                             std::to_string(pointCount) + " points, found " +
                                                             std::to_string(index));
                        return;
                    }
                    Vec3 position{}, normal{};
                    Vec2 uv{};
                    uint32_t colour = 0;
                    if (!in.Get(points + uint64_t{12} * index, position, "a point") ||
                        (normals != 0 && !in.Get(normals + uint64_t{12} * index, normal, "a normal")) ||
                        (uvArray != 0 && !in.Get(uvArray + 8 * corner, uv, "a corner uv")) ||
                        (colourArray != 0 && !in.Get(colourArray + 4 * corner, colour, "a corner colour"))) {
                        return;
                    }
                    triangle[k] = weld.Corner(index, position, normals != 0 ? &normal : nullptr,
                                              uvArray != 0 ? &uv : nullptr, colourArray != 0 ? &colour : nullptr);
                }
                mesh.triangles.push_back(triangle);
            }
            weld.Finish();
        }
        // Reached only when the mesh is complete. A failure above returns first, so a half-built
        // mesh never enters the model.
        model.meshes.push_back(std::move(mesh));
    }
}

// This layout keeps position and normal together in 24-byte vertices, and stores the polygon
// groups one after another with their corners inline. Groups differ in length, so each one's
// address is known only after reading the one before.
void ReadChunk(const Bytes& bytes, uint64_t record, Detail detail, Model& model) {
    Reader in(bytes, model);
    uint32_t vertexChunk = 0, polygonChunk = 0, vertexCount = 0, groups = 0;
    if (!in.Get(record, vertexChunk, "a model record") || !in.Get(record + 4, polygonChunk, "a model record")) return;
    // Without a vertex chunk the count stays 0, and at full detail the first corner then fails the
    // index test below.
    if (vertexChunk != 0 && !in.Get(vertexChunk, vertexCount, "a vertex chunk")) return;
    model.vertexCount = vertexCount;
    if (polygonChunk == 0) return;
    if (!in.Get(polygonChunk, groups, "a polygon chunk")) return;
    // Every group takes 12 bytes or more.
    if (!in.Holds(polygonChunk + 4, groups, 12, "polygon groups")) return;
    const bool full = detail == Detail::Full;
    if (full && vertexCount != 0 && !in.Holds(vertexChunk + 4, vertexCount, 24, "vertices")) return;
    uint64_t group = uint64_t{polygonChunk} + 4;
    for (uint32_t g = 0; g < groups && model.meshes.size() < kMostMeshes; ++g) {
        Mesh mesh;
        uint16_t texture = 0, flags = 0;
        uint32_t triangles = 0;
        if (!in.Get(group, texture, "a polygon group") || !in.Get(group + 2, flags, "a polygon group") ||
            !in.Get(group + 4, mesh.colour, "a polygon group") || !in.Get(group + 8, triangles, "a polygon group")) {
            return;
        }
        const uint64_t corners = uint64_t{3} * triangles;
        // Checked at every detail level, because the step to the next group depends on this count.
        if (!in.Holds(group + 12, corners, 12, "corners")) return;
        mesh.offset = in.Offset(group);
        mesh.texture = texture;
        mesh.flags = flags;
        mesh.translucent = (flags & 1) != 0;
        mesh.triangleCount = triangles;
        if (full) {
            Welder weld(mesh);
            for (uint64_t t = 0; t < triangles; ++t) {
                std::array<uint32_t, 3> triangle{};
                for (uint64_t k = 0; k < 3; ++k) {
                    // A corner takes 12 bytes, with the index at 0 and the uv at 4, after the
                    // group's 12-byte header. For a group at 0x200, triangle 1, corner 2 lies at
                    // 0x200 + 12 + 60 = 0x248.
                    const uint64_t corner = group + 12 + 12 * (3 * t + k);
                    uint16_t index = 0;
                    Vec2 uv{};
                    if (!in.Get(corner, index, "a corner") || !in.Get(corner + 4, uv, "a corner")) return;
                    if (index >= vertexCount) {
                        in.Fail(corner, "expected a vertex index below the " + std::to_string(vertexCount) +
                                            " vertices, found " + std::to_string(index));
                        return;
                    }
                    Vec3 position{}, normal{};
                    // Skips the 4-byte vertex count in front of the array.
                    const uint64_t vertex = uint64_t{vertexChunk} + 4 + uint64_t{24} * index;
                    if (!in.Get(vertex, position, "a vertex") || !in.Get(vertex + 12, normal, "a vertex")) return;
                    triangle[k] = weld.Corner(index, position, &normal, &uv, nullptr);
                }
                mesh.triangles.push_back(triangle);
            }
            weld.Finish();
        }
        model.meshes.push_back(std::move(mesh));
        // Steps over the header and the corners: a group of 2 triangles has 6 corners and takes 84
        // bytes.
        group += 12 + 12 * corners;
    }
}

// Value i of an attribute starts at data + stride * i, so several attributes can be interleaved in
// one buffer or each have their own.
struct Attribute {
    uint64_t data = 0;
    uint32_t count = 0;
    uint16_t stride = 0;
};

// This layout describes its vertices by a list of attributes and has two arrays of mesh entries,
// the second of them translucent. The attribute list is read first, and only at full detail, since
// both arrays index the same vertices.
void ReadMeshList(const Bytes& bytes, uint64_t record, Detail detail, Model& model) {
    Reader in(bytes, model);
    uint32_t list = 0, vertexCount = 0;
    uint32_t arrays[2] = {0, 0};
    int16_t counts[2] = {0, 0};
    if (!in.Get(record, list, "a model record") || !in.Get(record + 4, vertexCount, "a model record") ||
        !in.Get(record + 8, arrays[0], "a model record") || !in.Get(record + 12, arrays[1], "a model record") ||
        !in.Get(record + 16, counts[0], "a model record") || !in.Get(record + 18, counts[1], "a model record")) {
        return;
    }
    model.vertexCount = vertexCount;
    const bool full = detail == Detail::Full;
    // Kinds 0 positions, 1 normals, 2 colours, 3 uvs.
    Attribute attributes[4];
    bool present[4] = {false, false, false, false};
    if (full && list != 0) {
        // The list has no stored length, only an end mark. As an entry takes 16 bytes, no more
        // than this many fit in the data, which bounds the search for the mark.
        const uint64_t most = bytes.Size() / 16;
        for (uint64_t entry = list, n = 0;; entry += 16, ++n) {
            uint8_t kind = 0;
            if (n > most || !in.Get(entry, kind, "a vertex attribute entry")) return;
            if (kind == 0xFF) break;
            Attribute attribute;
            uint32_t data = 0;
            if (!in.Get(entry + 2, attribute.stride, "a vertex attribute entry") ||
                !in.Get(entry + 4, attribute.count, "a vertex attribute entry") ||
                !in.Get(entry + 8, data, "a vertex attribute entry")) {
                return;
            }
            attribute.data = data;
            static const uint32_t sizes[4] = {12, 12, 4, 8};
            // The attribute is skipped rather than refused, so the known ones around it can still
            // be used.
            if (kind > 3) continue;  // not geometry the tools know
            if (attribute.stride < sizes[kind] || data == 0) {
                in.Fail(entry, "expected a vertex attribute with data and a stride of at least " +
                                   std::to_string(sizes[kind]) + " bytes");
                return;
            }
            // The last value needs only its own size, not a full stride: 4 positions at stride 32
            // take 32 * 3 + 12 = 108 bytes. The zero test keeps count - 1 from wrapping.
            if (attribute.count != 0 &&
                !in.Holds(data, 1, uint64_t{attribute.stride} * (attribute.count - 1) + sizes[kind], "attribute bytes")) {
                return;
            }
            // If a kind is listed twice, the later entry replaces the earlier one.
            attributes[kind] = attribute;
            present[kind] = true;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        // The counts are signed, and a negative one would turn into a huge number in the cast
        // below.
        if (arrays[pass] == 0 || counts[pass] <= 0) continue;
        const auto count = static_cast<uint32_t>(counts[pass]);
        if (!in.Holds(arrays[pass], count, 16, "mesh entries")) return;
        for (uint32_t m = 0; m < count && model.meshes.size() < kMostMeshes; ++m) {
            const uint64_t entry = arrays[pass] + uint64_t{16} * m;
            uint32_t indexArray = 0, indexCount = 0, material = 0;
            Mesh mesh;
            if (!in.Get(entry, indexArray, "a mesh entry") || !in.Get(entry + 4, indexCount, "a mesh entry") ||
                !in.Get(entry + 8, material, "a mesh entry") || !in.Get(entry + 12, mesh.texture, "a mesh entry")) {
                return;
            }
            // Each entry points straight at its material instead of indexing a table. Address 0
            // leaves the mesh's default colour and flags.
            if (material != 0 && (!in.Get(material, mesh.colour, "a material") ||
                                  !in.Get(uint64_t{material} + 4, mesh.flags, "a material"))) {
                return;
            }
            mesh.offset = in.Offset(entry);
            // Everything in the second array is translucent whatever its flags say; in the first,
            // bit 0 of the flags decides.
            mesh.translucent = pass == 1 || (mesh.flags & 1) != 0;
            // Indices left over after the last whole triangle are ignored: 10 indices give 3
            // triangles.
            mesh.triangleCount = indexCount / 3;
            if (full && mesh.triangleCount != 0) {
                if (!in.Holds(indexArray, uint64_t{3} * mesh.triangleCount, 2, "vertex indices")) return;
                if (!present[0]) {
                    in.Fail(record, "expected a position attribute for the triangles of mesh entry " +
                                        std::to_string(m));
                    return;
                }
                Welder weld(mesh);
                for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
                    std::array<uint32_t, 3> triangle{};
                    for (uint64_t k = 0; k < 3; ++k) {
                        const uint64_t at = indexArray + 2 * (3 * t + k);
                        uint16_t index = 0;
                        if (!in.Get(at, index, "a vertex index")) return;
                        Vec3 position{}, normal{};
                        Vec2 uv{};
                        uint32_t colour = 0;
                        // Both tables are ordered by attribute kind, like attributes and present,
                        // so a single loop can fetch whatever the record has. Their order must
                        // change together.
                        void* outs[4] = {&position, &normal, &colour, &uv};
                        const std::size_t sizes[4] = {12, 12, 4, 8};
                        for (int kind = 0; kind < 4; ++kind) {
                            if (!present[kind]) continue;
                            const Attribute& a = attributes[kind];
                            // An index has to be below both the attribute's own count and the
                            // record's vertex count, since the two are stored separately and may
                            // differ.
                            if (index >= a.count || index >= vertexCount) {
                                in.Fail(at, "expected a vertex index below the " +
                                                std::to_string(std::min(a.count, vertexCount)) +
                                                " vertices, found " + std::to_string(index));
                                return;
                            }
                            if (!bytes.Read(a.data + uint64_t{a.stride} * index, outs[kind], sizes[kind])) {
                                in.Fail(a.data, "expected vertex attribute data inside the data area");
                                return;
                            }
                        }
                        triangle[k] = weld.Corner(index, position, present[1] ? &normal : nullptr,
                                                  present[3] ? &uv : nullptr, present[2] ? &colour : nullptr);
                    }
                    mesh.triangles.push_back(triangle);
                }
                weld.Finish();
            }
            model.meshes.push_back(std::move(mesh));
        }
    }
}

}  // namespace

// Walks the child and sibling links with an explicit stack, so a deep tree cannot exhaust the call
// stack. The result is in depth-first order, and parent is an index into that same list, or -1 at
// the top level.
std::vector<Node> ReadHierarchy(const Bytes& bytes, uint64_t root, std::vector<Problem>* problems) {
    std::vector<Node> nodes;
    if (root == 0) return nodes;
    struct Pending {
        uint64_t address;
        int parent, depth;
    };
    std::vector<Pending> stack{{root, -1, 0}};
    std::unordered_set<uint64_t> seen;
    while (!stack.empty() && nodes.size() < kMostNodes) {
        const Pending next = stack.back();
        stack.pop_back();
        // Links can form a loop or lead twice to the same node. Only the first visit counts, which
        // guarantees an end and gives each node one parent.
        if (!seen.insert(next.address).second) continue;
        uint8_t raw[kNodeBytes];
        if (!bytes.Read(next.address, raw, sizeof raw)) {
            if (problems != nullptr) {
                problems->push_back({bytes.FileOffset(next.address), "expected a node inside the data area"});
            }
            // The links of an unreadable node are unknown, so whatever hangs from it is left out,
            // while nodes already on the stack are still visited.
            continue;
        }
        Node node;
        node.address = next.address;
        node.offset = bytes.FileOffset(next.address);
        node.parent = next.parent;
        node.depth = next.depth;
        uint32_t model = 0, child = 0, sibling = 0;
        std::memcpy(&node.flags, raw, 4);
        std::memcpy(&model, raw + 4, 4);
        std::memcpy(node.position.data(), raw + 8, 12);
        std::memcpy(node.rotation.data(), raw + 20, 12);
        std::memcpy(node.scale.data(), raw + 32, 12);
        std::memcpy(&child, raw + 44, 4);
        std::memcpy(&sibling, raw + 48, 4);
        node.model = model;
        node.child = child;
        node.sibling = sibling;
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(node);
        // The sibling is pushed first so that the child is popped first. A node A with child B and
        // sibling C is listed as A, B, C, with B's whole subtree ahead of C.
        if (sibling != 0) stack.push_back({sibling, next.parent, next.depth});
        if (child != 0) stack.push_back({child, index, next.depth + 1});
    }
    return nodes;
}

// Problems come back inside the model, so a caller has to look at model.problems to tell a failed
// record from an empty one. Address 0 gives an empty model without any problem.
Model ReadModel(const Bytes& bytes, Format format, uint64_t record, Detail detail) {
    Model model;
    model.address = record;
    if (record == 0) return model;
    model.offset = bytes.FileOffset(record);
    switch (format) {
    case Format::Basic: ReadBasic(bytes, record, detail, model); break;
    case Format::Chunk: ReadChunk(bytes, record, detail, model); break;
    case Format::MeshList: ReadMeshList(bytes, record, detail, model); break;
    case Format::None: break;
    }
    return model;
}

// The element at a given column and row is at column * 4 + row, which puts the translation at 12,
// 13 and 14.
Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

namespace {

double Radians(int32_t angle) { return angle * (2.0 * std::numbers::pi / kAngleUnitsPerTurn); }

}  // namespace

// Computes a * b, so the result applies b first and then a.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            out[column * 4 + row] = sum;
        }
    }
    return out;
}

// Composes scale first, then rotation, then translation.
Matrix NodeMatrix(const Node& node) {
    Matrix scale = Identity();
    // Steps of 5 walk the diagonal: elements 0, 5 and 10.
    for (int i = 0; i < 3; ++i) scale[i * 5] = node.scale[i];
    Matrix rotation = Identity();
    const int axes[3][2] = {{1, 2}, {2, 0}, {0, 1}};  // the plane each rotation turns
    for (int axis = 0; axis < 3; ++axis) {
        const double a = Radians(node.rotation[axis]);
        Matrix r = Identity();
        const int p = axes[axis][0], q = axes[axis][1];
        // A positive angle turns axis p towards axis q. For y the pair is {2, 0}, so a quarter
        // turn takes +z to +x and +x to -z.
        r[p * 4 + p] = std::cos(a);
        r[p * 4 + q] = std::sin(a);
        r[q * 4 + p] = -std::sin(a);
        r[q * 4 + q] = std::cos(a);
        rotation = Multiply(r, rotation);  // x first, then y, then z
    }
    Matrix out = Multiply(rotation, scale);
    // Written in after the product, so the position is affected by neither the node's own rotation
    // nor its scale.
    for (int i = 0; i < 3; ++i) out[12 + i] = node.position[i];
    return out;
}

Matrix Translation(double x, double y, double z) {
    Matrix out = Identity();
    out[12] = x;
    out[13] = y;
    out[14] = z;
    return out;
}

Matrix Scaling(double x, double y, double z) {
    Matrix out = Identity();
    out[0] = x;
    out[5] = y;
    out[10] = z;
    return out;
}

// Goes through NodeMatrix so that the angle has the same units and direction as a node's own y
// rotation.
Matrix TurnY(int32_t angle) {
    Node node;
    node.rotation = {0, angle, 0};
    return NodeMatrix(node);
}

Vec3 Transform(const Matrix& m, const Vec3& v) {
    Vec3 out{};
    for (int row = 0; row < 3; ++row) {
        // Treats v as a point, so the translation applies in full. The fourth row is ignored,
        // which suits affine matrices but not projections. The sum is formed in double and rounded
        // to float once.
        out[row] = static_cast<float>(m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row]);
    }
    return out;
}

std::array<double, 4> NodeQuaternion(const std::array<int32_t, 3>& rotation) {
    // q = qz * qy * qx: x applies first.
    std::array<double, 4> q{0, 0, 0, 1};
    // Components are in x, y, z, w order, starting from no rotation. Each axis is multiplied on
    // the left, matching the order in NodeMatrix.
    for (int axis = 0; axis < 3; ++axis) {
        // A quaternion holds the sine and cosine of half the angle: a half turn about y alone
        // gives (0, 1, 0, 0).
        const double half = Radians(rotation[axis]) / 2;
        std::array<double, 4> r{0, 0, 0, std::cos(half)};
        r[axis] = std::sin(half);
        // r * q
        q = {r[3] * q[0] + r[0] * q[3] + r[1] * q[2] - r[2] * q[1],
             r[3] * q[1] - r[0] * q[2] + r[1] * q[3] + r[2] * q[0],
             r[3] * q[2] + r[0] * q[1] - r[1] * q[0] + r[2] * q[3],
             r[3] * q[3] - r[0] * q[0] - r[1] * q[1] - r[2] * q[2]};
    }
    return q;
}

Scene ReadScene(const Bytes& bytes, Format format, uint64_t root, Detail detail) {
    Scene scene;
    scene.nodes = ReadHierarchy(bytes, root);
    scene.world.resize(scene.nodes.size());
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        const Node& node = scene.nodes[i];
        const Matrix local = NodeMatrix(node);
        // One forward pass is enough because ReadHierarchy lists a parent before its children, so
        // the parent's world matrix is ready here.
        scene.world[i] = node.parent < 0 ? local : Multiply(scene.world[static_cast<std::size_t>(node.parent)], local);
        // Several nodes may refer to the same record; it is decoded once and found by its address
        // afterwards.
        if (node.model != 0 && scene.records.count(node.model) == 0) {
            scene.records.emplace(node.model, ReadModel(bytes, format, node.model, detail));
        }
    }
    return scene;
}

void Bounds::Add(const Vec3& p) {
    for (int i = 0; i < 3; ++i) {
        if (empty || p[i] < min[i]) min[i] = p[i];
        if (empty || p[i] > max[i]) max[i] = p[i];
    }
    // Cleared only after the loop, so that the first point sets both ends on all three axes. Until
    // then min and max carry no meaning.
    empty = false;
}

}  // namespace geometry
