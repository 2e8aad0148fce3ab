#include "naming.h"

#include <map>

#include "trace.h"

namespace {

std::map<const TextureSet*, std::string> loadedArchives;

std::string UnknownAddress(const void* address) {
    return "unknown@" + Hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}

}  // namespace

std::string NodeName(const ObjectNode* node) {
    if (node == nullptr) return "null";
    return UnknownAddress(node);
}

std::string ModelName(const void* model) {
    if (model == nullptr) return "null";
    return UnknownAddress(model);
}

void NoteTextureSetLoaded(const TextureSet* set, const char* archive) {
    loadedArchives[set] = archive != nullptr ? archive : "null";
}

std::string TextureSetName(const TextureSet* set) {
    if (set == nullptr) return "null";
    const auto known = loadedArchives.find(set);
    if (known != loadedArchives.end()) return known->second;
    std::string name = "unloaded:" + std::to_string(set->count) + ":";
    if (set->count > 0 && set->names != nullptr && set->names[0].name != nullptr) {
        name += set->names[0].name;
    }
    return name;
}
