// A sketch of a leaner fix-up walk, measured beside the mod's reader to show
// what the model loading goal asks of it.  It reads the file as the reader
// does (one read of the data area into a fresh block, then the chunk list),
// walks the hierarchy in the same order with the same rules, and rejects
// what the reader rejects in kind: offsets outside the data area, links back
// to the root, records that overlap, a node link naming another kind of
// record, shared arrays reached with more entries than were fixed.  It differs
// in its bookkeeping: one bitmap over the block's 4-byte words marks the
// claimed words, two more mark where nodes and model records start, and a
// fourth the fields to convert; records must be 4-byte aligned.  It ignores the chunk
// list's contents.  Not the mod's code: a measurement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LeanModel {
    std::vector<uint8_t> block;    // the data area, fixed up
    std::vector<uint8_t> tail;     // the chunk list, as read
    uint32_t root = 0;             // block index of the root node
    bool loaded = false;
    std::vector<uint32_t> fields;  // block indices of the converted fields, when asked for
};

LeanModel LeanLoad(const std::string& path, bool listFields = false);
