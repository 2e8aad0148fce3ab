// Builds small model files byte by byte for the model reader's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/model_file.h"

class ModelBytes {
public:
    explicit ModelBytes(ModelFormat format = ModelFormat::Chunk) {
        const char* magic = format == ModelFormat::Basic   ? "KTRMDL\0\3"
                            : format == ModelFormat::Chunk ? "HVNMDL\0\3"
                                                           : "HVNBMDL\3";
        bytes.assign(magic, magic + 8);
        U32(0);  // model offset, set by EndData
        U32(0);  // chunk-list offset, set by EndData
    }

    uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }

    uint32_t U8(uint8_t value) {
        const uint32_t at = Here();
        bytes.push_back(value);
        return at;
    }
    uint32_t U16(uint16_t value) {
        const uint32_t at = Here();
        bytes.resize(at + 2);
        std::memcpy(&bytes[at], &value, 2);
        return at;
    }
    uint32_t U32(uint32_t value) {
        const uint32_t at = Here();
        bytes.resize(at + 4);
        std::memcpy(&bytes[at], &value, 4);
        return at;
    }
    uint32_t Zeros(uint32_t count) {
        const uint32_t at = Here();
        bytes.resize(at + count, 0);
        return at;
    }
    uint32_t Bytes(const std::string& text) {  // without a 0 byte
        const uint32_t at = Here();
        bytes.insert(bytes.end(), text.begin(), text.end());
        return at;
    }
    uint32_t Text(const std::string& text) {  // with its 0 byte
        const uint32_t at = Here();
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return at;
    }

    // A 52-byte node with zero transforms; links are file offsets (0 = none).
    uint32_t Node(uint32_t model = 0, uint32_t child = 0, uint32_t sibling = 0, uint32_t flags = 0) {
        const uint32_t at = U32(flags);
        U32(model);
        Zeros(36);
        U32(child);
        U32(sibling);
        return at;
    }

    void Put32(uint32_t offset, uint32_t value) {
        if (bytes.size() < offset + 4) bytes.resize(offset + 4);
        std::memcpy(&bytes[offset], &value, 4);
    }
    void Put16(uint32_t offset, uint16_t value) { std::memcpy(&bytes[offset], &value, 2); }
    uint32_t Get32(uint32_t offset) const {
        uint32_t value;
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    }

    // Ends the data area here: the chunk list starts at the current size.
    void EndData(uint32_t rootOffset) {
        Put32(8, rootOffset);
        Put32(12, Here());
    }

    // A chunk header: code and size; the data follows with U32/Text/Zeros.
    uint32_t Chunk(const char (&code)[5], uint32_t size) {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), code, code + 4);
        U32(size);
        return at;
    }
    void End() { bytes.insert(bytes.end(), {'E', 'N', 'D', 0}); }

    void Write(const std::filesystem::path& path) const {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<uint8_t> bytes;
};

// A fresh folder under the system's temporary folder, named for the test.
inline std::filesystem::path TestFolder(const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() / ("kartmod_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The address a file offset turns into inside the model's data block.
inline uintptr_t AddressOf(const ModelFile& model, uint32_t fileOffset) {
    return reinterpret_cast<uintptr_t>(model.buffers.front().data()) + fileOffset - 16;
}

// A 32-bit field of the loaded data block, by file offset.
inline uint32_t LoadedField(const ModelFile& model, uint32_t fileOffset) {
    uint32_t value;
    std::memcpy(&value, model.buffers.front().data() + fileOffset - 16, 4);
    return value;
}
