#include "texture_walk.h"

#include <map>
#include <utility>

#include "asset_index.h"
#include "geometry.h"
#include "host_state.h"
#include "readable_memory.h"

namespace {

// The emulator's own index of the mod's model files, to learn the format of
// the file an address lies in; read at the first draw, when the mod has
// loaded them.
AssetIndex& Assets() {
    static AssetIndex index = ReadAssetIndex(host.loader.modFolder);
    return index;
}

uint32_t AddressOf(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

// The textures of the hierarchy or model record at an address of one of the
// mod's loaded blocks, read once: the blocks stay in place, unchanged, for as
// long as the mod runs, so each draw after the first costs one look-up.
struct Walk {
    geometry::Format format = geometry::Format::None;
    std::vector<uint8_t> block;  // a copy of the loaded block
    uint32_t start = 0;
};

// The loaded asset file's block that holds a record of that kind at the
// address, copied where it is readable; format None when there is none.
Walk CopyBlock(uint32_t address, AssetRecordKind kind) {
    AssetIndex& index = Assets();
    Walk walk;
    if (address == 0 || NameAssetRecord(index, address, kind).empty()) return walk;
    for (const LoadedAssetBlock& block : index.blocks) {
        const IndexedAssetFile& file = index.files[block.file];
        if (address - block.start >= file.data.size()) continue;
        walk.block.resize(file.data.size());
        if (CopyReadableMemory(block.start, walk.block.data(), walk.block.size())) {
            walk.format = static_cast<geometry::Format>(file.format);
            walk.start = block.start;
        }
        break;
    }
    return walk;
}

void AddTextures(const geometry::Bytes& bytes, geometry::Format format, uint64_t model, std::size_t& meshes,
                 std::vector<uint16_t>& textures) {
    if (model == 0 || meshes >= geometry::kMostMeshes) return;
    for (const geometry::Mesh& mesh : geometry::ReadModel(bytes, format, model, geometry::Detail::Materials).meshes) {
        if (++meshes > geometry::kMostMeshes) return;
        if (mesh.texture != geometry::kUntextured) textures.push_back(mesh.texture);
    }
}

std::vector<uint16_t> Textures(uint32_t address, AssetRecordKind kind) {
    static std::map<std::pair<uint32_t, AssetRecordKind>, std::vector<uint16_t>> known;
    const auto found = known.find({address, kind});
    if (found != known.end()) return found->second;
    const Walk walk = CopyBlock(address, kind);
    std::vector<uint16_t> textures;
    if (walk.format != geometry::Format::None) {
        const geometry::BlockBytes bytes(walk.block.data(), walk.block.size(), walk.start);
        std::size_t meshes = 0;
        if (kind == AssetRecordKind::Model) {
            AddTextures(bytes, walk.format, address, meshes, textures);
        } else {
            for (const geometry::Node& node : geometry::ReadHierarchy(bytes, address)) {
                AddTextures(bytes, walk.format, node.model, meshes, textures);
            }
        }
    }
    known.emplace(std::make_pair(address, kind), textures);
    return textures;
}

}  // namespace

std::vector<uint16_t> HierarchyTextures(const ObjectNode* node) {
    return Textures(AddressOf(node), AssetRecordKind::Node);
}

std::vector<uint16_t> ModelTextures(const void* model) { return Textures(AddressOf(model), AssetRecordKind::Model); }
