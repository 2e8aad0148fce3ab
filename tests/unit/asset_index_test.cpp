// The emulator's own reading of the model files names the records of blocks
// that the mod's reader loaded, and nothing else.
#include "asset_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "assets/asset_catalogue.h"
#include "assets/model_file.h"
#include "model_bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// AssetIndex is asked by 32-bit address, so the pointer is narrowed. The upper half of a wider
// pointer would be dropped and the lookup would ask about some other place, so the tests rely on
// their objects lying in the low 4 GiB.
uint32_t Address(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// The index goes in by non-const reference, so a lookup may change it. Tests in which it matters
// what was asked first therefore build a fresh index instead of using one again.
std::string NodeAt(AssetIndex& index, uint32_t address) {
    return NameAssetRecord(index, address, AssetRecordKind::Node);
}
std::string ModelAt(AssetIndex& index, uint32_t address) {
    return NameAssetRecord(index, address, AssetRecordKind::Model);
}

// The name expected for a record that is neither a root nor labelled: offset 28 in bg_1a gives
// "bg_1a@0x0000001C". The text needs 12 bytes with its terminator, so the buffer of 16 holds any
// 32-bit offset.
std::string Unlabelled(const std::string& file, uint32_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "@0x%08X", static_cast<unsigned>(offset));
    return file + text;
}

// bg_1a as a Chunk file: the root (model `unlabelledModel`) with child `hill`
// and the hill's sibling; hill and its sibling share `hillModel`.  Every
// record but the sibling and `unlabelledModel` is labelled, the root too.
struct LabelledFile {
    // Must be built with its format before the constructor body runs, as every offset below is a
    // position in these bytes.
    ModelBytes bytes{ModelFormat::Chunk};
    uint32_t root, hill, sibling, hillModel, unlabelledModel;

    // The data area starts at offset 16, and each write gives back where it landed: the vertex
    // word is at 16, hillModel at 20, unlabelledModel at 28, sibling at 36, hill at 88 and root at
    // 140. A node takes the offsets of the records it links to, so those have to be written first
    // and the root comes last.
    LabelledFile() {
        const uint32_t vertices = bytes.U32(0);
        hillModel = bytes.U32(vertices);
        bytes.U32(vertices);
        unlabelledModel = bytes.U32(vertices);
        bytes.U32(0);
        sibling = bytes.Node(hillModel);
        hill = bytes.Node(hillModel, 0, sibling);
        root = bytes.Node(unlabelledModel, hill);
        bytes.EndData(root);
        // The size is not known yet, so 0 holds its place until the names are written.
        const uint32_t labels = bytes.Chunk("LABL", 0);
        const uint32_t data = bytes.Here();
        for (uint32_t offset : {root, hill, hillModel}) {
            bytes.U32(offset);
            bytes.U32(0);  // name position, set below
        }
        // A pair of all ones ends the label list. Three labels and this end take 32 bytes, so the
        // names start 32 bytes after `data`.
        bytes.U32(0xFFFFFFFF);
        bytes.U32(0xFFFFFFFF);
        uint32_t pair = data;
        // The names must stand in the same order as the offsets above, since `pair` steps through
        // the 8-byte entries from the first. The second word of each entry gets the name's
        // position counted from `data`, not from the start of the file.
        for (const char* name : {"root_label", "hill", "hill_model"}) {
            bytes.Put32(pair + 4, bytes.Text(name) - data);
            pair += 8;
        }
        // Fills in the chunk's size, the word after its tag: the pairs, the end and the names,
        // without the chunk's own header.
        bytes.Put32(labels + 4, bytes.Here() - data);
        bytes.End();
    }

    // The file's name without its extension, bg_1a, is what the expected names begin with. Each
    // test passes a folder name of its own, so one does not overwrite another's file.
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
    // Turns an offset in the file into the address of the same record in the loaded block, which
    // is what a lookup starts from.
    auto at = [&](uint32_t offset) { return static_cast<uint32_t>(AddressOf(model, offset)); };

    // A model record alone finds the block, before any node of the file.
    AssetIndex index = ReadAssetIndex(folder.string());
    EXPECT_EQ(ModelAt(index, at(file.hillModel)), "bg_1a#hill_model");
    EXPECT_EQ(ModelAt(index, at(file.unlabelledModel)), Unlabelled("bg_1a", file.unlabelledModel));
    // The root carries the label root_label, yet the bare file name is expected: being the root
    // counts before having a label.
    EXPECT_EQ(NodeAt(index, at(file.root)), "bg_1a");
    EXPECT_EQ(NodeAt(index, at(file.hill)), "bg_1a#hill");
    EXPECT_EQ(NodeAt(index, at(file.sibling)), Unlabelled("bg_1a", file.sibling));

    // A node alone finds it too.
    AssetIndex fresh = ReadAssetIndex(folder.string());
    // The sibling is asked first because it is neither the root nor labelled, so the block has to
    // be found from an ordinary node.
    EXPECT_EQ(NodeAt(fresh, at(file.sibling)), Unlabelled("bg_1a", file.sibling));
    EXPECT_EQ(NodeAt(fresh, at(file.root)), "bg_1a");
}

// Both models stay alive together, so their blocks lie at different addresses. The later one is
// asked first, and finding it must not keep the earlier one from being found.
TEST(AssetIndex, AFileLoadedTwiceIsNamedInBothBlocks) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_twice");
    const std::string path = (folder / "asset" / "bg" / "bg_1a.hvnmdl").string();
    const ModelFile first(path.c_str());
    const ModelFile second(path.c_str());
    AssetIndex index = ReadAssetIndex(folder.string());
    EXPECT_EQ(NodeAt(index, Address(second.root)), "bg_1a");
    EXPECT_EQ(NodeAt(index, Address(first.root)), "bg_1a");
    EXPECT_EQ(NodeAt(index, static_cast<uint32_t>(AddressOf(first, file.hill))), "bg_1a#hill");
}

// The root's own record is intact in the first half, so an empty name shows that a match takes
// more than the record asked about.
TEST(AssetIndex, ABlockThatDiffersFromItsFileIsNotNamed) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_differs");
    const std::string path = (folder / "asset" / "bg" / "bg_1a.hvnmdl").string();
    ModelFile model(path.c_str());
    ASSERT_NE(model.root, nullptr);
    // One byte outside the root's record: the vertex chunk the models point at.
    model.buffers.front()[0] ^= 1;
    AssetIndex index = ReadAssetIndex(folder.string());
    EXPECT_EQ(NodeAt(index, Address(model.root)), "");

    // A link the mod left as a file offset.
    model.buffers.front()[0] ^= 1;
    // The byte flipped above is back to its old value, so this link is now the only difference. A
    // loaded link should hold an address, but here it holds the plain file offset 88.
    model.root->child = file.hill;
    // A new index, so that nothing kept from the failed lookup above can decide this one.
    AssetIndex again = ReadAssetIndex(folder.string());
    EXPECT_EQ(NodeAt(again, Address(model.root)), "");
}

TEST(AssetIndex, AddressesNoLoadedFileHoldsAreNotNamedAndNeverRead) {
    const LabelledFile file;
    const auto folder = file.WriteModFolder("index_unknown");
    const ModelFile model((folder / "asset" / "bg" / "bg_1a.hvnmdl").string().c_str());
    AssetIndex index = ReadAssetIndex(folder.string());
    // Shows first that the index does find this block. Without it, the empty names below could
    // come from an index that names nothing.
    ASSERT_EQ(NodeAt(index, Address(model.root)), "bg_1a");

#ifdef _WIN32
    // The page exists but may not be accessed: a plain read of it would fault and end the test
    // program, so a lookup has to find that out before it reads.
    void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_NE(page, nullptr);
#else
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
#endif
    // Offset 16 is the first byte of the data area, hence the start of the loaded block. Adding
    // the block's size gives the first address that no longer belongs to it.
    const uint32_t block = static_cast<uint32_t>(AddressOf(model, 16));
    // 64 bytes are enough for a 52-byte node, so only the contents can rule this one out, not its
    // size or access.
    const uint8_t readable[64] = {};
    // Two of these turn on a record's length. From 20 bytes before the page's end a 52-byte node
    // would run out of the page, and from 0xFFFFFFF0 its end would wrap to 0x00000024, which a
    // simple check of end against limit could take for a low, valid address.
    const uint32_t cases[] = {
        0x10,                                                       // never mapped
        Address(page), Address(page) + 4096 - 20,                   // mapped, not readable
        Address(readable),                                          // readable, no model
        block + static_cast<uint32_t>(model.buffers.front().size()),  // just past the block
        0xFFFFFFF0,                                                 // a record would wrap around
    };
    // Both kinds are asked, as an address refused as a node could still be accepted as a model
    // record.
    for (uint32_t address : cases) {
        EXPECT_EQ(NodeAt(index, address), "") << std::hex << address;
        EXPECT_EQ(ModelAt(index, address), "") << std::hex << address;
    }
#ifdef _WIN32
    VirtualFree(page, 0, MEM_RELEASE);
#else
    munmap(page, 4096);
#endif
}

TEST(AssetIndex, TheShippedCatalogueIsNamedFileByFileAndTheSixPartsByLabel) {
    const std::string folder = KARTMOD_STAGED_MOD_DIR;
    // Fills the global assetCatalogue whose pointers are looked up below. The index is read from
    // the same folder, so both work from the same files.
    LoadAssetCatalogue(folder.c_str());
    AssetIndex index = ReadAssetIndex(folder);
    // The parts first: no node of their file has been named yet.
    const char* const parts[kLumoxPartCount] = {"lumox_part_p0", "lumox_part_p1", "lumox_part_p2",
                                                "lumox_part_p3", "lumox_part_p4", "lumox_part_p5"};
    // The catalogue's parts are looked up as model records, not nodes, so their block must be
    // found without help from its root.
    for (int part = 0; part < kLumoxPartCount; ++part) {
        EXPECT_EQ(ModelAt(index, Address(assetCatalogue.LumoxParts[part])),
                  std::string("object_lumox#") + parts[part]);
    }
    EXPECT_EQ(NodeAt(index, Address(LumoxBody())), "object_lumox#body");
    EXPECT_EQ(NodeAt(index, Address(assetCatalogue.lumoxRoot)), "object_lumox");

    // Matched to the catalogue by position, so a change in the order of BackgroundModels needs the
    // same change here. The same holds for the buildings below.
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
    // Row 1 is the overpass. Its volume is expected under a bare file name, as the root of a file
    // separate from model_overpass.
    EXPECT_EQ(NodeAt(index, Address(assetCatalogue.buildingKinds[1].volume)), "volume_overpass");
}

}  // namespace

namespace {

// A folder of this process's own: the tests below write their file over and
// over, and other test programs may run at the same time.
std::filesystem::path OwnFolder(const std::string& name) {
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    return TestFolder(name + "_" + std::to_string(process));
}

// The emulator's verdict on a file (and its reason) beside the mod's reader's.
struct Verdicts {
    // The two flags have no value until Judge sets them; the reasons stay empty unless a reader
    // gives one.
    bool emulatorLoads;
    std::string emulatorReason;
    bool modLoads;
    std::string modReason;
};

// Both readers are given the same file from disk, and whatever was at `path` is replaced first.
// The emulator's reader is told the name bg_1a, which both callers also use as the file name.
Verdicts Judge(const ModelBytes& bytes, const std::filesystem::path& path) {
    bytes.Write(path);
    Verdicts verdicts;
    IndexedAssetFile file;
    verdicts.emulatorLoads = ReadAssetFile(path.string(), "bg_1a", file, &verdicts.emulatorReason);
    ModelReadReport report;
    const ModelFile model(path.string().c_str(), &report);
    verdicts.modLoads = model.root != nullptr;
    for (const ModelProblem& problem : report.problems) {
        // The report can hold problems that did not cause a refusal, so these are passed over.
        // Only the first one that did is kept, to set against the emulator's single reason.
        if (problem.rejected && verdicts.modReason.empty()) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "0x%08X", static_cast<unsigned>(problem.offset));
            // Puts the mod's problem into the form of the emulator's reason, such as "offset
            // 0x00000014: expected ...", so that the two can be compared as strings.
            verdicts.modReason = std::string("offset ") + offset + ": expected " + problem.expected;
        }
    }
    return verdicts;
}

// Files the reader refuses for each part of its rule, and files it loads that
// look alike: the emulator refuses what the mod refuses, in the same words.
TEST(AssetIndex, TheEmulatorRefusesWhatTheModsReaderRefuses) {
    const auto folder = OwnFolder("asset_verdicts");
    struct Case {
        const char* what;
        ModelFormat format;
        // Writes the data area only. The loop below adds the end of the data area and of the file,
        // for which it needs the root's offset.
        std::function<uint32_t(ModelBytes&)> build;  // gives the root
    };
    const Case cases[] = {
        {"a polygon chunk outside the data area", ModelFormat::Chunk,
         [](ModelBytes& b) {
             const uint32_t record = b.U32(0);
             b.U32(0x10000);
             return b.Node(record);
         }},
        {"a polygon chunk at the data area's end", ModelFormat::Chunk,
         [](ModelBytes& b) {
             const uint32_t record = b.U32(0);
             // Header 16, record 8 and node 52 add up to 76, the first offset past the data area.
             // It tests the limit itself, where the case above is far outside.
             b.U32(16 + 8 + 52);
             return b.Node(record);
         }},
        {"a child naming a model record", ModelFormat::Chunk,
         [](ModelBytes& b) {
             // As long as a node, so the child link does not fail for lack of room; what is wrong
             // is that the same bytes serve as model record and as node.
             const uint32_t record = b.Zeros(52);
             return b.Node(record, record);
         }},
        {"a model offset naming a node", ModelFormat::Chunk,
         [](ModelBytes& b) {
             const uint32_t child = b.Node();
             return b.Node(child, child);
         }},
        {"a record whose polygon chunk is the root's converted model field", ModelFormat::Chunk,
         [](ModelBytes& b) { return b.Node(16); }},
        {"two records overlapping in a converted field", ModelFormat::Chunk,
         [](ModelBytes& b) {
             // One record takes the words at 16 and 20, the other those at 20 and 24. The word at
             // 20 is thus a field of both.
             const uint32_t first = b.U32(16);
             b.U32(16);
             b.U32(16);
             const uint32_t other = b.Node(first + 4);
             return b.Node(first, 0, other);
         }},
        {"a point array outside", ModelFormat::Basic,
         [](ModelBytes& b) {
             const uint32_t record = b.U32(0x10000);
             b.Zeros(18);
             return b.Node(record);
         }},
        {"a mesh-set entry outside", ModelFormat::Basic,
         [](ModelBytes& b) {
             // One mesh set of 24 bytes whose second word leads outside. The record that names it
             // is in order, so a reader must follow the array to see the fault.
             const uint32_t sets = b.Zeros(4);
             b.U32(0x10000);
             b.Zeros(16);
             const uint32_t record = b.Zeros(12);
             b.U32(sets);
             b.U32(0);
             b.U16(1);
             return b.Node(record);
         }},
        {"a mesh-set count overwritten by a conversion", ModelFormat::Basic,
         [](ModelBytes& b) {
             // The record starts at 16, which puts its count at 36. One 24-byte set at 16 covers
             // offsets 16 to 39, so it runs over the very count that gives its length.
             const uint32_t record = b.Zeros(12);
             b.U32(16);  // mesh sets: an array of one entry at 16 holds the count
             b.U32(0);
             b.U16(1);
             b.Zeros(2);
             return b.Node(record);
         }},
        {"an empty opaque array naming the translucent array of two", ModelFormat::MeshList,
         [](ModelBytes& b) {
             // Room for two entries of 16 bytes. Both array fields name it, with counts 0 and 2,
             // so the question is whether an empty array may share its place with a filled one.
             const uint32_t meshes = b.Zeros(32);
             const uint32_t record = b.U32(0);
             b.U32(0);
             b.U32(meshes);
             b.U32(meshes);
             b.U16(0);
             b.U16(2);
             return b.Node(record);
         }},
        {"the translucent array of two, then an empty opaque one", ModelFormat::MeshList,
         [](ModelBytes& b) {
             // The same layout with the counts exchanged, 2 and then 0, so that the two readers
             // must also agree when the filled array comes first.
             const uint32_t meshes = b.Zeros(32);
             const uint32_t record = b.U32(0);
             b.U32(0);
             b.U32(meshes);
             b.U32(meshes);
             b.U16(2);
             b.U16(0);
             return b.Node(record);
         }},
        {"a vertex attribute list without its end", ModelFormat::MeshList,
         [](ModelBytes& b) {
             // 16 for the header, 20 for this record and 52 for the node make 88, where the
             // attribute list is written after the node.
             const uint32_t record = b.U32(16 + 20 + 52);
             b.Zeros(16);
             const uint32_t root = b.Node(record);
             // One 16-byte entry fills the data area up to its end, so a reader looking for the
             // entry that closes the list would have to leave the area.
             b.U8(1);
             b.Zeros(15);
             return root;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelBytes bytes(c.format);
        // The build has to run before the data area is closed, and it does, as its result is the
        // argument: the root's offset.
        bytes.EndData(c.build(bytes));
        bytes.End();
        const Verdicts verdicts = Judge(bytes, folder / "bg_1a.hvnmdl");
        EXPECT_EQ(verdicts.emulatorLoads, verdicts.modLoads) << verdicts.modReason << " / " << verdicts.emulatorReason;
        // The wording is compared only when both refuse and the mod's reason does not contain
        // "found". For reasons that do, agreement on the verdict is enough.
        if (!verdicts.modLoads && !verdicts.emulatorLoads && verdicts.modReason.find("found") == std::string::npos) {
            EXPECT_EQ(verdicts.emulatorReason, verdicts.modReason);
        }
    }
}

// Every shipped file with bytes of its data area changed at random: the two
// readings agree on every one.
TEST(AssetIndex, TheEmulatorAgreesWithTheModsReaderOnDamagedShippedFiles) {
    const auto folder = OwnFolder("asset_damage");
    // A fixed seed gives the same damage on every run, so the file name and round in a failure
    // message are enough to meet it again.
    uint32_t seed = 12345;
    // The multiplication is meant to overflow: unsigned arithmetic wraps at 32 bits, which is the
    // generator's modulus.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int refused = 0, cases = 0;
    for (int index = 0; index < kCatalogueFileCount; ++index) {
        const CatalogueFile file = CatalogueFileAt(index);
        const auto shipped = std::filesystem::path(KARTMOD_STAGED_MOD_DIR) / "asset" / file.folder /
                             (std::string(file.name) + ".hvnmdl");
        ModelBytes original;
        original.bytes.clear();
        {
            std::ifstream in(shipped, std::ios::binary);
            original.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // A file that could not be opened gives no bytes and stops here, before the header word at
        // 12 is read.
        ASSERT_GT(original.bytes.size(), 16u) << shipped;
        // The offset at which the data area ends. It has to be above 16, or the remainders below
        // would divide by zero.
        const uint32_t dataEnd = original.Get32(12);
        for (int round = 0; round < 60; ++round) {
            // Each round starts from the undamaged file, so changes do not pile up from one round
            // to the next.
            ModelBytes damaged = original;
            const int changes = 1 + static_cast<int>(next() % 3);
            for (int change = 0; change < changes; ++change) {
                // Picks a byte from 16 up to the one before dataEnd, so the header and the chunk
                // list stay as shipped.
                const uint32_t at = 16 + next() % (dataEnd - 16);
                // A small offset in place of a word, or one byte flipped.
                if (next() % 2 == 0 && at + 4 <= dataEnd) {
                    // The position is rounded down to a whole word, 23 to 20 for instance, and
                    // never falls below 16. The new value is itself an offset within the data
                    // area, so it passes for a link and gets past a plain range check.
                    damaged.Put32(at & ~3u, 16 + next() % (dataEnd - 16));
                } else {
                    // Flips a single bit. This branch also takes the last three bytes of the area,
                    // where a word counted from `at` would not fit.
                    damaged.bytes[at] ^= static_cast<uint8_t>(1u << (next() % 8));
                }
            }
            const Verdicts verdicts = Judge(damaged, folder / "bg_1a.hvnmdl");
            ++cases;
            refused += verdicts.modLoads ? 0 : 1;
            // Only the verdicts have to agree here; the reasons are printed to help explain a
            // difference.
            ASSERT_EQ(verdicts.emulatorLoads, verdicts.modLoads)
                << file.name << " round " << round << ": " << verdicts.modReason << " / " << verdicts.emulatorReason;
        }
    }
    // The damage reaches the rule: many files are refused, not all.
    EXPECT_GT(refused, cases / 50);
    // Some damaged files must still load, or two readers that refuse everything would pass as
    // agreeing.
    EXPECT_LT(refused, cases);
}

}  // namespace
