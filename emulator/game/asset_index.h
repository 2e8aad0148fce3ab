// The emulator's own reading of the mod's 18 model files, so that traces can
// say which file and record an address from the mod lies in.  It parses the
// files itself rather than trusting the mod's reader: a name in the trace then
// also says that the mod's block holds that file's records, fixed up as the
// file layout demands (docs/model-format.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One model file as the mod's reader would load it, seen from the file.
struct IndexedAssetFile {
    std::string name;    // "bg_2a": the file name without folder and extension
    uint32_t format = 0;  // 1 Basic, 2 Chunk, 3 MeshList
    uint32_t rootOffset = 0;
    std::vector<uint8_t> data;  // the data area as stored: file offsets 16 to the chunk list
    std::vector<uint32_t> nodes;   // file offsets of the nodes the reader's walk reaches, root first
    std::vector<uint32_t> models;  // file offsets of the model records it reaches
    // File offsets of the 32-bit fields the reader turns into addresses
    // (those not 0), sorted.
    std::vector<uint32_t> converted;
    std::map<uint32_t, std::string> labels;  // file offset -> label, from the "LABL" chunks
};

// Where the mod holds a file's data area: its block of `data.size()` bytes.
struct LoadedAssetBlock {
    uint32_t start;
    std::size_t file;  // index into AssetIndex::files
};

// A model file of the mod that its reader refuses, and why, in the words
// `hvnmdl check` uses: "offset 0x0000000C: expected ...", or "missing".
struct RefusedAssetFile {
    std::string file;  // "asset\\obj_kart_building\\model_tallbuilding.hvnmdl"
    std::string reason;
};

struct AssetIndex {
    std::vector<IndexedAssetFile> files;  // the files that could be read, in loading order
    std::vector<RefusedAssetFile> refused;  // the others, in loading order
    std::vector<LoadedAssetBlock> blocks;  // found so far; a file loaded twice has two
    std::map<uint32_t, std::string> nodeNames;   // cache of named addresses
    std::map<uint32_t, std::string> modelNames;
};

enum class AssetRecordKind { Node, Model };

// Reads the 18 model files under "<modFolder>\asset\..." (the folder as the
// mod was given it).  A file that is missing, or whose header or hierarchy the
// mod's reader could not follow, is left out.
AssetIndex ReadAssetIndex(const std::string& modFolder);

// Where the model file of that name (one of the 18: "model_tallbuilding")
// lies in the mod folder, "asset\\obj_kart_building\\model_tallbuilding.hvnmdl";
// "" for any other name.
std::string AssetFilePath(const std::string& name);

// Whether both mod folders hold that file (a path as AssetFilePath gives it)
// with the same bytes.
bool SameAssetFile(const std::string& folder, const std::string& otherFolder, const std::string& file);

// Reads one model file; false when it is missing or unusable, with the reason
// in `reason` when given.
bool ReadAssetFile(const std::string& path, const std::string& name, IndexedAssetFile& file,
                   std::string* reason = nullptr);

// How an address of a node or model record is named when it lies in a loaded
// file's block: the bare file name for the root node, "FILE#LABEL" where a
// label names its file offset, otherwise "FILE@0xOFFSET" with the file offset
// as eight upper-case hex digits (the width of every 32-bit value in the
// trace).  "" when no loaded asset file holds the address.  Memory is only
// read where it is readable, so any address is safe to ask about.
std::string NameAssetRecord(AssetIndex& index, uint32_t address, AssetRecordKind kind);
