/*
 * Builds model files in memory and reads or writes them whole. A ModelWriter grows one byte
 * vector, and everything placed in it is known by its offset from the start of the file, because
 * growth may move the storage. Space is reserved as zeros first and offsets are patched in later,
 * so a field left untouched reads as "nothing here". A complete file needs a fixed order: nodes
 * and model records, EndData, chunks, End, then Take. EnlargedModel instead wraps new nodes around
 * the bytes of an existing file.
 */
#include "synthetic_models.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each magic is exactly 8 bytes and may hold a zero inside, so it has to be copied and compared by
// length, not as a C string.
const char* MagicOf(ModelFormat format) {
    return format == ModelFormat::Basic   ? "KTRMDL\0\3"
           : format == ModelFormat::Chunk ? "HVNMDL\0\3"
                                          : "HVNBMDL\3";
}

// Anything shorter than the 16-byte header is None, which lets EnlargedModel read the offsets at 8
// and 12 without a size check of its own.
ModelFormat FormatOf(const std::vector<uint8_t>& file) {
    if (file.size() < 16) return ModelFormat::None;
    for (const ModelFormat format : {ModelFormat::Basic, ModelFormat::Chunk, ModelFormat::MeshList}) {
        if (std::memcmp(file.data(), MagicOf(format), 8) == 0) return format;
    }
    return ModelFormat::None;
}

constexpr uint32_t kBasicRecordBytes = 24;     // 22 read, padded to keep 4-byte alignment
constexpr uint32_t kMaterialBytes = 32;
constexpr uint32_t kVertexAttributeCount = 2;  // entries before the one that ends the list

// Geometry bytes the model records point to; nothing of it is walked.
uint32_t Blob(ModelWriter& writer, uint32_t bytes) { return writer.Zeros(bytes == 0 ? 4 : bytes); }

// Offset 0 can mean "not shared" because the header occupies the first 16 bytes. Without sharing,
// each Or call appends fresh bytes, so the order of calls decides the layout.
struct SharedBlob {
    uint32_t offset = 0;
    uint32_t Or(ModelWriter& writer, uint32_t bytes) const {
        return offset != 0 ? offset : Blob(writer, bytes);
    }
};

uint32_t BasicModel(ModelWriter& w, const Geometry& g, const SharedBlob& shared) {
    const uint32_t record = w.Zeros(kBasicRecordBytes);
    if (g.points > 0) {
        w.Put32(record + 0, shared.Or(w, g.points * 12));
        w.Put32(record + 4, shared.Or(w, g.points * 12));
    }
    if (g.meshSets > 0) {
        // The entries are reserved as one block before any strip is appended, which keeps the
        // array contiguous.
        const uint32_t sets = w.Zeros(g.meshSets * kMeshSetEntrySize);
        const uint32_t material = shared.Or(w, kMaterialBytes);
        for (uint32_t i = 0; i < g.meshSets; ++i) {
            const uint32_t strip = shared.Or(w, g.stripBytes);
            const uint32_t entry = sets + i * kMeshSetEntrySize;
            w.Put32(entry + 4, strip);
            w.Put32(entry + 8, material);
            w.Put32(entry + 12, strip);
            w.Put32(entry + 16, material);
            w.Put32(entry + 20, strip);
        }
        w.Put32(record + 12, sets);
        w.Put32(record + 16, material);
        // The count field has 16 bits, so meshSets must not exceed 65535 to be stored whole.
        w.Put16(record + 20, static_cast<uint16_t>(g.meshSets));
    }
    return record;
}

uint32_t ChunkModel(ModelWriter& w, const Geometry& g, const SharedBlob& shared) {
    const uint32_t record = w.Zeros(kChunkModelReadSize);
    w.Put32(record + 0, shared.Or(w, g.blobBytes));
    w.Put32(record + 4, shared.Or(w, g.blobBytes));
    return record;
}

uint32_t MeshListModel(ModelWriter& w, const Geometry& g, const SharedBlob& shared) {
    const uint32_t record = w.Zeros(kMeshListModelReadSize);
    // Zero points still give one 12-byte entry, since both attribute entries below need an array
    // to name.
    const uint32_t vertices = shared.Or(w, (g.points == 0 ? 1 : g.points) * 12);
    const uint32_t list = w.Zeros((kVertexAttributeCount + 1) * kVertexAttributeEntrySize);
    for (uint32_t i = 0; i < kVertexAttributeCount; ++i) {
        w.Put32(list + i * kVertexAttributeEntrySize, i + 1);
        w.Put32(list + i * kVertexAttributeEntrySize + 8, vertices);
    }
    w.Put32(list + kVertexAttributeCount * kVertexAttributeEntrySize, kVertexAttributeEnd);
    w.Put32(record + 0, list);

    // Capped at the largest signed 16-bit value: 40000 meshes become 32767, and the array is sized
    // from the capped count so the two agree.
    const uint32_t opaque = g.meshSets > 32767 ? 32767 : g.meshSets;
    const uint32_t arrays[2] = {opaque, 1};  // opaque meshes, one translucent mesh
    for (int k = 0; k < 2; ++k) {
        if (arrays[k] == 0) continue;
        const uint32_t meshes = w.Zeros(arrays[k] * kMeshEntrySize);
        for (uint32_t i = 0; i < arrays[k]; ++i) {
            const uint32_t strip = shared.Or(w, g.stripBytes);
            w.Put32(meshes + i * kMeshEntrySize + 0, strip);
            w.Put32(meshes + i * kMeshEntrySize + 8, strip);
        }
        // Array offsets sit at 8 and 12, their counts at 16 and 18. A skipped empty array leaves
        // both of its fields zero.
        w.Put32(record + 8 + 4 * k, meshes);
        w.Put16(record + 16 + 2 * k, static_cast<uint16_t>(arrays[k]));
    }
    return record;
}

uint32_t Model(ModelWriter& w, const Geometry& g, const SharedBlob& shared) {
    switch (w.format()) {
    case ModelFormat::Basic: return BasicModel(w, g, shared);
    case ModelFormat::Chunk: return ChunkModel(w, g, shared);
    default: return MeshListModel(w, g, shared);
    }
}

void Trailer(ModelWriter& w, uint32_t root, const std::vector<uint32_t>& labelled) {
    w.EndData(root);
    w.TextChunk("AUTH", "kartmod benchmarks");
    w.TextChunk("TOOL", "kartmod_bench");
    w.Chunk("BNCH", std::vector<uint8_t>(64, 0xAB));

    // Label pairs {file offset, name position}, the end pair, then the names.
    std::vector<uint8_t> data((labelled.size() + 1) * 8);
    // Indexes the vector anew on each call, so it stays valid after the name inserts below have
    // moved the storage.
    auto put = [&](std::size_t at, uint32_t value) { std::memcpy(&data[at], &value, 4); };
    for (std::size_t i = 0; i < labelled.size(); ++i) {
        put(i * 8, labelled[i]);
        // Name positions count from the start of the chunk's data. With one label the two pairs
        // take 16 bytes, so "node_0" lies at 16 and its terminator ends the data at 23.
        put(i * 8 + 4, static_cast<uint32_t>(data.size()));
        const std::string name = "node_" + std::to_string(i);
        data.insert(data.end(), name.begin(), name.end());
        data.push_back(0);
    }
    put(labelled.size() * 8, 0xFFFFFFFFu);
    put(labelled.size() * 8 + 4, 0xFFFFFFFFu);
    w.Chunk("LABL", data);
    w.End();
}

}  // namespace

ModelWriter::ModelWriter(ModelFormat format) : format_(format) {
    const char* magic = MagicOf(format);
    bytes_.assign(magic, magic + 8);
    Zeros(8);  // model offset and chunk-list offset, set by EndData
}

uint32_t ModelWriter::Zeros(uint32_t count) {
    const uint32_t at = Here();
    bytes_.resize(bytes_.size() + count, 0);
    return at;
}

// Overwrites bytes that must already exist: there is no bounds check and the vector does not grow.
// Values go in with the host's byte order.
void ModelWriter::Put32(uint32_t offset, uint32_t value) { std::memcpy(&bytes_[offset], &value, 4); }
void ModelWriter::Put16(uint32_t offset, uint16_t value) { std::memcpy(&bytes_[offset], &value, 2); }

uint32_t ModelWriter::Get32(uint32_t offset) const {
    uint32_t value;
    std::memcpy(&value, &bytes_[offset], 4);
    return value;
}

// The source must not lie inside this writer's own bytes, as the insert may move them.
void ModelWriter::Append(const uint8_t* data, std::size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
}

void ModelWriter::EndData(uint32_t rootOffset) {
    Put32(8, rootOffset);
    Put32(12, Here());
}

// Writes the four code characters without their terminator, then a size that counts only the data,
// not these 8 bytes. No padding follows.
uint32_t ModelWriter::Chunk(const char (&code)[5], const std::vector<uint8_t>& data) {
    const uint32_t at = Here();
    Append(reinterpret_cast<const uint8_t*>(code), 4);
    const uint32_t size = static_cast<uint32_t>(data.size());
    Append(reinterpret_cast<const uint8_t*>(&size), 4);
    Append(data.data(), data.size());
    return at;
}

void ModelWriter::TextChunk(const char (&code)[5], const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    Chunk(code, data);
}

// Four bytes with the terminator, and no size field after them.
void ModelWriter::End() { Append(reinterpret_cast<const uint8_t*>("END"), 4); }

// Nodes come first as one contiguous array, then the models, so node i is always at first + i *
// kNodeSize; TreeModel's labels rely on that.
uint32_t AppendTree(ModelWriter& w, uint32_t count, uint32_t fanOut, const Geometry& geometry) {
    SharedBlob shared;
    if (geometry.shared) {
        // Sized for the largest request, so any record can point to it whatever length it asks
        // for.
        shared.offset = Blob(w, std::max({geometry.points * 12, geometry.stripBytes,
                                          geometry.blobBytes, kMaterialBytes}));
    }
    const uint32_t first = w.Zeros(count * kNodeSize);
    auto node = [&](uint32_t i) { return first + i * kNodeSize; };
    const uint32_t one = 0x3F800000;  // 1.0f
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = node(i);
        w.Put32(at + 8, i);                      // position x
        for (int axis = 0; axis < 3; ++axis) w.Put32(at + 32 + 4 * axis, one);
        uint32_t child = 0;
        uint32_t sibling = 0;
        if (fanOut == 0) {
            if (i + 1 < count) sibling = node(i + 1);
        } else if (fanOut == 1) {
            if (i + 1 < count) child = node(i + 1);
        } else {
            // The children of node i are numbered fanOut * i + 1 to fanOut * i + fanOut; with
            // fan-out 8, node 1 starts at 9. The 64-bit product keeps the test from wrapping for
            // large i.
            if (uint64_t{fanOut} * i + 1 < count) child = node(fanOut * i + 1);
            // A multiple of fanOut is the last child of its parent: with fan-out 8, nodes 1 to 8
            // are siblings and 8 ends the chain. The root has none.
            if (i > 0 && i % fanOut != 0 && i + 1 < count) sibling = node(i + 1);
        }
        w.Put32(at + 44, child);
        w.Put32(at + 48, sibling);
    }
    for (uint32_t i = 0; i < count; ++i) w.Put32(node(i) + 4, Model(w, geometry, shared));
    return first;
}

// Subtracting a one-node file from a two-node file cancels the header and any shared blob, leaving
// the cost of one more node.
uint32_t BytesPerNode(ModelFormat format, const Geometry& geometry) {
    ModelWriter one(format);
    AppendTree(one, 1, 8, geometry);
    ModelWriter two(format);
    AppendTree(two, 2, 8, geometry);
    return two.Here() - one.Here();
}

std::vector<uint8_t> TreeModel(ModelFormat format, uint32_t count, uint32_t fanOut,
                               const Geometry& geometry, bool labelEveryNode) {
    ModelWriter w(format);
    const uint32_t root = AppendTree(w, count, fanOut, geometry);
    std::vector<uint32_t> labelled{root};
    if (labelEveryNode) {
        labelled.clear();
        for (uint32_t i = 0; i < count; ++i) labelled.push_back(root + i * kNodeSize);
    }
    Trailer(w, root, labelled);
    return w.Take();
}

std::vector<uint8_t> GeometryModel(uint32_t bytes) {
    const Geometry geometry{64, 4, 192, 16, false};
    const uint32_t perNode = BytesPerNode(ModelFormat::Basic, geometry);
    // Rounds down, but a size smaller than one node still gives one node.
    const uint32_t count = bytes / perNode > 0 ? bytes / perNode : 1;
    return TreeModel(ModelFormat::Basic, count, 8, geometry);
}

std::vector<uint8_t> MeshSetModel(uint32_t count) {
    // With one shared blob, a higher count adds only mesh-set entries to the file.
    return TreeModel(ModelFormat::Basic, 1, 8, Geometry{64, count, 64, 16, true});
}

std::vector<uint8_t> EnlargedModel(const std::vector<uint8_t>& file, uint32_t factor) {
    const ModelFormat format = FormatOf(file);
    if (format == ModelFormat::None || factor < 2) return {};
    uint32_t root, chunkList;
    std::memcpy(&root, &file[8], 4);
    std::memcpy(&chunkList, &file[12], 4);
    // root > chunkList is tested before the subtraction, which would otherwise wrap. Passing the
    // last test also means chunkList >= kNodeSize, which the sibling walk below needs.
    if (chunkList < 16 || chunkList > file.size() || root < 16 || root > chunkList ||
        chunkList - root < kNodeSize) {
        return {};
    }

    ModelWriter w(format);
    // The copy starts right after the new 16-byte header, so every old byte keeps its offset and
    // the offsets stored in the data stay valid.
    w.Append(file.data() + 16, chunkList - 16);
    const Geometry geometry = format == ModelFormat::Chunk ? Geometry{0, 0, 0, 256, false}
                                                           : Geometry{32, 2, 96, 16, false};
    const uint64_t extra = uint64_t{factor - 1} * file.size();
    // The extra node makes the result reach the factor: for 1000 bytes, factor 3 and 300 bytes a
    // node, 2000 / 300 + 1 gives 7 nodes, or 2100 bytes.
    const uint32_t count = static_cast<uint32_t>(extra / BytesPerNode(format, geometry)) + 1;
    const uint32_t added = AppendTree(w, count, 8, geometry);

    // Hang the new tree on the last node of the root's sibling chain.
    uint32_t last = root;
    // The step limit ends the walk even if the file's sibling links form a loop.
    for (uint32_t steps = 0; steps < chunkList / kNodeSize; ++steps) {
        const uint32_t next = w.Get32(last + 48);
        // Zero, or an offset where no whole node fits in the old data area, counts as the end of
        // the chain.
        if (next < 16 || next > chunkList - kNodeSize) break;
        last = next;
    }
    w.Put32(last + 48, added);
    w.EndData(root);
    w.Append(file.data() + chunkList, file.size() - chunkList);
    return w.Take();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a short write, and its result counts because buffered bytes may only
    // reach the disk then.
    return std::fclose(file) == 0 && written;
}

// A file that cannot be opened and an empty file both give an empty vector; a read error keeps
// what was read before it.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    return bytes;
}
