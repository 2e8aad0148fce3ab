// The safety rule.  A file is refused (loads empty) only when reading it that
// way would
//   - read or write outside the data area, or leave an offset that the host
//     follows pointing outside it (a node, model record or array entry must lie
//     whole inside; any other converted offset names a byte of the data area
//     or its end),
//   - convert one byte twice (a field converted twice, or two converted fields
//     that overlap), or
//   - leave the host a field the reader did not convert or a value it did not
//     read: a count, an entry kind or a 0 offset that a conversion changes, or
//     a record that the walk skips because its address was visited as another
//     kind of record, or as an array of fewer entries (an empty array first
//     reached at the address of a translucent array, say).
// Everything else loads with exactly the rules' result, whatever the file's
// layout: records shared, unaligned, flush with the end of the data area, or
// overlapping in bytes that nothing reads or converts.
#include "assets/fix_up_walk.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/block_bitmaps.h"
#include "assets/reader_helpers.h"

// The loaded hierarchy stores addresses in the file's 32-bit fields.
static_assert(sizeof(void*) == 4, "model files presume the host's 32-bit address space");

namespace model_reading {
namespace {

// Four 32-bit fields, as one SSE2 register holds them.
using Lanes = uint32_t __attribute__((vector_size(16)));

// Converts the fields that `masks` selects in `steps` runs of N groups of four
// 32-bit fields from `p` on: a 0 stays 0, any other value must be the file
// offset of a byte of the data area (`size` bytes) or of its end, and becomes
// the address `base` + offset.  False when one is not; the fields are then
// converted all the same, and the block is read again.
template <size_t N>
bool ConvertLanes(uint8_t* p, uint32_t steps, const Lanes (&masks)[N], uint32_t base, uint32_t size) {
    using Signed = int32_t __attribute__((vector_size(16)));
    // An offset is inside when offset - 16 <= size as unsigned numbers: the
    // same as offset - 16 + 2^31 <= size + 2^31 as signed ones, which SSE2
    // compares in one step (the sums wrap as unsigned ones).
    const uint32_t bias = 0x80000000u - kModelHeaderSize;
    const auto top = static_cast<int32_t>(size ^ 0x80000000u);
    const Lanes biases = {bias, bias, bias, bias};
    const Signed tops = {top, top, top, top};
    const Lanes add = {base, base, base, base};
    Lanes outside = {0, 0, 0, 0};
    for (uint32_t step = 0; step < steps; ++step) {
#pragma GCC unroll 4
        for (size_t k = 0; k < N; ++k, p += sizeof(Lanes)) {
            Lanes value;
            std::memcpy(&value, p, sizeof value);
            const Lanes offsets = masks[k] & ~reinterpret_cast<Lanes>(value == 0);
            outside |= offsets & reinterpret_cast<Lanes>(reinterpret_cast<Signed>(value + biases) > tops);
            value += offsets & add;
            std::memcpy(p, &value, sizeof value);
        }
    }
    return (outside[0] | outside[1] | outside[2] | outside[3]) == 0;
}

enum class RecordKind : uint8_t { Node, ModelRecord, MeshSets, VertexAttributes, Meshes };

struct Entered {
    RecordKind kind;
    uint16_t count;  // the entries of an array, else 0
};

// The smallest data area the word walk reads: larger than every record of a
// fixed length, so that its range checks need no guard (smaller ones cost
// nothing to read byte by byte).
constexpr uint32_t kSmallestWordArea = 64;

// Walks the hierarchy in the order of the fix-up rule, converting in place as
// it goes.  Two ways of checking the safety rule share the walk:
//
// The word walk (kWords) reads files whose records all start on 4-byte
// boundaries and never share a byte, except that a record may be reached
// again as what it was entered as, which it allows nodes and model records
// only (writers share those; an array or list reached again is left to the
// byte walk).  It keeps two bits a word (WordClaims) and nothing else; a
// record of that kind of file converts and reads only its own fields, so
// nothing can be converted twice or over a value read.  It gives up (false,
// no report) at the first thing outside that kind of file or against the
// rules; the reader then reads the block again and leaves it to the byte
// walk, whose verdict and report stand.  It is compiled
// for each format (kFormat), so that a model record's length, and with it
// the claims and range checks of nodes and model records, are constants.
//
// The byte walk (!kWords) reads every file: it checks every range against the
// data area and every field against the byte marks.  Its visited set holds the
// addresses the rule enters: one bitmap over the block per kind of record,
// each allocated when its kind is first entered (its pages only where records
// lie), and the entry counts of the arrays, put in a table only when an array
// is first reached again.
//
// A file that fails a check loses its whole block, so no partly converted
// block leaves the reader.
template <bool kWords, ModelFormat kFormat>
class FixUpWalk {
public:
    FixUpWalk(uint8_t* block, uint32_t size, ModelFormat format, ModelReadReport* report)
        : block_(block), base_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)) - kModelHeaderSize),
          size_(size), format_(format),
          modelLength_(format == ModelFormat::Basic   ? kBasicModelReadSize
                       : format == ModelFormat::Chunk ? kChunkModelReadSize
                                                      : kMeshListModelReadSize),
          report_(kWords ? nullptr : report) {}

    bool Run(uint32_t rootOffset);

private:
    // A check failed: the byte walk reports what it expected (`expected()`
    // gives the text, built only then); the word walk gives up.
    template <class Text>
    bool Fail(uint32_t index, const Text& expected) {  // index: into the block
        return FailAtFileOffset(index + kModelHeaderSize, expected);
    }
    template <class Text>
    bool FailAtFileOffset(uint32_t offset, const Text& expected) {
        if constexpr (!kWords) {
            if (report_ != nullptr) report_->problems.push_back({offset, std::string(expected()), true});
        }
        return false;
    }
    std::string Area() const {
        return "inside the data area [0x00000010, " + Hex(uint64_t{size_} + kModelHeaderSize) + ")";
    }
    // Block index of `offset` when [offset, offset + length) lies in the data
    // area; a length of 0 admits its end.
    bool Inside(uint32_t offset, uint32_t length, uint32_t& index) const {
        if (offset < kModelHeaderSize) return false;
        index = offset - kModelHeaderSize;
        return index <= size_ && length <= size_ - index;
    }
    // The same for a record of a fixed length of at most kSmallestWordArea
    // bytes: the word walk reads only larger data areas, so one comparison
    // does (an offset below the data area wraps past every limit).
    KARTMOD_HOT bool InsideFixed(uint32_t offset, uint32_t length, uint32_t& index) const {
        if constexpr (!kWords) return Inside(offset, length, index);
        index = offset - kModelHeaderSize;
        return index <= size_ - length;
    }
    // The format and the bytes read of a model record: constants in the word
    // walk, which is compiled for each format.
    static constexpr uint32_t kModelLength = kFormat == ModelFormat::Basic      ? kBasicModelReadSize
                                             : kFormat == ModelFormat::Chunk    ? kChunkModelReadSize
                                             : kFormat == ModelFormat::MeshList ? kMeshListModelReadSize
                                                                                : 0;
    ModelFormat Format() const { return kFormat != ModelFormat::None ? kFormat : format_; }
    uint32_t ModelLength() const { return kFormat != ModelFormat::None ? kModelLength : modelLength_; }

    // A value the host reads as the reader read it: no conversion touched it
    // before, none may touch it after.
    bool ReadValue(uint32_t index, uint32_t n, const char* what);
    // The offset in the field at `fieldIndex`; a 0 is a value read.
    bool ReadOffset(uint32_t fieldIndex, uint32_t& offset, const char* what);
    // Turns the checked, non-zero offset in the field into an address.
    bool Convert(uint32_t fieldIndex, uint32_t offset, const char* what);
    bool PlainOffset(uint32_t fieldIndex, const char* what);

    // A record of `kind` (`count` entries, `length` bytes read) reached at
    // `index` through the field at `fieldIndex`; `isNew` when it is entered
    // now, else it was entered before and the host finds there what the walk
    // fixed.
    bool Arrive(uint32_t fieldIndex, uint32_t index, RecordKind kind, uint32_t count, uint32_t length,
                const char* what, bool& isNew);
    // The byte walk's visited set: the record entered at `index`, if any.
    bool Find(uint32_t index, Entered& entered);
    bool Enter(uint32_t index, RecordKind kind, uint32_t count);
    bool Reached(const Entered& entered, uint32_t fieldIndex, RecordKind kind, uint32_t count,
                 const char* what);
    // The word walk's: a record reached again as what it was claimed as.
    [[gnu::noinline]] bool ClaimedBefore(uint32_t index, RecordKind kind, uint32_t count) const;

    bool NodeLink(uint32_t fieldIndex, const char* what, bool& walkIt, uint32_t& target);
    // Prefetching for the word walk, which reads records wherever the file
    // puts them: the raw offset in a field, as a block index, when it names
    // `length` bytes inside the data area, else kNowhere.
    static constexpr uint32_t kNowhere = UINT32_MAX;
    uint32_t RawIndex(uint32_t fieldIndex, uint32_t length) const {
        uint32_t index;
        const uint32_t offset = Load32(block_ + fieldIndex);
        return offset != 0 && InsideFixed(offset, length, index) ? index : kNowhere;
    }
    // The node the walk likely walks after `node`: its child, else its sibling.
    uint32_t LikelyNext(uint32_t node) const {
        const uint32_t child = RawIndex(node + offsetof(ObjectNode, child), kNodeSize);
        return child != kNowhere ? child : RawIndex(node + offsetof(ObjectNode, sibling), kNodeSize);
    }
    void Prefetch(uint32_t node) const;
    bool Model(uint32_t nodeIndex);
    bool FixModel(uint32_t index);
    bool CountedArray(uint32_t fieldIndex, uint32_t countIndex, bool signedCount, RecordKind kind,
                      const char* what);
    bool Entries(uint32_t index, uint32_t count, RecordKind kind, const char* what);
    bool VertexAttributes(uint32_t fieldIndex);
    bool Grid(EntryGrid& grid, uint32_t entrySize);

    static bool IsArray(RecordKind kind) { return kind == RecordKind::MeshSets || kind == RecordKind::Meshes; }

    uint8_t* block_;
    uint32_t base_;  // the address of file offset 0
    uint32_t size_;
    ModelFormat format_;
    uint32_t modelLength_;  // the bytes read of a model record
    // The byte walk's marks and visited set.
    ByteMarks marks_;
    Words entered_[5];  // by RecordKind: the first byte of every record entered
    EntryGrid meshSets_, meshes_, attributes_;
    // The word walk's claims.
    WordClaims claims_;
    // The byte walk's arrays entered, in walk order, and the same as a table
    // once one is reached again.
    std::vector<std::pair<uint32_t, Entered>> listed_;
    std::unordered_map<uint32_t, Entered> table_;
    ModelReadReport* report_;
};

template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::ReadValue(uint32_t index, uint32_t n, const char* what) {
    if constexpr (!kWords) {
        if ((marks_.Get(index, n) & ByteMarks::kConverted) != 0) {
            return Fail(index, [&] { return std::string(what) + " that no offset conversion overwrites"; });
        }
        marks_.Add(index, n, ByteMarks::kRead);
    }
    return true;
}

template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::ReadOffset(uint32_t fieldIndex, uint32_t& offset, const char* what) {
    offset = Load32(block_ + fieldIndex);
    return offset != 0 || ReadValue(fieldIndex, 4, what);
}

template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::Convert(uint32_t fieldIndex, uint32_t offset, const char* what) {
    if constexpr (!kWords) {
        const uint64_t marks = marks_.Get(fieldIndex, 4);
        if ((marks & ByteMarks::kConverted) != 0) {
            return Fail(fieldIndex, [&] {
                return std::string(what) + " converted once, not again or over another converted field";
            });
        }
        if ((marks & ByteMarks::kRead) != 0) {
            return Fail(fieldIndex, [&] { return std::string(what) + " that does not overwrite a value read before"; });
        }
        marks_.Add(fieldIndex, 4, ByteMarks::kConverted);
    }
    Store32(block_ + fieldIndex, offset + base_);
    return true;
}

// An offset the host follows and the reader only converts (geometry arrays).
template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::PlainOffset(uint32_t fieldIndex, const char* what) {
    uint32_t offset;
    if (!ReadOffset(fieldIndex, offset, what)) return false;
    if (offset == 0) return true;
    uint32_t index;
    if (!InsideFixed(offset, 0, index)) {
        return Fail(fieldIndex, [&] {
            return std::string(what) + " offset 0 or " + Area() + " or at its end, found " + Hex(offset);
        });
    }
    return Convert(fieldIndex, offset, what);
}

template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::Arrive(uint32_t fieldIndex, uint32_t index, RecordKind kind, uint32_t count,
                               uint32_t length, const char* what, bool& isNew) {
    if constexpr (!kWords) {
        Entered entered;
        isNew = !Find(index, entered);
        return isNew ? Enter(index, kind, count) : Reached(entered, fieldIndex, kind, count, what);
    } else {
        isNew = false;
        if (index % 4 != 0) return false;
        // Only nodes and model records are claimed with a start of their
        // own: an array or list is all inside words, so that nothing reaches
        // one again here (the byte walk reads such a file).
        const bool claimed =
            kind == RecordKind::Node               ? claims_.ClaimFixed<kNodeSize, WordClaims::kNodeStart>(index)
            : kind == RecordKind::ModelRecord      ? claims_.ClaimFixed<kModelLength, WordClaims::kRecordStart>(index)
            : kind == RecordKind::VertexAttributes ? claims_.ClaimFixed<1, WordClaims::kInside>(index)
                                                   : claims_.Claim(index, length);
        if (claimed) [[likely]] {
            isNew = true;
            return true;
        }
        return ClaimedBefore(index, kind, count);
    }
}

// A record of the word walk reached again (the byte walk finds a record
// entered at `index` just then), or overlapping what was claimed.
template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::ClaimedBefore(uint32_t index, RecordKind kind, uint32_t count) const {
    const WordClaims::State state = claims_.Get(index / 4);
    if (state == WordClaims::kFree || state == WordClaims::kInside) return false;
    if (IsArray(kind) && count == 0) return true;  // the host reads nothing there
    return kind == (state == WordClaims::kNodeStart ? RecordKind::Node : RecordKind::ModelRecord);
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::Find(uint32_t index, Entered& entered) {
    for (uint8_t kind = 0; kind < 5; ++kind) {
        if (entered_[kind].words == nullptr || !entered_[kind].Test(index)) continue;
        entered = {static_cast<RecordKind>(kind), 0};
        if (IsArray(entered.kind)) {
            if (table_.empty()) table_.insert(listed_.begin(), listed_.end());
            entered.count = table_.at(index).count;
        }
        return true;
    }
    return false;
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::Enter(uint32_t index, RecordKind kind, uint32_t count) {
    Words& entered = entered_[static_cast<uint8_t>(kind)];
    if (entered.words == nullptr && !entered.Allocate(size_ / 64 + 1)) {
        return FailAtFileOffset(kModelHeaderSize, [&] { return "a data area small enough for the reader's memory"; });
    }
    entered.Set(index);
    if (IsArray(kind)) {
        const Entered array{kind, static_cast<uint16_t>(count)};  // counts are 16-bit fields
        listed_.emplace_back(index, array);
        if (!table_.empty()) table_.emplace(index, array);
    }
    return true;
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::Reached(const Entered& entered, uint32_t fieldIndex, RecordKind kind, uint32_t count,
                                const char* what) {
    const bool isArray = IsArray(kind);
    if (isArray && count == 0) return true;  // the host reads nothing there
    if (entered.kind == kind && (!isArray || entered.count >= count)) return true;
    return Fail(fieldIndex, [&] {
        return std::string(what) + " naming a record visited before only as the same kind" +
               (isArray ? " with at least " + std::to_string(count) + " entries" : std::string()) +
               ": the host would follow offsets left unconverted";
    });
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::Grid(EntryGrid& grid, uint32_t entrySize) {
    if (grid.Ready() || grid.Allocate(size_, entrySize)) return true;
    return FailAtFileOffset(kModelHeaderSize, [&] { return "a data area small enough for the reader's memory"; });
}

// A child or sibling link; `walkIt` tells whether its node is newly entered.
template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::NodeLink(uint32_t fieldIndex, const char* what, bool& walkIt, uint32_t& target) {
    walkIt = false;
    uint32_t offset;
    if (!ReadOffset(fieldIndex, offset, what)) return false;
    if (offset == 0) return true;
    if (!InsideFixed(offset, kNodeSize, target)) {
        return Fail(fieldIndex, [&] {
            return std::string(what) + " link to a 52-byte node " + Area() + ", found " + Hex(offset);
        });
    }
    return Convert(fieldIndex, offset, what) &&
           Arrive(fieldIndex, target, RecordKind::Node, 0, kNodeSize, what, walkIt);
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::Run(uint32_t rootOffset) {
    uint32_t root;
    if (!Inside(rootOffset, kNodeSize, root)) {
        return FailAtFileOffset(8, [&] {
            return "model offset of a 52-byte node " + Area() + ", found " + Hex(rootOffset);
        });
    }
    if (!(kWords ? claims_.Allocate(size_) : marks_.Allocate(size_))) {
        return FailAtFileOffset(kModelHeaderSize, [&] { return "a data area small enough for the reader's memory"; });
    }
    if constexpr (kWords) {
        if (size_ < kSmallestWordArea) return false;
        // The root is walked without being entered: the byte walk refuses a
        // link back to it, so the word walk leaves that to it.
        if (root % 4 != 0 || !claims_.Claim(root, kNodeSize)) return false;
    }

    // Nodes whose sibling step waits until their child's subtree is walked:
    // the walk's own stack, so that no depth of children reaches the thread's.
    std::vector<uint32_t> pending;
    uint32_t node = root;
    for (;;) {
        // Chunk model records name nothing the walk reads.
        if (kWords && Format() != ModelFormat::Chunk) Prefetch(node);
        if (!Model(node)) return false;

        bool walkIt;
        uint32_t next;
        if (!NodeLink(node + offsetof(ObjectNode, child), "child", walkIt, next)) return false;
        if (walkIt) {
            // In the word walk nothing but the node converts its sibling
            // field, so a 0 there stays 0: no sibling step to come back for.
            if (!kWords || Load32(block_ + node + offsetof(ObjectNode, sibling)) != 0) pending.push_back(node);
            node = next;
            continue;
        }

        // Siblings by iteration; when a chain ends, go on with the parent's.
        for (;;) {
            if (!NodeLink(node + offsetof(ObjectNode, sibling), "sibling", walkIt, next)) return false;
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

// The arrays that the model record of the node walked next likely names
// (the record's first lines come with the node; the arrays lie wherever the
// file put them, each a wait for memory when the walk reaches it).  Only raw
// offsets inside the data area are followed, and a field already converted
// (a record reached again) only misleads a prefetch.
template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT void FixUpWalk<kWords, kFormat>::Prefetch(uint32_t node) const {
    const uint32_t next = LikelyNext(node);
    if (next == kNowhere) return;
    const uint32_t after = LikelyNext(next);
    if (after != kNowhere) {
        const uint32_t later = RawIndex(after + offsetof(ObjectNode, model), ModelLength());
        if (later != kNowhere) __builtin_prefetch(block_ + later);
    }
    const uint32_t record = RawIndex(next + offsetof(ObjectNode, model), ModelLength());
    if (record == kNowhere) return;
    const bool basic = Format() == ModelFormat::Basic;
    for (const uint32_t field : {record + (basic ? kBasicMeshSets : kMeshListAttributes),
                                 record + (basic ? kBasicMaterials : kMeshListOpaque)}) {
        const uint32_t array = RawIndex(field, 0);
        if (array != kNowhere) __builtin_prefetch(block_ + array);
    }
}

template <bool kWords, ModelFormat kFormat>
KARTMOD_HOT bool FixUpWalk<kWords, kFormat>::Model(uint32_t nodeIndex) {
    const uint32_t fieldIndex = nodeIndex + offsetof(ObjectNode, model);
    uint32_t offset;
    if (!ReadOffset(fieldIndex, offset, "model offset")) return false;
    if (offset == 0) return true;
    const uint32_t length = ModelLength();
    uint32_t index;
    if (!InsideFixed(offset, length, index)) {
        return Fail(fieldIndex, [&] {
            return "model offset of a " + std::to_string(length) + "-byte model record " + Area() + ", found " +
                   Hex(offset);
        });
    }
    bool isNew;
    return Convert(fieldIndex, offset, "model offset") &&
           Arrive(fieldIndex, index, RecordKind::ModelRecord, 0, length, "model offset", isNew) &&
           (!isNew || FixModel(index));
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::FixModel(uint32_t index) {
    switch (Format()) {
    case ModelFormat::Basic:
        // The material array is converted also when the mesh-set array is
        // absent or was fixed before.
        return PlainOffset(index + kBasicPoints, "point array") &&
               PlainOffset(index + kBasicNormals, "normal array") &&
               CountedArray(index + kBasicMeshSets, index + kBasicMeshSetCount, false, RecordKind::MeshSets,
                            "mesh-set array") &&
               PlainOffset(index + kBasicMaterials, "material array");
    case ModelFormat::Chunk:
        return PlainOffset(index + kChunkVertices, "vertex chunk") &&
               PlainOffset(index + kChunkPolygons, "polygon chunk");
    case ModelFormat::MeshList:
        return VertexAttributes(index + kMeshListAttributes) &&
               CountedArray(index + kMeshListOpaque, index + kMeshListOpaqueCount, true, RecordKind::Meshes,
                            "opaque mesh array") &&
               CountedArray(index + kMeshListTranslucent, index + kMeshListTranslucentCount, true,
                            RecordKind::Meshes, "translucent mesh array");
    case ModelFormat::None:
        break;
    }
    return false;
}

// A mesh-set array (Basic, unsigned count) or mesh array (MeshList, signed
// count: 0 or less is no entry).  The count belongs to the array: the host
// reads it whenever the offset is not 0.
template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::CountedArray(uint32_t fieldIndex, uint32_t countIndex, bool signedCount, RecordKind kind,
                                     const char* what) {
    uint32_t offset;
    if (!ReadOffset(fieldIndex, offset, what)) return false;
    if (offset == 0) return true;
    if (!ReadValue(countIndex, 2, "an entry count")) return false;
    const uint16_t stored = Load16(block_ + countIndex);
    const uint32_t count = !signedCount ? stored : static_cast<int16_t>(stored) > 0 ? stored : 0;
    const uint32_t entrySize = kind == RecordKind::MeshSets ? kMeshSetEntrySize : kMeshEntrySize;
    const uint32_t length = count * entrySize;  // at most 65535 * 24
    uint32_t index;
    if (!Inside(offset, length, index)) {
        return Fail(fieldIndex, [&] {
            return std::string(what) + " of " + std::to_string(count) + " entries of " + std::to_string(entrySize) +
                   " bytes " + Area() + ", found " + Hex(offset);
        });
    }
    bool isNew;
    return Convert(fieldIndex, offset, what) && Arrive(fieldIndex, index, kind, count, length, what, isNew) &&
           (!isNew || count == 0 || Entries(index, count, kind, what));
}

template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::Entries(uint32_t index, uint32_t count, RecordKind kind, const char* what) {
    const bool sets = kind == RecordKind::MeshSets;
    const uint32_t entrySize = sets ? kMeshSetEntrySize : kMeshEntrySize;
    EntryGrid& grid = sets ? meshSets_ : meshes_;
    if (!kWords && !Grid(grid, entrySize)) return false;
    uint32_t entry = index;
    if constexpr (kWords) {
        // The word walk claimed the whole array, so no other array shares an
        // entry: its offsets are converted four at a time, two mesh-set
        // entries or one mesh entry to a step; an odd last mesh set below.
        static constexpr Lanes kSetLanes[3] = {{0, ~0u, ~0u, ~0u}, {~0u, ~0u, 0, ~0u}, {~0u, ~0u, ~0u, ~0u}};
        static constexpr Lanes kMeshLanes[1] = {{~0u, 0, ~0u, 0}};
        static_assert(kMeshSetEntrySize == 24 && kMeshEntrySize == 16);
        const bool converted = sets ? ConvertLanes(block_ + index, count / 2, kSetLanes, base_, size_)
                                    : ConvertLanes(block_ + index, count, kMeshLanes, base_, size_);
        if (!converted) return false;
        entry += (sets ? count / 2 * 2 : count) * entrySize;
    }
    const uint32_t end = index + count * entrySize;
    while (entry < end) {
        if constexpr (!kWords) {
            if (grid.Clean(entry)) {
                entry = grid.SkipClean(entry, end);
                continue;
            }
            if (grid.Stop(entry)) {
                return Fail(entry, [&] {
                    return std::string(what) + " entries not walked by another array, whose offsets would be "
                                               "converted again";
                });
            }
        }
        bool converted = false;
        if (sets) {
            for (const uint32_t field : kMeshSetEntryOffsets) {
                converted |= Load32(block_ + entry + field) != 0;
                if (!PlainOffset(entry + field, "mesh-set entry")) return false;
            }
        } else {
            for (const uint32_t field : kMeshEntryOffsets) {
                converted |= Load32(block_ + entry + field) != 0;
                if (!PlainOffset(entry + field, "mesh entry")) return false;
            }
        }
        if constexpr (!kWords) grid.MarkWalked(entry, converted);
        entry += entrySize;
    }
    return true;
}

// The vertex attribute list of a MeshList model: 16-byte entries up to one
// whose first byte is 0xFF, of which only that byte is read.
template <bool kWords, ModelFormat kFormat>
bool FixUpWalk<kWords, kFormat>::VertexAttributes(uint32_t fieldIndex) {
    const char* what = "vertex attribute list";
    uint32_t offset;
    if (!ReadOffset(fieldIndex, offset, what)) return false;
    if (offset == 0) return true;
    uint32_t index;
    if (!InsideFixed(offset, 1, index)) {
        return Fail(fieldIndex, [&] {
            return "vertex attribute list offset 0 or " + Area() + ", found " + Hex(offset);
        });
    }
    bool isNew;
    // The word walk claims the first entry's first word here, the rest entry by entry.
    if (!Convert(fieldIndex, offset, what) ||
        !Arrive(fieldIndex, index, RecordKind::VertexAttributes, 0, 1, what, isNew)) {
        return false;
    }
    if (!isNew) return true;
    if (!kWords && !Grid(attributes_, kVertexAttributeEntrySize)) return false;
    for (uint32_t entry = index;;) {
        if (entry >= size_) {
            return Fail(fieldIndex, [&] { return "vertex attribute list ended by an entry of kind 0xFF " + Area(); });
        }
        if constexpr (!kWords) {
            if (attributes_.Clean(entry)) {
                // Entries another list walked, up to where it stopped.
                const uint32_t limit = size_ - (size_ - entry) % kVertexAttributeEntrySize;
                entry = attributes_.SkipClean(entry, limit);
                continue;
            }
            if (attributes_.Stop(entry)) {
                if (block_[entry] == kVertexAttributeEnd) return true;  // another list's end
                return Fail(entry, [&] {
                    return "vertex attribute entries not walked by another list, whose offsets would be converted "
                           "again";
                });
            }
        }
        if (!ReadValue(entry, 1, "a vertex attribute kind")) return false;
        const bool end = block_[entry] == kVertexAttributeEnd;
        if constexpr (kWords) {
            // The first entry's first word was claimed on arrival.
            using Claims = WordClaims;
            const bool claimed = entry == index ? end || claims_.ClaimFixed<12, Claims::kInside>(entry + 4)
                                 : end      ? claims_.ClaimFixed<1, Claims::kInside>(entry)
                                            : claims_.ClaimFixed<kVertexAttributeEntrySize, Claims::kInside>(entry);
            if (!claimed) return false;
        }
        if (end) {
            if constexpr (!kWords) attributes_.MarkEnd(entry);
            return true;
        }
        if (kVertexAttributeEntrySize > size_ - entry) {
            return Fail(entry, [&] { return "a 16-byte vertex attribute entry " + Area(); });
        }
        const bool converted = Load32(block_ + entry + kVertexAttributeData) != 0;
        if (!PlainOffset(entry + kVertexAttributeData, "vertex attribute data")) return false;
        if constexpr (!kWords) attributes_.MarkWalked(entry, converted);
        entry += kVertexAttributeEntrySize;
    }
}

}  // namespace

// The word walk, compiled for each format.
bool WordWalk(uint8_t* block, uint32_t size, ModelFormat format, uint32_t rootOffset) {
    switch (format) {
    case ModelFormat::Basic: return FixUpWalk<true, ModelFormat::Basic>(block, size, format, nullptr).Run(rootOffset);
    case ModelFormat::Chunk: return FixUpWalk<true, ModelFormat::Chunk>(block, size, format, nullptr).Run(rootOffset);
    case ModelFormat::MeshList:
        return FixUpWalk<true, ModelFormat::MeshList>(block, size, format, nullptr).Run(rootOffset);
    case ModelFormat::None: break;
    }
    return false;
}

bool ByteWalk(uint8_t* block, uint32_t size, ModelFormat format, uint32_t rootOffset, ModelReadReport* report) {
    return FixUpWalk<false, ModelFormat::None>(block, size, format, report).Run(rootOffset);
}

}  // namespace model_reading
