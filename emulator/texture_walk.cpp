#include "texture_walk.h"

#include <set>

#include "asset_index.h"
#include "host_state.h"
#include "readable_memory.h"

namespace {

constexpr uint32_t kBasic = 1;
constexpr uint32_t kChunk = 2;
constexpr uint32_t kMeshList = 3;
constexpr uint16_t kUntextured = 0xFFFF;

// Bounds on one draw, whatever the memory holds: far above any model the mod
// ships, far below what could stall the host.
constexpr std::size_t kMostNodes = 1 << 16;
constexpr std::size_t kMostMeshes = 1 << 16;

// The emulator's own index of the mod's model files, to learn the format of
// the file an address lies in; read at the first draw, when the mod has
// loaded them.
AssetIndex& Assets() {
    static AssetIndex index = ReadAssetIndex(host.loader.modFolder);
    return index;
}

uint32_t AddressOf(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

// 0 when no loaded asset file holds a record of that kind at the address.
uint32_t FormatAt(uint32_t address, AssetRecordKind kind) {
    AssetIndex& index = Assets();
    if (address == 0 || NameAssetRecord(index, address, kind).empty()) return 0;
    for (const LoadedAssetBlock& block : index.blocks) {
        const IndexedAssetFile& file = index.files[block.file];
        if (address - block.start < file.data.size()) return file.format;
    }
    return 0;
}

template <typename Value>
bool Read(uint64_t address, Value& value) {
    return address <= UINT32_MAX - sizeof(Value) &&
           CopyReadableMemory(static_cast<uintptr_t>(address), &value, sizeof value);
}

class TextureList {
public:
    void Add(uint16_t texture) {
        ++meshes_;
        if (texture != kUntextured) textures_.push_back(texture);
    }
    bool Full() const { return meshes_ >= kMostMeshes; }
    std::vector<uint16_t> Take() { return std::move(textures_); }

private:
    std::size_t meshes_ = 0;
    std::vector<uint16_t> textures_;
};

// Basic: each mesh set's material entry holds the texture at offset 4.
void BasicTextures(uint32_t model, TextureList& list) {
    uint32_t meshSets = 0, materials = 0;
    uint16_t count = 0;
    if (!Read(model + uint64_t{12}, meshSets) || !Read(model + uint64_t{16}, materials) ||
        !Read(model + uint64_t{20}, count) || meshSets == 0) {
        return;
    }
    for (uint32_t set = 0; set < count && !list.Full(); ++set) {
        uint16_t material = 0, texture = kUntextured;
        if (!Read(meshSets + uint64_t{24} * set, material)) return;
        if (materials != 0 && !Read(materials + uint64_t{8} * material + 4, texture)) continue;
        list.Add(texture);
    }
}

// Chunk: the polygon chunk's groups, each beginning with its texture.
void ChunkTextures(uint32_t model, TextureList& list) {
    uint32_t polygons = 0, groups = 0;
    if (!Read(model + uint64_t{4}, polygons) || polygons == 0 || !Read(uint64_t{polygons}, groups)) return;
    uint64_t group = uint64_t{polygons} + 4;
    for (uint32_t number = 0; number < groups && !list.Full(); ++number) {
        uint16_t texture = 0;
        uint32_t triangles = 0;
        if (!Read(group, texture) || !Read(group + 8, triangles)) return;
        list.Add(texture);
        group += 12 + uint64_t{36} * triangles;
    }
}

// MeshList: every mesh entry holds its texture at offset 12.
void MeshListTextures(uint32_t model, TextureList& list) {
    for (const uint32_t field : {8u, 12u}) {
        uint32_t meshes = 0;
        int16_t count = 0;
        if (!Read(model + uint64_t{field}, meshes) || !Read(model + uint64_t{16 + (field - 8) / 2}, count) ||
            meshes == 0) {
            continue;
        }
        for (int16_t mesh = 0; mesh < count && !list.Full(); ++mesh) {
            uint16_t texture = 0;
            if (!Read(meshes + uint64_t{16} * static_cast<uint32_t>(mesh) + 12, texture)) break;
            list.Add(texture);
        }
    }
}

void AddModel(uint32_t model, uint32_t format, TextureList& list) {
    if (model == 0) return;
    if (format == kBasic) BasicTextures(model, list);
    if (format == kChunk) ChunkTextures(model, list);
    if (format == kMeshList) MeshListTextures(model, list);
}

}  // namespace

std::vector<uint16_t> HierarchyTextures(const ObjectNode* node) {
    const uint32_t root = AddressOf(node);
    const uint32_t format = FormatAt(root, AssetRecordKind::Node);
    TextureList list;
    if (format == 0) return list.Take();
    // Depth first with a stack of its own: a node's child (and all below it)
    // comes before its sibling.  A node reached twice is drawn once.
    std::vector<uint32_t> pending{root};
    std::set<uint32_t> visited;
    while (!pending.empty() && visited.size() < kMostNodes && !list.Full()) {
        const uint32_t address = pending.back();
        pending.pop_back();
        ObjectNode copy{};
        if (!visited.insert(address).second || !Read(uint64_t{address}, copy)) continue;
        AddModel(copy.model, format, list);
        if (copy.sibling != 0) pending.push_back(copy.sibling);
        if (copy.child != 0) pending.push_back(copy.child);
    }
    return list.Take();
}

std::vector<uint16_t> ModelTextures(const void* model) {
    const uint32_t address = AddressOf(model);
    TextureList list;
    AddModel(address, FormatAt(address, AssetRecordKind::Model), list);
    return list.Take();
}
