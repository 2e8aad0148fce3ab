/*
 * Checks what LoadAssetCatalogue puts into the global assetCatalogue, using small model files
 * written to a folder per test and, where a staged folder is defined, the shipped models. The
 * writers mark a file or node with a number, held in the root's flags or behind a model record.
 * FlagsOf and MarkerOf read it back after loading, so a wrong entry shows where it came from. The
 * catalogue outlives a test, so a test that reads it must load its own folder first. The texture
 * set test needs no files and compares the name tables with fixed lists.
 */
#include "assets/asset_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "model_bytes.h"

namespace {

// Position matters: entry i is written with tag 100 + i and must come back as BackgroundModels[i].
const char* const kBackgroundFiles[] = {"bg_1a",        "skybox_2a",     "bg_2a",
                                        "skybox_3a",    "skybox_3b",     "skybox_cloud",
                                        "bg3b_pyramid", "bg3b_pyramid2", "bg3b_statues"};
// Positions are rows of buildingKinds. The tests below use row 1 (model_overpass, the one with a
// volume) and row 4 (model_tallbuilding) as plain numbers, so reordering this list breaks them.
const char* const kBuildingFiles[] = {"model_vornbuilding", "model_overpass",     "model_tinybuilding",
                                      "model_mediumbuilding", "model_tallbuilding", "model_longbuilding",
                                      "model_longbuilding2"};

// A one-node model whose root flags tell which file it came from.
void WriteTagged(const std::filesystem::path& path, uint32_t tag) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t root = file.Node(0, 0, 0, tag);
    file.EndData(root);
    file.End();
    file.Write(path);
}

// The six-part object: root -> N1 (hub), whose sibling is the body; N1's
// child N2 and its siblings N3 to N6 up to `chainLength` of them.  The model
// of node Nk points at a 4-byte marker holding k.
void WriteLumox(const std::filesystem::path& path, int chainLength, bool body) {
    // chainLength must lie between 0 and 5: the chain loop starts at records[1 + chainLength], and
    // the last slot is 6.
    ModelBytes file(ModelFormat::Chunk);
    uint32_t records[7] = {};
    // Each pass writes the marker, then a two-word model record whose first word is the marker's
    // offset. All six records are written even when the chain uses fewer.
    for (uint32_t k = 1; k <= 6; ++k) {
        const uint32_t marker = file.U32(k);
        records[k] = file.U32(marker);
        file.U32(0);
    }
    uint32_t next = 0;
    // Built from the tail, since a node needs the offset of the sibling it links to. With
    // chainLength 5, N6 is written first and next ends as N2; with 2, N3 comes first and then N2.
    for (int k = 1 + chainLength; k >= 2; --k) next = file.Node(records[k], 0, next);  // N2.. chain
    // Offset 0 means no link, so without a body the hub has no sibling.
    const uint32_t bodyNode = body ? file.Node(0) : 0;
    const uint32_t hub = file.Node(records[1], next, bodyNode);
    const uint32_t root = file.Node(0, hub);
    file.EndData(root);
    file.Write(path);
}

// Takes two steps: the record's first word is the marker's address once the file is loaded, and
// the marker holds k. Addresses are 32 bits wide here, so the loaded data must lie within that
// range. Null gives 0, which no marker holds because k starts at 1, so the expected lists can
// write 0 for a missing part.
uint32_t MarkerOf(const void* record) {
    if (record == nullptr) return 0;
    uint32_t address;
    std::memcpy(&address, record, 4);
    uint32_t marker;
    std::memcpy(&marker, reinterpret_cast<const void*>(address), 4);
    return marker;
}

// Writes backgrounds with tags 100 to 108, buildings with 200 to 206, the overpass volume with 300
// and a complete six-part object. `skip` names a building to leave out; it has no effect on the
// other files.
std::filesystem::path WriteModFolder(const std::string& name, const std::string& skip = "") {
    const auto folder = TestFolder(name);
    uint32_t tag = 100;
    for (const char* file : kBackgroundFiles) {
        WriteTagged(folder / "asset" / "bg" / (std::string(file) + ".hvnmdl"), tag++);
    }
    tag = 200;
    for (const char* file : kBuildingFiles) {
        if (file != skip) WriteTagged(folder / "asset" / "obj_kart_building" / (std::string(file) + ".hvnmdl"), tag);
        // Advances for a skipped file too, so a tag stays 200 + row: without model_tallbuilding
        // (204), model_longbuilding still gets 205.
        ++tag;
    }
    WriteTagged(folder / "asset" / "obj_kart_building" / "volume_overpass.hvnmdl", 300);
    WriteLumox(folder / "asset" / "obj_kart_lumox" / "object_lumox.hvnmdl", 5, true);
    return folder;
}

// Giving 0 for null turns a missing model into a failed comparison with its nonzero tag instead of
// a crash.
uint32_t FlagsOf(const ObjectNode* node) { return node == nullptr ? 0 : node->flags; }

TEST(AssetCatalogue, WithAllFilesEveryEntryIsSetAndOnlyRowOneHasAVolume) {
    LoadAssetCatalogue(WriteModFolder("catalogue_all").string().c_str());

    for (int i = 0; i < kBackgroundModelCount; ++i) {
        EXPECT_EQ(FlagsOf(assetCatalogue.BackgroundModels[i]), 100u + i) << kBackgroundFiles[i];
    }
    for (int row = 0; row < kBuildingKindCount; ++row) {
        EXPECT_EQ(FlagsOf(assetCatalogue.buildingKinds[row].model), 200u + row) << kBuildingFiles[row];
        if (row != 1) {
            EXPECT_EQ(assetCatalogue.buildingKinds[row].volume, nullptr) << row;
        }
    }
    EXPECT_EQ(FlagsOf(assetCatalogue.buildingKinds[1].volume), 300u);

    ASSERT_NE(assetCatalogue.lumoxRoot, nullptr);
    // P0 to P5 come from N1, N5, N6, N4, N3, N2.
    const uint32_t expected[kLumoxPartCount] = {1, 5, 6, 4, 3, 2};
    for (int part = 0; part < kLumoxPartCount; ++part) {
        EXPECT_EQ(MarkerOf(assetCatalogue.LumoxParts[part]), expected[part]) << "P" << part;
    }
    ASSERT_NE(LumoxHub(), nullptr);
    // The hub keeps its links as integer addresses, so they are cast before being followed or
    // compared.
    EXPECT_EQ(MarkerOf(reinterpret_cast<const void*>(LumoxHub()->model)), 1u);
    ASSERT_NE(LumoxBody(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(LumoxBody()), LumoxHub()->sibling);
}

TEST(AssetCatalogue, WithoutTheTallBuildingOnlyRowFourIsNull) {
    LoadAssetCatalogue(WriteModFolder("catalogue_no_tall", "model_tallbuilding").string().c_str());

    EXPECT_EQ(assetCatalogue.buildingKinds[4].model, nullptr);
    for (int row = 0; row < kBuildingKindCount; ++row) {
        if (row != 4) {
            EXPECT_NE(assetCatalogue.buildingKinds[row].model, nullptr) << row;
        }
    }
    for (ObjectNode* background : assetCatalogue.BackgroundModels) EXPECT_NE(background, nullptr);
    EXPECT_NE(assetCatalogue.buildingKinds[1].volume, nullptr);
    for (void* part : assetCatalogue.LumoxParts) EXPECT_NE(part, nullptr);
}

TEST(AssetCatalogue, AShortSixPartHierarchyLeavesTheMissingPartsNull) {
    const auto folder = WriteModFolder("catalogue_short");
    const auto lumox = folder / "asset" / "obj_kart_lumox" / "object_lumox.hvnmdl";
    WriteLumox(lumox, 2, false);  // N1 with N2 and N3 only, no body
    LoadAssetCatalogue(folder.string().c_str());

    ASSERT_NE(LumoxHub(), nullptr);
    EXPECT_EQ(LumoxBody(), nullptr);
    // N2 and N3 supply P5 and P4. P1, P2 and P3 come from N5, N6 and N4, which this file lacks.
    const uint32_t expected[kLumoxPartCount] = {1, 0, 0, 0, 3, 2};
    for (int part = 0; part < kLumoxPartCount; ++part) {
        EXPECT_EQ(MarkerOf(assetCatalogue.LumoxParts[part]), expected[part]) << "P" << part;
    }

    // The load above filled the root and three parts, so this reload without the file shows that
    // old pointers are cleared and not kept.
    std::filesystem::remove(lumox);
    LoadAssetCatalogue(folder.string().c_str());
    EXPECT_EQ(assetCatalogue.lumoxRoot, nullptr);
    EXPECT_EQ(LumoxHub(), nullptr);
    EXPECT_EQ(LumoxBody(), nullptr);
    for (void* part : assetCatalogue.LumoxParts) EXPECT_EQ(part, nullptr);
}

TEST(AssetCatalogue, AModelPathIsTheModFolderAsGivenWithBackslashes) {
    const auto folder = TestFolder("catalogue_path");
    WriteTagged(folder / "asset" / "bg" / "sky.hvnmdl", 7);
    EXPECT_EQ(FlagsOf(LoadAssetModel(folder.string().c_str(), "bg", "sky")), 7u);
    EXPECT_EQ(LoadAssetModel(folder.string().c_str(), "bg", "none"), nullptr);
}

std::vector<std::string> NamesOf(const TextureSet& set) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < set.count; ++i) {
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a vector cannot do.
        EXPECT_EQ(set.names[i].attributes, 0u);
        EXPECT_EQ(set.names[i].handle, 0u);
        names.emplace_back(set.names[i].name);
    }
    return names;
}

TEST(AssetCatalogue, TheTextureSetsHoldTheirNamesInTextureIndexOrder) {
    EXPECT_EQ(NamesOf(BgCustomTextureSet),
              (std::vector<std::string>{"scitynbg3", "vscity32_1", "vscity256_1", "miu32_wb001", "miu64_wb001",
                                        "miu64_wb010", "miu128_wb001", "mission_nbg", "shcitynbg2", "st1_nbg2",
                                        "cp01", "map_gake", "map_gake3"}));
    EXPECT_EQ(NamesOf(Bg3BTextureSet),
              (std::vector<std::string>{"kd_hb_back1", "kd_hb_back2", "kd_pc_gckumo1", "kd_pc_gc04",
                                        "kd_pc_gc17", "kd_pc_hasira2", "kd_pc_gcsekizo2", "kd_pc_gcsekizo1",
                                        "kd_pc_kabe2", "kd_pc_gc07", "kd_pc_fkabe3", "kd_pc_fkabe1",
                                        "kd_pc_gc14", "kd_pc_kabe3"}));
    const std::vector<std::string> building = NamesOf(BuildingTextureSet);
    EXPECT_EQ(building,
              (std::vector<std::string>{
                  "scity32_1",    "shcity128_21", "shcity64_8",   "shcity128_17", "shcity256_9",  "st3_71",
                  "shcity128_27", "shcity128_28", "shcity64_12",  "shcity128_32", "shcity128_6",  "shcity256_7",
                  "scity128_43",  "shcity128_34", "shcity128_11", "scity128_11",  "shcity128_29", "shcity256_8",
                  "shcity128_33", "shcity64_8",   "miu128_ce009", "shcity128_31", "shcity64_7",   "shcity128_15",
                  "shcity32_1",   "shcity128_30", "shcity64_10",  "shcity64_9",   "miu64_rh017",  "miu32_rh009",
                  "miu32_rh004",  "miu32_rh001"}));
    // The repeated name shcity64_8 must stay in both places. Dropping entry 19 would move
    // miu128_ce009 from index 20 to 19 and shift the names after it as well.
    EXPECT_EQ(building[2], building[19]);
}

#ifdef KARTMOD_STAGED_MOD_DIR
TEST(AssetCatalogue, EveryShippedModelLoads) {
    LoadAssetCatalogue(KARTMOD_STAGED_MOD_DIR);
    for (int i = 0; i < kBackgroundModelCount; ++i) {
        EXPECT_NE(assetCatalogue.BackgroundModels[i], nullptr) << kBackgroundFiles[i];
    }
    for (int row = 0; row < kBuildingKindCount; ++row) {
        EXPECT_NE(assetCatalogue.buildingKinds[row].model, nullptr) << kBuildingFiles[row];
    }
    EXPECT_NE(assetCatalogue.buildingKinds[1].volume, nullptr);
    ASSERT_NE(assetCatalogue.lumoxRoot, nullptr);
    EXPECT_NE(LumoxBody(), nullptr);
    // A set drops duplicates, so its size falls below six if two parts share one model.
    std::set<void*> parts;
    for (void* part : assetCatalogue.LumoxParts) {
        EXPECT_NE(part, nullptr);
        parts.insert(part);
    }
    EXPECT_EQ(parts.size(), 6u);  // six distinct part models
}
#endif

}  // namespace
