// The fix-up walk over a model file's data block: it checks the block against
// the safety rule (fix_up_walk.cpp) and converts every stored offset to an
// address in place, in the order of the fix-up rule.
#pragma once

#include <cstdint>

#include "assets/model_file.h"

namespace model_reading {

// The fast walk of the common files (records on 4-byte boundaries, sharing no
// byte).  False when it cannot vouch for the file; the block is then partly
// converted and must be read again for the byte walk.
bool WordWalk(uint8_t* block, uint32_t size, ModelFormat format, uint32_t rootOffset);

// The walk of every file.  False when the file breaks the safety rule, with
// the field and what was expected there in `report` (when given).
bool ByteWalk(uint8_t* block, uint32_t size, ModelFormat format, uint32_t rootOffset, ModelReadReport* report);

}  // namespace model_reading
