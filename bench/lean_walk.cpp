/*
 * Reads a model file, checks the records reachable from its root node, and only then rewrites
 * their offsets as memory addresses. LeanLoad reads the header, picks the format and loads the
 * bytes before the chunk list into a block. Run walks the nodes, claiming the words of each record
 * and marking the fields to convert, without changing the block. ConvertAll patches the marked
 * fields and must run only after Run has returned true. What follows in the file is kept
 * unconverted as the tail.
 */
#include "lean_walk.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// Bytes in a node record; the links at 44 and 48 are its last two words.
constexpr uint32_t kNode = 52;
enum class Format { None, Basic, Chunk, MeshList };
enum class ArrayKind : uint8_t { MeshSets, VertexAttributes, Meshes };

// Copying through memcpy allows any alignment; the value comes out in the machine's own byte
// order.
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

struct Bits {
    std::vector<uint32_t> words;
    // The extra word leaves room for the remainder of count / 32.
    explicit Bits(uint32_t count) : words(count / 32 + 1, 0) {}
    bool Test(uint32_t i) const { return (words[i >> 5] >> (i & 31)) & 1u; }
    void Set(uint32_t i) { words[i >> 5] |= 1u << (i & 31); }
    // Sets bits [begin, end) when none of them is set yet.
    bool SetRangeIfClear(uint32_t begin, uint32_t end) {
        // The first pass only tests and the second only sets, so a refused range leaves no bit
        // changed.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t i = begin; i < end;) {
                const uint32_t word = i >> 5;
                const uint32_t from = i & 31;
                // One past the last bit wanted in this word. For [30, 35), word 0 gets bits 30 and
                // 31, then word 1 gets bits 0 to 2. A full word is handled apart because shifting
                // a 32-bit value by 32 is undefined.
                const uint32_t to = end - (i & ~31u) >= 32 ? 32 : end - (i & ~31u);
                const uint32_t mask = (to == 32 ? ~0u : (1u << to) - 1) & ~((1u << from) - 1);
                if (pass == 0 && (words[word] & mask) != 0) return false;
                if (pass == 1) words[word] |= mask;
                i = (i & ~31u) + 32;
            }
        }
        return true;
    }
};

// Walks one block, once. Records it follows may be shared whole, but may not partly overlap, so
// converting a field of one cannot alter a count or link read through another.
class Walk {
public:
    // Each set has one bit per 4-byte word; the extra bit covers a last word that is cut short.
    Walk(uint8_t* block, uint32_t size, Format format)
        : b_(block), size_(size), format_(format), claimed_(size / 4 + 1), nodes_(size / 4 + 1),
          models_(size / 4 + 1), fields_(size / 4 + 1) {}

    // Turns the marked fields into addresses, once the whole walk has passed.
    void ConvertAll(std::vector<uint32_t>* converted) {
        // Offsets count from the start of the file and the block begins after the 16-byte header,
        // so offset 16 must become the address of b_[0]. The sum is kept to 32 bits.
        const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b_)) - 16;
        for (uint32_t word = 0; word < fields_.words.size(); ++word) {
            // Clearing the lowest set bit each time visits the fields in ascending order. A field
            // has one bit, so it is converted once even if it was marked repeatedly.
            for (uint32_t bits = fields_.words[word]; bits != 0; bits &= bits - 1) {
                const uint32_t field = (word * 32 + static_cast<uint32_t>(__builtin_ctz(bits))) * 4;
                const uint32_t value = Load32(b_ + field) + base;
                std::memcpy(b_ + field, &value, 4);
                if (converted != nullptr) converted->push_back(field);
            }
        }
    }

    bool Run(uint32_t rootOffset, uint32_t& root) {
        if (!Inside(rootOffset, kNode, root) || !Claim(root, kNode)) return false;
        root_ = root;
        nodes_.Set(root / 4);
        std::vector<uint32_t> pending;
        uint32_t node = root;
        // Depth first without recursion: the link at 44 is followed at once, while the node waits
        // in pending until its link at 48 has its turn. A long chain of nodes therefore cannot
        // exhaust the call stack.
        for (;;) {
            if (!Model(node)) return false;
            bool walk;
            uint32_t next;
            if (!NodeLink(node + 44, walk, next)) return false;
            if (walk) {
                pending.push_back(node);
                node = next;
                continue;
            }
            for (;;) {
                if (!NodeLink(node + 48, walk, next)) return false;
                if (walk) {
                    node = next;
                    break;
                }
                // No node is left whose second link is unread, so everything reachable has passed.
                if (pending.empty()) return true;
                node = pending.back();
                pending.pop_back();
            }
        }
    }

private:
    // Block index of a 4-aligned record of `length` bytes inside the data area.
    bool Inside(uint32_t offset, uint32_t length, uint32_t& index) const {
        if (offset < 16 || (offset & 3) != 0) return false;
        index = offset - 16;
        // Comparing with the space left avoids a sum that could wrap. With a size of 100 and a
        // length of 52, offset 64 (index 48) just fits and offset 68 does not.
        return index <= size_ && length <= size_ - index;
    }
    // Claims the words of [index, index + length); false when one is taken.
    bool Claim(uint32_t index, uint32_t length) {
        // Rounds the end up to a whole word: 22 bytes take 6 words, and a length of 0 claims
        // nothing.
        return claimed_.SetRangeIfClear(index / 4, (index + length + 3) / 4);
    }
    void Convert(uint32_t field) { fields_.Set(field / 4); }
    // For a pointer whose target is not examined: it need only start inside the block, at any
    // alignment, and claims no words there. Zero stays zero.
    bool Plain(uint32_t field) {
        const uint32_t offset = Load32(b_ + field);
        if (offset == 0) return true;
        if (offset < 16 || offset - 16 >= size_) return false;
        Convert(field);
        return true;
    }
    // Returns false for a bad link; walk is set only when the target is new. A link to the root is
    // refused, while one to another known node is accepted but not followed, so the walk ends even
    // if links form a loop. A target claimed as anything other than the start of a node fails.
    bool NodeLink(uint32_t field, bool& walk, uint32_t& target) {
        walk = false;
        const uint32_t offset = Load32(b_ + field);
        if (offset == 0) return true;
        if (!Inside(offset, kNode, target) || target == root_) return false;
        Convert(field);
        if (claimed_.Test(target / 4)) return nodes_.Test(target / 4);
        nodes_.Set(target / 4);
        walk = true;
        return Claim(target, kNode);
    }
    bool Model(uint32_t node) {
        const uint32_t offset = Load32(b_ + node + 4);
        if (offset == 0) return true;
        // The Basic length ends right after its 16-bit count at 20.
        const uint32_t length = format_ == Format::Basic ? 22 : format_ == Format::Chunk ? 8 : 20;
        uint32_t index;
        if (!Inside(offset, length, index)) return false;
        Convert(node + 4);
        // Nodes may share a model; its fields were already checked on the first visit.
        if (claimed_.Test(index / 4)) return models_.Test(index / 4);
        models_.Set(index / 4);
        if (!Claim(index, length)) return false;
        switch (format_) {
        case Format::Basic:
            return Plain(index) && Plain(index + 4) &&
                   Counted(index + 12, Load16(b_ + index + 20), ArrayKind::MeshSets) && Plain(index + 16);
        case Format::Chunk:
            return Plain(index) && Plain(index + 4);
        default: {
            // These counts are signed, and a negative one is treated as an empty array.
            const auto opaque = static_cast<int16_t>(Load16(b_ + index + 16));
            const auto translucent = static_cast<int16_t>(Load16(b_ + index + 18));
            return VertexAttributes(index) &&
                   Counted(index + 8, opaque > 0 ? opaque : 0, ArrayKind::Meshes) &&
                   Counted(index + 12, translucent > 0 ? translucent : 0, ArrayKind::Meshes);
        }
        }
    }
    bool Counted(uint32_t field, uint32_t count, ArrayKind kind) {
        const uint32_t offset = Load32(b_ + field);
        if (offset == 0) return true;
        const uint32_t entry = kind == ArrayKind::MeshSets ? 24 : 16;
        // Counts fit in 16 bits, so the product is at most 65535 * 24 and cannot overflow.
        const uint32_t length = count * entry;
        uint32_t index;
        // Even an empty array's pointer must land inside the block, hence the minimum length of 1.
        if (!Inside(offset, length == 0 ? 1 : length, index)) return false;
        Convert(field);
        if (claimed_.Test(index / 4)) {
            const auto use = arrays_.find(index);
            // A shared array must have the same kind and no more entries than were checked the
            // first time: after a use with 3 entries, one with 2 passes and one with 4 fails.
            return use != arrays_.end() && use->second.first == kind && use->second.second >= count;
        }
        arrays_.emplace(index, std::make_pair(kind, count));
        if (!Claim(index, length)) return false;
        for (uint32_t e = index; e < index + length; e += entry) {
            const bool fixed = kind == ArrayKind::MeshSets
                                   ? Plain(e + 4) && Plain(e + 8) && Plain(e + 12) && Plain(e + 16) && Plain(e + 20)
                                   : Plain(e + 8) && Plain(e + 0);
            if (!fixed) return false;
        }
        return true;
    }
    // This array has no count: 16-byte entries run until one whose first byte is 0xFF, so each is
    // bounds-checked and claimed as it is reached. The end marker claims a single word.
    bool VertexAttributes(uint32_t field) {
        const uint32_t offset = Load32(b_ + field);
        if (offset == 0) return true;
        uint32_t index;
        if (!Inside(offset, 1, index)) return false;
        Convert(field);
        if (claimed_.Test(index / 4)) {
            const auto use = arrays_.find(index);
            return use != arrays_.end() && use->second.first == ArrayKind::VertexAttributes;
        }
        arrays_.emplace(index, std::make_pair(ArrayKind::VertexAttributes, 0u));
        for (uint32_t e = index;; e += 16) {
            // The bounds test must come before the read of b_[e]; it also keeps size_ - e below
            // from wrapping.
            if (e >= size_ || claimed_.Test(e / 4)) return false;
            if (b_[e] == 0xFF) return Claim(e, 1);
            if (16 > size_ - e || !Claim(e, 16) || !Plain(e + 8)) return false;
        }
    }

    uint8_t* b_;
    uint32_t size_;
    Format format_;
    Bits claimed_;  // 4-byte words some record reads or converts
    Bits nodes_;    // words where a node starts
    Bits models_;   // words where a model record starts
    Bits fields_;   // words to convert
    // Arrays by block index, with their kind and checked entry count; the count is 0 for vertex
    // attributes, whose sharing ignores it.
    std::unordered_map<uint32_t, std::pair<ArrayKind, uint32_t>> arrays_;
    uint32_t root_ = 0;
};

Format FormatOf(const uint8_t* header) {
    if (header[7] != 3) return Format::None;
    // Seven bytes are compared, so the six-letter names must be followed by a zero byte.
    if (std::memcmp(header, "KTRMDL\0", 7) == 0) return Format::Basic;
    if (std::memcmp(header, "HVNMDL\0", 7) == 0) return Format::Chunk;
    if (std::memcmp(header, "HVNBMDL", 7) == 0) return Format::MeshList;
    return Format::None;
}

}  // namespace

// On success, root is an index into the block, not an address, and the converted fields point into
// the block's own storage, so reallocating or copying it leaves them aimed at the old buffer.
// Check loaded first, since root may be set even when the walk fails.
LeanModel LeanLoad(const std::string& path, bool listFields) {
    LeanModel model;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return model;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    uint8_t header[16];
    // A size below 16 also covers a failed seek or tell, which leaves -1.
    if (size < 16 || std::fseek(file, 0, SEEK_SET) != 0 || std::fread(header, 1, 16, file) != 16) {
        std::fclose(file);
        return model;
    }
    const Format format = FormatOf(header);
    const uint32_t rootOffset = Load32(header + 8);
    const uint32_t chunkList = Load32(header + 12);
    if (format == Format::None || chunkList < 16 || chunkList > static_cast<uint32_t>(size)) {
        std::fclose(file);
        return model;
    }
    // With a chunk list at 116 in a 150-byte file, the block gets 100 bytes and the tail 34.
    model.block.resize(chunkList - 16);
    if (std::fread(model.block.data(), 1, model.block.size(), file) == model.block.size()) {
        Walk walk(model.block.data(), static_cast<uint32_t>(model.block.size()), format);
        if (walk.Run(rootOffset, model.root)) {
            walk.ConvertAll(listFields ? &model.fields : nullptr);
            model.loaded = true;
            model.tail.resize(static_cast<std::size_t>(size) - chunkList);
            // A short read here empties the tail, but the model still counts as loaded.
            if (std::fread(model.tail.data(), 1, model.tail.size(), file) != model.tail.size()) model.tail.clear();
        }
    }
    std::fclose(file);
    if (!model.loaded) model.block.clear();
    return model;
}
