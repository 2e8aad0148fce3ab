// Fuzz target for the emulator's object-set file reader, which reads the
// mod's files for the `race` command.  Any file must be read whole or refused
// with a message that names the offset: an accepted file holds exactly its
// header's count of 40-byte entries, each read back from its bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include "fuzz_target.h"
#include "object_set.h"
#include "options.h"


namespace {

template <typename Value>
Value Load(const uint8_t* p) {
    Value value;
    std::memcpy(&value, p, sizeof value);
    return value;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = WriteInputFile(data, size, "object-set.bin");

    std::vector<ObjectSetEntry> entries;
    std::string error;
    if (!ReadObjectSetFile(path, entries, error)) {
        FUZZ_CHECK(error.rfind("offset ", 0) == 0);
        FUZZ_CHECK(entries.empty());
        return 0;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(size >= 8 && std::memcmp(data, "KOBJ", 4) == 0 && Load<uint16_t>(data + 4) == 1);
    FUZZ_CHECK(entries.size() == Load<uint16_t>(data + 6) && size == 8 + 40 * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const uint8_t* entry = data + 8 + 40 * i;
        const ObjectPlacement& placed = entries[i].placement;
        FUZZ_CHECK(entries[i].offset == 8 + 40 * i);
        FUZZ_CHECK(placed.row == entry[0] && placed.count == static_cast<int8_t>(entry[1]));
        FUZZ_CHECK(placed.value == Load<int16_t>(entry + 2));
        for (int axis = 0; axis < 3; ++axis) {
            FUZZ_CHECK(placed.rotation[axis] == Load<int32_t>(entry + 4 + 4 * axis));
            // Bit for bit: a signalling NaN must reach the mod as it is.
            FUZZ_CHECK(std::memcmp(&placed.position[axis], entry + 16 + 4 * axis, 4) == 0);
            FUZZ_CHECK(std::memcmp(&placed.scale[axis], entry + 28 + 4 * axis, 4) == 0);
        }
    }
    return 0;
}
