// Fuzz target for the model reader.  Any file must load or load empty, exactly
// as the plain reference reading says: the same verdict, and for a file read
// soundly the same block, root, labels, names, texts and chunks.  A loaded
// model must also be safe to hand to the host: the target walks every node and
// record reachable from the root, as the host's drawing routines would follow
// them, and checks that every address lies inside the data block with the
// whole record it names, and that every field holds the file's offset
// converted exactly once (so none was missed or fixed twice).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>


#include "assets/model_file.h"
#include "fuzz_target.h"
#include "model_reference.h"

namespace {

uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

class ReachableWalk {
public:
    ReachableWalk(const ModelFile& model, const uint8_t* file)
        : format_(model.format), file_(file),
          begin_(reinterpret_cast<uintptr_t>(model.buffers.front().data())),
          size_(model.buffers.front().size()) {}

    void Run(const ObjectNode* root) {
        const uintptr_t rootAddress = reinterpret_cast<uintptr_t>(root);
        CheckRange(rootAddress, kNodeSize);
        std::vector<uintptr_t> pending{rootAddress};
        nodes_.insert(rootAddress);
        while (!pending.empty()) {
            const uintptr_t node = pending.back();
            pending.pop_back();
            if (const uintptr_t model = Link(node + 4)) Model(model);
            for (const uintptr_t link : {node + 44, node + 48}) {
                const uintptr_t next = Link(link);
                if (next == 0) continue;
                CheckRange(next, kNodeSize);
                if (nodes_.insert(next).second) pending.push_back(next);
            }
        }
    }

private:
    // Block address to file offset.
    size_t FileOffset(uintptr_t address) const { return address - begin_ + kModelHeaderSize; }

    void CheckRange(uintptr_t address, size_t length) const {
        FUZZ_CHECK(address >= begin_);
        FUZZ_CHECK(address - begin_ <= size_ && length <= size_ - (address - begin_));
    }

    // A converted field: 0 stays 0, any other offset became block start + offset - 16.
    uintptr_t Link(uintptr_t field) const {
        CheckRange(field, 4);
        const uint32_t stored = Load32(file_ + FileOffset(field));
        const uint32_t now = Load32(reinterpret_cast<const uint8_t*>(field));
        if (stored == 0) {
            FUZZ_CHECK(now == 0);
            return 0;
        }
        FUZZ_CHECK(now == static_cast<uint32_t>(begin_ + stored - kModelHeaderSize));
        return now;
    }

    // A converted field whose target lies inside the data area or at its end
    // (a geometry array may start there; the reader never reads it).
    void Target(uintptr_t field, size_t length = 0) const {
        if (const uintptr_t target = Link(field)) CheckRange(target, length);
    }

    void Model(uintptr_t record) {
        if (!models_.insert(record).second) return;
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        switch (format_) {
        case ModelFormat::Basic: {
            CheckRange(record, kBasicModelReadSize);
            Target(record + 0);
            Target(record + 4);
            Target(record + 16);
            uint16_t count;
            std::memcpy(&count, bytes + 20, 2);
            if (const uintptr_t array = Link(record + 12)) {
                CheckRange(array, size_t{count} * kMeshSetEntrySize);
                for (uint32_t i = 0; i < count; ++i) {
                    const uintptr_t entry = array + i * kMeshSetEntrySize;
                    if (!entries_.insert(entry).second) continue;
                    for (uint32_t field = 4; field <= 20; field += 4) Target(entry + field);
                }
            }
            break;
        }
        case ModelFormat::Chunk:
            CheckRange(record, kChunkModelReadSize);
            Target(record + 0);
            Target(record + 4);
            break;
        case ModelFormat::MeshList: {
            CheckRange(record, kMeshListModelReadSize);
            if (uintptr_t entry = Link(record + 0)) {
                for (;; entry += kVertexAttributeEntrySize) {
                    CheckRange(entry, 1);
                    if (*reinterpret_cast<const uint8_t*>(entry) == kVertexAttributeEnd) break;
                    CheckRange(entry, kVertexAttributeEntrySize);
                    if (entries_.insert(entry).second) Target(entry + 8);
                }
            }
            int16_t counts[2];
            std::memcpy(counts, bytes + 16, 4);
            for (int i = 0; i < 2; ++i) {
                const uintptr_t array = Link(record + 8 + 4 * i);
                if (array == 0 || counts[i] <= 0) continue;
                CheckRange(array, size_t(counts[i]) * kMeshEntrySize);
                for (int j = 0; j < counts[i]; ++j) {
                    const uintptr_t entry = array + j * kMeshEntrySize;
                    if (!entries_.insert(entry).second) continue;
                    Target(entry + 8);
                    Target(entry + 0);
                }
            }
            break;
        }
        case ModelFormat::None:
            FUZZ_CHECK(false);
        }
    }

    ModelFormat format_;
    const uint8_t* file_;
    uintptr_t begin_;
    size_t size_;
    std::unordered_set<uintptr_t> nodes_;
    std::unordered_set<uintptr_t> models_;
    std::unordered_set<uintptr_t> entries_;
};

// Each chunk kept as data must point at a block of its own, of its size.
void CheckMetadata(const ModelFile& model) {
    for (const auto& [code, chunk] : model.metadata) {
        bool owned = false;
        for (size_t i = 1; i < model.buffers.size(); ++i) {
            if (model.buffers[i].data() == chunk.bytes || (chunk.size == 0 && model.buffers[i].empty())) {
                owned = model.buffers[i].size() == chunk.size;
                break;
            }
        }
        FUZZ_CHECK(owned);
    }
}


}  // namespace

// The reference reads plainly and slowly: larger inputs are checked for
// safety only.
constexpr size_t kReferenceLimit = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The mod reads without a report, hvnmdl with one; inputs of odd length
    // take the tools' path, whose answer must agree with the model.
    ModelReadReport report;
    const bool reported = size % 2 == 1;
    const ModelFile model(std::span<const uint8_t>(data, size), reported ? &report : nullptr);
    FUZZ_CHECK(model.visited.empty());
    if (size <= kReferenceLimit) {
        const uint32_t base = model.root != nullptr
                                  ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(model.buffers.front().data()))
                                  : 0x10000000u;
        const std::string diff =
            CompareWithReference(model, ReadReferenceModel(std::vector<uint8_t>(data, data + size), base));
        if (!diff.empty()) {
            // Lists that read the chunk list over and over are cut on purpose.
            ModelReadReport again;
            const ModelFile cut(std::span<const uint8_t>(data, size), &again);
            if (!again.listsCut) std::fprintf(stderr, "differs from the reference: %s\n", diff.c_str());
            FUZZ_CHECK(again.listsCut);
        }
    }
    if (reported) {
        bool rejected = false;
        for (const ModelProblem& problem : report.problems) rejected |= problem.rejected;
        FUZZ_CHECK(rejected == (model.root == nullptr));
        FUZZ_CHECK(report.fileSize == size);
    }
    if (model.root == nullptr) {
        FUZZ_CHECK(model.format == ModelFormat::None);
        FUZZ_CHECK(model.buffers.empty() && model.metadata.empty() && model.labelsByName.empty());
        FUZZ_CHECK(model.author.empty() && model.animations.empty() && model.morphs.empty());
        return 0;
    }
    FUZZ_CHECK(model.format != ModelFormat::None && !model.buffers.empty());
    ReachableWalk(model, data).Run(model.root);
    CheckMetadata(model);
    return 0;
}
