/*
 * Builds small model files byte by byte and checks what the reader makes of them: offsets turned
 * into addresses, or an empty model and a reported problem. A test usually writes arrays and
 * records before the nodes that name them, closes the data area with EndData, may append chunks,
 * and passes the bytes to Load; AddressOf and LoadedField then compare loaded fields with file
 * offsets. Data starts at byte 16, behind a header with the root offset at 8 and the chunk-list
 * offset at 12. A node takes 52 bytes, with its model, child and sibling links at 4, 44 and 48. A
 * fault in the hierarchy must leave nothing behind, while a fault in the chunk list keeps the
 * hierarchy and the chunks read before it.
 */
#include "assets/model_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "model_bytes.h"

namespace {

// The span views file.bytes without copying them, so the builder has to live until the constructor
// returns. A temporary passed straight in does, since it lasts to the end of the full expression.
std::unique_ptr<ModelFile> Load(const ModelBytes& file, ModelReadReport* report = nullptr) {
    return std::make_unique<ModelFile>(std::span<const uint8_t>(file.bytes), report);
}

// A refused file must not leave a half-converted hierarchy behind. The buffers have to be gone as
// well as the root, even when the fault turns up deep in the walk, after earlier fields were
// already converted.
void ExpectEmpty(const ModelFile& model) {
    EXPECT_EQ(model.format, ModelFormat::None);
    EXPECT_EQ(model.root, nullptr);
    EXPECT_TRUE(model.buffers.empty());
    EXPECT_TRUE(model.labelsByAddress.empty());
    EXPECT_TRUE(model.metadata.empty());
    EXPECT_TRUE(model.author.empty());
}

// ------------------------------------------------------------ accepted files

TEST(ModelFile, AChunkNodeWithAModelHoldsAddressesInsideTheBlock) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t vertices = file.Zeros(16);
    const uint32_t polygons = file.Zeros(8);
    // A Chunk model record is two offsets, vertices at 0 and polygons at 4. The two arrays get
    // different sizes and places, so swapped fields would show up in the checks below.
    const uint32_t record = file.U32(vertices);
    file.U32(polygons);
    const uint32_t root = file.Node(record);
    file.EndData(root);
    file.End();

    const auto model = Load(file);
    ASSERT_EQ(model->format, ModelFormat::Chunk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(model->root), AddressOf(*model, root));
    EXPECT_EQ(model->root->model, AddressOf(*model, record));
    EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, vertices));
    EXPECT_EQ(LoadedField(*model, record + 4), AddressOf(*model, polygons));
    EXPECT_EQ(model->root->child, 0u);
    EXPECT_EQ(model->root->sibling, 0u);
    EXPECT_EQ(model->buffers.size(), 1u);
    // The walk's record of visited places is working state and must hold nothing once loading is
    // over.
    EXPECT_TRUE(model->visited.empty());
}

TEST(ModelFile, TheThreeMagicsGiveTheThreeFormats) {
    // No chunk follows the data area here, so the format has to come from the header alone.
    for (ModelFormat format : {ModelFormat::Basic, ModelFormat::Chunk, ModelFormat::MeshList}) {
        ModelBytes file(format);
        const uint32_t root = file.Node();
        file.EndData(root);
        EXPECT_EQ(Load(file)->format, format);
    }
}

// Two nodes name the same record. Converting it on each visit would add the block's address to the
// vertex offset twice, so the second visit must convert the node's own link and leave the record
// as it is.
TEST(ModelFile, ASharedModelRecordIsFixedOnce) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t vertices = file.Zeros(8);
    const uint32_t record = file.U32(vertices);
    file.U32(0);
    const uint32_t second = file.Node(record);
    // The root is walked first and converts the record; its child, second, then meets a record
    // that is already done.
    const uint32_t root = file.Node(record, second);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    EXPECT_EQ(model->root->model, AddressOf(*model, record));
    EXPECT_EQ(LoadedField(*model, second + 4), AddressOf(*model, record));
    EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, vertices));
    EXPECT_EQ(LoadedField(*model, record + 4), 0u);  // absent stays 0
}

// The chain runs root, first, second and back to first. The last link must still become an
// address, but following it again would never end and would convert first's fields a second time.
TEST(ModelFile, ASiblingLinkToAWalkedNodeIsConvertedAndEndsTheChain) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t vertices = file.Zeros(8);
    const uint32_t record = file.U32(vertices);
    file.U32(0);
    const uint32_t first = file.Node(record);
    const uint32_t second = file.Node(0, 0, first);
    // The loop can't be written in one go: first is laid down before the offset of second is
    // known, so its sibling field at 48 is patched afterwards.
    file.Put32(first + 48, second);  // first -> second -> first
    const uint32_t root = file.Node(0, first);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    EXPECT_EQ(LoadedField(*model, first + 48), AddressOf(*model, second));
    EXPECT_EQ(LoadedField(*model, second + 48), AddressOf(*model, first));
    EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, vertices));  // once, not twice
}

// 40000 does not fit a signed 16-bit count: read as one it would be -25536, and the whole array
// would be skipped. The entries beyond 32767 tell the two readings apart.
TEST(ModelFile, ABasicMeshSetCountIsUnsigned) {
    ModelBytes file(ModelFormat::Basic);
    const uint32_t target = file.Zeros(4);
    const uint32_t sets = file.Here();
    // An entry is 24 bytes: one word that must stay as it is, then five offsets at 4, 8, 12, 16
    // and 20. They share one target, so a single expected address serves them all.
    for (int i = 0; i < 40000; ++i) {
        file.U32(0xDEADBEEF);  // bytes 0 to 3 are not read
        for (int field = 0; field < 5; ++field) file.U32(target);
    }
    // Layout of a Basic model record: points at 0, normals at 4, an unread word at 8, mesh sets at
    // 12, materials at 16 and the mesh-set count at 20. The normals are 0, which means absent and
    // must stay 0 instead of becoming the block's address.
    const uint32_t record = file.U32(target);  // points
    file.U32(0);                               // normals
    file.U32(0x12345678);                      // not read
    file.U32(sets);
    file.U32(target);  // materials
    file.U16(40000);
    file.U16(0);
    const uint32_t root = file.Node(record);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    const uintptr_t address = AddressOf(*model, target);
    EXPECT_EQ(LoadedField(*model, record), address);
    EXPECT_EQ(LoadedField(*model, record + 4), 0u);
    EXPECT_EQ(LoadedField(*model, record + 8), 0x12345678u);
    EXPECT_EQ(LoadedField(*model, record + 12), AddressOf(*model, sets));
    EXPECT_EQ(LoadedField(*model, record + 16), address);
    // The samples cover both ends, the middle and the range above 32767. Entry 39999 starts 959976
    // bytes into the array.
    for (uint32_t i : {0u, 1u, 20000u, 39999u}) {
        const uint32_t entry = sets + i * 24;
        EXPECT_EQ(LoadedField(*model, entry), 0xDEADBEEFu);
        for (uint32_t field = 4; field <= 20; field += 4) {
            EXPECT_EQ(LoadedField(*model, entry + field), address) << "entry " << i;
        }
    }
}

// The material offset must be converted even when the mesh-set offset before it is 0. The count of
// 7 must not make the reader walk an array at offset 0.
TEST(ModelFile, ABasicMaterialArrayIsConvertedWithoutMeshSets) {
    ModelBytes file(ModelFormat::Basic);
    const uint32_t materials = file.Zeros(8);
    const uint32_t record = file.U32(0);
    file.U32(0);
    file.U32(0);
    file.U32(0);
    file.U32(materials);
    file.U16(7);  // a count without an array: nothing to fix
    file.U16(0);
    const uint32_t root = file.Node(record);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    EXPECT_EQ(LoadedField(*model, record + 16), AddressOf(*model, materials));
}

TEST(ModelFile, MeshListEntriesAreConvertedUpToTheirCountsAndTheEndEntry) {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t data = file.Zeros(16);
    // A vertex attribute entry takes 16 bytes, its kind in byte 0 and its data offset at 8. The
    // list has no count and stops at an entry of kind 0xFF. The second entry has a data offset of
    // 0, which stays 0.
    const uint32_t attributes = file.U8(0);  // positions
    file.Zeros(7);
    file.U32(data);
    file.U32(0);
    file.U8(3);  // texture coordinates, no data
    file.Zeros(15);
    file.U8(0xFF);
    file.Zeros(15);
    // A mesh entry is also 16 bytes, with offsets at 0 and 8. The word at 4 holds 9, a value that
    // must not be taken for an offset.
    const uint32_t opaque = file.U32(data);  // entry 0: offsets at 0 and 8
    file.U32(9);
    file.U32(data);
    file.U32(0x00020000);
    const uint32_t translucent = file.U32(data);  // a count of -1: left alone
    file.U32(0);
    file.U32(data);
    file.U32(0);
    // Layout of a MeshList model record: attribute list at 0, an unread word at 4, opaque meshes
    // at 8, translucent meshes at 12, then the two counts at 16 and 18.
    const uint32_t record = file.U32(attributes);
    file.U32(0xABCD);
    file.U32(opaque);
    file.U32(translucent);
    file.U16(1);
    // Unlike the Basic mesh-set count, this one is signed. 0xFFFF is -1, so no translucent entry
    // is converted; read as 65535 it would run far past the data area and the file would be
    // refused.
    file.U16(0xFFFF);
    const uint32_t root = file.Node(record);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_EQ(model->format, ModelFormat::MeshList);
    ASSERT_NE(model->root, nullptr);
    const uintptr_t address = AddressOf(*model, data);
    EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, attributes));
    EXPECT_EQ(LoadedField(*model, record + 4), 0xABCDu);
    EXPECT_EQ(LoadedField(*model, attributes + 8), address);
    EXPECT_EQ(LoadedField(*model, attributes + 16 + 8), 0u);
    EXPECT_EQ(LoadedField(*model, opaque), address);
    EXPECT_EQ(LoadedField(*model, opaque + 4), 9u);
    EXPECT_EQ(LoadedField(*model, opaque + 8), address);
    EXPECT_EQ(LoadedField(*model, record + 12), AddressOf(*model, translucent));
    // The array's own offset in the record was converted, but the entries behind it still hold the
    // plain file offset.
    EXPECT_EQ(LoadedField(*model, translucent), data);
    EXPECT_EQ(LoadedField(*model, translucent + 8), data);
}

// The kind has to be tested before the data offset is converted. With the order reversed, the word
// at 8 of the end entry would be changed although it belongs to no attribute.
TEST(ModelFile, AVertexAttributeListThatBeginsWithTheEndEntryTouchesNoEntry) {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t data = file.Zeros(4);
    const uint32_t attributes = file.U8(0xFF);
    file.Zeros(7);
    file.U32(data);  // would be an offset in any other entry
    file.U32(0);
    const uint32_t record = file.U32(attributes);
    file.Zeros(16);
    const uint32_t root = file.Node(record);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, attributes));
    EXPECT_EQ(LoadedField(*model, attributes + 8), data);
}

TEST(ModelFile, RecordsNeedNotBeAligned) {
    ModelBytes file(ModelFormat::Chunk);
    file.U8(0);
    const uint32_t vertices = file.Zeros(3);
    const uint32_t record = file.U32(vertices);  // at an odd offset
    file.U32(0);
    const uint32_t child = file.Node(record);
    // The child ends at byte 80, so this extra byte puts the root at 81 and its links at odd file
    // offsets. The reader can't count on four-byte alignment.
    file.U8(0);
    const uint32_t root = file.Node(record, child);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    EXPECT_EQ(LoadedField(*model, root + 44), AddressOf(*model, child));
    EXPECT_EQ(LoadedField(*model, child + 4), AddressOf(*model, record));
    EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, vertices));
}

// A walk that called itself for each link would need up to 200000 nested calls and could run out
// of stack. Children and siblings are tried separately, because a walk may loop over one kind of
// link and recurse on the other.
TEST(ModelFile, DeepChildChainsAndLongSiblingChainsLoadWithoutRecursion) {
    for (bool children : {true, false}) {
        const int count = children ? 200000 : 100000;
        ModelBytes file(ModelFormat::Chunk);
        const uint32_t vertices = file.Zeros(4);
        const uint32_t record = file.U32(vertices);
        file.U32(0);
        uint32_t next = 0;
        uint32_t last = 0;  // the first node written ends the chain
        for (int i = 0; i < count; ++i) {
            // Nodes are written from the end of the chain towards its start, as each needs the
            // offset of the one after it. The first pass links to 0, which ends the chain.
            next = children ? file.Node(record, next) : file.Node(record, 0, next);
            if (i == 0) last = next;
        }
        const uint32_t root = file.Node(record, children ? next : 0, children ? 0 : next);
        file.EndData(root);

        const auto model = Load(file);
        ASSERT_NE(model->root, nullptr);
        // The node written first is the last one reached, so its converted model link shows that
        // the walk got to the end. The record that all nodes share must still have been converted
        // once.
        EXPECT_EQ(LoadedField(*model, last + 4), AddressOf(*model, record));
        EXPECT_EQ(LoadedField(*model, record), AddressOf(*model, vertices));
    }
}

TEST(ModelFile, TheOrderOfTheWalkDecidesWhichSharedArrayCountIsFixed) {
    // A child's model is fixed before the node's sibling is walked: the child
    // fixes the array with 2 entries; the sibling's model may share it with 1.
    ModelBytes file(ModelFormat::Basic);
    const uint32_t target = file.Zeros(4);
    // Two entries of 24 bytes. A count of 2 converts both; a count of 1 would stop before the
    // second, at sets + 24.
    const uint32_t sets = file.Here();
    for (int i = 0; i < 2; ++i) {
        file.U32(0);
        for (int field = 0; field < 5; ++field) file.U32(target);
    }
    // Writes a Basic model record whose one array is the shared mesh-set array, so that the count
    // is the only difference between the two records.
    auto basic = [&](uint16_t count) {
        const uint32_t at = file.U32(0);
        file.Zeros(8);
        file.U32(sets);
        file.U32(0);
        file.U16(count);
        file.U16(0);
        return at;
    };
    const uint32_t big = basic(2);
    const uint32_t small = basic(1);
    const uint32_t sibling = file.Node(small);
    const uint32_t child = file.Node(big);
    const uint32_t root = file.Node(0, child, sibling);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    // This is the first offset of the second entry, at sets + 28. It would keep its file offset if
    // the sibling's count of 1 were the one used.
    EXPECT_EQ(LoadedField(*model, sets + 24 + 4), AddressOf(*model, target));
}

// ------------------------------------------------------------ rejected files

TEST(ModelFile, AMissingFileGivesAnEmptyModel) {
    ExpectEmpty(ModelFile((TestFolder("missing") / "none.hvnmdl").string().c_str()));
}

TEST(ModelFile, AValidMagicWithVersionTwoOrFourGivesAnEmptyModel) {
    for (const uint8_t version : {2, 4}) {
        SCOPED_TRACE(version);
        ModelBytes file(ModelFormat::Chunk);
        // Byte 7 is the last one before the root offset at 8. Changing it alone leaves the rest of
        // the magic valid, so the refusal must come from the version.
        file.bytes[7] = version;
        const uint32_t root = file.Node();
        file.EndData(root);
        ExpectEmpty(*Load(file));
    }
}

// A good Basic file with one of every record, which each case damages once.
struct GoodFile {
    // With data starting at 16 the parts lie at target 16, sets 20, record 44, sibling 68, child
    // 120 and root 172, and the file ends at 224. The walk goes root, child, sibling, and the
    // three nodes share one record.
    ModelBytes file{ModelFormat::Basic};
    uint32_t target, sets, record, child, sibling, root;

    GoodFile() {
        target = file.Zeros(4);
        sets = file.U32(0);
        for (int field = 0; field < 5; ++field) file.U32(target);
        record = file.U32(target);
        file.U32(target);
        file.U32(0);
        file.U32(sets);
        file.U32(target);
        file.U16(1);
        file.U16(0);
        sibling = file.Node(record);
        child = file.Node(record, 0, sibling);
        root = file.Node(record, child);
        file.EndData(root);
    }
};

// The damage gets the whole GoodFile, not just its bytes, so a case can aim at a field through the
// offsets kept there.
struct MalformedCase {
    const char* name;
    std::function<void(GoodFile&)> damage;
};

TEST(ModelFile, EveryMalformedDataAreaGivesAnEmptyModel) {
    // Each case breaks one rule of the bounds, the links or the overlaps. A sibling link to 224 -
    // 51 = 173 leaves 51 of a node's 52 bytes, and a count of 1000 needs 24000 bytes from offset
    // 20. A link back to the root is refused, although a link to another node already walked
    // merely ends its chain. Reading one place as two kinds of record is refused too, since each
    // would convert fields the other relies on.
    const MalformedCase cases[] = {
        {"a file of five bytes", [](GoodFile& g) { g.file.bytes.resize(5); }},
        {"a header cut after 12 bytes", [](GoodFile& g) { g.file.bytes.resize(12); }},
        {"an unknown magic", [](GoodFile& g) { g.file.bytes[0] = 'X'; }},
        {"a chunk-list offset beyond the file", [](GoodFile& g) { g.file.Put32(12, g.file.Here() + 1); }},
        {"a chunk-list offset below 16", [](GoodFile& g) { g.file.Put32(12, 8); }},
        {"a chunk-list offset of 4 GiB", [](GoodFile& g) { g.file.Put32(12, 0xFFFFFFFF); }},
        {"a data area cut by the end of the file", [](GoodFile& g) { g.file.bytes.pop_back(); }},
        {"a model offset of 0", [](GoodFile& g) { g.file.Put32(8, 0); }},
        {"a model offset beyond the data area", [](GoodFile& g) { g.file.Put32(8, g.file.Here()); }},
        {"a root node straddling the end", [](GoodFile& g) { g.file.Put32(8, g.root + 4); }},
        {"a model record outside", [](GoodFile& g) { g.file.Put32(g.child + 4, 0x7FFFFFF0); }},
        {"a model record below the data area", [](GoodFile& g) { g.file.Put32(g.child + 4, 4); }},
        {"a model record straddling the end",
         [](GoodFile& g) { g.file.Put32(g.child + 4, g.file.Here() - 20); }},
        {"a child link outside", [](GoodFile& g) { g.file.Put32(g.root + 44, g.file.Here() + 100); }},
        {"a sibling link outside", [](GoodFile& g) { g.file.Put32(g.child + 48, 0xFFFFFFFF); }},
        {"a child link to the root", [](GoodFile& g) { g.file.Put32(g.sibling + 44, g.root); }},
        {"a sibling link to the root", [](GoodFile& g) { g.file.Put32(g.sibling + 48, g.root); }},
        {"a node straddling the end", [](GoodFile& g) { g.file.Put32(g.sibling + 48, g.file.Here() - 51); }},
        {"a point array outside", [](GoodFile& g) { g.file.Put32(g.record, g.file.Here() + 1); }},
        {"a material array outside", [](GoodFile& g) { g.file.Put32(g.record + 16, 3); }},
        {"a mesh-set count running past the end", [](GoodFile& g) { g.file.Put16(g.record + 20, 1000); }},
        {"a mesh-set array outside", [](GoodFile& g) { g.file.Put32(g.record + 12, 0x80000000); }},
        {"a mesh-set entry offset outside", [](GoodFile& g) { g.file.Put32(g.sets + 12, g.file.Here() + 1); }},
        {"a node overlapping the root", [](GoodFile& g) { g.file.Put32(g.root + 44, g.root - 4); }},
        {"a model record overlapping a node", [](GoodFile& g) { g.file.Put32(g.child + 4, g.sibling + 2); }},
        {"a node link to a model record", [](GoodFile& g) { g.file.Put32(g.sibling + 44, g.record); }},
        {"a model offset naming a node", [](GoodFile& g) { g.file.Put32(g.sibling + 4, g.child); }},
    };
    for (const MalformedCase& c : cases) {
        // A fresh file for each case, as the damage stays in the bytes. Loading it undamaged first
        // shows that the refusal below is due to the damage.
        GoodFile good;
        ASSERT_NE(Load(good.file)->root, nullptr) << "the good file behind " << c.name;
        c.damage(good);
        ModelReadReport report;
        const auto model = Load(good.file, &report);
        SCOPED_TRACE(c.name);
        ExpectEmpty(*model);
        // Reading stops at the first fault, so one broken field gives one problem and no further
        // ones that merely follow from it.
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_TRUE(report.problems[0].rejected);
        EXPECT_FALSE(report.problems[0].expected.empty());
    }
}

TEST(ModelFile, AModelRecordFlushWithTheDataAreasEndLoadsAndOneBytePastIsRefused) {
    // The lengths end with the last field read. For Basic that is the two-byte count at 20, giving
    // 22 although the other tests write 24 bytes; for MeshList it is the second count at 18,
    // giving 20.
    const struct {
        ModelFormat format;
        uint32_t length;  // the bytes the reader reads of its record
    } formats[] = {{ModelFormat::Basic, 22}, {ModelFormat::Chunk, 8}, {ModelFormat::MeshList, 20}};
    for (const auto& f : formats) {
        // Spare nodes first, so that the data area is large enough for either walk.
        for (const uint32_t spare : {0u, 2u}) {
            for (const bool cut : {false, true}) {
                SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(f.format) << ", " << spare
                                                << " spare nodes, " << (cut ? "one byte past" : "flush"));
                ModelBytes file(f.format);
                for (uint32_t i = 0; i < spare; ++i) file.Node();
                // The record is placed directly behind its node. Here() is evaluated before Node
                // writes, so adding 52 gives the first byte after the root. Without spare nodes
                // the root is at 16 and the record at 68, and a Basic file ends at 90 when flush
                // or 89 when cut.
                const uint32_t root = file.Node(file.Here() + 52);
                file.Zeros(f.length - (cut ? 1 : 0));
                file.EndData(root);
                ModelReadReport report;
                const auto model = Load(file, &report);
                if (!cut) {
                    ASSERT_NE(model->root, nullptr);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(model->root->model), AddressOf(*model, root + 52));
                    EXPECT_TRUE(report.problems.empty());
                } else {
                    ExpectEmpty(*model);
                    ASSERT_EQ(report.problems.size(), 1u);
                    // The report points to the node's model link, the field that names the record,
                    // and not to the place where the record was cut.
                    EXPECT_EQ(report.problems[0].offset, root + 4);
                }
            }
        }
    }
}

TEST(ModelFile, MalformedMeshListAndChunkRecordsGiveAnEmptyModel) {
    auto meshList = [](uint32_t meshCount, bool endEntry, uint32_t attributeData) {
        ModelBytes file(ModelFormat::MeshList);
        const uint32_t meshes = file.Zeros(16);
        const uint32_t attributes = file.U8(0);
        file.Zeros(7);
        file.U32(attributeData);
        file.U32(0);
        // One byte is enough for the end entry, as the list stops at its kind. The record then
        // follows at 49; without the end entry it sits at 48, where the reader expects the next
        // attribute.
        if (endEntry) file.U8(0xFF);
        const uint32_t record = file.U32(attributes);
        file.U32(0);
        file.U32(meshes);
        file.U32(0);
        file.U16(static_cast<uint16_t>(meshCount));
        file.U16(0);
        const uint32_t root = file.Node(record);
        file.EndData(root);
        return file;
    };
    // The same builder with harmless arguments must load, otherwise the three refusals below would
    // prove nothing.
    ASSERT_NE(Load(meshList(1, true, 0))->root, nullptr);
    ExpectEmpty(*Load(meshList(1, false, 0)));     // no end entry: the list runs into the record
    // Nine entries of 16 bytes from offset 16 would end at 160, but the data area ends at 121.
    ExpectEmpty(*Load(meshList(9, true, 0)));      // a mesh count running past the end
    ExpectEmpty(*Load(meshList(1, true, 9999)));   // attribute data outside

    ModelBytes noEnd(ModelFormat::MeshList);  // the list runs to the end of the data area
    // The root is at 16, so its record lies at 68 and the attribute list right behind that, at 88.
    // The first entry is whole; the next would start at 104, with 5 bytes left before the data
    // area ends at 109.
    const uint32_t root = noEnd.Node(noEnd.Here() + 52);
    noEnd.U32(noEnd.Here() + 20);
    noEnd.Zeros(16);
    noEnd.U8(1);
    noEnd.Zeros(20);
    noEnd.EndData(root);
    ExpectEmpty(*Load(noEnd));

    ModelBytes chunk(ModelFormat::Chunk);
    const uint32_t record = chunk.U32(0);
    chunk.U32(0x00100000);  // polygon chunk outside
    const uint32_t chunkRoot = chunk.Node(record);
    chunk.EndData(chunkRoot);
    ExpectEmpty(*Load(chunk));
}

// A refused file, the field the report must name and a word of what it expected there.
struct FaultAt {
    ModelBytes file;
    uint32_t field;
    const char* expected;
};

// A record cut by the end of the data area is refused at the field that names
// it, before anything reads past the end.
FaultAt CutNode(uint32_t (*linkField)(const GoodFile&), uint32_t bytesLeft) {
    GoodFile good;
    const uint32_t field = linkField(good);
    good.file.Put32(field, good.file.Here() - bytesLeft);
    return {good.file, field, "52-byte node"};
}

// The root has no parent node; the field that names it is in the header, at byte 8.
uint32_t RootField(const GoodFile&) { return 8; }
uint32_t ChildOfRoot(const GoodFile& g) { return g.root + 44; }
uint32_t SiblingOfSibling(const GoodFile& g) { return g.sibling + 48; }

// The attribute list must be the last thing in the data area, so it is written after the node and
// its offset is patched into the record. It starts at 88, and with bytesLeft of 8 the area ends at
// 96, just where the entry's data offset would begin.
FaultAt CutVertexAttributeEntry(uint32_t bytesLeft) {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t record = file.U32(0);  // the attribute list, set below
    file.Zeros(16);
    const uint32_t root = file.Node(record);
    const uint32_t attributes = file.U8(0);  // positions, its data offset past the end
    file.Zeros(bytesLeft - 1);
    file.Put32(record, attributes);
    file.EndData(root);
    // The faulty place is the entry itself, here, not the field that names the list: earlier
    // entries of a longer list could be whole.
    return {file, attributes, "16-byte vertex attribute entry"};
}

// Two Basic model records, the second one's mesh-set count lying on the
// first one's point array offset, which the walk converted before.
FaultAt CountOverAConvertedOffset() {
    ModelBytes file(ModelFormat::Basic);
    const uint32_t sets = file.Zeros(24);   // one mesh-set entry, no arrays
    const uint32_t second = file.Zeros(20);  // no arrays but the mesh-set array, set below
    const uint32_t first = file.U32(sets);  // its point array: converted first
    file.Zeros(18);
    file.Put32(second + 12, sets);  // the count at second + 20 is the first's point array offset
    const uint32_t child = file.Node(second);
    const uint32_t root = file.Node(first, child);
    file.EndData(root);
    return {file, first, "an entry count that no offset conversion overwrites"};
}

// Two Basic model records 6 bytes apart: the second one's point array offset
// (0x00010000) is the first one's normal array offset of 0, read as a value,
// and two bytes the first one does not read.
FaultAt ConversionOverAZeroOffset() {
    ModelBytes file(ModelFormat::Basic);
    const uint32_t first = file.Zeros(22 + 6);
    file.bytes[first + 8] = 0x01;
    const uint32_t child = file.Node(first + 6);
    const uint32_t root = file.Node(first, child);
    // Without this padding the offset would be refused for lying outside, and the overlap would
    // never be tested.
    file.Zeros(0x10000);  // offset 0x10000 lies in the data area
    file.EndData(root);
    return {file, first + 6, "point array that does not overwrite a value read before"};
}

// Two Basic model records 7 bytes apart: the second one's point array offset
// holds the top byte of the first one's converted normal array offset (and
// three bytes nobody reads), which must not be converted over.
FaultAt OverlappingConversions() {
    ModelBytes file(ModelFormat::Basic);
    const uint32_t target = file.Zeros(4);
    const uint32_t first = file.Zeros(4);  // points: none
    file.U32(target);                      // normals
    file.Zeros(40);                        // the rest of both records, all 0
    const uint32_t second = first + 7;
    const uint32_t child = file.Node(second);
    const uint32_t root = file.Node(first, child);
    file.Zeros(300);  // whatever that byte is, it names a byte of the data area
    file.EndData(root);
    return {file, second, "point array"};
}

TEST(ModelFile, AReportNamesTheOffsetOfTheFaultyField) {
    // Cases are functions, not ready values, so a file is built inside the loop, under the trace
    // that names its case.
    const std::pair<const char*, std::function<FaultAt()>> cases[] = {
        {"a sibling link outside", [] {
             GoodFile good;
             good.file.Put32(good.child + 48, 0xFFFFFFFF);
             return FaultAt{good.file, good.child + 48, "sibling"};
         }},
        {"a root node 4 bytes short", [] { return CutNode(RootField, 48); }},
        {"a child node 4 bytes short", [] { return CutNode(ChildOfRoot, 48); }},
        {"a sibling node 1 byte short", [] { return CutNode(SiblingOfSibling, 51); }},
        {"a sibling node 4 bytes short", [] { return CutNode(SiblingOfSibling, 48); }},
        {"a vertex attribute entry 8 bytes short", [] { return CutVertexAttributeEntry(8); }},
        {"a vertex attribute entry 1 byte short", [] { return CutVertexAttributeEntry(15); }},
        // Flush with the end the entry is whole; the list then lacks its end entry.
        {"a vertex attribute list whose last entry ends the data area", [] {
             FaultAt fault = CutVertexAttributeEntry(16);
             // The record is the first thing in the data area, so its attribute list field is at
             // 16. A missing end is a fault of the whole list and is reported at the field that
             // names it, whereas a cut entry is reported at the entry.
             fault.field = 16;  // the record's attribute list field
             fault.expected = "ended by an entry of kind 0xFF";
             return fault;
         }},
        {"a field converted over another", OverlappingConversions},
        {"a count read where an offset was converted", CountOverAConvertedOffset},
        {"an offset converted over an offset of 0 read before", ConversionOverAZeroOffset},
        {"a root node 1 byte short", [] { return CutNode(RootField, 51); }},
        {"a chunk-list offset one byte past the file", [] {
             GoodFile good;
             // The file is 224 bytes long. A chunk list at 224 is allowed and is simply empty, as
             // in the undamaged file; 225 is the first offset refused.
             good.file.Put32(12, good.file.Here() + 1);
             return FaultAt{good.file, 12, "chunk-list offset from 0x00000010 to the file size"};
         }},
        {"a chunk-list offset one byte inside the header", [] {
             GoodFile good;
             good.file.Put32(12, 15);
             return FaultAt{good.file, 12, "chunk-list offset from 0x00000010 to the file size"};
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const FaultAt fault = make();
        ModelReadReport report;
        ExpectEmpty(*Load(fault.file, &report));
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_EQ(report.problems[0].offset, fault.field);
        // The text is searched for a part of it, so the wording around that part may change
        // without breaking the test.
        EXPECT_NE(report.problems[0].expected.find(fault.expected), std::string::npos)
            << report.problems[0].expected;
    }
}

// ------------------------------------------------------------ the chunk list

TEST(ModelFile, TheChunkListFillsLabelsNamesAndTexts) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t child = file.Node();
    const uint32_t root = file.Node(0, child);
    file.EndData(root);
    // A label pair is a data-area offset and a name position counted from the chunk's data. Two
    // pairs and the end pair fill 24 bytes, so "root" is at 24 and "zero", after five bytes, at
    // 29. The six bytes behind the names bring the data to the 40 announced.
    file.Chunk("LABL", 40);
    file.U32(root);
    file.U32(24);
    file.U32(0);  // offset 0 is converted too
    file.U32(29);
    file.U32(0xFFFFFFFF);
    file.U32(0xFFFFFFFF);
    file.Text("root");
    file.Text("zero");
    file.Zeros(6);
    file.Chunk("ANIM", 12);
    // A name list holds positions up to a 0xFFFFFFFF mark. One position and the mark take 8 bytes,
    // which is where "run" starts. The MORF chunk below has the mark alone and gives no names.
    file.U32(8);
    file.U32(0xFFFFFFFF);
    file.Text("run");
    file.Chunk("MORF", 4);
    file.U32(0xFFFFFFFF);
    file.Chunk("AUTH", 6);
    file.Text("first");
    file.Chunk("AUTH", 7);
    file.Text("second");
    file.Chunk("TOOL", 7);
    file.Text("hvnmdl");
    file.Chunk("DESC", 6);
    file.Text("a sky");
    file.End();

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    EXPECT_EQ(model->labelsByAddress.at(AddressOf(*model, root)), "root");
    EXPECT_EQ(model->labelsByName.at("root"), AddressOf(*model, root));
    // Offset 0 means no link in a node, but in a label it is an ordinary offset and gives the
    // address for file offset 0.
    EXPECT_EQ(model->labelsByName.at("zero"), AddressOf(*model, 0));
    EXPECT_EQ(model->animations, std::vector<std::string_view>{"run"});
    EXPECT_TRUE(model->morphs.empty());
    // A later AUTH chunk replaces the earlier one instead of adding to it.
    EXPECT_EQ(model->author, "second");
    EXPECT_EQ(model->tool, "hvnmdl");
    EXPECT_EQ(model->description, "a sky");
    // Chunks the reader understands are not kept a second time as raw bytes.
    EXPECT_TRUE(model->metadata.empty());
}

TEST(ModelFile, AFileEndingAfterTheDataAreaKeepsTheHierarchyAndNoChunks) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t child = file.Node();
    const uint32_t root = file.Node(0, child);
    file.EndData(root);

    const auto model = Load(file);
    ASSERT_NE(model->root, nullptr);
    // The chunk-list offset equals the file size here, which is a valid end and must not cost the
    // hierarchy.
    EXPECT_EQ(model->root->child, AddressOf(*model, child));
    EXPECT_TRUE(model->labelsByName.empty());
    EXPECT_TRUE(model->metadata.empty());
    EXPECT_TRUE(model->author.empty());
}

TEST(ModelFile, AnUnknownChunkIsKeptAsBytes) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t root = file.Node();
    file.EndData(root);
    file.Chunk("XTRA", 5);
    for (uint8_t byte : {1, 2, 3, 4, 5}) file.U8(byte);
    file.End();
    // These bytes form no valid chunk and would disturb the result if the reader went on past the
    // end chunk.
    file.Text("not read after the end");

    const auto model = Load(file);
    ASSERT_EQ(model->metadata.size(), 1u);
    const ModelChunkData& data = model->metadata.at(ChunkCode("XTRA"));
    ASSERT_EQ(data.size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(data.bytes, data.bytes + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // The second buffer comes with the kept chunk: a file whose chunk list is just the end chunk
    // has one.
    EXPECT_EQ(model->buffers.size(), 2u);
}

// The chunk's size does not limit a label list; its end pair does. Two pairs take 16 bytes, so the
// name is at position 16, beyond a chunk that claims none, and it runs to the end of the file for
// want of a 0 byte.
TEST(ModelFile, ALabelListRunsPastItsChunkAndAStringToTheEndOfTheFile) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t root = file.Node();
    file.EndData(root);
    file.Chunk("LABL", 0);  // its pairs are read from the next bytes on
    file.U32(root);
    file.U32(16);
    file.U32(0xFFFFFFFF);
    file.U32(0xFFFFFFFF);
    file.Bytes("open");  // no 0 byte before the end of the file
    const auto model = Load(file);
    EXPECT_EQ(model->labelsByName.count("open"), 1u);
}

// A node, then a chunk list whose first chunk names the author "me".
ModelBytes NodeAndAuthor() {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t root = file.Node();
    file.EndData(root);
    file.Chunk("AUTH", 3);
    file.Text("me");
    return file;
}

TEST(ModelFile, AMalformedChunkListKeepsWhatWasReadBeforeIt) {
    struct Case {
        const char* name;
        std::function<void(ModelBytes&)> chunk;
    };
    // Each tail stops before something the reader needs: half of a size or code, the second word
    // of an end pair, a further pair, or the mark of a name list. The author was read before it
    // and must survive.
    const Case cases[] = {
        {"a chunk size cut short", [](ModelBytes& f) { f.Bytes("XTRA"); f.U16(1); }},
        {"a chunk code cut short", [](ModelBytes& f) { f.Bytes("XT"); }},
        {"a label list cut by the end of the file",
         [](ModelBytes& f) { f.Chunk("LABL", 8); f.U32(16); f.U32(1000); f.U32(0xFFFFFFFF); }},
        {"a label list without its end pair",
         [](ModelBytes& f) { f.Chunk("LABL", 12); f.U32(16); f.U32(8); f.Text("ok"); f.Zeros(1); }},
        {"a name list without its end mark", [](ModelBytes& f) { f.Chunk("ANIM", 4); f.U32(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBytes file = NodeAndAuthor();
        c.chunk(file);
        ModelReadReport report;
        const auto model = Load(file, &report);
        ASSERT_NE(model->root, nullptr);
        EXPECT_EQ(model->author, "me");
        EXPECT_TRUE(model->metadata.empty());
        ASSERT_EQ(report.problems.size(), 1u);
        // A problem in the chunk list is a warning. The flag separates it from the faults above,
        // which cost the whole model.
        EXPECT_FALSE(report.problems[0].rejected);
    }
}


TEST(ModelFile, ChunkListEntriesAtTheFilesEndAreReadWholeOrNotAtAll) {
    // The file's bytes after a node and an AUTH chunk; `problem`: the offset
    // of the one warning from the tail's first byte on, or -1 for none.
    const struct {
        const char* name;
        std::function<void(ModelBytes&)> tail;
        int problem;
        std::vector<std::string_view> animations;
        uint32_t kept;  // bytes of an XTRA chunk, when there is one
    } cases[] = {
        // The end mark's four bytes flush with the file's end; the name is the mark itself.
        {"a name list ending flush with the file", [](ModelBytes& f) { f.Chunk("ANIM", 8); f.U32(4); f.U32(0xFFFFFFFF); },
         -1, {"\xFF\xFF\xFF\xFF"}, 0},
        {"an end mark one byte short", [](ModelBytes& f) { f.Chunk("ANIM", 8); f.U32(4); f.U16(0xFFFF); f.U8(0xFF); },
         12, {"\xFF\xFF\xFF"}, 0},
        {"a name at position 0 is the empty name", [](ModelBytes& f) { f.Chunk("ANIM", 8); f.U32(0); f.U32(0xFFFFFFFF); },
         -1, {""}, 0},
        {"a chunk of no bytes flush with the file", [](ModelBytes& f) { f.Chunk("XTRA", 0); }, -1, {}, 0},
        {"a chunk one byte short", [](ModelBytes& f) { f.Chunk("XTRA", 5); f.U32(7); }, 4, {}, 4},
        {"a chunk code one byte short", [](ModelBytes& f) { f.Bytes("XTR"); }, 0, {}, 0},
        {"a chunk size one byte short", [](ModelBytes& f) { f.Bytes("XTRA"); f.U16(0); f.U8(0); }, 4, {}, 0},
        {"a chunk size of one byte", [](ModelBytes& f) { f.Bytes("XTRA"); f.U8(0); }, 4, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBytes file = NodeAndAuthor();
        // Taken before the tail is written, so that expected problems can be given relative to it.
        // For the end mark one byte short, 8 header bytes and one position come first, hence 12.
        const uint32_t tail = file.Here();
        c.tail(file);
        ModelReadReport report;
        const auto model = Load(file, &report);
        ASSERT_NE(model->root, nullptr);
        EXPECT_EQ(model->author, "me");
        EXPECT_EQ(model->animations, c.animations);
        if (c.problem < 0) {
            // The message after << is evaluated only when the check fails, and then the list has
            // at least one entry, so front() is valid.
            EXPECT_TRUE(report.problems.empty()) << report.problems.front().expected;
        } else {
            ASSERT_EQ(report.problems.size(), 1u);
            EXPECT_EQ(report.problems[0].offset, tail + static_cast<uint32_t>(c.problem)) << report.problems[0].expected;
            EXPECT_FALSE(report.problems[0].rejected);
        }
        const auto extra = model->metadata.find(ChunkCode("XTRA"));
        // A missing chunk and one of no bytes both count as 0, so the case with an empty XTRA
        // chunk tests the absence of a warning, not whether the chunk is kept.
        EXPECT_EQ(extra != model->metadata.end() ? extra->second.size : 0u, c.kept);
    }
}

TEST(ModelFile, ListsThatReadTheChunkListOverAndOverAreCut) {
    // Every ANIM chunk of no bytes runs its list on over the headers of all
    // the chunks after it: some 200 * 200 entries from a list of 1600 bytes.
    ModelBytes file = NodeAndAuthor();
    // Each header of 8 bytes reads as two list entries, its code and its size of 0. The first list
    // thus has 2 * 199 = 398 entries, the next 396, and together they would come to 39800.
    for (int chunk = 0; chunk < 200; ++chunk) file.Chunk("ANIM", 0);
    file.U32(0xFFFFFFFF);
    file.End();
    ModelReadReport report;
    const auto model = Load(file, &report);
    ASSERT_NE(model->root, nullptr);
    EXPECT_TRUE(report.listsCut);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].expected.find("lists that do not read the chunk list over and over"), std::string::npos);
    // The bound ties the names kept to the size of the file, so that the result can't grow with
    // the square of the number of chunks.
    EXPECT_LE(model->animations.size(), file.bytes.size());
}

TEST(ModelFile, TheLastLabelOfAnAddressOrANameCounts) {
    ModelBytes file(ModelFormat::Chunk);
    const uint32_t child = file.Node();
    const uint32_t root = file.Node(0, child);
    file.EndData(root);
    // Name positions count from the chunk's data: six pairs and the end pair, then the names.
    const uint32_t chunk = file.Chunk("LABL", 0);
    const char* names[] = {"first", "child", "second", "twice", "twice", "gone"};
    const uint32_t offsets[] = {root, child, root, child, root, 0xFFFFFFFF};
    uint32_t position = 56;
    for (int pair = 0; pair < 6; ++pair) {
        file.U32(offsets[pair]);
        // A pair with one field 0xFFFFFFFF is no end pair: its name lies past the file.
        file.U32(pair == 5 ? 0xFFFFFFFF - 60 : position);
        position += static_cast<uint32_t>(std::strlen(names[pair])) + 1;
    }
    file.U32(0xFFFFFFFF);
    file.U32(0xFFFFFFFF);
    for (int pair = 0; pair < 5; ++pair) file.Text(names[pair]);
    file.Put32(chunk + 4, file.Here() - chunk - 8);
    file.Chunk("LABL", 21);
    file.U32(child);
    // Positions start again with each chunk: one pair and the end pair take 16 bytes, and "late"
    // with its 0 byte makes 21.
    file.U32(16);
    file.U32(0xFFFFFFFF);
    file.U32(0xFFFFFFFF);
    file.Text("late");
    file.End();

    ModelReadReport report;
    const auto model = Load(file, &report);
    ASSERT_NE(model->root, nullptr);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front().offset << ": " << report.problems.front().expected;
    // By address: the last pair of each, the later chunk's included.
    EXPECT_EQ(model->labelsByAddress.at(AddressOf(*model, root)), "twice");
    EXPECT_EQ(model->labelsByAddress.at(AddressOf(*model, child)), "late");
    // By name: each name's last pair.
    EXPECT_EQ(model->labelsByName.at("first"), AddressOf(*model, root));
    EXPECT_EQ(model->labelsByName.at("second"), AddressOf(*model, root));
    // "twice" is given first to the child and then to the root, and the later pair wins.
    EXPECT_EQ(model->labelsByName.at("twice"), AddressOf(*model, root));
    // The two maps are not inverses. The name "child" still leads to the node although that node's
    // address now gives "late".
    EXPECT_EQ(model->labelsByName.at("child"), AddressOf(*model, child));
    EXPECT_EQ(model->labelsByName.at("late"), AddressOf(*model, child));
    EXPECT_EQ(model->labelsByName.at(""), AddressOf(*model, 0xFFFFFFFF));
    // Seven pairs were read, but "twice" counts once, which leaves six names. They belong to three
    // addresses: the root, the child and the one made from 0xFFFFFFFF.
    EXPECT_EQ(model->labelsByName.size(), 6u);
    EXPECT_EQ(model->labelsByAddress.size(), 3u);
}

}  // namespace
