/*
 * Finds the label, triangles, textures and geometry behind a node or model address in the mod's
 * memory. Find keeps one result for an address and kind; on a miss, Walk copies the surrounding
 * block, lets the geometry library read the copy and adds up the meshes. The first request for
 * geometry replaces a result made without it, which ends references handed out earlier for that
 * address and kind.
 */
#include "model_walk.h"

#include <map>
#include <memory>

#include "host_state.h"
#include "readable_memory.h"

namespace {

uint32_t AddressOf(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

// The loaded block that holds a record of that kind at the address, copied
// where it is readable; format None when there is none.
struct Block {
    geometry::Format format = geometry::Format::None;
    std::vector<uint8_t> bytes;  // a copy of the loaded block
    uint32_t start = 0;
    const IndexedAssetFile* file = nullptr;
};

Block CopyBlock(uint32_t address, AssetRecordKind kind) {
    AssetIndex& index = ModAssetIndex();
    Block block;
    if (address == 0 || NameAssetRecord(index, address, kind).empty()) return block;
    for (const LoadedAssetBlock& loaded : index.blocks) {
        const IndexedAssetFile& file = index.files[loaded.file];
        // One unsigned comparison tests both ends: with start 0x1000, address 0xFFF wraps to a
        // huge value and fails like one past the end.
        if (address - loaded.start >= file.data.size()) continue;
        block.bytes.resize(file.data.size());
        // A failed copy leaves the format None, which Walk takes as no block.
        if (CopyReadableMemory(loaded.start, block.bytes.data(), block.bytes.size())) {
            block.format = static_cast<geometry::Format>(file.format);
            block.start = loaded.start;
            block.file = &file;
        }
        break;
    }
    return block;
}

using Key = std::pair<uint32_t, AssetRecordKind>;

// The meshes of the records a draw reaches, each model record read once.
struct Walked {
    DrawnMeshes meshes;
    // Filled only when pictures ask: the scene, or the one model record.
    bool withGeometry = false;
    // These must live as long as the geometry below, whose mesh pointers lead into them.
    geometry::Scene scene;
    geometry::Model model;
    DrawnGeometry geometry;
};

void Walk(uint32_t address, AssetRecordKind kind, geometry::Detail detail, Walked& walked) {
    const Block block = CopyBlock(address, kind);
    if (block.format == geometry::Format::None) return;
    walked.meshes.known = true;
    // Labels are looked up 16 above the offset in the block: a record at the block's very start
    // has key 16.
    const auto label = block.file->labels.find(address - block.start + 16);
    if (label != block.file->labels.end()) walked.meshes.label = label->second;
    const geometry::BlockBytes bytes(block.bytes.data(), block.bytes.size(), block.start);
    // Counted across all calls of add, so the limit holds for the whole hierarchy and not for each
    // model.
    std::size_t meshes = 0;
    auto add = [&](const geometry::Matrix& transform, const geometry::Model& model) {
        for (const geometry::Mesh& mesh : model.meshes) {
            if (++meshes > geometry::kMostMeshes) return;
            walked.meshes.triangles += mesh.triangleCount;
            // An untextured mesh still counts towards the triangles.
            if (mesh.texture != geometry::kUntextured) walked.meshes.textures.push_back(mesh.texture);
            if (detail == geometry::Detail::Full) walked.geometry.meshes.emplace_back(transform, &mesh);
        }
    };
    if (kind == AssetRecordKind::Model) {
        walked.model = geometry::ReadModel(bytes, block.format, address, detail);
        add(geometry::Identity(), walked.model);
        return;
    }
    walked.scene = geometry::ReadScene(bytes, block.format, address, detail);
    for (std::size_t i = 0; i < walked.scene.nodes.size(); ++i) {
        // The model's key is 0 for a node that draws nothing itself. A model used by two nodes is
        // read once but counted twice, each time under that node's own transform.
        const uint64_t model = walked.scene.nodes[i].model;
        if (model != 0) add(walked.scene.world[i], walked.scene.records.at(model));
    }
}

Walked& Find(uint32_t address, AssetRecordKind kind, bool geometry) {
    static std::map<Key, std::unique_ptr<Walked>> known;
    auto& walked = known[{address, kind}];
    // A result with geometry also serves later requests without it, so a second full walk is never
    // needed.
    if (walked == nullptr || (geometry && !walked->withGeometry)) {
        // A fresh record is made rather than the old one filled further, which would count every
        // triangle and texture twice.
        walked = std::make_unique<Walked>();
        walked->withGeometry = geometry;
        Walk(address, kind, geometry ? geometry::Detail::Full : geometry::Detail::Materials, *walked);
    }
    return *walked;
}

}  // namespace

AssetIndex& ModAssetIndex() {
    // Read from the folder known at the first call, so the loader's mod folder must be set before
    // then.
    static AssetIndex index = ReadAssetIndex(host.loader.modFolder);
    return index;
}

const DrawnMeshes& HierarchyMeshes(const ObjectNode* node) {
    return Find(AddressOf(node), AssetRecordKind::Node, false).meshes;
}

const DrawnMeshes& ModelMeshes(const void* model) {
    return Find(AddressOf(model), AssetRecordKind::Model, false).meshes;
}

const DrawnGeometry& HierarchyGeometry(const ObjectNode* node) {
    return Find(AddressOf(node), AssetRecordKind::Node, true).geometry;
}

const DrawnGeometry& ModelGeometry(const void* model) {
    return Find(AddressOf(model), AssetRecordKind::Model, true).geometry;
}
