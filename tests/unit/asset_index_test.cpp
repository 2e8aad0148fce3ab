// The emulator's own reading of the model files names the records of blocks
// that the mod's reader loaded, and nothing else.
#include "asset_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "assets/asset_catalogue.h"
#include "model_bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Keeps the low 32 bits, the width in which the index and the model links hold addresses.
uint32_t Address(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// The kind tells the lookup how to read the record at the address. The index is passed as
// non-const, so a lookup may change it; tests that depend on a first lookup therefore read a new
// index.
std::string NodeAt(AssetIndex& index, uint32_t address) {
    return NameAssetRecord(index, address, AssetRecordKind::Node);
}
std::string ModelAt(AssetIndex& index, uint32_t address) {
    return NameAssetRecord(index, address, AssetRecordKind::Model);
}

// Builds the name expected for a record without a label: offset 0x2C in bg_1a gives
// "bg_1a@0x0000002C". The suffix takes 12 bytes with its terminator, so it fits the buffer.
std::string Unlabelled(const std::string& file, uint32_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "@0x%08X", static_cast<unsigned>(offset));
    return file + text;
}

// bg_1a as a Chunk file: the root (model `unlabelledModel`) with child `hill`
// and the hill's sibling; hill and its sibling share `hillModel`.  Every
// record but the sibling and `unlabelledModel` is labelled, the root too.
struct LabelledFile {
    ModelBytes bytes{ModelFormat::Chunk};
    // Offsets within the file, not addresses. AddressOf turns one into an address for a particular
    // loaded copy.
    uint32_t root, hill, sibling, hillModel, unlabelledModel;

    LabelledFile() {
        // One word serves as the vertex data that both model records point at. The records are two
        // words each and differ in the second: hillModel repeats the vertices offset,
        // unlabelledModel has 0.
        const uint32_t vertices = bytes.U32(0);
        hillModel = bytes.U32(vertices);
        bytes.U32(vertices);
        unlabelledModel = bytes.U32(vertices);
        bytes.U32(0);
        // Sibling, hill, root: a node can only link to offsets already known, so the linked ones
        // are written first.
        sibling = bytes.Node(hillModel);
        hill = bytes.Node(hillModel, 0, sibling);
        root = bytes.Node(unlabelledModel, hill);
        bytes.EndData(root);
        // The size is written as 0 and filled in at the end, once the names are in place and the
        // length is known.
        const uint32_t labels = bytes.Chunk("LABL", 0);
        const uint32_t data = bytes.Here();
        for (uint32_t offset : {root, hill, hillModel}) {
            bytes.U32(offset);
            bytes.U32(0);  // name position, set below
        }
        // A pair of all-ones words ends the label list.
        bytes.U32(0xFFFFFFFF);
        bytes.U32(0xFFFFFFFF);
        // Second pass over the pairs, in the same order as the offsets above. Name positions count
        // from the start of the chunk's data: three pairs and the end pair take 4 * 8 = 32 bytes,
        // so "root_label" is at 32.
        uint32_t pair = data;
        for (const char* name : {"root_label", "hill", "hill_model"}) {
            bytes.Put32(pair + 4, bytes.Text(name) - data);
            pair += 8;
        }
        // The size field is the second word of the chunk header. The length covers pairs and names
        // but not the header itself.
        bytes.Put32(labels + 4, bytes.Here() - data);
        bytes.End();
    }

    std::filesystem::path WriteModFolder(const std::string& test) const {
        const auto folder = TestFolder(test);
        bytes.Write(folder / "asset" / "bg" / "bg_1a.hvnmdl");
        return folder;
    }
};

TEST(AssetIndex, RecordsOfALoadedBlockAreNamedByRootLabelOrFileOffset) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_labels");
    const ModelFile model((folder / "asset" / "bg" / "bg_1a.hvnmdl").string().c_str());
    ASSERT_NE(model.root, nullptr);
    auto at = [&](uint32_t offset) { return static_cast<uint32_t>(AddressOf(model, offset)); };

    // A model record alone finds the block, before any node of the file.
    AssetIndex index = ReadAssetIndex(folder.string());
    // Hill and its sibling share this model, yet the model has one name, taken from its own label
    // and not from a node that uses it.
    EXPECT_EQ(ModelAt(index, at(file.hillModel)), "bg_1a#hill_model");
    EXPECT_EQ(ModelAt(index, at(file.unlabelledModel)), Unlabelled("bg_1a", file.unlabelledModel));
    // The root does have a label, root_label, but the bare file name takes its place.
    EXPECT_EQ(NodeAt(index, at(file.root)), "bg_1a");
    EXPECT_EQ(NodeAt(index, at(file.hill)), "bg_1a#hill");
    EXPECT_EQ(NodeAt(index, at(file.sibling)), Unlabelled("bg_1a", file.sibling));

    // A node alone finds it too.
    AssetIndex fresh = ReadAssetIndex(folder.string());
    // The sibling's model is labelled, but that label does not pass to the node, which is named by
    // its own offset.
    EXPECT_EQ(NodeAt(fresh, at(file.sibling)), Unlabelled("bg_1a", file.sibling));
    EXPECT_EQ(NodeAt(fresh, at(file.root)), "bg_1a");
}

TEST(AssetIndex, AFileLoadedTwiceIsNamedInBothBlocks) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_twice");
    const std::string path = (folder / "asset" / "bg" / "bg_1a.hvnmdl").string();
    const ModelFile first(path.c_str());
    const ModelFile second(path.c_str());
    AssetIndex index = ReadAssetIndex(folder.string());
    // The second copy is looked up first, so the first must still be found after the file has
    // already been matched to another block. An index that remembered one block per file would
    // fail on the next line.
    EXPECT_EQ(NodeAt(index, Address(second.root)), "bg_1a");
    EXPECT_EQ(NodeAt(index, Address(first.root)), "bg_1a");
    EXPECT_EQ(NodeAt(index, static_cast<uint32_t>(AddressOf(first, file.hill))), "bg_1a#hill");
}

TEST(AssetIndex, ABlockThatDiffersFromItsFileIsNotNamed) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_differs");
    const std::string path = (folder / "asset" / "bg" / "bg_1a.hvnmdl").string();
    ModelFile model(path.c_str());
    ASSERT_NE(model.root, nullptr);
    // One byte outside the root's record: the vertex chunk the models point at.
    model.buffers.front()[0] ^= 1;
    AssetIndex index = ReadAssetIndex(folder.string());
    // The root's own bytes are unchanged here, so an empty name shows that the rest of the block
    // is compared with the file too.
    EXPECT_EQ(NodeAt(index, Address(model.root)), "");

    // A link the mod left as a file offset.
    model.buffers.front()[0] ^= 1;
    // The byte is flipped back first, which leaves this link as the sole difference: it holds the
    // hill's file offset where a loaded block has an address.
    model.root->child = file.hill;
    // A new index, so that the answer cannot come from what the earlier lookup left behind.
    AssetIndex again = ReadAssetIndex(folder.string());
    EXPECT_EQ(NodeAt(again, Address(model.root)), "");
}

TEST(AssetIndex, AddressesNoLoadedFileHoldsAreNotNamedAndNeverRead) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_unknown");
    const ModelFile model((folder / "asset" / "bg" / "bg_1a.hvnmdl").string().c_str());
    AssetIndex index = ReadAssetIndex(folder.string());
    // Makes the index match a real block first, so the addresses below are tried against an index
    // that already knows one.
    ASSERT_EQ(NodeAt(index, Address(model.root)), "bg_1a");

#ifdef _WIN32
    // Any read of this page faults and ends the test run, which is how a lookup that touches an
    // unreadable address would show itself.
    void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_NE(page, nullptr);
#else
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
#endif
    // File offset 16 is where the block's first byte comes from, so adding the buffer size gives
    // the first address after it.
    const uint32_t block = static_cast<uint32_t>(AddressOf(model, 16));
    const uint8_t readable[64] = {};
    // Page + 4096 - 20 leaves 20 bytes before the page ends, and 0xFFFFFFF0 leaves 16 before the
    // address space does, so an end computed as address plus record size can pass the limit.
    const uint32_t cases[] = {
        0x10,                                                       // never mapped
        Address(page), Address(page) + 4096 - 20,                   // mapped, not readable
        Address(readable),                                          // readable, no model
        block + static_cast<uint32_t>(model.buffers.front().size()),  // just past the block
        0xFFFFFFF0,                                                 // a record would wrap around
    };
    for (uint32_t address : cases) {
        EXPECT_EQ(NodeAt(index, address), "") << std::hex << address;
        EXPECT_EQ(ModelAt(index, address), "") << std::hex << address;
    }
#ifdef _WIN32
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(page, 0, MEM_RELEASE);
#else
    munmap(page, 4096);
#endif
}

TEST(AssetIndex, TheShippedCatalogueIsNamedFileByFileAndTheSixPartsByLabel) {
    // There is no #ifdef around this test, so the build must define the folder macro for this file
    // to compile.
    const std::string folder = KARTMOD_STAGED_MOD_DIR;
    LoadAssetCatalogue(folder.c_str());
    AssetIndex index = ReadAssetIndex(folder);
    // The parts first: no node of their file has been named yet.
    const char* const parts[kLumoxPartCount] = {"lumox_part_p0", "lumox_part_p1", "lumox_part_p2",
                                                "lumox_part_p3", "lumox_part_p4", "lumox_part_p5"};
    for (int part = 0; part < kLumoxPartCount; ++part) {
        EXPECT_EQ(ModelAt(index, Address(assetCatalogue.LumoxParts[part])),
                  std::string("object_lumox#") + parts[part]);
    }
    // The body is a labelled node and gets file and label; the root below it gets the file name
    // alone.
    EXPECT_EQ(NodeAt(index, Address(LumoxBody())), "object_lumox#body");
    EXPECT_EQ(NodeAt(index, Address(assetCatalogue.lumoxRoot)), "object_lumox");

    // Listed in the order of BackgroundModels, since entry i is compared with name i.
    const char* const backgrounds[kBackgroundModelCount] = {
        "bg_1a", "skybox_2a", "bg_2a", "skybox_3a", "skybox_3b", "skybox_cloud",
        "bg3b_pyramid", "bg3b_pyramid2", "bg3b_statues"};
    for (int entry = 0; entry < kBackgroundModelCount; ++entry) {
        EXPECT_EQ(NodeAt(index, Address(assetCatalogue.BackgroundModels[entry])), backgrounds[entry]);
    }
    const char* const buildings[kBuildingKindCount] = {
        "model_vornbuilding", "model_overpass", "model_tinybuilding", "model_mediumbuilding",
        "model_tallbuilding", "model_longbuilding", "model_longbuilding2"};
    for (int row = 0; row < kBuildingKindCount; ++row) {
        EXPECT_EQ(NodeAt(index, Address(assetCatalogue.buildingKinds[row].model)), buildings[row]);
    }
    // The volume comes from a file of its own, so its root is named after that file and not after
    // model_overpass, which shares its row.
    EXPECT_EQ(NodeAt(index, Address(assetCatalogue.buildingKinds[1].volume)), "volume_overpass");
}

}  // namespace
