#include "naming.h"

#include <map>

#include "asset_index.h"
#include "host_state.h"
#include "readable_memory.h"
#include "trace.h"

namespace {

std::map<const TextureSet*, std::string> loadedArchives;

uint32_t AddressOf(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

std::string UnknownAddress(const void* address) { return "unknown@" + Hex32(AddressOf(address)); }

// Read from the mod folder the first time a name is asked for: the files do
// not change while the emulator runs, and the mod has read them by then.
AssetIndex& Assets() {
    static AssetIndex index = ReadAssetIndex(host.loader.modFolder);
    return index;
}

std::string AssetName(const void* address, AssetRecordKind kind) {
    if (address == nullptr) return "null";
    std::string name = NameAssetRecord(Assets(), AddressOf(address), kind);
    return name.empty() ? UnknownAddress(address) : name;
}

// A text ended by a 0 byte, up to the first byte that cannot be read.
std::string ReadableText(const char* text) {
    constexpr std::size_t kLongestName = 256;
    std::string result;
    char c = 0;
    while (text != nullptr && result.size() < kLongestName &&
           CopyReadableMemory(reinterpret_cast<uintptr_t>(text + result.size()), &c, 1) && c != 0) {
        result += c;
    }
    return result;
}

}  // namespace

std::string NodeName(const ObjectNode* node) { return AssetName(node, AssetRecordKind::Node); }

std::string ModelName(const void* model) { return AssetName(model, AssetRecordKind::Model); }

void NoteTextureSetLoaded(const TextureSet* set, const char* archive) {
    loadedArchives[set] = archive != nullptr ? archive : "null";
}

std::string TextureSetName(const TextureSet* set) {
    if (set == nullptr) return "null";
    const auto known = loadedArchives.find(set);
    if (known != loadedArchives.end()) return known->second;
    // The set and its first name are the mod's memory: read only where readable.
    TextureSet copy{};
    if (!CopyReadableMemory(reinterpret_cast<uintptr_t>(set), &copy, sizeof copy)) return UnknownAddress(set);
    std::string name = "unloaded:" + std::to_string(copy.count) + ":";
    TextureName first{};
    if (copy.count > 0 && copy.names != nullptr &&
        CopyReadableMemory(reinterpret_cast<uintptr_t>(copy.names), &first, sizeof first)) {
        name += ReadableText(first.name);
    }
    return name;
}
