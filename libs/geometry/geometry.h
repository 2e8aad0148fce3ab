// The geometry of model files, for the tools and the emulator: the node
// hierarchy with its transforms and, per model record, its meshes (positions,
// normals, uvs, corner colours, triangles, diffuse colour, flags, texture
// index), each part with its file offset for messages.
//
// The mod's reader checks only the fields it converts; everything else here
// may name any address.  So every read goes through Bytes, which refuses what
// lies outside the data area, every count is checked against the bytes that
// could hold it before anything is allocated, and every size is computed in
// 64 bits.  docs/model-format.md gives the layouts and the conventions
// (units, axes, angles, rotation order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace geometry {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;

inline constexpr uint16_t kUntextured = 0xFFFF;
inline constexpr uint32_t kNodeBytes = 52;
// A turn in the host's angle unit.
inline constexpr double kAngleUnitsPerTurn = 65536.0;

// Where a file's data area is read from.  Offset fields hold "addresses": file
// offsets in a file as stored, memory addresses in a block the mod loaded.
class Bytes {
public:
    virtual ~Bytes() = default;
    // Copies `size` bytes at `address`; false when any of them lies outside.
    virtual bool Read(uint64_t address, void* out, std::size_t size) const = 0;
    // How many bytes the area holds: no array can be longer.
    virtual uint64_t Size() const = 0;
    // The file offset of an address, for messages.
    virtual uint64_t FileOffset(uint64_t address) const = 0;
};

// A data area held in memory: `data[0]` is the byte at address `origin`, which
// is file offset 16 (the data area starts there).  A file as stored has origin
// 16; a block the mod loaded has origin = the block's address.
class BlockBytes final : public Bytes {
public:
    BlockBytes(const uint8_t* data, std::size_t size, uint64_t origin) : data_(data), size_(size), origin_(origin) {}
    bool Read(uint64_t address, void* out, std::size_t size) const override;
    uint64_t Size() const override { return size_; }
    uint64_t FileOffset(uint64_t address) const override { return address - origin_ + 16; }

private:
    const uint8_t* data_;
    std::size_t size_;
    uint64_t origin_;
};

enum class Format : uint32_t { None = 0, Basic = 1, Chunk = 2, MeshList = 3 };

// Something the geometry walk could not read, at a file offset.
struct Problem {
    uint64_t offset;
    std::string what;
};

struct Node {
    uint64_t address = 0;
    uint64_t offset = 0;  // file offset
    int parent = -1;      // index into the list, -1 for the root and its siblings
    int depth = 0;
    uint32_t flags = 0;
    Vec3 position{0, 0, 0};
    std::array<int32_t, 3> rotation{0, 0, 0};  // host angle units, 65536 a turn
    Vec3 scale{1, 1, 1};
    uint64_t model = 0;  // address of the model record, 0 = none
    uint64_t child = 0, sibling = 0;
};

// The hierarchy from `root` in the order the host draws it: a node, its
// child's subtree, then its sibling.  A node reached twice is listed once;
// at most kMostNodes nodes.  A link that cannot be read ends that branch with
// a problem.
inline constexpr std::size_t kMostNodes = 1 << 16;
std::vector<Node> ReadHierarchy(const Bytes& bytes, uint64_t root, std::vector<Problem>* problems = nullptr);

struct Mesh {
    uint64_t offset = 0;  // file offset of its entry: mesh set, polygon group or mesh entry
    uint16_t texture = kUntextured;
    uint32_t flags = 0;            // material flags; bit 0 translucent
    uint32_t colour = 0xFFFFFFFF;  // diffuse ARGB
    bool translucent = false;      // flags bit 0, or in a MeshList translucent array
    uint32_t triangleCount = 0;
    // Geometry, read only for Detail::Full.  Vertices are one per distinct
    // (stored vertex, uv, corner colour) of the mesh's corners.
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;     // one per vertex, or empty when the file has none
    std::vector<Vec2> uvs;         // one per vertex, or empty
    std::vector<uint32_t> colours;  // corner colours ARGB, one per vertex, or empty
    std::vector<std::array<uint32_t, 3>> triangles;
};

struct Model {
    uint64_t address = 0;
    uint64_t offset = 0;
    uint32_t vertexCount = 0;  // as the record stores it (points, vertices)
    std::vector<Mesh> meshes;  // in draw order (MeshList: opaque, then translucent)
    std::vector<Problem> problems;
};

enum class Detail {
    Materials,  // texture, colour, flags and triangle count of each mesh
    Full,       // and its geometry
};

// Bounds on one record, whatever the bytes say: far above any model the mod
// ships, and the bytes must hold what is counted in any case.
inline constexpr std::size_t kMostMeshes = 1 << 16;

Model ReadModel(const Bytes& bytes, Format format, uint64_t record, Detail detail);

// Node transforms.  A vertex is scaled, then rotated about x, then y, then z,
// then translated; a child's transform applies inside its parent's.  Angles
// are 65536 a turn.  Column-major 4x4, as glTF stores matrices.
using Matrix = std::array<double, 16>;
Matrix NodeMatrix(const Node& node);
Matrix Identity();
// The host's own transform steps: a move, a scale, a turn about y (as a
// node's rotation about y turns).
Matrix Translation(double x, double y, double z);
Matrix Scaling(double x, double y, double z);
Matrix TurnY(int32_t angle);
Matrix Multiply(const Matrix& a, const Matrix& b);
Vec3 Transform(const Matrix& m, const Vec3& v);
// The node's rotation as a unit quaternion x, y, z, w.
std::array<double, 4> NodeQuaternion(const std::array<int32_t, 3>& rotation);

// The hierarchy from `root` with each node's transform through its parents
// (`world`, one per node) and each model record it names, read once however
// many nodes share it.
struct Scene {
    std::vector<Node> nodes;
    std::vector<Matrix> world;
    std::map<uint64_t, Model> records;
};
Scene ReadScene(const Bytes& bytes, Format format, uint64_t root, Detail detail);

struct Bounds {
    bool empty = true;
    Vec3 min{0, 0, 0}, max{0, 0, 0};
    void Add(const Vec3& p);
};

}  // namespace geometry
