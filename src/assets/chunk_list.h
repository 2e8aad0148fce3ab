// Reading a model file's chunk list: labels, animations, morphs, the texts
// and every other chunk kept as data.
#pragma once

#include <cstdint>

#include "assets/model_file.h"

namespace model_reading {

// Reads `model.chunkList` (the file's bytes from `start`, the chunk-list
// offset, to its end) into the model's labels, names, texts and metadata.
// What cuts the list short is a warning in `report`, never a refusal.
void ReadChunkList(ModelFile& model, uint32_t start, ModelReadReport* report);

}  // namespace model_reading
