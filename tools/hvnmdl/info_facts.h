// What both views of `hvnmdl info` show of a loaded model: the data block
// read with bounds, each model record's kind, counts and meshes, the
// hierarchy's totals and the nodes in the reader's walk order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/model_file.h"
#include "buffered_output.h"
#include "geometry.h"

namespace inspect {

// Reads from the loaded data block only: geometry beyond what the reader
// checked may point anywhere, so every read is bounded here.
class Block {
public:
    explicit Block(const ModelFile& model)
        : start_(model.buffers.empty() ? 0 : reinterpret_cast<uintptr_t>(model.buffers.front().data())),
          size_(model.buffers.empty() ? 0 : model.buffers.front().size()) {}

    bool Read(uintptr_t address, void* out, std::size_t n) const {
        if (address < start_ || address - start_ > size_ || n > size_ - (address - start_)) return false;
        std::memcpy(out, reinterpret_cast<const void*>(address), n);
        return true;
    }
    uint32_t U32(uintptr_t address, bool& ok) const {
        uint32_t v = 0;
        ok = ok && Read(address, &v, 4);
        return v;
    }
    uint16_t U16(uintptr_t address, bool& ok) const {
        uint16_t v = 0;
        ok = ok && Read(address, &v, 2);
        return v;
    }
    // The file offset of an address the reader made: block start + o - 16,
    // in the 32-bit address space (a label at 0xFFFFFFFF stays that number).
    uint32_t Offset(uintptr_t address) const { return static_cast<uint32_t>(address - start_ + kModelHeaderSize); }
    uintptr_t Start() const { return start_; }
    std::size_t Size() const { return size_; }

private:
    uintptr_t start_;
    std::size_t size_;
};

inline const std::string_view* LabelAt(const ModelFile& model, uintptr_t address) {
    if (model.labelsByAddress.empty()) return nullptr;
    const auto found = model.labelsByAddress.find(address);
    return found == model.labelsByAddress.end() ? nullptr : &found->second;
}

// One stored count of a model record; `known` false shows as null.
struct Count {
    std::string_view key;
    int64_t value = 0;
    bool known = true;
};

// What both outputs show of a model record: its kind and stored counts, and
// each mesh as the geometry library reads it with the bounds of its drawn
// corners.  One is kept for the whole walk, so its lists keep their room.
struct RecordFacts {
    uintptr_t address = 0;
    const std::string_view* label = nullptr;
    const char* kind = nullptr;  // none for a file of no format
    Count counts[3];             // in the order the text names them
    int countCount = 0;
    geometry::Model read;
    std::vector<geometry::Bounds> meshBounds;
    geometry::Bounds bounds;
    uint64_t triangles = 0;
};

// The model record's kind and counts as docs/model-format.md lays them out.
// The record itself is as long as the reader reads it; fields beyond that are
// shown when present.
void ReadRecord(const ModelFile& model, const Block& block, uintptr_t record, RecordFacts& facts);

// The hierarchy's triangles as drawn (a record under two nodes counts twice)
// and the bounds of every drawn vertex through the node transforms.
void HierarchyTotals(const ModelFile& model, const Block& block, uint64_t& triangles, geometry::Bounds& bounds);

// The nodes in the reader's walk order, each once: a link to a node already
// listed is shown as a link only.  An explicit stack, since files may nest
// deeply, and one bit per byte of the block for the nodes listed.
template <class Visit>
void WalkNodes(const ModelFile& model, const Block& block, Visit visit) {
    if (model.root == nullptr) return;
    std::vector<bool> seen(block.Size() + 1, false);
    std::vector<std::pair<uintptr_t, int>> stack{{reinterpret_cast<uintptr_t>(model.root), 0}};
    while (!stack.empty()) {
        const auto [address, depth] = stack.back();
        stack.pop_back();
        ObjectNode node;
        if (!block.Read(address, &node, sizeof node) || seen[address - block.Start()]) continue;
        seen[address - block.Start()] = true;
        visit(address, depth, node);
        if (node.sibling != 0) stack.emplace_back(node.sibling, depth);
        if (node.child != 0) stack.emplace_back(node.child, depth + 1);
    }
}

// "basic", "chunk", "meshlist"; none for a file of no format.
const char* FormatName(ModelFormat format);

// A chunk code's four bytes.
inline std::string_view CodeBytes(const uint32_t& code) { return {reinterpret_cast<const char*>(&code), 4}; }

// A mesh's texture index, null when it has none.
void TextureIndex(Output& out, const geometry::Mesh& mesh);
// The texture index of each of the record's meshes, "[3,null]".
void TextureIndices(Output& out, const RecordFacts& facts);

// A reader problem as `check` and `info` word it: "offset 0x0000000C: expected ...".
std::string ProblemText(const ModelProblem& problem);

}  // namespace inspect
