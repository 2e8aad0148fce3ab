// Fuzz target that reads each input with both readers of the model format:
// the mod's `ModelFile` and the emulator's own `ReadAssetFile`, from which the
// traces name nodes and models.  The emulator must read every file the mod
// loads (it follows only the hierarchy, so it may also take files the mod
// refuses for a geometry offset), and for a file both read, the mod's block
// must be the file's data area with exactly the fields the emulator lists as
// converted turned into addresses and every other byte as the file has it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include "asset_index.h"
#include "assets/model_file.h"
#include "fuzz_target.h"
#include "options.h"


namespace {

uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = WriteInputFile(data, size, "asset-index.hvnmdl");

    const ModelFile model(path.c_str());
    IndexedAssetFile indexed;
    const bool read = ReadAssetFile(path, "input", indexed);
    FUZZ_CHECK(read || model.root == nullptr);
    if (model.root == nullptr) return 0;

    const ModelBlock& block = model.buffers.front();
    const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.data()));
    FUZZ_CHECK(indexed.format == static_cast<uint32_t>(model.format));
    FUZZ_CHECK(indexed.data.size() == block.size());
    FUZZ_CHECK(reinterpret_cast<const uint8_t*>(model.root) == block.data() + (indexed.rootOffset - 16));

    std::vector<bool> field(block.size(), false);
    for (const uint32_t offset : indexed.converted) {
        FUZZ_CHECK(offset >= 16 && offset - 16 + 4 <= block.size());
        const uint32_t index = offset - 16;
        FUZZ_CHECK(Load32(block.data() + index) == Load32(data + offset) + base - 16);
        for (uint32_t byte = index; byte < index + 4; ++byte) {
            FUZZ_CHECK(!field[byte]);  // no field is listed twice or overlaps another
            field[byte] = true;
        }
    }
    for (std::size_t byte = 0; byte < block.size(); ++byte) {
        if (!field[byte]) FUZZ_CHECK(block[byte] == data[16 + byte]);
    }
    return 0;
}
