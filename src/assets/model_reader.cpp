// The model reader.  It reads a file as the model rules do: the header, the
// data area into one block, the fix-up walk over it converting each stored
// offset in place (fix_up_walk.cpp, which holds the safety rule), then the
// chunk list (chunk_list.cpp).
#include "assets/model_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "assets/chunk_list.h"
#include "assets/fix_up_walk.h"
#include "assets/reader_helpers.h"
#include "platform/platform.h"
#include "regular_file.h"

namespace {

using model_reading::Hex;
using model_reading::Load32;
using model_reading::ByteWalk;
using model_reading::ReadChunkList;
using model_reading::WordWalk;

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
        if (!ByteWalk(block.data(), blockSize, model.format, modelOffset, report)) return clear();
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
    ReadChunkList(model, chunkListOffset, report);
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
