// Lays a model file out piece by piece, so that a source of millions of
// nodes is never held whole: the models first, then the nodes in the order
// the file keeps them (each node begun before its children and ended after
// them), then the chunk list.  It holds the file's bytes, in blocks, and 12
// bytes a label beside the label's name.
//
//   ModelFileWriter file(ModelFormat::Chunk);
//   file.AddModel(model);                 // every model, before any node
//   file.BeginNode();                     // the root
//   file.BeginNode(); file.EndNode(child);
//   file.EndNode(root);                   // its `children` are not read
//   file.Finish(source);                  // animations, morphs, texts, chunks
//   file.Write(sink);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "model_source.h"

class ModelFileWriter {
public:
    explicit ModelFileWriter(ModelFormat format);
    ~ModelFileWriter();
    ModelFileWriter(ModelFileWriter&&) noexcept;
    ModelFileWriter& operator=(ModelFileWriter&&) noexcept;

    // Throws std::runtime_error naming what does not fit the format.
    void AddModel(const ModelSource& model);
    // A node under the innermost node begun and not yet ended, or the next
    // root when none is; returns its number among the nodes, from 0.
    std::size_t BeginNode();
    // The innermost open node's fields; a model index beyond the models added
    // is written as no model.
    void EndNode(const NodeSource& node);
    // Gives node number `node` another label.
    void NameNode(std::size_t node, std::string_view name);
    // The chunk list after the nodes: labels, then `rest`'s animations,
    // morphs, author, description and chunks.  Throws std::runtime_error
    // for a file of no node or a label used twice (the first repeat in file
    // order).
    void Finish(const FileSource& rest);

    std::size_t Size() const;
    // Hands the bytes to `sink` in order, a block at a time; false as soon
    // as `sink` returns false.
    bool Write(const std::function<bool(const uint8_t*, std::size_t)>& sink) const;
    std::vector<uint8_t> Bytes() const;
    // Frees the bytes once they are written.
    void Release();

private:
    struct Layout;
    std::unique_ptr<Layout> layout_;
};

// The whole file of a source held in memory; throws as WriteModelFile.
ModelFileWriter LayOutModelFile(const FileSource& source);
