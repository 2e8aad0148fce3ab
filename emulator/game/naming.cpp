/*
 * Turns addresses in the mod's memory into names for traces and messages. Nodes and models are
 * looked up in the asset index, while texture sets are recognised by their content, with the
 * archive noted at load time as a fallback. The mod's texture sets and names are read through
 * CopyReadableMemory, so a bad pointer gives a substitute name or an empty text rather than a
 * crash. NoteTextureSetLoaded has to run before TextureSetName can use that fallback.
 */
#include "naming.h"

#include <map>

#include "asset_index.h"
#include "model_walk.h"
#include "host_state.h"
#include "readable_memory.h"
#include "trace.h"

namespace {

// Keyed by the set's address: loading another archive into the same set replaces the entry.
std::map<const TextureSet*, std::string> loadedArchives;

// Keeps the low 32 bits, the form in which addresses are looked up and printed here.
uint32_t AddressOf(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

std::string UnknownAddress(const void* address) { return "unknown@" + Hex32(AddressOf(address)); }

// An empty answer from the index means that no asset record was found, and the address itself then
// serves as the name.
std::string AssetName(const void* address, AssetRecordKind kind) {
    if (address == nullptr) return "null";
    std::string name = NameAssetRecord(ModAssetIndex(), AddressOf(address), kind);
    return name.empty() ? UnknownAddress(address) : name;
}

// A text ended by a 0 byte, up to the first byte that cannot be read.
std::string ReadableText(const char* text) {
    // Bounds the read when the mod's text has no ending 0 byte. Bytes are copied one at a time, so
    // a text that runs into unreadable memory keeps what came before.
    constexpr std::size_t kLongestName = 256;
    std::string result;
    char c = 0;
    while (text != nullptr && result.size() < kLongestName &&
           CopyReadableMemory(reinterpret_cast<uintptr_t>(text + result.size()), &c, 1) && c != 0) {
        result += c;
    }
    return result;
}

// The host's three texture archives of the kart courses, as it knows them: how
// many textures each holds and the first one's name.
struct HostArchive {
    const char* name;
    uint32_t count;
    const char* first;
};
const HostArchive kHostArchives[] = {
    {"building_obj", 32, "scity32_1"},
    {"bgCustom", 13, "scitynbg3"},
    {"bg3B", 14, "kd_hb_back1"},
};

struct SetContent {
    uint32_t count = 0;
    std::string first;
};

// The set's count and first name as the host reads them; false where the set cannot be read.
bool ReadSetContent(const TextureSet* set, SetContent& content) {
    TextureSet copy{};
    if (!CopyReadableMemory(reinterpret_cast<uintptr_t>(set), &copy, sizeof copy)) return false;
    content.count = copy.count;
    TextureName first{};
    // An empty set or an unreadable name table leaves the first name empty but still counts as a
    // successful read, because the count is known.
    if (copy.count > 0 && copy.names != nullptr &&
        CopyReadableMemory(reinterpret_cast<uintptr_t>(copy.names), &first, sizeof first)) {
        content.first = ReadableText(first.name);
    }
    return true;
}

// Both values must agree: 14 textures from "kd_hb_back1" is bg3B, but 13 from the same name
// matches nothing.
const HostArchive* ArchiveHolding(const SetContent& content) {
    for (const HostArchive& archive : kHostArchives) {
        if (archive.count == content.count && content.first == archive.first) return &archive;
    }
    return nullptr;
}

std::string Described(uint32_t count, const std::string& first) {
    return std::to_string(count) + " textures from \"" + first + "\"";
}

}  // namespace

std::string NodeName(const ObjectNode* node) { return AssetName(node, AssetRecordKind::Node); }

std::string ModelName(const void* model) { return AssetName(model, AssetRecordKind::Model); }

void NoteTextureSetLoaded(const TextureSet* set, const char* archive) {
    loadedArchives[set] = archive != nullptr ? archive : "null";
}

std::string TextureSetName(const TextureSet* set) {
    if (set == nullptr) return "null";
    // The set and its first name are the mod's memory: read only where readable.
    SetContent content;
    if (!ReadSetContent(set, content)) return UnknownAddress(set);
    // Content comes before the load note, so a set holding one of the host's archives gets that
    // archive's name even if it was loaded under another. A set of 5 textures from "abc" that was
    // never loaded ends up as "unloaded:5:abc".
    if (const HostArchive* archive = ArchiveHolding(content)) return archive->name;
    const auto known = loadedArchives.find(set);
    if (known != loadedArchives.end()) return known->second;
    return "unloaded:" + std::to_string(content.count) + ":" + content.first;
}

std::string TextureNameAt(const TextureSet* set, uint32_t index) {
    TextureSet copy{};
    if (set == nullptr || !CopyReadableMemory(reinterpret_cast<uintptr_t>(set), &copy, sizeof copy)) return "";
    TextureName entry{};
    // The index is tested before the entry's address is used: with a count of 13, index 12 is the
    // last one read.
    if (index >= copy.count || copy.names == nullptr ||
        !CopyReadableMemory(reinterpret_cast<uintptr_t>(copy.names + index), &entry, sizeof entry)) {
        return "";
    }
    return ReadableText(entry.name);
}

// An empty answer does not prove a match: it also covers null arguments, an unreadable set and an
// archive outside the host's table. The archive "bgCustom" with 14 textures from "kd_hb_back1"
// gives a message that states both contents.
std::string TextureSetMismatch(const char* archive, const TextureSet* set) {
    SetContent content;
    if (archive == nullptr || set == nullptr || !ReadSetContent(set, content)) return "";
    for (const HostArchive& known : kHostArchives) {
        if (std::string(archive) != known.name) continue;
        if (known.count == content.count && content.first == known.first) return "";
        return "HostLoadTextureSet given the archive \"" + std::string(archive) + "\" and a texture set of " +
               Described(content.count, content.first) + "; the archive holds " + Described(known.count, known.first);
    }
    return "";
}
