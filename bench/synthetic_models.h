// Synthetic model files for the benchmarks, written byte by byte in the model
// file layout: a 16-byte header (magic and version, model offset, chunk-list
// offset), the data area of nodes and model records, then the chunk list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/model_file.h"

class ModelWriter {
public:
    explicit ModelWriter(ModelFormat format);

    ModelFormat format() const { return format_; }
    uint32_t Here() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t Zeros(uint32_t count);
    void Put32(uint32_t offset, uint32_t value);
    void Put16(uint32_t offset, uint16_t value);
    uint32_t Get32(uint32_t offset) const;
    void Append(const uint8_t* data, std::size_t size);

    // The data area ends here: the chunk list starts at the current size.
    void EndData(uint32_t rootOffset);
    uint32_t Chunk(const char (&code)[5], const std::vector<uint8_t>& data);
    void TextChunk(const char (&code)[5], const std::string& text);
    void End();

    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    ModelFormat format_;
    std::vector<uint8_t> bytes_;
};

// What one node's model record points to.
struct Geometry {
    uint32_t points = 0;       // Basic: point and normal arrays of 12-byte entries
    uint32_t meshSets = 0;     // Basic: mesh-set entries; MeshList: opaque meshes
    uint32_t stripBytes = 0;   // bytes of index data behind each mesh set or mesh
    uint32_t blobBytes = 16;   // Chunk: vertex and polygon data of each model
    bool shared = false;       // every model's offsets name one shared blob
};

// A tree of `count` nodes with fan-out `fanOut` (numbered breadth first and laid
// out in that order), each node with its own model record of the writer's
// format.  fanOut 1 gives a chain of children; 0 a single chain of siblings.
// Gives the root's file offset.
uint32_t AppendTree(ModelWriter& writer, uint32_t count, uint32_t fanOut, const Geometry& geometry);

// Data-area bytes one node of AppendTree takes, its model included.
uint32_t BytesPerNode(ModelFormat format, const Geometry& geometry);

// Complete files.
std::vector<uint8_t> TreeModel(ModelFormat format, uint32_t count, uint32_t fanOut,
                               const Geometry& geometry, bool labelEveryNode = false);
// A Basic file of about `bytes` bytes, geometry making up most of it.
std::vector<uint8_t> GeometryModel(uint32_t bytes);
// One Basic model whose mesh-set array holds `count` entries.
std::vector<uint8_t> MeshSetModel(uint32_t count);
// A copy of a model file `factor` times its size: its own data area unchanged,
// followed by a tree of nodes and models of the same format hung on the end
// of the root's sibling chain, then its chunk list.  Empty when the file's
// header cannot be used.
std::vector<uint8_t> EnlargedModel(const std::vector<uint8_t>& file, uint32_t factor);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
