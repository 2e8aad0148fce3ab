#include "asset_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <map>
#include <vector>

#include "readable_memory.h"
#include "regular_file.h"

namespace {

// The mod's model files, in the order it loads them.
struct AssetFileName {
    const char* folder;
    const char* name;
};

constexpr AssetFileName kAssetFiles[] = {
    {"bg", "bg_1a"},
    {"bg", "skybox_2a"},
    {"bg", "bg_2a"},
    {"bg", "skybox_3a"},
    {"bg", "skybox_3b"},
    {"bg", "skybox_cloud"},
    {"bg", "bg3b_pyramid"},
    {"bg", "bg3b_pyramid2"},
    {"bg", "bg3b_statues"},
    {"obj_kart_building", "model_vornbuilding"},
    {"obj_kart_building", "model_tallbuilding"},
    {"obj_kart_building", "model_overpass"},
    {"obj_kart_building", "volume_overpass"},
    {"obj_kart_building", "model_mediumbuilding"},
    {"obj_kart_building", "model_longbuilding"},
    {"obj_kart_building", "model_tinybuilding"},
    {"obj_kart_building", "model_longbuilding2"},
    {"obj_kart_lumox", "object_lumox"},
};

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kNodeSize = 52;
constexpr uint32_t kBasic = 1;
constexpr uint32_t kChunk = 2;
constexpr uint32_t kMeshList = 3;
constexpr uint32_t kBasicMeshSetSize = 24;
constexpr uint32_t kMeshListEntrySize = 16;
constexpr uint32_t kEndOfAttributes = 0xFF;
constexpr uint32_t kListEnd = 0xFFFFFFFF;
// Files beyond this are not model files of a kart course; they are left out
// rather than read whole.
constexpr long kLargestFile = 64L << 20;

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// "offset 0x0000000C: expected ...", the form of `hvnmdl check`.
std::string Expected(uint64_t offset, const std::string& what) { return "offset " + Hex(offset) + ": expected " + what; }

// The bytes of a model record the reader reads, by format.
uint32_t ModelRecordSize(uint32_t format) {
    return format == kBasic ? 22 : format == kChunk ? 8 : 20;
}

uint32_t Code(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

uint32_t Load32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Empty with `missing` set when the file cannot be opened, or with `huge` when it is too large.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, bool* missing = nullptr,
                                                  bool* huge = nullptr) {
    std::string local = path;
#ifndef _WIN32
    for (char& c : local) {
        if (c == '\\') c = '/';
    }
#endif
    std::FILE* stream = OpenRegularFile(local.c_str());
    if (stream == nullptr) {
        if (missing != nullptr) *missing = true;
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes;
    if (std::fseek(stream, 0, SEEK_END) == 0) {
        const long size = std::ftell(stream);
        if (size > kLargestFile && huge != nullptr) *huge = true;
        if (size >= 0 && size <= kLargestFile && std::fseek(stream, 0, SEEK_SET) == 0) {
            bytes.emplace(static_cast<std::size_t>(size));
            if (std::fread(bytes->data(), 1, bytes->size(), stream) != bytes->size()) bytes.reset();
        }
    }
    std::fclose(stream);
    return bytes;
}

// The reader's fix-up walk, done on the stored file: which nodes and model
// records it reaches and which fields it converts, under the reader's rule
// of what it refuses (docs/model-format.md): a walk that would read or leave
// an offset outside the data area, convert a byte twice, or leave the host a
// field or value other than the one the walk read makes the file one the
// mod refuses.  Every record is read only after a bounds check.
class FixUpWalk {
public:
    explicit FixUpWalk(IndexedAssetFile& file)
        : file_(file), end_(kHeaderSize + static_cast<uint32_t>(file.data.size())) {}

    bool Run() {
        if (!Inside(file_.rootOffset, kNodeSize)) {
            return Fail(8, "model offset of a 52-byte node " + Area() + ", found " + Hex(file_.rootOffset));
        }
        WalkNodes(file_.rootOffset);
        std::sort(file_.converted.begin(), file_.converted.end());
        return ok_;
    }

    // Why the walk stopped, in the words of `hvnmdl check`.
    const std::string& Reason() const { return reason_; }

private:
    // What the walk met at an address first; an array with its count.
    enum class Kind { Node, Model, MeshSets, Attributes, Meshes };
    struct Visit {
        Kind kind;
        uint32_t count;
    };

    std::string Area() const { return "inside the data area [0x00000010, " + Hex(end_) + ")"; }
    bool Fail(uint32_t offset, const std::string& what) {
        if (ok_) reason_ = Expected(offset, what);
        ok_ = false;
        return false;
    }

    bool Inside(uint32_t offset, uint64_t length) const {
        return offset >= kHeaderSize && offset <= end_ && length <= end_ - offset;
    }
    uint32_t U32(uint32_t offset) const { return Load32(&file_.data[offset - kHeaderSize]); }
    uint16_t U16(uint32_t offset) const {
        uint16_t value;
        std::memcpy(&value, &file_.data[offset - kHeaderSize], 2);
        return value;
    }

    // Whether [from, from + length) shares a byte with a converted field, or
    // with a value the walk read: one mark a byte of the data area, so that
    // the checks cost the same for a file of millions of records.
    static bool Marked(const std::vector<bool>& marks, uint32_t from, uint32_t length) {
        for (uint32_t at = from - kHeaderSize; at < from - kHeaderSize + length && at < marks.size(); ++at) {
            if (marks[at]) return true;
        }
        return false;
    }
    static void Mark(std::vector<bool>& marks, uint32_t from, uint32_t length) {
        for (uint32_t at = from - kHeaderSize; at < from - kHeaderSize + length && at < marks.size(); ++at) {
            marks[at] = true;
        }
    }
    bool OverlapsConverted(uint32_t from, uint32_t length) const { return Marked(converted_, from, length); }
    bool OverlapsRead(uint32_t from, uint32_t length) const { return Marked(read_, from, length); }

    // A value the walk reads and the host must find as it was (a count, an
    // entry kind, an offset found 0): no conversion may overwrite it.
    bool ReadValue(uint32_t offset, uint32_t length, const char* what) {
        if (OverlapsConverted(offset, length)) return Fail(offset, std::string(what) + " that no offset conversion overwrites");
        Mark(read_, offset, length);
        return ok_;
    }

    // The stored value of an offset field; not 0, it is converted once.  A
    // plain offset (one the walk does not follow) must name a byte of the
    // data area or its end.
    uint32_t Convert(uint32_t field, const char* what, bool plain) {
        if (!ok_) return 0;
        if (OverlapsConverted(field, 4)) {
            Fail(field, std::string(what) + " converted once, not again or over another converted field");
            return 0;
        }
        const uint32_t value = U32(field);
        if (value == 0) {
            ReadValue(field, 4, what);
            return 0;
        }
        if (plain && !Inside(value, 0)) {
            Fail(field, std::string(what) + " offset 0 or " + Area() + " or at its end, found " + Hex(value));
            return 0;
        }
        if (OverlapsRead(field, 4)) {
            Fail(field, std::string(what) + " that does not overwrite a value read before");
            return 0;
        }
        Mark(converted_, field, 4);
        file_.converted.push_back(field);
        return value;
    }

    // True when the record at `offset` is new and is to be fixed; false when
    // it was fixed before as the same kind with at least as many entries (or
    // holds none), and a refusal when it was met as another kind.
    bool Arrive(uint32_t field, uint32_t offset, Kind kind, uint32_t count, const char* what) {
        if (!ok_) return false;
        const bool isArray = kind == Kind::MeshSets || kind == Kind::Meshes;
        const auto [visit, fresh] = visited_.emplace(offset, Visit{kind, count});
        if (fresh) return true;
        if (isArray && count == 0) return false;
        if (visit->second.kind == kind && (!isArray || count <= visit->second.count)) return false;
        return Fail(field, std::string(what) + " naming a record visited before only as the same kind" +
                               (isArray ? " with at least " + std::to_string(count) + " entries" : std::string()) +
                               ": the host would follow offsets left unconverted");
    }

    // A node link that the walk may follow.
    bool NodeLink(uint32_t field, const char* what, uint32_t offset) {
        if (!ok_) return false;
        if (offset == file_.rootOffset) return Fail(field, std::string(what) + " link to a node other than the root");
        if (!Inside(offset, kNodeSize)) {
            return Fail(field, std::string(what) + " link to a 52-byte node " + Area() + ", found " + Hex(offset));
        }
        return Arrive(field, offset, Kind::Node, 0, what);
    }

    // Children before siblings, as the reader goes: a node whose child is
    // entered waits in `parents` until the child's whole subtree is walked.
    void WalkNodes(uint32_t root) {
        std::vector<uint32_t> parents;
        uint32_t node = root;
        while (ok_) {
            file_.nodes.push_back(node);
            const uint32_t model = Convert(node + 4, "model", false);
            if (model != 0) FixModel(node + 4, model);
            const uint32_t child = Convert(node + 44, "child", false);
            if (child != 0 && NodeLink(node + 44, "child", child)) {
                parents.push_back(node);
                node = child;
                continue;
            }
            // The sibling of this node, or of the nearest parent whose child's
            // subtree is done.
            for (;;) {
                if (!ok_) return;
                const uint32_t sibling = Convert(node + 48, "sibling", false);
                if (sibling != 0 && NodeLink(node + 48, "sibling", sibling)) {
                    node = sibling;
                    break;
                }
                if (parents.empty()) return;
                node = parents.back();
                parents.pop_back();
            }
        }
    }

    void FixModel(uint32_t link, uint32_t model) {
        const uint32_t length = ModelRecordSize(file_.format);
        if (!Inside(model, length)) {
            Fail(link, "model offset of a " + std::to_string(length) + "-byte model record " + Area() + ", found " +
                           Hex(model));
            return;
        }
        if (!Arrive(link, model, Kind::Model, 0, "model")) return;
        file_.models.push_back(model);
        if (file_.format == kBasic) {
            Convert(model + 0, "point array", true);
            Convert(model + 4, "normal array", true);
            const uint32_t meshSets = Convert(model + 12, "mesh-set array", false);
            if (meshSets != 0) FixMeshSets(model, meshSets);
            Convert(model + 16, "material array", true);
        } else if (file_.format == kChunk) {
            Convert(model + 0, "vertex chunk", true);
            Convert(model + 4, "polygon chunk", true);
        } else {
            const uint32_t attributes = Convert(model + 0, "vertex attribute list", false);
            if (attributes != 0 && Arrive(model, attributes, Kind::Attributes, 0, "vertex attribute list")) {
                FixAttributes(model, attributes);
            }
            FixMeshes(model + 8, model + 16, "opaque mesh array", "opaque mesh count");
            FixMeshes(model + 12, model + 18, "translucent mesh array", "translucent mesh count");
        }
    }

    void FixMeshSets(uint32_t model, uint32_t meshSets) {
        if (!ReadValue(model + 20, 2, "mesh-set count")) return;
        const uint32_t count = U16(model + 20);
        if (!Inside(meshSets, uint64_t{count} * kBasicMeshSetSize)) {
            Fail(model + 12, "mesh-set array of " + std::to_string(count) + " entries of 24 bytes " + Area() +
                                 ", found " + Hex(meshSets));
            return;
        }
        if (!Arrive(model + 12, meshSets, Kind::MeshSets, count, "mesh-set array")) return;
        for (uint32_t entry = 0; entry < count && ok_; ++entry) {
            for (uint32_t field = 4; field <= 20; field += 4) {
                Convert(meshSets + entry * kBasicMeshSetSize + field, "mesh-set entry", true);
            }
        }
    }

    void FixAttributes(uint32_t field, uint32_t entry) {
        for (; ok_; entry += kMeshListEntrySize) {
            if (!Inside(entry, 1)) break;
            if (!ReadValue(entry, 1, "vertex attribute kind")) return;
            if (file_.data[entry - kHeaderSize] == kEndOfAttributes) return;
            if (!Inside(entry, kMeshListEntrySize)) break;
            Convert(entry + 8, "vertex attribute data", true);
        }
        Fail(field, "vertex attribute list ended by an entry of kind 0xFF " + Area());
    }

    void FixMeshes(uint32_t field, uint32_t countField, const char* what, const char* countWhat) {
        const uint32_t meshes = Convert(field, what, false);
        if (!ok_ || meshes == 0 || !ReadValue(countField, 2, countWhat)) return;
        const auto count = static_cast<int16_t>(U16(countField));
        const uint32_t entries = count > 0 ? static_cast<uint32_t>(count) : 0;
        if (!Inside(meshes, uint64_t{entries} * kMeshListEntrySize)) {
            Fail(field, "mesh array of " + std::to_string(entries) + " entries of 16 bytes " + Area() + ", found " +
                            Hex(meshes));
            return;
        }
        if (!Arrive(field, meshes, Kind::Meshes, entries, what)) return;
        for (uint32_t entry = 0; entry < entries && ok_; ++entry) {
            Convert(meshes + entry * kMeshListEntrySize + 8, "mesh entry", true);
            Convert(meshes + entry * kMeshListEntrySize + 0, "mesh entry", true);
        }
    }

    IndexedAssetFile& file_;
    uint32_t end_;
    std::map<uint32_t, Visit> visited_;
    std::vector<bool> converted_ = std::vector<bool>(file_.data.size());  // bytes of converted fields
    std::vector<bool> read_ = std::vector<bool>(file_.data.size());       // bytes of values read
    bool ok_ = true;
    std::string reason_;
};

// The labels of every "LABL" chunk.  The chunk list ends where the reader's
// ends: at "END", at the end of the file, or where a chunk or list is cut.
// Strings and lists together read at most four times the file's size.
void ReadLabels(const std::vector<uint8_t>& bytes, uint32_t chunkList, IndexedAssetFile& file) {
    const uint64_t size = bytes.size();
    uint64_t budget = 4 * size;
    uint64_t at = chunkList;
    while (at + 4 <= size) {
        const uint32_t code = Load32(&bytes[at]);
        if (code == Code("END\0") || at + 8 > size) return;
        const uint64_t dataStart = at + 8;
        const uint32_t chunkSize = Load32(&bytes[at + 4]);
        if (chunkSize > size - dataStart) return;
        if (code == Code("LABL")) {
            for (uint64_t pair = dataStart;; pair += 8) {
                if (pair + 8 > size || budget < 8) return;
                budget -= 8;
                const uint32_t offset = Load32(&bytes[pair]);
                const uint32_t position = Load32(&bytes[pair + 4]);
                if (offset == kListEnd && position == kListEnd) break;
                const uint64_t text = dataStart + position;
                if (text >= size) return;
                const uint8_t* first = &bytes[text];
                const uint8_t* last = std::find(first, bytes.data() + size, uint8_t{0});
                const uint64_t length = static_cast<uint64_t>(last - first);
                if (length > budget) return;
                budget -= length;
                file.labels[offset] = std::string(first, last);
            }
        }
        at = dataStart + chunkSize;
    }
}

// The bytes the mod holds for file offsets [from, from + length) of `file`
// when its block starts at `start`: as stored, with each converted field
// turned into start + offset - 16.
std::vector<uint8_t> ExpectedBytes(const IndexedAssetFile& file, uint32_t start, uint32_t from, uint32_t length) {
    std::vector<uint8_t> bytes(file.data.begin() + (from - kHeaderSize),
                               file.data.begin() + (from - kHeaderSize + length));
    auto field = std::lower_bound(file.converted.begin(), file.converted.end(), from < 3 ? 0 : from - 3);
    for (; field != file.converted.end() && *field < from + length; ++field) {
        const uint32_t address = start + Load32(&file.data[*field - kHeaderSize]) - kHeaderSize;
        uint8_t converted[4];
        std::memcpy(converted, &address, 4);
        for (uint32_t byte = 0; byte < 4; ++byte) {
            const uint32_t at = *field + byte;
            if (at >= from && at < from + length) bytes[at - from] = converted[byte];
        }
    }
    return bytes;
}

bool MemoryHolds(uint32_t address, const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> actual(expected.size());
    return CopyReadableMemory(address, actual.data(), actual.size()) && actual == expected;
}

// What memory holds at one address, read once for each record length asked.
class RecordAt {
public:
    explicit RecordAt(uint32_t address) : address_(address) {}

    bool Holds(const std::vector<uint8_t>& expected) {
        auto read = reads_.find(expected.size());
        if (read == reads_.end()) {
            std::vector<uint8_t> actual(expected.size());
            if (!CopyReadableMemory(address_, actual.data(), actual.size())) actual.clear();
            read = reads_.emplace(expected.size(), std::move(actual)).first;
        }
        return read->second == expected;
    }

private:
    uint32_t address_;
    std::map<std::size_t, std::vector<uint8_t>> reads_;  // empty: not readable
};

std::string OffsetName(const IndexedAssetFile& file, uint32_t offset) {
    if (offset == file.rootOffset) return file.name;
    const auto label = file.labels.find(offset);
    if (label != file.labels.end()) return file.name + "#" + label->second;
    char text[16];
    std::snprintf(text, sizeof text, "@0x%08X", static_cast<unsigned>(offset));
    return file.name + text;
}

std::optional<std::string> NameInKnownBlock(const AssetIndex& index, uint32_t address) {
    for (const LoadedAssetBlock& block : index.blocks) {
        const IndexedAssetFile& file = index.files[block.file];
        if (address - block.start < file.data.size()) {
            return OffsetName(file, address - block.start + kHeaderSize);
        }
    }
    return std::nullopt;
}

// Looks for a file with a record of the kind at a file offset whose bytes,
// fixed up for the block this address implies, are what memory holds there;
// then checks the whole block.  A file that no block is known for yet wins
// over one found before, so that a second load of one file is still named by
// it while two files of the very same bytes get one block each (which is
// which cannot be told from memory).
std::optional<LoadedAssetBlock> FindBlock(const AssetIndex& index, uint32_t address, AssetRecordKind kind) {
    std::optional<LoadedAssetBlock> found;
    RecordAt record(address);
    for (std::size_t number = 0; number < index.files.size(); ++number) {
        const IndexedAssetFile& file = index.files[number];
        const bool loadedBefore = std::any_of(index.blocks.begin(), index.blocks.end(),
                                              [&](const LoadedAssetBlock& block) { return block.file == number; });
        if (found && loadedBefore) continue;
        const auto& offsets = kind == AssetRecordKind::Node ? file.nodes : file.models;
        const uint32_t length = kind == AssetRecordKind::Node ? kNodeSize : ModelRecordSize(file.format);
        for (uint32_t offset : offsets) {
            const uint32_t start = address - (offset - kHeaderSize);
            if (!record.Holds(ExpectedBytes(file, start, offset, length))) continue;
            const uint32_t size = static_cast<uint32_t>(file.data.size());
            if (!MemoryHolds(start, ExpectedBytes(file, start, kHeaderSize, size))) continue;
            found = LoadedAssetBlock{start, number};
            if (!loadedBefore) return found;
            break;
        }
    }
    return found;
}

}  // namespace

bool ReadAssetFile(const std::string& path, const std::string& name, IndexedAssetFile& file, std::string* reason) {
    std::string unused;
    std::string& why = reason != nullptr ? *reason : unused;
    bool missing = false, huge = false;
    const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, &missing, &huge);
    if (!bytes) {
        why = missing ? "missing" : huge ? "a model file of at most 64 MiB" : "a file that can be read";
        return false;
    }
    auto refuse = [&](uint64_t offset, const std::string& what) {
        why = Expected(offset, what);
        return false;
    };
    if (bytes->size() < 8) return refuse(0, "an 8-byte magic and version");
    if ((*bytes)[7] != 3) return refuse(7, "version 3, found " + std::to_string((*bytes)[7]));
    static const char* const kMagics[] = {"KTRMDL\0", "HVNMDL\0", "HVNBMDL"};
    file = IndexedAssetFile{};
    for (uint32_t format = kBasic; format <= kMeshList; ++format) {
        if (std::memcmp(bytes->data(), kMagics[format - 1], 7) == 0) file.format = format;
    }
    if (file.format == 0) return refuse(0, "the magic \"KTRMDL\", \"HVNMDL\" or \"HVNBMDL\"");
    if (bytes->size() < kHeaderSize) return refuse(8, "a model offset and a chunk-list offset");
    file.name = name;
    file.rootOffset = Load32(&(*bytes)[8]);
    const uint32_t chunkList = Load32(&(*bytes)[12]);
    if (chunkList < kHeaderSize || chunkList > bytes->size()) {
        return refuse(12, "chunk-list offset from 0x00000010 to the file size " + Hex(bytes->size()) + ", found " +
                              Hex(chunkList));
    }
    file.data.assign(bytes->begin() + kHeaderSize, bytes->begin() + chunkList);
    FixUpWalk walk(file);
    if (!walk.Run()) {
        why = walk.Reason();
        return false;
    }
    ReadLabels(*bytes, chunkList, file);
    return true;
}

std::string AssetFilePath(const std::string& name) {
    for (const AssetFileName& asset : kAssetFiles) {
        if (name == asset.name) return std::string("asset\\") + asset.folder + "\\" + asset.name + ".hvnmdl";
    }
    return "";
}

bool SameAssetFile(const std::string& folder, const std::string& otherFolder, const std::string& file) {
    const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(folder + "\\" + file);
    return bytes && bytes == ReadWholeFile(otherFolder + "\\" + file);
}

AssetIndex ReadAssetIndex(const std::string& modFolder) {
    AssetIndex index;
    for (const AssetFileName& asset : kAssetFiles) {
        const std::string file = AssetFilePath(asset.name);
        IndexedAssetFile read;
        std::string reason;
        if (ReadAssetFile(modFolder + "\\" + file, asset.name, read, &reason)) {
            index.files.push_back(std::move(read));
        } else {
            index.refused.push_back({file, reason});
        }
    }
    return index;
}


std::string NameAssetRecord(AssetIndex& index, uint32_t address, AssetRecordKind kind) {
    auto& names = kind == AssetRecordKind::Node ? index.nodeNames : index.modelNames;
    const auto known = names.find(address);
    if (known != names.end()) return known->second;
    std::optional<std::string> name = NameInKnownBlock(index, address);
    if (!name) {
        const std::optional<LoadedAssetBlock> block = FindBlock(index, address, kind);
        if (!block) return "";  // not cached: a block may yet be found for it
        index.blocks.push_back(*block);
        name = NameInKnownBlock(index, address);
    }
    names.emplace(address, *name);
    return *name;
}
