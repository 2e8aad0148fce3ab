/*
 * Turns an ImportScene into a FileSource, with ConvertScene as the entry. Converter first reads
 * the materials into colours and texture indices, then walks the node tree depth first. A kept
 * node gets a host transform; where none is found, the linear part of its matrix is baked into its
 * vertices and handed down to its children. Its meshes go through Split, which triangulates, welds
 * and cuts them into pieces, and AddModels packs the pieces into records that nodes refer to by
 * index. The set of used names, the shared models and the counters last for the whole walk.
 */
#include "scene_convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "texture_sets.h"

namespace {

constexpr std::size_t kMostVertices = 65536;         // 16-bit indices
constexpr std::size_t kMostTriangles = 65535;        // a Basic mesh set's count
constexpr std::size_t kMostMeshesPerRecord = 32767;  // a MeshList array's signed count

using Matrix = geometry::Matrix;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can have in non-ASCII names.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Takes the wanted name, or the first free numbered form of it, and records it in `used`. Three
// nodes called "wheel" become "wheel", "wheel_2" and "wheel_3"; an empty name counts as "node".
std::string UniqueName(std::set<std::string>& used, const std::string& wanted) {
    const std::string base = wanted.empty() ? "node" : wanted;
    std::string name = base;
    for (int k = 2; !used.insert(name).second; ++k) name = base + "_" + std::to_string(k);
    return name;
}

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The sum of squares is taken in double so that large floats do not overflow. A zero vector comes
// back unchanged instead of being divided by zero, and the negated comparison sends a NaN length
// the same way.
geometry::Vec3 Normalised(const geometry::Vec3& v) {
    const double length = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
    if (!(length > 0)) return v;
    return {static_cast<float>(v[0] / length), static_cast<float>(v[1] / length), static_cast<float>(v[2] / length)};
}

// The defaults are opaque white without a texture, which is what Split gives a mesh whose material
// index is negative.
struct Material {
    uint16_t texture = kNoTexture;
    uint32_t colour = 0xFFFFFFFF;
    bool translucent = false;
};

// A welded vertex: identical position, normal and uv (by their bits) are one.
struct VertexKey {
    // Position in 0 to 2, normal in 3 to 5, uv in 6 and 7. Slots the mesh has no data for must
    // stay zero, or equal vertices would not match. Comparing bits keeps 0.0 and -0.0 apart.
    float values[8];
    bool operator==(const VertexKey& other) const { return std::memcmp(values, other.values, sizeof values) == 0; }
};
struct VertexKeyHash {
    // Hashes the bit patterns, not the float values, to agree with operator==: keys that compare
    // equal must hash equal.
    std::size_t operator()(const VertexKey& key) const {
        std::size_t h = 1469598103u;
        uint32_t bits[8];
        std::memcpy(bits, key.values, sizeof bits);
        for (uint32_t b : bits) h = (h ^ b) * 16777619u;
        return h;
    }
};

// Holds references to the scene and the warnings, so both must outlive it; the path and the
// options are copies. One object serves one conversion, because Run moves its result out.
class Converter {
public:
    Converter(const std::string& path, const ImportScene& scene, const ImportOptions& options, ImportWarnings& warnings)
        : path_(path), scene_(scene), options_(options), warnings_(warnings) {
        // set_ stays null when no set is asked for, and also when FindTextureSet does not know the
        // name.
        if (!options.textureSet.empty()) set_ = FindTextureSet(options.textureSet);
    }

    FileSource Run() {
        // Must come before the walk: Split looks materials up by their scene index, so materials_
        // keeps the scene's order and length.
        for (const SceneMaterial& material : scene_.materials) materials_.push_back(ReadMaterial(material));
        source_.format = options_.format;
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
        // is taken as the file name.
        source_.description = scene_.description.value_or("imported from " + path_.substr(path_.find_last_of("/\\") + 1));
        source_.author = scene_.author;
        source_.animations = scene_.animations;
        source_.morphs = scene_.morphs;
        source_.chunks = scene_.chunks;
        for (const SceneNode& root : scene_.roots) {
            if (Skipped(root)) continue;
            source_.roots.push_back(Node(root, IdentityMatrix()));
        }
        // These summaries wait until the walk is over, since Skipped and Node raise the counters
        // as they go.
        if (skippedCamerasAndLights_ > 0) {
            warnings_.Add(std::to_string(skippedCamerasAndLights_) +
                          " cameras and lights left out: the mod's models hold meshes only");
        }
        if (rounded_ > 0) {
            char degrees[32];
            std::snprintf(degrees, sizeof degrees, "%.4g", mostRounded_);
            warnings_.Add(std::to_string(rounded_) + " node rotations rounded to whole host angle units (65536 a "
                          "turn), off by at most " + std::string(degrees) + " degrees; --rotation-tolerance 0 bakes "
                          "them into the vertices instead");
        }
        if (source_.models.empty()) throw std::runtime_error(path_ + ": expected at least one mesh with faces");
        return std::move(source_);
    }

private:
    // A camera or light with nothing drawn below it.
    bool Skipped(const SceneNode& node) {
        // True needs this node and all nodes below it to be cameras or lights without meshes. A
        // plain empty group further down is enough to keep the whole chain above it.
        if (!node.cameraOrLight || !node.meshes.empty()) return false;
        for (const SceneNode& child : node.children) {
            if (!Skipped(child)) return false;
        }
        ++skippedCamerasAndLights_;
        return true;
    }

    Material ReadMaterial(const SceneMaterial& material) {
        Material out;
        const auto& c = material.colour;
        // An explicit translucency in the file wins; otherwise any alpha below 1 makes the
        // material translucent.
        out.translucent = material.translucent.value_or(c[3] < 1);
        // Packed as alpha, red, green, blue from the top byte down: r 1, g 0.5, b 0, a 1 gives
        // 0xFFFF8000.
        out.colour = uint32_t{ColourByte(c[3])} << 24 | uint32_t{ColourByte(c[0])} << 16 |
                     uint32_t{ColourByte(c[1])} << 8 | ColourByte(c[2]);
        // `hvnmdl export` names its materials "kartmod texture N ...".
        unsigned long exported = 0;
        bool named = false;
        if (material.name.rfind("kartmod texture ", 0) == 0) {
            char* end = nullptr;
            // 16 is the length of the prefix. strtoul leaves `end` at its start when no digit
            // follows, which tells a missing number from 0. The limit keeps the number below the
            // kNoTexture marker, so the later cast to 16 bits loses nothing.
            exported = std::strtoul(material.name.c_str() + 16, &end, 10);
            named = end != material.name.c_str() + 16 && exported < kNoTexture;
        }
        if (!material.texture.empty()) {
            const std::string shown = material.textureShown.empty() ? material.texture : material.textureShown;
            if (set_ != nullptr) {
                const std::vector<std::string> names = TextureNamesOf(*set_);
                // Names are compared without regard to case and the first match wins. Its position
                // in the list is the texture index, and it takes precedence over a number in the
                // material's name.
                const auto at = std::find_if(names.begin(), names.end(),
                                             [&](const std::string& n) { return Lower(n) == Lower(material.texture); });
                if (at != names.end()) {
                    out.texture = static_cast<uint16_t>(at - names.begin());
                    return out;
                }
                warnings_.Add("material \"" + material.name + "\": texture \"" + shown + "\" is not in the texture set " +
                              options_.textureSet + " (" + Join(names) + "); the material is untextured");
            } else if (!named) {
                warnings_.Add("material \"" + material.name + "\": texture \"" + shown +
                              "\" has no index without --texture-set; the material is untextured");
            }
        }
        if (named) out.texture = static_cast<uint16_t>(exported);
        return out;
    }

    static uint8_t ColourByte(float value) {
        const float clamped = value > 0 ? (value < 1 ? value : 1) : 0;  // NaN as 0
        return static_cast<uint8_t>(std::lround(clamped * 255.0f));
    }

    // A node and everything below it.  `inherited` is the linear part of the
    // ancestors' transforms that was baked into vertices: it applies to this
    // node's transform from the left.
    NodeSource Node(const SceneNode& node, const Matrix& inherited) {
        NodeSource out;
        // The node claims its name before its models, parts and children do, so those get the
        // numbered forms when names clash.
        out.name = UniqueName(used_, node.name);
        out.flags = node.flags;
        // An exact comparison: with nothing inherited, the file's own matrix is used without a
        // multiplication that could change its floats.
        const bool plain = inherited == IdentityMatrix();
        const Matrix fileLocal = node.separate ? ComposeMatrix(node.translation, node.rotation, node.scale) : node.matrix;
        const Matrix local = plain ? fileLocal : geometry::Multiply(inherited, fileLocal);
        Matrix bake = IdentityMatrix();
        const std::array<int32_t, 3>* hint = node.hostRotation ? &*node.hostRotation : nullptr;
        // A host transform found here already contains the inherited part, so `bake` stays the
        // identity and the children start again from their own file transforms.
        if (const auto host = HostTransformOf(local, hint, options_.rotationTolerance)) {
            out.position = host->position;
            out.rotation = host->rotation;
            out.scale = host->scale;
            // The file's own floats, where it gives them apart and the
            // rotation mirrors nothing: they come back bit for bit.
            if (plain && node.separate && std::signbit(host->scale[0]) == std::signbit(node.scale[0])) {
                out.position = node.translation;
                bool sameSigns = true;
                // The rotation was found together with host->scale. If a y or z sign differs from
                // the file's, the host's scale has to stay with it, or the node would be mirrored
                // along other axes.
                for (int i = 1; i < 3; ++i) sameSigns = sameSigns && std::signbit(node.scale[i]) == std::signbit(host->scale[i]);
                if (sameSigns) out.scale = node.scale;
            }
            if (host->roundedBy > 0) {
                ++rounded_;
                mostRounded_ = std::max(mostRounded_, host->roundedBy);
            }
        } else {
            // The translation, elements 12 to 14, stays on the node. It is then cleared from
            // `bake`, since otherwise vertices and children would be moved by it a second time.
            for (int i = 0; i < 3; ++i) out.position[i] = static_cast<float>(local[12 + i]);
            bake = local;
            bake[12] = bake[13] = bake[14] = 0;
            warnings_.Add("node \"" + node.name + "\": its rotation is not within " +
                          std::to_string(options_.rotationTolerance) + " degrees of whole host angle units (65536 a "
                          "turn) or it shears; it is baked into the vertices below it");
        }
        // Has to run before the children are added: AddPart inserts part nodes at the front by
        // position, and the file's children follow them.
        if (!node.meshes.empty()) AddModels(node, out, bake);
        for (const SceneNode& child : node.children) {
            if (!Skipped(child)) out.children.push_back(Node(child, bake));
        }
        return out;
    }

    // Gives the node its model, and child nodes for whatever does not fit one record. Nodes with
    // the same mesh list share one set of models through shared_.
    void AddModels(const SceneNode& node, NodeSource& out, const Matrix& bake) {
        const bool baked = bake != IdentityMatrix();
        // Baked vertices depend on this node's matrix, so they are neither looked up in shared_
        // nor stored there.
        if (!baked) {
            const auto found = shared_.find(node.meshes);
            if (found != shared_.end()) {
                out.model = found->second.first;
                // The extra models are shared, but each node gets its own part nodes for them,
                // numbered from 2.
                for (std::size_t k = 0; k < found->second.second.size(); ++k) AddPart(out, found->second.second[k], k + 2);
                return;
            }
        }
        std::vector<MeshSource> pieces;
        std::string label;
        for (std::size_t i = 0; i < node.meshes.size(); ++i) {
            const int index = node.meshes[i];
            if (index < 0 || static_cast<std::size_t>(index) >= scene_.meshes.size()) {
                throw std::runtime_error(path_ + ": node \"" + node.name + "\" names mesh " + std::to_string(index) +
                                         " of " + std::to_string(scene_.meshes.size()));
            }
            const SceneMesh& mesh = scene_.meshes[static_cast<std::size_t>(index)];
            if (i == 0) label = mesh.name;
            Split(mesh, bake, pieces);
        }
        // Meshes without a usable face, such as points and lines alone, leave no pieces; the node
        // then stays without a model.
        if (pieces.empty()) return;
        // Pack the pieces into records of at most 65536 vertices.
        std::vector<ModelSource> records(1);
        std::size_t vertices = 0, total = 0;
        // Summed up front because the next loop moves the pieces away; the split warning needs the
        // total.
        for (const MeshSource& piece : pieces) total += piece.positions.size();
        for (MeshSource& piece : pieces) {
            // Fills records greedily in mesh order: pieces of 40000, 20000 and 10000 vertices give
            // a record of 60000 and one of 10000, as all three would make 70000. The check for an
            // empty record prevents blank ones, and Split keeps each piece small enough for a
            // fresh record.
            if (!records.back().meshes.empty() &&
                (vertices + piece.positions.size() > kMostVertices || records.back().meshes.size() >= kMostMeshesPerRecord)) {
                records.emplace_back();
                vertices = 0;
            }
            vertices += piece.positions.size();
            records.back().meshes.push_back(std::move(piece));
        }
        // The node already holds its own name in used_, so a mesh of the same name would come out
        // numbered. Node "car" with mesh "car" gets the model "car_model" instead.
        const std::string base = label.empty() || label == node.name ? out.name + "_model" : label;
        std::vector<int> extras;
        for (std::size_t r = 0; r < records.size(); ++r) {
            records[r].name = UniqueName(used_, r == 0 ? base : base + "_part" + std::to_string(r + 1));
            // Records are appended, so an index handed to a node stays valid while later nodes add
            // theirs.
            const int index = static_cast<int>(source_.models.size());
            source_.models.push_back(std::move(records[r]));
            if (r == 0) {
                out.model = index;
            } else {
                extras.push_back(index);
            }
        }
        if (!extras.empty()) {
            warnings_.Add("node \"" + node.name + "\": " + std::to_string(total) +
                          " vertices do not fit one record's 16-bit indices (65536); split into " +
                          std::to_string(records.size()) + " records, the others on child nodes");
        }
        // Part k of the node holds the model's part k.
        for (std::size_t k = 0; k < extras.size(); ++k) AddPart(out, extras[k], k + 2);
        if (!baked) shared_.emplace(node.meshes, std::make_pair(out.model, extras));
    }

    // `number` starts at 2 and sets the insert position, so part 2 goes to index 0 and part 3 to
    // index 1. Calls must come in ascending order, or the position would lie beyond the end of the
    // children.
    void AddPart(NodeSource& out, int model, std::size_t number) {
        NodeSource part;
        part.name = UniqueName(used_, out.name + "_part" + std::to_string(number));
        part.model = model;
        out.children.insert(out.children.begin() + static_cast<std::ptrdiff_t>(number - 2), std::move(part));
    }

    // One mesh as pieces of at most 65536 vertices and 65535 triangles.
    void Split(const SceneMesh& mesh, const Matrix& bake, std::vector<MeshSource>& pieces) {
        if (mesh.material >= static_cast<int>(materials_.size())) {
            throw std::runtime_error(path_ + ": mesh \"" + mesh.name + "\" names material " +
                                     std::to_string(mesh.material) + " of " + std::to_string(materials_.size()));
        }
        const Material material = mesh.material >= 0 ? materials_[static_cast<std::size_t>(mesh.material)] : Material{};
        const bool baked = bake != IdentityMatrix();
        // Normals need a matrix of their own: under uneven scale or shear, the position matrix
        // would tilt them away from the surface.
        const Matrix normalMatrix = baked ? NormalMatrix(bake) : IdentityMatrix();
        // Normals and uvs are used when there is exactly one for each position; otherwise the
        // pieces are built without them.
        const bool normals = mesh.normals.size() == mesh.positions.size() && !mesh.positions.empty();
        const bool uvs = mesh.uvs.size() == mesh.positions.size() && !mesh.positions.empty();
        // Warned about once for the whole scene, for the first such mesh, so that it does not use
        // up the warning limit.
        if (mesh.hasColours && !coloursWarned_) {
            warnings_.Add("mesh \"" + mesh.name + "\": corner colours are not imported");
            coloursWarned_ = true;
        }
        // Marks where this mesh's pieces begin, so that the winding swap at the end leaves earlier
        // meshes alone.
        const std::size_t first = pieces.size();
        MeshSource* piece = nullptr;
        std::unordered_map<VertexKey, uint32_t, VertexKeyHash> welded;
        // `piece` is set again after each push_back because the vector may have moved its
        // elements. The weld table is emptied because its indices count within one piece.
        auto start = [&]() {
            MeshSource next;
            next.texture = material.texture;
            next.colour = material.colour;
            next.translucent = material.translucent;
            pieces.push_back(std::move(next));
            piece = &pieces.back();
            welded.clear();
        };
        // Gives the index of mesh vertex v in the current piece, adding it if it is new. The key
        // is built after baking, so vertices are compared as they will be stored. Needs a piece to
        // have been started.
        auto vertex = [&](uint32_t v) {
            VertexKey key{};
            geometry::Vec3 position = mesh.positions[v];
            if (baked) position = geometry::Transform(bake, position);
            std::memcpy(key.values, position.data(), 12);
            geometry::Vec3 normal{0, 0, 0};
            if (normals) {
                normal = mesh.normals[v];
                if (baked) normal = Normalised(geometry::Transform(normalMatrix, normal));
                std::memcpy(key.values + 3, normal.data(), 12);
            }
            if (uvs) std::memcpy(key.values + 6, mesh.uvs[v].data(), 8);
            // The index offered is the present vertex count, which is where the push_back below
            // puts a new vertex. For a known key try_emplace keeps the older index.
            const auto [found, added] = welded.try_emplace(key, static_cast<uint32_t>(piece->positions.size()));
            if (added) {
                piece->positions.push_back(position);
                if (normals) piece->normals.push_back(normal);
                if (uvs) piece->uvs.push_back(mesh.uvs[v]);
            }
            return found->second;
        };
        std::size_t skipped = 0, fanned = 0, at = 0;
        std::vector<std::array<uint32_t, 3>> triangles;
        for (uint32_t size : mesh.faceSizes) {
            // Written as a subtraction so that a huge face size cannot overflow a sum; `at` does
            // not exceed the corner count, as earlier faces passed this same check.
            if (size > mesh.corners.size() - at) {
                throw std::runtime_error(path_ + ": mesh \"" + mesh.name + "\": its faces name more corners than it has");
            }
            const uint32_t* corners = mesh.corners.data() + at;
            at += size;
            // Checked before TriangulateFace, which reads positions without checking. Faces of one
            // or two corners are checked too, so a bad index in a skipped line is still an error.
            for (uint32_t k = 0; k < size; ++k) {
                if (corners[k] >= mesh.positions.size()) {
                    throw std::runtime_error(path_ + ": mesh \"" + mesh.name + "\": vertex index " +
                                             std::to_string(corners[k]) + " beyond its " +
                                             std::to_string(mesh.positions.size()) + " vertices");
                }
            }
            if (size < 3) {
                ++skipped;
                continue;
            }
            // The buffer is reused between faces, and TriangulateFace appends to it.
            triangles.clear();
            if (!TriangulateFace(mesh.positions, corners, size, triangles)) ++fanned;
            for (const auto& corner : triangles) {
                // Leaves room for three new vertices before any is added, so a triangle cannot be
                // cut between pieces. At 65533 vertices it still fits; at 65534 a new piece
                // starts, even if its corners are already welded.
                if (piece == nullptr || piece->triangles.size() >= kMostTriangles ||
                    piece->positions.size() + 3 > kMostVertices) {
                    start();
                }
                std::array<uint32_t, 3> triangle{};
                for (int c = 0; c < 3; ++c) triangle[c] = vertex(corner[c]);
                piece->triangles.push_back(triangle);
            }
        }
        if (skipped > 0) warnings_.Add("mesh \"" + mesh.name + "\": " + std::to_string(skipped) + " points and lines left out");
        if (fanned > 0) {
            warnings_.Add("mesh \"" + mesh.name + "\": " + std::to_string(fanned) + " concave faces of more than " +
                          std::to_string(kMostClippedCorners) + " corners cut as fans from their first corner");
        }
        // A mirror baked into the vertices turns their winding.
        if (baked && Determinant3(bake) < 0) {
            // Swapping two corners is enough to reverse a triangle: (0, 1, 2) becomes (0, 2, 1).
            for (std::size_t p = first; p < pieces.size(); ++p) {
                for (auto& t : pieces[p].triangles) std::swap(t[1], t[2]);
            }
        }
    }

    std::string path_;
    const ImportScene& scene_;
    ImportOptions options_;
    ImportWarnings& warnings_;
    FileSource source_;
    const TextureSet* set_ = nullptr;
    // Indexed like scene_.materials.
    std::vector<Material> materials_;
    // Nodes, parts and models draw from this one set, so no two of them in the result share a
    // name.
    std::set<std::string> used_;
    // From a node's mesh indices, in order, to its first model and the models of its further
    // parts.
    std::map<std::vector<int>, std::pair<int, std::vector<int>>> shared_;
    bool coloursWarned_ = false;
    std::size_t skippedCamerasAndLights_ = 0;
    std::size_t rounded_ = 0;
    double mostRounded_ = 0;
};

// Twice the signed area of the triangle abc: positive when a, b, c turn counter-clockwise, zero
// when they are collinear.
double Cross2(const double* a, const double* b, const double* c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Expects a, b, c counter-clockwise. Points on an edge or at a corner count as inside.
bool Inside(const double* p, const double* a, const double* b, const double* c) {
    return Cross2(a, b, p) >= 0 && Cross2(b, c, p) >= 0 && Cross2(c, a, p) >= 0;
}

}  // namespace

void ImportWarnings::Add(const std::string& text) {
    // The limit is on the whole output list, so messages already in it count too.
    if (out_.size() < kMostWarnings) {
        out_.push_back(path_ + ": " + text);
    } else {
        ++dropped_;
    }
}

void ImportWarnings::Close() {
    if (dropped_ > 0) out_.push_back(path_ + ": and " + std::to_string(dropped_) + " more warnings");
    // Reset so that a second call does not repeat the line.
    dropped_ = 0;
}

FileSource ConvertScene(const std::string& path, const ImportScene& scene, const ImportOptions& options,
                        ImportWarnings& warnings) {
    return Converter(path, scene, options, warnings).Run();
}

// Appends to `out` without clearing it, and keeps the face's corner order, hence its winding. The
// corners must be valid indices into `positions`.
bool TriangulateFace(const std::vector<Vec3>& positions, const uint32_t* corners, std::size_t count,
                     std::vector<std::array<uint32_t, 3>>& out) {
    if (count < 3) return true;
    if (count == 3) {
        out.push_back({corners[0], corners[1], corners[2]});
        return true;
    }
    // The face's plane by Newell's method, and the corners projected onto the
    // two axes across its largest normal component.
    double normal[3] = {0, 0, 0};
    // For the unit square (0,0), (1,0), (1,1), (0,1) at z = 0 the sums come to (0, 0, 2): twice
    // the area, pointing along +z. Because the whole outline contributes, one reflex or collinear
    // corner does not spoil the direction.
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3& a = positions[corners[i]];
        const Vec3& b = positions[corners[(i + 1) % count]];
        normal[0] += (double{a[1]} - b[1]) * (double{a[2]} + b[2]);
        normal[1] += (double{a[2]} - b[2]) * (double{a[0]} + b[0]);
        normal[2] += (double{a[0]} - b[0]) * (double{a[1]} + b[1]);
    }
    int drop = 0;
    for (int axis = 1; axis < 3; ++axis) {
        if (std::fabs(normal[axis]) > std::fabs(normal[drop])) drop = axis;
    }
    // Taking the axes in cyclic order keeps the orientation: a normal along +z drops z and gives
    // (x, y). For a negative normal v is negated, so the flattened face runs counter-clockwise
    // either way, as the tests below expect.
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    const bool flip = normal[drop] < 0;
    std::vector<std::array<double, 2>> flat(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3& p = positions[corners[i]];
        flat[i] = {p[u], flip ? -double{p[v]} : double{p[v]}};
    }
    bool convex = true;
    // Tests the turn at each corner, wrapping past the end. Collinear corners count as convex.
    for (std::size_t i = 0; i < count && convex; ++i) {
        convex = Cross2(flat[i].data(), flat[(i + 1) % count].data(), flat[(i + 2) % count].data()) >= 0;
    }
    // The fan joins the first corner to each following edge: corners 0 to 3 give (0, 1, 2) and (0,
    // 2, 3).
    if (convex || count > kMostClippedCorners) {
        for (std::size_t k = 2; k < count; ++k) out.push_back({corners[0], corners[k - 1], corners[k]});
        return convex;
    }
    // Positions within the face, not vertex indices, of the corners not yet cut off, still in
    // outline order.
    std::vector<std::size_t> left(count);
    for (std::size_t i = 0; i < count; ++i) left[i] = i;
    while (left.size() > 3) {
        bool clipped = false;
        for (std::size_t i = 0; i < left.size() && !clipped; ++i) {
            const std::size_t ia = left[(i + left.size() - 1) % left.size()], ib = left[i], ic = left[(i + 1) % left.size()];
            const double* a = flat[ia].data();
            const double* b = flat[ib].data();
            const double* c = flat[ic].data();
            if (Cross2(a, b, c) <= 0) continue;  // a reflex corner
            bool empty = true;
            // Another remaining corner within the candidate means the cut would cross the outline,
            // so this corner has to wait until others are gone.
            for (std::size_t k : left) {
                if (k == ia || k == ib || k == ic) continue;
                if (Inside(flat[k].data(), a, b, c)) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            out.push_back({corners[ia], corners[ib], corners[ic]});
            // Cutting the ear removes its tip and leaves both neighbours joined by a new edge. The
            // search then starts again from the first remaining corner.
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        // No ear (a face folded over itself or of collinear corners): the rest as a fan.
        if (!clipped) break;
    }
    // Normally three corners remain and give the last triangle, for count - 2 in all.
    for (std::size_t k = 2; k < left.size(); ++k) out.push_back({corners[left[0]], corners[left[k - 1]], corners[left[k]]});
    return true;
}
