// A plain reading of model files for tests: the model rules transcribed step
// by step, slowly, with bounds checks that only say "outside" and a count of
// how often each byte was converted.  It says what the mod's reader must
// load, and why a file cannot be read soundly; the differential tests and the
// model fuzz target compare the two.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "assets/model_file.h"

struct ReferenceModel {
    enum class Verdict {
        Empty,    // no header accepted: not a model file
        Read,     // read soundly
        Outside,  // a read, a write or a followed offset outside the data area
        Twice,    // a byte converted twice
        Changed,  // a value read (count, kind, 0 offset) changed by a conversion
        Skipped,  // a record the walk skips that the host would read as another kind
    };
    Verdict verdict = Verdict::Empty;
    std::string why;  // for failure messages
    ModelFormat format = ModelFormat::None;
    uint32_t rootIndex = 0;      // block index of the root
    std::vector<uint8_t> block;  // the data area as fixed, with addresses from `base`
    std::map<uint32_t, std::string> labelsByAddress;
    std::map<std::string, uint32_t> labelsByName;
    std::map<uint32_t, std::vector<uint8_t>> metadata;
    size_t chunkBlocks = 0;  // blocks kept for chunks, replaced ones included
    std::string author, tool, description;
    std::vector<std::string> animations, morphs;
};

// Reads `file` as if its data block lay at address `base`.
ReferenceModel ReadReferenceModel(const std::vector<uint8_t>& file, uint32_t base);

// An empty string when `model` holds exactly what `reference` read; else what differs.
std::string CompareWithReference(const ModelFile& model, const ReferenceModel& reference);
