// The model reader.  It reads a file as the model rules do: the data area
// into one block, the fix-up walk over it converting each stored offset in
// place, then the chunk list.
//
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
#include "assets/model_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#include "platform/platform.h"
#include "regular_file.h"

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
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// The walk's steps for each record, inlined into it.
#define KARTMOD_HOT [[gnu::always_inline]] inline

// ------------------------------------------------------------------ bitmaps

// Zeroed words from calloc: the system hands large ones out as fresh pages,
// so only the pages the walk touches cost anything.
struct Words {
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint64_t[], Free> words;

    bool Allocate(size_t count) {
        words.reset(static_cast<uint64_t*>(std::calloc(count, sizeof(uint64_t))));
        return words != nullptr;
    }
    bool Test(uint32_t bit) const { return (words[bit >> 6] >> (bit & 63)) & 1u; }
    void Set(uint32_t bit) { words[bit >> 6] |= uint64_t{1} << (bit & 63); }
    // The first clear bit in [bit, end), or end.
    uint32_t NextClear(uint32_t bit, uint32_t end) const {
        while (bit < end) {
            const uint64_t clear = ~words[bit >> 6] >> (bit & 63);
            if (clear != 0) {
                const uint32_t found = bit + static_cast<uint32_t>(__builtin_ctzll(clear));
                return found < end ? found : end;
            }
            bit = (bit | 63) + 1;
        }
        return end;
    }
};

// Two bits per byte of the data block: converted, and read as a value (a
// count, an entry kind, an offset found 0).
class ByteMarks {
public:
    static constexpr uint64_t kConverted = 0x5555555555555555ull;
    static constexpr uint64_t kRead = 0xAAAAAAAAAAAAAAAAull;

    bool Allocate(uint32_t size) { return marks_.Allocate(size / 32 + 2); }

    // The marks of bytes [index, index + n), n at most 4, as the low 2n bits.
    uint64_t Get(uint32_t index, uint32_t n) const {
        const uint32_t word = index >> 5;
        const uint32_t shift = 2 * (index & 31);
        uint64_t bits = marks_.words[word] >> shift;
        if (shift + 2 * n > 64) bits |= marks_.words[word + 1] << (64 - shift);
        return bits & ((uint64_t{1} << (2 * n)) - 1);
    }
    void Add(uint32_t index, uint32_t n, uint64_t kind) {
        const uint64_t bits = kind & ((uint64_t{1} << (2 * n)) - 1);
        const uint32_t word = index >> 5;
        const uint32_t shift = 2 * (index & 31);
        marks_.words[word] |= bits << shift;
        if (shift + 2 * n > 64) marks_.words[word + 1] |= bits >> (64 - shift);
    }

private:
    Words marks_;
};

// ------------------------------------------------------------------ fix-up walk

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

// The entries of one kind of array or list already walked, so that arrays or
// lists that overlap (in the same entry grid) never walk an entry twice: an
// entry walked before either converted something, which a second walk would
// convert again, or holds only 0 offsets, which a second walk leaves as they
// are.  One bit per entry position, grouped by the position's remainder
// modulo the entry size, so that a run of entries is a run of bits.
class EntryGrid {
public:
    bool Ready() const { return clean_.words != nullptr; }
    bool Allocate(uint32_t blockSize, uint32_t entrySize) {
        entrySize_ = entrySize;
        perPhase_ = blockSize / entrySize + 1;
        const size_t words = (size_t{perPhase_} * entrySize) / 64 + 2;
        return clean_.Allocate(words) && stop_.Allocate(words);
    }
    uint32_t Bit(uint32_t index) const { return index % entrySize_ * perPhase_ + index / entrySize_; }
    uint32_t Index(uint32_t bit) const { return bit % perPhase_ * entrySize_ + bit / perPhase_; }
    // From the entry at `index`, past every entry walked without a conversion,
    // at most up to `limit` (an index of the same grid).
    uint32_t SkipClean(uint32_t index, uint32_t limit) const {
        const uint32_t bit = Bit(index);
        const uint32_t end = bit + (limit - index) / entrySize_;
        const uint32_t found = bit == end ? end : NextUnset(bit, end);
        return index + (found - bit) * entrySize_;
    }
    bool Clean(uint32_t index) const { return clean_.Test(Bit(index)); }
    bool Stop(uint32_t index) const { return stop_.Test(Bit(index)); }
    void MarkWalked(uint32_t index, bool converted) { (converted ? stop_ : clean_).Set(Bit(index)); }
    void MarkEnd(uint32_t index) { stop_.Set(Bit(index)); }

private:
    uint32_t NextUnset(uint32_t bit, uint32_t end) const { return clean_.NextClear(bit, end); }

    Words clean_;  // walked, nothing converted, not a list's end
    Words stop_;   // walked, and converted something or ended a list
    uint32_t entrySize_ = 1;
    uint32_t perPhase_ = 0;
};

// Two bits for every 4-byte word of the data block, for the walk of files
// whose records all start on 4-byte boundaries and never share a byte: free,
// inside a record entered, or the first word of a node or of a model record
// (the only records the word walk lets a link reach again).
class WordClaims {
public:
    enum State : uint32_t { kFree = 0, kInside = 1, kNodeStart = 2, kRecordStart = 3 };

    bool Allocate(uint32_t size) {
        words_.reset(static_cast<uint32_t*>(std::calloc(size / 64 + 2, sizeof(uint32_t))));
        return words_ != nullptr;
    }
    State Get(uint32_t word) const { return static_cast<State>(words_[word >> 4] >> (2 * (word & 15)) & 3u); }
    // Claims the words of [index, index + length), at least one, as inside
    // words; false when one of them was claimed.  `index` is a multiple of 4.
    KARTMOD_HOT bool Claim(uint32_t index, uint32_t length) {
        const uint32_t first = index >> 2;
        const uint32_t count = length == 0 ? 1 : (length + 3) >> 2;
        if (count <= 16) {
            // A record of up to 64 bytes: its bits lie in two adjacent words.
            const uint32_t run = count == 16 ? ~0u : (1u << (2 * count)) - 1;
            const uint32_t shift = 2 * (first & 15);
            const uint32_t low = run << shift;
            const uint32_t high = (run >> 1) >> (31 - shift);
            uint32_t* words = &words_[first >> 4];
            if (((words[0] & low) | (words[1] & high)) != 0) return false;
            words[0] |= 0x55555555u & low;
            words[1] |= 0x55555555u & high;
            return true;
        }
        // More than 16 words: a partly covered bitmap word at each end, whole
        // ones between.
        const uint32_t last = first + count - 1;
        const uint32_t head = ~0u << (2 * (first & 15));
        const uint32_t tail = ~0u >> (30 - 2 * (last & 15));
        uint32_t* word = &words_[first >> 4];
        uint32_t* const lastWord = &words_[last >> 4];
        if ((*word & head) != 0) return false;
        *word |= 0x55555555u & head;
        for (++word; word < lastWord; ++word) {
            if (*word != 0) return false;
            *word = 0x55555555u;
        }
        if ((*lastWord & tail) != 0) return false;
        *lastWord |= 0x55555555u & tail;
        return true;
    }
    // The same for a record of a fixed `kLength` bytes (at most 64), from
    // masks made once for each of the 16 places a word has in its bitmap word.
    template <uint32_t kLength, State kStart>
    KARTMOD_HOT bool ClaimFixed(uint32_t index) {
        static_assert(kLength > 0 && kLength <= 64);
        static constexpr FixedMasks kMasks = MasksFor((kLength + 3) / 4, kStart);
        const uint32_t place = (index >> 2) & 15;
        uint32_t* words = &words_[index >> 6];
        const uint32_t low = words[0];
        const uint32_t high = words[1];
        if (((low & kMasks.test[0][place]) | (high & kMasks.test[1][place])) != 0) return false;
        words[0] = low | kMasks.set[0][place];
        words[1] = high | kMasks.set[1][place];
        return true;
    }

private:
    struct FixedMasks {
        uint32_t test[2][16];  // the bits of a record's words, in the word of its first and in the next
        uint32_t set[2][16];   // what a claim sets there
    };
    static constexpr FixedMasks MasksFor(uint32_t count, State start) {
        FixedMasks masks{};
        const uint64_t run = (uint64_t{1} << (2 * count)) - 1;
        for (uint32_t place = 0; place < 16; ++place) {
            const uint64_t test = run << (2 * place);
            const uint64_t set = (test & 0x5555555555555555ull) ^ (uint64_t{start ^ kInside} << (2 * place));
            masks.test[0][place] = static_cast<uint32_t>(test);
            masks.test[1][place] = static_cast<uint32_t>(test >> 32);
            masks.set[0][place] = static_cast<uint32_t>(set);
            masks.set[1][place] = static_cast<uint32_t>(set >> 32);
        }
        return masks;
    }

    struct Free {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Free> words_;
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

// ------------------------------------------------------------------ chunk list

// A label pair's place in the name sort: 8 bytes of its name from some depth
// on as one big-endian number, zero-filled past the name's end, in two
// halves, and the pair's index in file order.  The number orders names that
// agree before that depth as their bytes do (a name holds no 0 byte): such
// names sort by it alone unless they share those 8 bytes too, and two of them
// with the same number of which one ends within the 8 bytes are the same name.
struct NameKey {
    uint32_t high;  // the first 4 of the 8 bytes
    uint32_t low;
    uint32_t pair;  // kAlikeFollows set once the place is final and the next name is the same
};
constexpr uint32_t kAlikeFollows = 0x80000000u;

// Reads the chunk list from its bytes in memory.  Lists of "LABL", "ANIM" and
// "MORF" run to their terminators, past their own chunk if need be, and every
// string to its 0 byte or the end of the file; a name position at or past the
// end of the file names the empty string.
//
// The work stays linear: each string's end is found once (strings that share
// bytes share the search), and the names are views into the chunk list's own
// bytes.  Only lists that read the same entries over and over, which is what
// many chunks sharing one list do, could read more: all lists together read at
// most as many 4-byte entries as the chunk list has bytes, and are cut there.
class ChunkListReader {
public:
    ChunkListReader(ModelFile& model, uint32_t start, ModelReadReport* report)
        : model_(model), bytes_(model.chunkList.data()), start_(start),
          end_(start + static_cast<uint32_t>(model.chunkList.size())),
          budget_(model.chunkList.size() + 64), report_(report) {}

    void Read() {
        ReadChunks();
        MakeLabelMaps();
    }

private:
    void ReadChunks();
    void Warn(uint64_t offset, const std::string& expected) {
        if (report_ != nullptr) report_->problems.push_back({static_cast<uint32_t>(offset), expected, false});
    }
    const uint8_t* At(uint64_t offset) const { return bytes_ + (offset - start_); }
    // A list entry of `width` bytes at `offset`; false when the list ends here.
    bool Entry(uint64_t offset, uint32_t width, const char* what);
    std::string_view String(uint64_t position);
    size_t PairCount(uint64_t chunkData) const;
    bool Labels(uint64_t chunkData);
    void MakeLabelMaps();
    bool Names(uint64_t chunkData, std::vector<std::string_view>& out);

    ModelFile& model_;
    const uint8_t* bytes_;  // file bytes [start_, end_)
    uint32_t start_;
    uint32_t end_;
    uint64_t budget_;  // list entries left to read
    // Where a string search has gone: from a start to its 0 byte (or the end
    // of the file), each covering a run of bytes searched once.  While every
    // string starts past the runs searched before, as the strings of a list
    // mostly do, the runs are kept in order in `ordered_`; the first string
    // that does not moves them into `searched_`, which takes any order.
    std::vector<std::pair<uint32_t, uint32_t>> ordered_;
    std::map<uint32_t, uint32_t> searched_;
    bool inOrder_ = true;
    // Every label pair read, in file order, as {address, name}.
    std::vector<std::pair<uintptr_t, std::string_view>> labels_;
    bool addressesInOrder_ = true;  // each pair's address above the one before
    std::vector<NameKey> nameKeys_;  // one for each label pair, for the name sort
    ModelReadReport* report_;
};

bool ChunkListReader::Entry(uint64_t offset, uint32_t width, const char* what) {
    if (end_ - offset < width) {
        Warn(offset, std::string(what) + " before the end of the file; the chunk list ends here");
        return false;
    }
    if (budget_ == 0) {
        if (report_ != nullptr) report_->listsCut = true;
        Warn(offset, "lists that do not read the chunk list over and over; the chunk list ends here");
        return false;
    }
    --budget_;
    return true;
}

std::string_view ChunkListReader::String(uint64_t position) {
    if (position >= end_) return {};
    const auto begin = static_cast<uint32_t>(position);
    uint32_t zero;
    if (inOrder_) {
        if (ordered_.empty() || ordered_.back().second < begin) {
            const void* found = std::memchr(At(begin), 0, end_ - begin);
            zero = found == nullptr ? end_
                                    : begin + static_cast<uint32_t>(static_cast<const uint8_t*>(found) - At(begin));
            ordered_.emplace_back(begin, zero);
            return {reinterpret_cast<const char*>(At(begin)), zero - begin};
        }
        const auto after = std::upper_bound(ordered_.begin(), ordered_.end(), std::pair(begin, UINT32_MAX));
        if (after != ordered_.begin() && std::prev(after)->second >= begin) {
            zero = std::prev(after)->second;  // inside a run searched before
            return {reinterpret_cast<const char*>(At(begin)), zero - begin};
        }
        inOrder_ = false;
        for (const auto& run : ordered_) searched_.emplace_hint(searched_.end(), run);
        ordered_ = {};
    }
    auto next = searched_.upper_bound(begin);
    if (next != searched_.begin() && std::prev(next)->second >= begin) {
        zero = std::prev(next)->second;  // inside a run searched before
    } else {
        const uint32_t limit = next == searched_.end() ? end_ : next->first;
        const void* found = std::memchr(At(begin), 0, limit - begin);
        if (found != nullptr) {
            zero = begin + static_cast<uint32_t>(static_cast<const uint8_t*>(found) - At(begin));
        } else if (next != searched_.end()) {
            zero = next->second;  // the string runs into a run searched before
            next = searched_.erase(next);
        } else {
            zero = end_;
        }
        searched_.emplace_hint(next, begin, zero);
    }
    return {reinterpret_cast<const char*>(At(begin)), zero - begin};
}

bool KeyLess(const NameKey& a, const NameKey& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
bool KeyEqual(const NameKey& a, const NameKey& b) { return a.high == b.high && a.low == b.low; }

// The key of `name` from `depth` on, for a name that lies in [.., end) or is
// empty (a view of no bytes at all for a name position past the end of the
// file).
void SetKey(NameKey& key, std::string_view name, size_t depth, const uint8_t* end) {
    key.high = key.low = 0;
    if (name.size() <= depth) return;
    const auto* p = reinterpret_cast<const uint8_t*>(name.data()) + depth;
    const size_t left = name.size() - depth;
    if (end - p >= 8) {
        uint32_t half[2];
        std::memcpy(half, p, 8);
        key.high = __builtin_bswap32(half[0]);
        key.low = __builtin_bswap32(half[1]);
        if (left < 4) {
            key.high &= ~(~0u >> (8 * left));
            key.low = 0;
        } else if (left < 8) {
            key.low &= left == 4 ? 0u : ~(~0u >> (8 * (left - 4)));
        }
        return;
    }
    for (size_t i = 0; i < 8; ++i) {
        const uint32_t byte = i < left ? p[i] : 0u;
        (i < 4 ? key.high : key.low) = (i < 4 ? key.high : key.low) << 8 | byte;
    }
}

uint64_t Key64(const NameKey& key) { return static_cast<uint64_t>(key.high) << 32 | key.low; }

// The bits in which some key of [first, last) differs from the first's.
uint64_t KeysDiffer(const NameKey* first, const NameKey* last) {
    uint32_t high = 0, low = 0;
    for (const NameKey* key = first; key < last; ++key) {
        high |= key->high ^ first->high;
        low |= key->low ^ first->low;
    }
    return static_cast<uint64_t>(high) << 32 | low;
}

// Stable sorts of [first, last) by key: insertion for short runs, else a
// radix sort over the bits in which the keys differ (`differ`, not 0), in
// digits of up to 11 bits, through `scratch`, which holds as many keys.
void InsertionSortByKey(NameKey* first, NameKey* last) {
    for (NameKey* next = first + 1; next < last; ++next) {
        const NameKey moved = *next;
        NameKey* at = next;
        for (; at > first && KeyLess(moved, at[-1]); --at) *at = at[-1];
        *at = moved;
    }
}

void RadixSortByKey(NameKey* first, NameKey* last, uint64_t differ, NameKey* scratch) {
    const size_t n = static_cast<size_t>(last - first);
    const auto lowest = static_cast<uint32_t>(__builtin_ctzll(differ));
    const uint32_t span = 64 - static_cast<uint32_t>(__builtin_clzll(differ)) - lowest;
    const uint32_t digits = (span + 10) / 11;
    const uint32_t width = (span + digits - 1) / digits;
    const uint32_t mask = (1u << width) - 1;
    NameKey* from = first;
    NameKey* to = scratch;
    for (uint32_t shift = lowest; shift < lowest + span; shift += width) {
        const auto digit = [&](const NameKey& key) { return static_cast<uint32_t>(Key64(key) >> shift) & mask; };
        uint32_t start[1u << 11];
        std::fill(start, start + mask + 1, 0u);
        for (const NameKey* key = from; key < from + n; ++key) ++start[digit(*key)];
        uint32_t sum = 0;
        for (uint32_t i = 0; i <= mask; ++i) {
            const uint32_t c = start[i];
            start[i] = sum;
            sum += c;
        }
        for (const NameKey* key = from; key < from + n; ++key) to[start[digit(*key)]++] = *key;
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

// Sorts [first, last) by key when it is a few rising runs, as names
// numbered in order are (node_1 to node_9, then node_10 to node_99, ...): by
// merging them, stably, through `scratch`, which holds as many keys.  False,
// and nothing moved, for more runs than that.
bool MergeRisingRuns(NameKey* first, NameKey* last, NameKey* scratch) {
    constexpr size_t kMostRuns = 16;
    size_t ends[kMostRuns + 1];
    size_t runs = 0;
    const size_t n = static_cast<size_t>(last - first);
    for (size_t i = 1; i < n; ++i) {
        if (KeyLess(first[i], first[i - 1])) {
            if (runs == kMostRuns - 1) return false;
            ends[runs++] = i;
        }
    }
    ends[runs++] = n;
    NameKey* from = first;
    NameKey* to = scratch;
    while (runs > 1) {
        size_t merged = 0;
        size_t begin = 0;
        for (size_t r = 0; r < runs; r += 2) {
            const size_t middle = ends[r];
            const size_t end = r + 1 < runs ? ends[r + 1] : middle;
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin, KeyLess);
            ends[merged++] = end;
            begin = end;
        }
        runs = merged;
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
    return true;
}

// Sorts the label pairs by name as the names' bytes order them, pairs of one
// name kept in file order, and marks in each such run all but the last.  A
// run of pairs (at first all of them, with the keys the caller set from the
// names' start) goes on from the first byte in which its names differ; it is
// sorted by the 8 bytes from there, and each run of names that agree in them
// and go on past them waits to be sorted by the next 8.  Runs wait in a list,
// not in recursion, as names can share long stretches; a run of one view many
// times over (one name position) is one name, already in file order.
void SortNames(std::vector<NameKey>& keys, const std::vector<std::pair<uintptr_t, std::string_view>>& pairs,
               const uint8_t* end) {
    struct Run {
        size_t first, last, depth;
    };
    std::vector<Run> runs;
    if (keys.size() > 1) runs.push_back({0, keys.size(), 0});
    std::vector<NameKey> scratch;
    const auto name = [&](const NameKey& key) { return pairs[key.pair].second; };
    const auto oneView = [&](const NameKey* first, const NameKey* last) {
        const char* const data = name(*first).data();
        return std::all_of(first + 1, last, [&](const NameKey& key) { return name(key).data() == data; });
    };
    while (!runs.empty()) {
        Run run = runs.back();
        runs.pop_back();
        NameKey* const first = keys.data() + run.first;
        NameKey* const last = keys.data() + run.last;
        if (run.depth > 0) {
            for (NameKey* key = first; key < last; ++key) SetKey(*key, name(*key), run.depth, end);
        }
        uint64_t differ = KeysDiffer(first, last);
        if (differ == 0) {
            // The names agree in these 8 bytes: one name, or on past them.
            if (name(*first).size() < run.depth + 8 || oneView(first, last)) {
                for (NameKey* same = first; same + 1 < last; ++same) same->pair |= kAlikeFollows;
            } else {
                runs.push_back({run.first, run.last, run.depth + 8});
            }
            continue;
        }
        // Leading bytes in which all agree, which no name ends in (as they
        // differ after them): the keys begin after them.
        const auto agreed = static_cast<uint32_t>(__builtin_clzll(differ) / 8);
        if (agreed > 0) {
            run.depth += agreed;
            for (NameKey* key = first; key < last; ++key) SetKey(*key, name(*key), run.depth, end);
            differ = KeysDiffer(first, last);
        }
        if (last - first <= 32) {
            InsertionSortByKey(first, last);  // a radix pass costs more than the whole sort
        } else {
            if (scratch.empty()) scratch.resize(keys.size());
            if (!MergeRisingRuns(first, last, scratch.data())) RadixSortByKey(first, last, differ, scratch.data());
        }
        for (NameKey* at = first; at < last;) {
            NameKey* alike = at + 1;
            while (alike < last && KeyEqual(*alike, *at)) ++alike;
            if (alike - at > 1 && name(*at).size() >= run.depth + 8 && !oneView(at, alike)) {
                runs.push_back({static_cast<size_t>(at - keys.data()), static_cast<size_t>(alike - keys.data()),
                                run.depth + 8});
            } else {
                for (NameKey* same = at; same + 1 < alike; ++same) same->pair |= kAlikeFollows;
            }
            at = alike;
        }
    }
}

// Room for `more` entries after those of `list`, growing as push_back would
// when many lists come one after another.
template <class List>
void Reserve(List& list, size_t more) {
    if (list.capacity() - list.size() < more) list.reserve(std::max(list.size() + more, 2 * list.capacity()));
}

// The label pairs from `chunkData` on as Labels will read them, for a list
// that holds no more than that.
size_t ChunkListReader::PairCount(uint64_t chunkData) const {
    const uint64_t limit = std::min<uint64_t>(budget_, (end_ - chunkData) / 8);
    size_t pairs = 0;
    for (uint64_t pair = chunkData; pairs < limit; pair += 8, ++pairs) {
        if (Load32(At(pair)) == kListEnd && Load32(At(pair + 4)) == kListEnd) break;
    }
    return pairs;
}

bool ChunkListReader::Labels(uint64_t chunkData) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(model_.buffers.front().data());
    const size_t pairs = PairCount(chunkData);
    Reserve(labels_, pairs);
    Reserve(nameKeys_, pairs);
    if (inOrder_) Reserve(ordered_, pairs);
    const uint8_t* end = At(end_);
    for (uint64_t pair = chunkData;; pair += 8) {
        if (!Entry(pair, 8, "a label pair or the end pair 0xFFFFFFFF, 0xFFFFFFFF")) return false;
        const uint32_t labelOffset = Load32(At(pair));
        const uint32_t position = Load32(At(pair + 4));
        if (labelOffset == kListEnd && position == kListEnd) return true;
        const std::string_view name = String(chunkData + position);
        // Always converted, 0 included; the address is only a key here.
        const uintptr_t address = base + labelOffset - kModelHeaderSize;
        if (!labels_.empty() && labels_.back().first >= address) addressesInOrder_ = false;
        NameKey& key = nameKeys_.emplace_back();
        SetKey(key, name, 0, end);
        key.pair = static_cast<uint32_t>(labels_.size());
        labels_.emplace_back(address, name);
    }
}

// The label maps from every pair of every list, in file order: each map in
// key order, the last pair of a key counting.  Labels mostly come in address
// order, and then the pairs are the address map as they are; the names are
// sorted once.
void ChunkListReader::MakeLabelMaps() {
    SortNames(nameKeys_, labels_, At(end_));
    std::vector<std::pair<std::string_view, uintptr_t>> byName;
    byName.reserve(nameKeys_.size());
    for (const NameKey& key : nameKeys_) {
        if ((key.pair & kAlikeFollows) == 0) byName.emplace_back(labels_[key.pair].second, labels_[key.pair].first);
    }
    nameKeys_ = {};
    model_.labelsByName = SortedMap<std::string_view, uintptr_t>(std::move(byName));

    if (!addressesInOrder_) {
        std::stable_sort(labels_.begin(), labels_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t kept = 0;
        for (size_t i = 0; i < labels_.size(); ++i) {
            if (i + 1 < labels_.size() && labels_[i + 1].first == labels_[i].first) continue;
            labels_[kept++] = labels_[i];
        }
        labels_.resize(kept);
    }
    model_.labelsByAddress = SortedMap<uintptr_t, std::string_view>(std::move(labels_));
}

bool ChunkListReader::Names(uint64_t chunkData, std::vector<std::string_view>& out) {
    for (uint64_t field = chunkData;; field += 4) {
        if (!Entry(field, 4, "a name position or the end mark 0xFFFFFFFF")) return false;
        const uint32_t position = Load32(At(field));
        if (position == kListEnd) return true;
        out.push_back(String(chunkData + position));
    }
}

void ChunkListReader::ReadChunks() {
    uint64_t chunk = start_;
    while (chunk < end_) {
        if (end_ - chunk < 4) {
            Warn(chunk, "a 4-byte chunk code or the end of the file; the chunk list ends here");
            return;
        }
        const uint32_t code = Load32(At(chunk));
        if (code == ChunkCode("END\0")) return;
        if (end_ - chunk < 8) {
            Warn(chunk + 4, "a 4-byte chunk size; the chunk list ends here");
            return;
        }
        const uint32_t size = Load32(At(chunk + 4));
        const uint64_t data = chunk + 8;
        if (report_ != nullptr) report_->chunks.push_back({code, static_cast<uint32_t>(chunk), size});

        bool read = true;
        switch (code) {
        case ChunkCode("LABL"): read = Labels(data); break;
        case ChunkCode("ANIM"): read = Names(data, model_.animations); break;
        case ChunkCode("MORF"): read = Names(data, model_.morphs); break;
        case ChunkCode("AUTH"): model_.author = String(data); break;
        case ChunkCode("TOOL"): model_.tool = String(data); break;
        case ChunkCode("DESC"): model_.description = String(data); break;
        default: {
            // A chunk cut by the end of the file keeps the bytes the file has.
            const auto kept = static_cast<uint32_t>(size < end_ - data ? size : end_ - data);
            if (kept < size) Warn(chunk + 4, "chunk data of " + Hex(size) + " bytes inside the file, found " + Hex(kept));
            const uint8_t* bytes = At(data);
            model_.buffers.emplace_back(bytes, bytes + kept);
            model_.metadata[code] = {kept, model_.buffers.back().data()};
            break;
        }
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

// The file's bytes in order, from an open file or from memory.
class Input {
public:
    explicit Input(const RegularFile& file) : file_(&file) {}
    explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool Size(uint32_t& size) {
        if (file_ == nullptr) {
            if (bytes_.size() > UINT32_MAX) return false;
            size = static_cast<uint32_t>(bytes_.size());
            return true;
        }
        // As large as a stream's position can say, as before.
        if (file_->Size() > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
        size = static_cast<uint32_t>(file_->Size());
        // The header comes in one read, however it is asked for.
        headSize_ = std::min<uint32_t>(size, kModelHeaderSize);
        if (file_->ReadAt(0, head_, headSize_) != headSize_) headSize_ = 0;
        return true;
    }
    bool Read(void* out, uint32_t n) {
        if (n == 0) return true;
        if (file_ != nullptr) {
            if (n <= headSize_ && position_ <= headSize_ - n) {
                std::memcpy(out, head_ + position_, n);
            } else if (file_->ReadAt(position_, out, n) != n) {
                return false;
            }
            position_ += n;
            return true;
        }
        if (n > bytes_.size() - position_) return false;
        std::memcpy(out, bytes_.data() + position_, n);
        position_ += n;
        return true;
    }

    // Reads `n` bytes from `position` on, then goes on after them.
    bool ReadAgain(uint32_t position, void* out, uint32_t n) {
        position_ = position;
        return Read(out, n);
    }

private:
    const RegularFile* file_ = nullptr;
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    uint8_t head_[kModelHeaderSize] = {};
    uint32_t headSize_ = 0;
};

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

void ReadModel(ModelFile& model, Input& input, ModelReadReport* report) {
    uint32_t size;
    if (!input.Size(size)) {
        if (report != nullptr) report->problems.push_back({0, "a file whose size can be read", true});
        return;
    }
    if (report != nullptr) report->fileSize = size;

    // A rejected file keeps nothing: no half-converted block is ever handed out.
    auto clear = [&] {
        model.format = ModelFormat::None;
        model.root = nullptr;
        model.buffers.clear();
        model.visited.clear();
        if (report != nullptr) report->chunkListOffset = 0;
    };
    auto reject = [&](uint32_t offset, const std::string& expected) {
        if (report != nullptr) report->problems.push_back({offset, expected, true});
        clear();
    };

    uint8_t header[kModelHeaderSize];
    if (!input.Read(header, 8)) return reject(0, "an 8-byte magic and version");
    uint64_t magicAndVersion;
    std::memcpy(&magicAndVersion, header, 8);
    if (magicAndVersion >> 56 != 3) {
        return reject(7, "version 3, found " + std::to_string(magicAndVersion >> 56));
    }
    const uint64_t magic = magicAndVersion & 0x00FFFFFFFFFFFFFFull;
    if (magic == Magic("KTRMDL\0")) {
        model.format = ModelFormat::Basic;
    } else if (magic == Magic("HVNMDL\0")) {
        model.format = ModelFormat::Chunk;
    } else if (magic == Magic("HVNBMDL")) {
        model.format = ModelFormat::MeshList;
    } else {
        return reject(0, "the magic \"KTRMDL\", \"HVNMDL\" or \"HVNBMDL\"");
    }

    if (!input.Read(header + 8, 8)) return reject(8, "a model offset and a chunk-list offset");
    const uint32_t modelOffset = Load32(header + 8);
    const uint32_t chunkListOffset = Load32(header + 12);
    // The real size bounds every allocation, whatever the header claims.
    if (chunkListOffset < kModelHeaderSize || chunkListOffset > size) {
        return reject(12, "chunk-list offset from 0x00000010 to the file size " + Hex(size) + ", found " +
                              Hex(chunkListOffset));
    }
    if (report != nullptr) report->chunkListOffset = chunkListOffset;

    const uint32_t blockSize = chunkListOffset - kModelHeaderSize;
    model.buffers.emplace_back(blockSize);
    ModelBlock& block = model.buffers.front();
    if (!input.Read(block.data(), blockSize)) {
        return reject(kModelHeaderSize, "a data area of " + Hex(blockSize) + " bytes");
    }

    // The word walk reads the common files; what it cannot vouch for, the
    // byte walk reads again from the file's bytes.
    if (!WordWalk(block.data(), blockSize, model.format, modelOffset)) {
        if (!input.ReadAgain(kModelHeaderSize, block.data(), blockSize)) {
            return reject(kModelHeaderSize, "a data area of " + Hex(blockSize) + " bytes");
        }
        if (!FixUpWalk<false, ModelFormat::None>(block.data(), blockSize, model.format, report).Run(modelOffset)) return clear();
    }
    model.root = reinterpret_cast<ObjectNode*>(block.data() + (modelOffset - kModelHeaderSize));

    model.chunkList.resize(size - chunkListOffset);
    if (!input.Read(model.chunkList.data(), static_cast<uint32_t>(model.chunkList.size()))) {
        model.chunkList.clear();
        if (report != nullptr) {
            report->problems.push_back({chunkListOffset, "a readable chunk list; the chunk list ends here", false});
        }
        return;
    }
    ChunkListReader(model, chunkListOffset, report).Read();
}

// Reads the model; a file whose blocks the process has no memory left for
// (a 32-bit game's address space runs short long before a file's size
// limit) is one that cannot be read: the model is empty.
void ReadModelOrNothing(ModelFile& model, Input& input, ModelReadReport* report) {
    try {
        ReadModel(model, input, report);
    } catch (const std::bad_alloc&) {
        model.format = ModelFormat::None;
        model.root = nullptr;
        model.author = model.tool = model.description = std::string();
        model.metadata = {};
        model.labelsByAddress = {};
        model.labelsByName = {};
        std::vector<ModelBlock>().swap(model.buffers);
        std::vector<uint32_t>().swap(model.visited);
        std::vector<std::string_view>().swap(model.animations);
        std::vector<std::string_view>().swap(model.morphs);
        ModelBlock().swap(model.chunkList);
        if (report != nullptr) {
            report->chunkListOffset = 0;
            try {
                report->problems.push_back({0, "memory for the file's blocks, which the process does not have", true});
            } catch (const std::bad_alloc&) {
            }
        }
    }
}

}  // namespace

ModelFile::ModelFile(const char* path, ModelReadReport* report) {
    bool notRegular = false;
    RegularFile file;
    if (!OpenForReading(path, file, &notRegular)) {
        if (report != nullptr) {
            report->problems.push_back({0, notRegular ? "a regular file: this is not a regular file "
                                                        "(a folder, FIFO or device), which counts as missing"
                                                      : "a file that can be opened",
                                        true});
        }
        return;
    }
    Input input(file);
    ReadModelOrNothing(*this, input, report);
}

ModelFile::ModelFile(std::span<const uint8_t> file, ModelReadReport* report) {
    Input input(file);
    ReadModelOrNothing(*this, input, report);
}
