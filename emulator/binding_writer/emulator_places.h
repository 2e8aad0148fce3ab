// Where each entry of the emulator's binding lies in the emulator: a routine's
// qualified name, or a cell's offset in the emulator's `host` record (whose
// first member is the cells the mod sees).  Kept apart from the binding
// checks: it is read from the emulator's own layouts, which may not meet the
// mod's declarations in one source file.
#pragma once

#include <cstddef>

struct EmulatorPlace {
    const char* entry;
    const char* routine;  // null for a cell
    std::size_t cellOffset;
};

extern const EmulatorPlace kPlaces[];
extern const std::size_t kPlaceCount;
