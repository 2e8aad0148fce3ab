/*
 * Replays on a copy of a model file's data area how its offsets become addresses, noting what
 * happens to each byte, and compares a loaded model with the result. The walk goes from the root
 * node through models and arrays; the first broken rule throws a Stop, which becomes the verdict.
 * Only after a whole walk is the chunk list read for labels, names and metadata. Positions in the
 * data area are block indices, 16 less than the file offset, because the 16-byte header is not
 * copied.
 */
#include "model_reference.h"

#include <cstring>
#include <set>
#include <sstream>

namespace {

using Verdict = ReferenceModel::Verdict;

struct Stop {
    Verdict verdict;
    std::string why;
};

// Takes a block index and reports a file offset. The sum wraps in 32 bits, which lets a caller
// name a place in the header: 0xFFFFFFF8 + 16 gives 8.
[[noreturn]] void Halt(Verdict verdict, const std::string& why, uint32_t index) {
    std::ostringstream text;
    text << why << " at file offset " << index + 16;
    throw Stop{verdict, text.str()};
}

// What the host would find at an address: the kind of record the walk
// entered there, and the entries of an array.
enum class Kind { Node, Model, MeshSets, Meshes, Attributes };

// Changes the block in place, so a later read of a converted field sees an address. The two
// per-byte records notice that, whichever of reading and converting comes first.
struct DataWalk {
    std::vector<uint8_t>& block;
    uint32_t base;
    ModelFormat format;
    std::vector<int> conversions;      // per byte: how often converted
    std::vector<bool> readAsValue;     // per byte: read as a count, kind or 0 offset
    std::set<uint32_t> visited;        // block indices, as the rules keep them
    std::map<uint32_t, std::pair<Kind, int>> enteredAs;

    uint32_t Size() const { return static_cast<uint32_t>(block.size()); }

    // Every byte the walk reads goes through here.
    uint8_t Byte(uint64_t index) {
        if (index >= block.size()) Halt(Verdict::Outside, "a read past the data area", static_cast<uint32_t>(index));
        return block[index];
    }
    uint32_t Word(uint64_t index) {
        return Byte(index) | Byte(index + 1) << 8 | Byte(index + 2) << 16 | static_cast<uint32_t>(Byte(index + 3)) << 24;
    }
    // Does no bounds check of its own: callers read the same bytes through Byte or Word first. The
    // mark stays, so a conversion that later reaches these bytes halts in Offset.
    void MarkValue(uint32_t index, int n) {
        for (int i = 0; i < n; ++i) {
            if (conversions[index + i] != 0) Halt(Verdict::Changed, "a value read from a converted byte", index);
            readAsValue[index + i] = true;
        }
    }
    uint16_t Count(uint32_t index) {
        const uint16_t count = static_cast<uint16_t>(Byte(index) | Byte(index + 1) << 8);
        MarkValue(index, 2);
        return count;
    }
    // The whole record the host reads at the file offset must lie inside.
    uint32_t Extent(uint32_t offset, uint64_t length, uint32_t at) {
        // The test for 16 comes first, as offset - 16 would wrap below it; the sum is taken in 64
        // bits. With a block of 100 bytes and length 52, offset 64 gives 48 + 52 = 100 and passes,
        // 65 fails. Length 0 lets an offset name the very end.
        if (offset < 16 || offset - 16 + length > block.size()) {
            Halt(Verdict::Outside, "an offset naming bytes outside the data area", at);
        }
        return offset - 16;
    }
    // Reads the offset field; if not 0, checks what it names and converts it.
    // Returns the file offset, or 0.
    uint32_t Offset(uint32_t field, uint64_t extent) {
        // A 0 offset stays unconverted and counts as a value read. Otherwise the extent is tested
        // first, so a field converted before is judged by the address it now holds and may be
        // reported as Outside before Twice is seen.
        const uint32_t offset = Word(field);
        if (offset == 0) {
            MarkValue(field, 4);
            return 0;
        }
        Extent(offset, extent, field);
        for (uint32_t i = field; i < field + 4; ++i) {
            if (conversions[i] != 0) Halt(Verdict::Twice, "a byte converted twice", field);
            if (readAsValue[i]) Halt(Verdict::Changed, "a conversion over a value read before", field);
            ++conversions[i];
        }
        // With base 0x1000, offset 0x40 becomes 0x1030. The caller gets the file offset back
        // because the field itself now holds the address.
        const uint32_t address = base + offset - 16;
        std::memcpy(&block[field], &address, 4);
        return offset;
    }
    // True tells the caller to walk the record now; false, that it was entered already. A record
    // met again must be of the same kind, and an array no longer than at first: entered with 2
    // entries, it may return with 1 but halts with 3, as the third was never fixed.
    bool Enter(uint32_t index, Kind kind, int count, uint32_t field) {
        if (visited.count(index) != 0) {
            const auto& [was, fixed] = enteredAs.at(index);
            const bool array = kind == Kind::MeshSets || kind == Kind::Meshes;
            // An array without entries makes the host read nothing there, so what the place was
            // entered as does not matter.
            if (array && count == 0) return false;
            if (was != kind || (array && fixed < count)) {
                Halt(Verdict::Skipped, "a record visited as another kind or with fewer entries", field);
            }
            return false;
        }
        visited.insert(index);
        enteredAs[index] = {kind, count};
        return true;
    }

    // Reaches just past the last field FixModel uses: Basic ends with a 2-byte count at 20, Chunk
    // with an offset at 4, MeshList with a 2-byte count at 18.
    uint32_t RecordSize() const {
        return format == ModelFormat::Basic ? 22 : format == ModelFormat::Chunk ? 8 : 20;
    }

    // Recurses into children but loops over siblings, so a long row of siblings uses no stack. The
    // caller has checked that all 52 bytes at n lie inside.
    void Node(uint32_t n) {
        for (;;) {
            if (const uint32_t model = Offset(n + 4, RecordSize())) {
                if (Enter(model - 16, Kind::Model, 0, n + 4)) FixModel(model - 16);
            }
            if (const uint32_t child = Offset(n + 44, 52)) {
                if (Enter(child - 16, Kind::Node, 0, n + 44)) Node(child - 16);
            }
            const uint32_t sibling = Offset(n + 48, 52);
            if (sibling == 0) return;
            if (!Enter(sibling - 16, Kind::Node, 0, n + 48)) return;
            n = sibling - 16;
        }
    }

    // Leaves the count unread when the offset is 0. Otherwise the count comes first, because it
    // sets how many bytes must lie inside the data area.
    void Array(uint32_t field, uint32_t countField, bool isSigned, Kind kind) {
        if (Word(field) == 0) {
            MarkValue(field, 4);
            return;
        }
        int count = Count(countField);
        // A signed count of 0xFFFF is -1 and means no entries; unsigned it would be 65535.
        if (isSigned) count = static_cast<int16_t>(count) > 0 ? count : 0;
        const uint32_t entrySize = kind == Kind::MeshSets ? 24 : 16;
        const uint32_t array = Offset(field, uint64_t(count) * entrySize) - 16;
        if (!Enter(array, kind, count, field)) return;
        for (int i = 0; i < count; ++i) {
            const uint32_t entry = array + i * entrySize;
            if (kind == Kind::MeshSets) {
                for (uint32_t f = 4; f <= 20; f += 4) Offset(entry + f, 0);
            } else {
                Offset(entry + 8, 0);
                Offset(entry + 0, 0);
            }
        }
    }

    void FixModel(uint32_t r) {
        switch (format) {
        case ModelFormat::Basic:
            Offset(r + 0, 0);
            Offset(r + 4, 0);
            Array(r + 12, r + 20, false, Kind::MeshSets);
            Offset(r + 16, 0);
            break;
        case ModelFormat::Chunk:
            Offset(r + 0, 0);
            Offset(r + 4, 0);
            break;
        case ModelFormat::MeshList: {
            // One byte is enough to begin with, since the list may consist of its 0xFF end mark
            // alone.
            if (const uint32_t list = Offset(r + 0, 1)) {
                if (Enter(list - 16, Kind::Attributes, 0, r)) {
                    for (uint32_t entry = list - 16;; entry += 16) {
                        const uint8_t kind = Byte(entry);
                        MarkValue(entry, 1);
                        if (kind == 0xFF) break;
                        // Extent takes a file offset, so entry + 16 is this same entry, not the
                        // next. An entry needs all 16 bytes, the end mark only its first.
                        Extent(entry + 16, 16, entry);
                        Offset(entry + 8, 0);
                    }
                }
            }
            Array(r + 8, r + 16, true, Kind::Meshes);
            Array(r + 12, r + 18, true, Kind::Meshes);
            break;
        }
        case ModelFormat::None:
            break;
        }
    }
};

// Does no bounds check: the caller makes sure that at + 3 is inside the file.
uint32_t Get32(const std::vector<uint8_t>& file, uint64_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | file[at + i];
    return value;
}

// Reads a string: bytes up to the first 0 byte or the end of the file.
std::string StringAt(const std::vector<uint8_t>& file, uint64_t at) {
    std::string text;
    while (at < file.size() && file[at] != 0) text += static_cast<char>(file[at++]);
    return text;
}

// Ends at an END chunk or where the file is too short to go on, and what was gathered stays.
// Positions are 64-bit, so a huge size leads past the end and stops the loop instead of wrapping.
void ReadChunkList(const std::vector<uint8_t>& file, uint32_t start, uint32_t base, ReferenceModel& out) {
    uint64_t position = start;
    for (;;) {
        if (file.size() < position + 4) return;
        const uint32_t code = Get32(file, position);
        if (code == ChunkCode("END\0")) return;
        if (file.size() < position + 8) return;
        const uint32_t size = Get32(file, position + 4);
        const uint64_t data = position + 8;
        if (code == ChunkCode("LABL")) {
            for (uint64_t pair = data;; pair += 8) {
                if (file.size() < pair + 8) return;  // the end of the file ends the reading
                const uint32_t label = Get32(file, pair);
                const uint32_t name = Get32(file, pair + 4);
                if (label == 0xFFFFFFFF && name == 0xFFFFFFFF) break;
                // Names count from the chunk's data, labels from the start of the file. A repeated
                // name or address keeps its last entry in its map, so the two maps can differ in
                // size.
                const std::string text = StringAt(file, data + name);
                const uint32_t address = base + label - 16;
                out.labelsByAddress[address] = text;
                out.labelsByName[text] = address;
            }
        } else if (code == ChunkCode("ANIM") || code == ChunkCode("MORF")) {
            auto& names = code == ChunkCode("ANIM") ? out.animations : out.morphs;
            for (uint64_t field = data;; field += 4) {
                if (file.size() < field + 4) return;
                const uint32_t name = Get32(file, field);
                if (name == 0xFFFFFFFF) break;
                names.push_back(StringAt(file, data + name));
            }
        } else if (code == ChunkCode("AUTH")) {
            out.author = StringAt(file, data);
        } else if (code == ChunkCode("TOOL")) {
            out.tool = StringAt(file, data);
        } else if (code == ChunkCode("DESC")) {
            out.description = StringAt(file, data);
        } else {
            // What the file holds of the chunk's data.
            std::vector<uint8_t> bytes;
            for (uint64_t i = data; i < data + size && i < file.size(); ++i) bytes.push_back(file[i]);
            // A repeated code replaces the earlier bytes, yet both count in chunkBlocks.
            out.metadata[code] = bytes;
            ++out.chunkBlocks;
        }
        position = data + size;
    }
}

}  // namespace

ReferenceModel ReadReferenceModel(const std::vector<uint8_t>& file, uint32_t base) {
    ReferenceModel out;
    if (file.size() < 16 || file[7] != 3) return out;
    const std::string magic(file.begin(), file.begin() + 7);
    ModelFormat format;
    if (magic == std::string("KTRMDL\0", 7)) {
        format = ModelFormat::Basic;
    } else if (magic == std::string("HVNMDL\0", 7)) {
        format = ModelFormat::Chunk;
    } else if (magic == "HVNBMDL") {
        format = ModelFormat::MeshList;
    } else {
        return out;
    }
    const uint32_t modelOffset = Get32(file, 8);
    const uint32_t chunkList = Get32(file, 12);
    if (chunkList < 16 || chunkList > file.size()) return out;

    std::vector<uint8_t> block(file.begin() + 16, file.begin() + chunkList);
    DataWalk walk{block, base, format, std::vector<int>(block.size() + 4), std::vector<bool>(block.size() + 4), {}, {}};
    try {
        const uint32_t root = walk.Extent(modelOffset, 52, 0xFFFFFFF8u);  // reported at file offset 8
        // The root is not noted as visited. A link back to it walks it again and halts at a field
        // that is converted by then.
        walk.Node(root);
        out.rootIndex = root;
    } catch (const Stop& stop) {
        // The other fields keep their defaults, so a half-converted block never gets out.
        out.verdict = stop.verdict;
        out.why = stop.why;
        return out;
    }
    out.verdict = Verdict::Read;
    out.format = format;
    out.block = std::move(block);
    ReadChunkList(file, chunkList, base, out);
    return out;
}

namespace {

// A label map as a caller meets it against the reference's: the same entries
// in the same order, and each key found with its value.
template <class Map, class Want>
bool SameLabels(const Map& map, const Want& want) {
    // Equal sizes keep the entry iterator from running past the end below.
    if (map.size() != want.size()) return false;
    auto entry = map.begin();
    for (const auto& [key, value] : want) {
        if (entry->first != key || entry->second != value) return false;
        const auto found = map.find(key);
        if (found == map.end() || found->second != value) return false;
        ++entry;
    }
    return true;
}

}  // namespace

std::string CompareWithReference(const ModelFile& model, const ReferenceModel& reference) {
    std::ostringstream diff;
    // For a file the reference does not read, refusal is all that is asked of the mod.
    if (reference.verdict != Verdict::Read) {
        if (model.root != nullptr) diff << "the mod loads a file the reference reads unsoundly: " << reference.why;
        return diff.str();
    }
    if (model.root == nullptr) return "the mod refuses a file the reference reads soundly";
    const ModelBlock& block = model.buffers.front();
    if (model.format != reference.format) diff << "format differs; ";
    if (reinterpret_cast<const uint8_t*>(model.root) != block.data() + reference.rootIndex) diff << "root differs; ";
    if (!std::equal(block.begin(), block.end(), reference.block.begin(), reference.block.end())) {
        for (size_t i = 0; i < block.size() && i < reference.block.size(); ++i) {
            if (block[i] != reference.block[i]) {
                diff << "block differs first at file offset " << i + 16 << "; ";
                break;
            }
        }
        if (block.size() != reference.block.size()) diff << "block size differs; ";
    }
    if (!SameLabels(model.labelsByAddress, reference.labelsByAddress)) diff << "labelsByAddress differs; ";
    if (!SameLabels(model.labelsByName, reference.labelsByName)) diff << "labelsByName differs; ";
    std::map<uint32_t, std::vector<uint8_t>> metadata;
    for (const auto& [code, chunk] : model.metadata) metadata[code].assign(chunk.bytes, chunk.bytes + chunk.size);
    if (metadata != reference.metadata) diff << "metadata differs; ";
    // One buffer for the data area and one for each chunk kept, replaced ones too.
    if (model.buffers.size() != 1 + reference.chunkBlocks) diff << "buffers differ in number; ";
    if (model.author != reference.author) diff << "author differs; ";
    if (model.tool != reference.tool) diff << "tool differs; ";
    if (model.description != reference.description) diff << "description differs; ";
    const std::vector<std::string> animations(model.animations.begin(), model.animations.end());
    const std::vector<std::string> morphs(model.morphs.begin(), model.morphs.end());
    if (animations != reference.animations) diff << "animations differ; ";
    if (morphs != reference.morphs) diff << "morphs differ; ";
    if (!model.visited.empty()) diff << "visited is not empty; ";
    return diff.str();
}
