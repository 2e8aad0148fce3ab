// A loaded model file: the node hierarchy in one block with every stored file
// offset turned into an address, so the root can go to the host's drawing
// routines as it is, plus what the file's chunk list says about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/sorted_map.h"
#include "host/host_api.h"

// An allocator whose blocks the reader fills itself, from the file: growing a
// vector of it leaves the new bytes as they are instead of zero-filling them.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A block of bytes read from a model file.
using ModelBlock = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

// Told apart by the file's first 8 bytes (magic and version 3).
enum class ModelFormat : uint32_t {
    None = 0,      // no file was read
    Basic = 1,     // "KTRMDL", 0, 3
    Chunk = 2,     // "HVNMDL", 0, 3
    MeshList = 3,  // "HVNBMDL", 3
};

// A chunk of a code the reader does not interpret, kept as bytes.
struct ModelChunkData {
    uint32_t size;
    const uint8_t* bytes;  // into one of the file's buffers
};

// Why a file, or part of its chunk list, was not used.
struct ModelProblem {
    uint32_t offset;       // file offset of the field or record at fault
    std::string expected;  // what the reader expected to find there
    bool rejected;         // true: the whole file loads empty; false: a warning about the chunk list
};

// One chunk of the chunk list as the reader met it.
struct ModelChunkEntry {
    uint32_t code;    // four bytes in file order, as a little-endian value
    uint32_t offset;  // file offset of the chunk's code
    uint32_t size;
};

// What a tool wants to know beyond the loaded fields; the mod passes none.
struct ModelReadReport {
    std::vector<ModelProblem> problems;
    std::vector<ModelChunkEntry> chunks;
    uint32_t fileSize = 0;
    uint32_t chunkListOffset = 0;  // 0 when the header was not accepted
    bool listsCut = false;         // lists that read the chunk list over and over were cut
};

struct ModelFile {
    ModelFormat format = ModelFormat::None;
    ObjectNode* root = nullptr;
    std::string author;
    std::string tool;
    std::string description;
    std::map<uint32_t, ModelChunkData> metadata;            // by chunk code
    // The label maps, each in key order; of the pairs of one address, or of
    // one name, the last in the file counts.
    SortedMap<uintptr_t, std::string_view> labelsByAddress;  // address -> label
    SortedMap<std::string_view, uintptr_t> labelsByName;     // label -> address
    // First the data block (file offset 16 on), then one block per kept chunk.
    std::vector<ModelBlock> buffers;
    // The fix-up walk's visited set, empty outside the walk: the walk keeps
    // it in bitmaps of its own, one bit per byte of the data block and kind.
    std::vector<uint32_t> visited;
    std::vector<std::string_view> animations;
    std::vector<std::string_view> morphs;
    // The chunk list's bytes as read, in which every label, animation and
    // morph name lies: a name named many times is stored once.
    ModelBlock chunkList;

    // Reads the file at `path` (game form, backslashes allowed; model_reader.cpp).  A file that
    // cannot be opened, or that the in-place fix-up cannot read soundly,
    // leaves the model empty: `format` None and `root` null.
    explicit ModelFile(const char* path, ModelReadReport* report = nullptr);
    // The same from a whole file's bytes in memory.
    explicit ModelFile(std::span<const uint8_t> file, ModelReadReport* report = nullptr);

    // The blocks hold addresses of themselves: a copy would point into the original.
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;
};

// The four chunk-code bytes as the reader compares them.
constexpr uint32_t ChunkCode(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Sizes of what the reader reads of each record, in bytes.
inline constexpr uint32_t kModelHeaderSize = 16;
inline constexpr uint32_t kNodeSize = 52;
inline constexpr uint32_t kBasicModelReadSize = 22;
inline constexpr uint32_t kChunkModelReadSize = 8;
inline constexpr uint32_t kMeshListModelReadSize = 20;
inline constexpr uint32_t kMeshSetEntrySize = 24;
inline constexpr uint32_t kVertexAttributeEntrySize = 16;
inline constexpr uint32_t kMeshEntrySize = 16;
inline constexpr uint8_t kVertexAttributeEnd = 0xFF;
// The end of a label list (both fields) and of a name list.
inline constexpr uint32_t kListEnd = 0xFFFFFFFF;

// Where the reader reads each field of a model record, by format.
inline constexpr uint32_t kBasicPoints = 0, kBasicNormals = 4, kBasicMeshSets = 12, kBasicMaterials = 16,
                          kBasicMeshSetCount = 20;
inline constexpr uint32_t kMeshSetEntryOffsets[] = {4, 8, 12, 16, 20};
inline constexpr uint32_t kChunkVertices = 0, kChunkPolygons = 4;
inline constexpr uint32_t kMeshListAttributes = 0, kMeshListOpaque = 8, kMeshListTranslucent = 12,
                          kMeshListOpaqueCount = 16, kMeshListTranslucentCount = 18;
inline constexpr uint32_t kVertexAttributeData = 8;
inline constexpr uint32_t kMeshEntryOffsets[] = {8, 0};  // converted in this order
