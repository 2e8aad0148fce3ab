#include "assets/model_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "host/platform.h"

// The loaded hierarchy stores addresses in the file's 32-bit fields.
static_assert(sizeof(void*) == 4, "model files presume the host's 32-bit address space");

namespace {

uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

uint16_t Load16(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

void Store32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, 4); }

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// ------------------------------------------------------------------ claimed bytes

// One bit per byte of the data block.  Byte granularity, not word: records
// need not be 4-aligned in a model file, and the bitmap stays 1/8 of the block.
using Bitmap = std::vector<uint64_t>;

bool Test(const Bitmap& bits, uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1u; }

// True when no bit of [begin, end) is set; then sets them all.  It tests and
// sets one word at a time and stops at the first word with a bit set, leaving
// the words before it set: a failed claim ends the walk, so nobody reads them.
bool SetRangeIfClear(Bitmap& bits, uint32_t begin, uint32_t end) {
    if (begin >= end) return true;
    uint32_t word = begin >> 6;
    const uint32_t last = (end - 1) >> 6;
    uint64_t mask = ~uint64_t{0} << (begin & 63);
    for (;;) {
        if (word == last) mask &= ~uint64_t{0} >> (63 - ((end - 1) & 63));
        if ((bits[word] & mask) != 0) return false;
        bits[word] |= mask;
        if (word == last) return true;
        ++word;
        mask = ~uint64_t{0};
    }
}

// ------------------------------------------------------------------ fix-up walk

enum class RecordKind : uint8_t { Node, ModelRecord, MeshSets, VertexAttributes, Meshes };

struct Entered {
    RecordKind kind;
    uint16_t count;  // entries fixed when an array was first reached, else 0
};

// Walks the hierarchy in the order of the fix-up rule and checks everything it
// reads or converts.  Each field is read once, and converted as soon as it has
// passed its checks: records do not overlap and each is entered once, so no
// field is read after its conversion.  A file that fails a check later loses
// its whole block, so no partly converted block leaves the reader.
//
// Besides the ranges it rejects what would make the in-place fix-up unsound:
// records that overlap (a field converted twice, or read after conversion), a
// link back to the root (walked twice), and one record reached as two kinds
// (a node link naming a model record, a shared array reached with more entries
// than were fixed), since the host would then follow unconverted offsets.
//
// Every record entered claims its first byte, except an array of no entries;
// so a link to an unclaimed byte names a new record unless some empty array
// was entered, and most files never need to look a record up.  The records
// entered are listed in walk order, and put in a table by block index only
// when a link first names a claimed byte (a shared record, or an overlap), or
// any byte once an empty array was entered.
class FixUpWalk {
public:
    FixUpWalk(uint8_t* block, uint32_t size, ModelFormat format, std::vector<uint32_t>& visited,
              ModelReadReport* report)
        : block_(block), base_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)) - 16),
          size_(size), format_(format), visited_(visited), report_(report) {
        claimed_.assign(size / 64 + 1, 0);
        // Room for a record every 16 bytes; only the part used is ever touched.
        visited_.reserve(size / 8);
    }

    bool Run(uint32_t rootOffset);

private:
    bool Fail(uint32_t index, const std::string& expected);  // index: into the block
    bool FailAtFileOffset(uint32_t offset, const std::string& expected);
    std::string Area() const {
        return "inside the data area [0x10, " + Hex(uint64_t{size_} + 16) + ")";
    }
    // Block index of `offset` when [offset, offset + length) lies in the data area.
    bool Inside(uint32_t offset, uint32_t length, uint32_t& index) const;
    bool Claim(uint32_t index, uint32_t length, uint32_t fieldIndex, const char* what);
    // Kept out of line, so that a claim that passes builds no message.
    [[gnu::noinline, gnu::cold]] bool Overlap(uint32_t index, uint32_t fieldIndex, const char* what);
    // Turns the checked file offset in the field at `fieldIndex` into an address.
    void Convert(uint32_t fieldIndex, uint32_t offset) { Store32(block_ + fieldIndex, offset + base_); }
    // The record entered at `index`, or null when none was.
    const Entered* Find(uint32_t index);
    void Enter(uint32_t index, RecordKind kind, uint32_t count);
    bool PlainOffset(uint32_t fieldIndex, const char* what);
    bool NodeLink(uint32_t fieldIndex, const char* what, bool& walkIt, uint32_t& target);
    bool Model(uint32_t nodeIndex);
    bool FixModel(uint32_t index);
    bool CountedArray(uint32_t fieldIndex, uint32_t count, RecordKind kind, const char* what);
    bool VertexAttributes(uint32_t fieldIndex);

    uint8_t* block_;
    uint32_t base_;  // the address of file offset 0
    uint32_t size_;
    ModelFormat format_;
    // Records entered by the walk (the root never is), two words each: the
    // block index, then the kind and the count (kind << 16 | count).
    std::vector<uint32_t>& visited_;
    std::unordered_map<uint32_t, Entered> table_;  // visited_ by block index, once needed
    bool tabled_ = false;
    bool emptyArrays_ = false;  // some array of no entries, claiming no byte, was entered
    Bitmap claimed_;            // bytes that some record reads or converts
    uint32_t root_ = 0;
    ModelReadReport* report_;
};

const Entered* FixUpWalk::Find(uint32_t index) {
    if (!emptyArrays_ && !Test(claimed_, index)) return nullptr;
    if (!tabled_) {
        tabled_ = true;
        table_.reserve(visited_.size());
        for (size_t i = 0; i < visited_.size(); i += 2) {
            const uint32_t tag = visited_[i + 1];
            table_.emplace(visited_[i], Entered{static_cast<RecordKind>(tag >> 16),
                                                static_cast<uint16_t>(tag & 0xFFFF)});
        }
    }
    const auto found = table_.find(index);
    return found == table_.end() ? nullptr : &found->second;
}

void FixUpWalk::Enter(uint32_t index, RecordKind kind, uint32_t count) {
    const Entered entered{kind, static_cast<uint16_t>(count)};  // counts are 16-bit fields
    visited_.push_back(index);
    visited_.push_back(static_cast<uint32_t>(kind) << 16 | entered.count);
    if (tabled_) table_.emplace(index, entered);
}

bool FixUpWalk::Fail(uint32_t index, const std::string& expected) {
    return FailAtFileOffset(index + 16, expected);
}

bool FixUpWalk::FailAtFileOffset(uint32_t offset, const std::string& expected) {
    if (report_ != nullptr) report_->problems.push_back({offset, expected, true});
    return false;
}

bool FixUpWalk::Inside(uint32_t offset, uint32_t length, uint32_t& index) const {
    if (offset < 16) return false;
    index = offset - 16;
    return index <= size_ && length <= size_ - index;
}

bool FixUpWalk::Claim(uint32_t index, uint32_t length, uint32_t fieldIndex, const char* what) {
    if (SetRangeIfClear(claimed_, index, index + length)) return true;
    return Overlap(index, fieldIndex, what);
}

bool FixUpWalk::Overlap(uint32_t index, uint32_t fieldIndex, const char* what) {
    return Fail(fieldIndex, std::string(what) + " at " + Hex(uint64_t{index} + 16) +
                                " not overlapping another record");
}

// An offset the host follows and the reader only converts (geometry arrays).
bool FixUpWalk::PlainOffset(uint32_t fieldIndex, const char* what) {
    const uint32_t offset = Load32(block_ + fieldIndex);
    if (offset == 0) return true;
    uint32_t index;
    if (!Inside(offset, 1, index)) {
        return Fail(fieldIndex, std::string(what) + " offset 0 or " + Area() + ", found " + Hex(offset));
    }
    Convert(fieldIndex, offset);
    return true;
}

// A child or sibling link; `walkIt` tells whether its node is newly entered.
bool FixUpWalk::NodeLink(uint32_t fieldIndex, const char* what, bool& walkIt, uint32_t& target) {
    walkIt = false;
    const uint32_t offset = Load32(block_ + fieldIndex);
    if (offset == 0) return true;
    if (!Inside(offset, kNodeSize, target)) {
        return Fail(fieldIndex, std::string(what) + " link to a 52-byte node " + Area() +
                                    ", found " + Hex(offset));
    }
    if (target == root_) {
        return Fail(fieldIndex, std::string(what) + " link to a node other than the root, found " +
                                    Hex(offset));
    }
    Convert(fieldIndex, offset);
    if (const Entered* entered = Find(target)) {
        if (entered->kind != RecordKind::Node) {
            return Fail(fieldIndex, std::string(what) + " link to a node, found the record at " +
                                        Hex(offset) + " that is no node");
        }
        return true;
    }
    Enter(target, RecordKind::Node, 0);
    walkIt = true;
    return Claim(target, kNodeSize, fieldIndex, "a node");
}

bool FixUpWalk::Run(uint32_t rootOffset) {
    if (!Inside(rootOffset, kNodeSize, root_)) {
        return FailAtFileOffset(8, "model offset of a 52-byte node " + Area() + ", found " + Hex(rootOffset));
    }
    if (!Claim(root_, kNodeSize, root_, "the root node")) return false;

    // Nodes whose sibling step waits until their child's subtree is walked:
    // the walk's own stack, so that no depth of children reaches the thread's.
    std::vector<uint32_t> pending;
    uint32_t node = root_;
    for (;;) {
        if (!Model(node)) return false;

        bool walkIt;
        uint32_t next;
        if (!NodeLink(node + 44, "child", walkIt, next)) return false;
        if (walkIt) {
            pending.push_back(node);
            node = next;
            continue;
        }

        // Siblings by iteration; when a chain ends, go on with the parent's.
        for (;;) {
            if (!NodeLink(node + 48, "sibling", walkIt, next)) return false;
            if (walkIt) {
                node = next;
                break;
            }
            if (pending.empty()) return true;
            node = pending.back();
            pending.pop_back();
        }
    }
}

bool FixUpWalk::Model(uint32_t nodeIndex) {
    const uint32_t fieldIndex = nodeIndex + 4;
    const uint32_t offset = Load32(block_ + fieldIndex);
    if (offset == 0) return true;
    const uint32_t length = format_ == ModelFormat::Basic  ? kBasicModelReadSize
                            : format_ == ModelFormat::Chunk ? kChunkModelReadSize
                                                            : kMeshListModelReadSize;
    uint32_t index;
    if (!Inside(offset, length, index)) {
        return Fail(fieldIndex, "model offset of a " + std::to_string(length) + "-byte model record " +
                                    Area() + ", found " + Hex(offset));
    }
    Convert(fieldIndex, offset);
    if (const Entered* entered = Find(index)) {
        if (entered->kind != RecordKind::ModelRecord) {
            return Fail(fieldIndex, "model offset of a model record, found the record at " +
                                        Hex(offset) + " that is no model record");
        }
        return true;
    }
    Enter(index, RecordKind::ModelRecord, 0);
    if (!Claim(index, length, fieldIndex, "a model record")) return false;
    return FixModel(index);
}

bool FixUpWalk::FixModel(uint32_t index) {
    switch (format_) {
    case ModelFormat::Basic:
        return PlainOffset(index + 0, "point array") && PlainOffset(index + 4, "normal array") &&
               CountedArray(index + 12, Load16(block_ + index + 20), RecordKind::MeshSets,
                            "mesh-set array") &&
               PlainOffset(index + 16, "material array");
    case ModelFormat::Chunk:
        return PlainOffset(index + 0, "vertex chunk") && PlainOffset(index + 4, "polygon chunk");
    case ModelFormat::MeshList: {
        const auto opaque = static_cast<int16_t>(Load16(block_ + index + 16));
        const auto translucent = static_cast<int16_t>(Load16(block_ + index + 18));
        return VertexAttributes(index + 0) &&
               CountedArray(index + 8, opaque > 0 ? opaque : 0, RecordKind::Meshes,
                            "opaque mesh array") &&
               CountedArray(index + 12, translucent > 0 ? translucent : 0, RecordKind::Meshes,
                            "translucent mesh array");
    }
    case ModelFormat::None:
        break;
    }
    return false;
}

// A mesh-set array (Basic) or mesh array (MeshList) of `count` entries.
bool FixUpWalk::CountedArray(uint32_t fieldIndex, uint32_t count, RecordKind kind, const char* what) {
    const uint32_t offset = Load32(block_ + fieldIndex);
    if (offset == 0) return true;
    const uint32_t entrySize = kind == RecordKind::MeshSets ? kMeshSetEntrySize : kMeshEntrySize;
    const uint32_t length = count * entrySize;  // at most 65535 * 24
    uint32_t index;
    if (!Inside(offset, length == 0 ? 1 : length, index)) {
        return Fail(fieldIndex, std::string(what) + " of " + std::to_string(count) + " entries of " +
                                    std::to_string(entrySize) + " bytes " + Area() + ", found " +
                                    Hex(offset));
    }
    Convert(fieldIndex, offset);
    if (const Entered* entered = Find(index)) {
        if (entered->kind != kind || entered->count < count) {
            return Fail(fieldIndex, std::string(what) + " shared only with arrays of its kind and of " +
                                        "at least " + std::to_string(count) + " entries, found " +
                                        Hex(offset));
        }
        return true;
    }
    if (length == 0) emptyArrays_ = true;
    Enter(index, kind, count);
    if (!Claim(index, length, fieldIndex, what)) return false;
    for (uint32_t entry = index; entry < index + length; entry += entrySize) {
        const bool fixed = kind == RecordKind::MeshSets
                               ? PlainOffset(entry + 4, "mesh-set entry") &&
                                     PlainOffset(entry + 8, "mesh-set entry") &&
                                     PlainOffset(entry + 12, "mesh-set entry") &&
                                     PlainOffset(entry + 16, "mesh-set entry") &&
                                     PlainOffset(entry + 20, "mesh-set entry")
                               : PlainOffset(entry + 8, "mesh entry") && PlainOffset(entry + 0, "mesh entry");
        if (!fixed) return false;
    }
    return true;
}

// The vertex attribute list of a MeshList model: 16-byte entries up to one
// whose first byte is 0xFF, of which only that byte is read.
bool FixUpWalk::VertexAttributes(uint32_t fieldIndex) {
    const uint32_t offset = Load32(block_ + fieldIndex);
    if (offset == 0) return true;
    uint32_t index;
    if (!Inside(offset, 1, index)) {
        return Fail(fieldIndex, "vertex attribute list offset 0 or " + Area() + ", found " + Hex(offset));
    }
    Convert(fieldIndex, offset);
    if (const Entered* entered = Find(index)) {
        if (entered->kind != RecordKind::VertexAttributes) {
            return Fail(fieldIndex, "vertex attribute list shared only with other models' lists, found " +
                                        Hex(offset));
        }
        return true;
    }
    Enter(index, RecordKind::VertexAttributes, 0);
    for (uint32_t entry = index;; entry += kVertexAttributeEntrySize) {
        if (entry >= size_) {
            return Fail(fieldIndex, "vertex attribute list ended by an entry of kind 0xFF " + Area());
        }
        if (Test(claimed_, entry)) return Claim(entry, 1, fieldIndex, "a vertex attribute entry");
        if (block_[entry] == kVertexAttributeEnd) {
            return Claim(entry, 1, fieldIndex, "a vertex attribute entry");
        }
        if (kVertexAttributeEntrySize > size_ - entry) {
            return Fail(entry, "a 16-byte vertex attribute entry " + Area());
        }
        if (!Claim(entry, kVertexAttributeEntrySize, fieldIndex, "a vertex attribute entry") ||
            !PlainOffset(entry + 8, "vertex attribute data")) {
            return false;
        }
    }
}

// ------------------------------------------------------------------ chunk list

// Reads the chunk list from memory.  Lists of "LABL", "ANIM" and "MORF" run to
// their terminators, past their own chunk if need be, and strings to their 0
// byte or the end of the file; so that a hostile list cannot make the work or
// the stored names grow faster than the file, all list entries and strings
// together may read at most four times the file's size.
class ChunkListReader {
public:
    ChunkListReader(ModelFile& model, const uint8_t* tail, uint32_t start, uint32_t end,
                    ModelReadReport* report)
        : model_(model), tail_(tail), start_(start), end_(end), budget_(uint64_t{end} * 4),
          report_(report) {}

    void Read();

private:
    bool Cut(uint64_t offset, const std::string& expected) {
        if (report_ != nullptr) {
            report_->problems.push_back({static_cast<uint32_t>(offset), expected, false});
        }
        return false;
    }
    const uint8_t* At(uint64_t offset) const { return tail_ + (offset - start_); }
    bool Spend(uint64_t bytes, uint64_t offset);
    bool String(uint64_t chunkData, uint32_t position, uint64_t fieldOffset, std::string& out);
    bool Labels(uint64_t chunkData);
    bool Names(uint64_t chunkData, std::vector<std::string>& out);

    ModelFile& model_;
    const uint8_t* tail_;  // file bytes [start_, end_)
    uint32_t start_;
    uint32_t end_;
    uint64_t budget_;
    ModelReadReport* report_;
};

bool ChunkListReader::Spend(uint64_t bytes, uint64_t offset) {
    if (bytes <= budget_) {
        budget_ -= bytes;
        return true;
    }
    return Cut(offset, "chunk lists that read each byte of the file a few times at most");
}

bool ChunkListReader::String(uint64_t chunkData, uint32_t position, uint64_t fieldOffset,
                             std::string& out) {
    const uint64_t begin = chunkData + position;
    if (begin >= end_) {
        return Cut(fieldOffset, "name position inside the file (below " + Hex(end_ - chunkData) +
                                    "), found " + Hex(position));
    }
    const auto* first = reinterpret_cast<const char*>(At(begin));
    const auto* zero = static_cast<const char*>(std::memchr(first, 0, end_ - begin));
    const uint64_t length = zero != nullptr ? static_cast<uint64_t>(zero - first) : end_ - begin;
    if (!Spend(length + 1, fieldOffset)) return false;
    out.assign(first, length);
    return true;
}

bool ChunkListReader::Labels(uint64_t chunkData) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(model_.buffers.front().data());
    for (uint64_t pair = chunkData;; pair += 8) {
        if (end_ - pair < 8) return Cut(pair, "a label pair or the end pair 0xFFFFFFFF, 0xFFFFFFFF");
        if (!Spend(8, pair)) return false;
        const uint32_t labelOffset = Load32(At(pair));
        const uint32_t position = Load32(At(pair + 4));
        if (labelOffset == 0xFFFFFFFFu && position == 0xFFFFFFFFu) return true;
        std::string name;
        if (!String(chunkData, position, pair + 4, name)) return false;
        // Always converted, 0 included; the address is only a key here.
        const uintptr_t address = base + labelOffset - 16;
        // Labels mostly come in order: then each goes in at the end of its map.
        auto& byAddress = model_.labelsByAddress;
        if (byAddress.empty() || byAddress.rbegin()->first < address) {
            byAddress.emplace_hint(byAddress.end(), address, name);
        } else {
            byAddress[address] = name;
        }
        auto& byName = model_.labelsByName;
        if (byName.empty() || byName.rbegin()->first < name) {
            byName.emplace_hint(byName.end(), std::move(name), address);
        } else {
            byName[std::move(name)] = address;
        }
    }
}

bool ChunkListReader::Names(uint64_t chunkData, std::vector<std::string>& out) {
    for (uint64_t field = chunkData;; field += 4) {
        if (end_ - field < 4) return Cut(field, "a name position or the end mark 0xFFFFFFFF");
        if (!Spend(4, field)) return false;
        const uint32_t position = Load32(At(field));
        if (position == 0xFFFFFFFFu) return true;
        std::string name;
        if (!String(chunkData, position, field, name)) return false;
        out.push_back(std::move(name));
    }
}

void ChunkListReader::Read() {
    uint64_t chunk = start_;
    while (chunk < end_) {
        if (end_ - chunk < 4) {
            Cut(chunk, "a 4-byte chunk code");
            return;
        }
        const uint32_t code = Load32(At(chunk));
        if (code == ChunkCode("END\0")) return;
        if (end_ - chunk < 8) {
            Cut(chunk + 4, "a 4-byte chunk size");
            return;
        }
        const uint32_t size = Load32(At(chunk + 4));
        const uint64_t data = chunk + 8;
        if (size > end_ - data) {
            Cut(chunk + 4, "chunk size of at most " + Hex(end_ - data) + " (the rest of the file), found " +
                               Hex(size));
            return;
        }
        if (report_ != nullptr) {
            report_->chunks.push_back({code, static_cast<uint32_t>(chunk), size});
        }

        bool read = true;
        if (code == ChunkCode("LABL")) {
            read = Labels(data);
        } else if (code == ChunkCode("ANIM")) {
            read = Names(data, model_.animations);
        } else if (code == ChunkCode("MORF")) {
            read = Names(data, model_.morphs);
        } else if (code == ChunkCode("AUTH") || code == ChunkCode("TOOL") || code == ChunkCode("DESC")) {
            std::string& text = code == ChunkCode("AUTH")   ? model_.author
                                : code == ChunkCode("TOOL") ? model_.tool
                                                            : model_.description;
            if (data == end_) {
                text.clear();  // a string at the very end of the file is empty
            } else {
                read = String(data, 0, data, text);
            }
        } else {
            const uint8_t* bytes = At(data);
            model_.buffers.emplace_back(bytes, bytes + size);
            model_.metadata[code] = {size, model_.buffers.back().data()};
        }
        if (!read) return;
        chunk = data + size;
    }
}

// ------------------------------------------------------------------ the file

constexpr uint64_t Magic(const char (&bytes)[8]) {
    uint64_t value = 0;
    for (int i = 6; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
}

struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

void ReadModelFile(ModelFile& model, const char* path, ModelReadReport* report) {
    ModelFormat& format = model.format;
    ObjectNode*& root = model.root;
    std::vector<std::vector<uint8_t>>& buffers = model.buffers;
    std::vector<uint32_t>& visited = model.visited;

    FileCloser file{OpenForReading(path)};
    if (file.file == nullptr) {
        if (report != nullptr) report->problems.push_back({0, "a file that can be opened", true});
        return;
    }
    // The real size bounds every allocation, whatever the header claims.
    long fileSize = -1;
    if (std::fseek(file.file, 0, SEEK_END) == 0) fileSize = std::ftell(file.file);
    if (fileSize < 0 || std::fseek(file.file, 0, SEEK_SET) != 0) {
        if (report != nullptr) report->problems.push_back({0, "a file whose size can be read", true});
        return;
    }
    const auto size = static_cast<uint32_t>(fileSize);
    if (report != nullptr) report->fileSize = size;

    // A rejected file keeps nothing: no half-converted block is ever handed out.
    auto clear = [&] {
        format = ModelFormat::None;
        root = nullptr;
        buffers.clear();
        visited.clear();
        if (report != nullptr) report->chunkListOffset = 0;
    };
    auto reject = [&](uint32_t offset, const std::string& expected) {
        if (report != nullptr) report->problems.push_back({offset, expected, true});
        clear();
    };

    uint8_t header[kModelHeaderSize];
    if (std::fread(header, 1, 8, file.file) != 8) {
        return reject(0, "an 8-byte magic and version");
    }
    uint64_t magicAndVersion;
    std::memcpy(&magicAndVersion, header, 8);
    if (magicAndVersion >> 56 != 3) {
        return reject(7, "version 3, found " + std::to_string(magicAndVersion >> 56));
    }
    const uint64_t magic = magicAndVersion & 0x00FFFFFFFFFFFFFFull;
    if (magic == Magic("KTRMDL\0")) {
        format = ModelFormat::Basic;
    } else if (magic == Magic("HVNMDL\0")) {
        format = ModelFormat::Chunk;
    } else if (magic == Magic("HVNBMDL")) {
        format = ModelFormat::MeshList;
    } else {
        return reject(0, "the magic \"KTRMDL\", \"HVNMDL\" or \"HVNBMDL\"");
    }

    if (std::fread(header + 8, 1, 8, file.file) != 8) {
        return reject(8, "a model offset and a chunk-list offset");
    }
    const uint32_t modelOffset = Load32(header + 8);
    const uint32_t chunkListOffset = Load32(header + 12);
    if (chunkListOffset < kModelHeaderSize || chunkListOffset > size) {
        return reject(12, "chunk-list offset from 0x10 to the file size " + Hex(size) + ", found " +
                              Hex(chunkListOffset));
    }
    if (report != nullptr) report->chunkListOffset = chunkListOffset;

    const uint32_t blockSize = chunkListOffset - kModelHeaderSize;
    buffers.emplace_back(blockSize);
    std::vector<uint8_t>& block = buffers.front();
    if (blockSize > 0 && std::fread(block.data(), 1, blockSize, file.file) != blockSize) {
        return reject(16, "a data area of " + Hex(blockSize) + " bytes");
    }

    {
        FixUpWalk walk(block.data(), blockSize, format, visited, report);
        if (!walk.Run(modelOffset)) return clear();
    }
    visited.clear();
    visited.shrink_to_fit();
    root = reinterpret_cast<ObjectNode*>(block.data() + (modelOffset - kModelHeaderSize));

    // Read over at once, so left unfilled.
    const uint32_t tailSize = size - chunkListOffset;
    const std::unique_ptr<uint8_t[]> tail(new uint8_t[tailSize]);
    if (tailSize > 0 && std::fread(tail.get(), 1, tailSize, file.file) != tailSize) {
        if (report != nullptr) report->problems.push_back({chunkListOffset, "a readable chunk list", false});
        return;
    }
    ChunkListReader(model, tail.get(), chunkListOffset, size, report).Read();
}

}  // namespace

ModelFile::ModelFile(const char* path, ModelReadReport* report) { ReadModelFile(*this, path, report); }
