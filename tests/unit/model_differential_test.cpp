// The mod's model reader against the plain reference reading: on layouts that
// other writers produce and on thousands of generated files, the mod loads
// exactly what the reference reads soundly, and refuses only what it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "assets/model_file.h"
#include "model_bytes.h"
#include "model_reference.h"

namespace {

// The mod's answer and the reference's, compared; "" when they agree.
std::string Differ(const std::vector<uint8_t>& bytes, bool* loaded = nullptr) {
    const ModelFile model(std::span<const uint8_t>(bytes.data(), bytes.size()));
    const uint32_t base = model.root != nullptr
                              ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(model.buffers.front().data()))
                              : 0x10000000u;
    if (loaded != nullptr) *loaded = model.root != nullptr;
    return CompareWithReference(model, ReadReferenceModel(bytes, base));
}

// ------------------------------------------------------------ named layouts

// A Chunk file of one node at offset 16; the chunk list follows.
ModelBytes OneNode() {
    ModelBytes file(ModelFormat::Chunk);
    file.EndData(file.Node());
    return file;
}

// A Chunk file of `count` nodes in one sibling chain under a root node, the
// data area ended; gives the chain's nodes.
std::vector<uint32_t> SiblingChain(ModelBytes& file, int count) {
    std::vector<uint32_t> nodes;
    uint32_t next = 0;
    for (int i = 0; i < count; ++i) nodes.push_back(next = file.Node(0, 0, next));
    file.EndData(file.Node(0, next));
    return nodes;
}

// A "LABL" chunk naming addresses[i] names[i]: the pairs, the end pair, then
// the names; gives the file offset of the first name.
uint32_t LabelList(ModelBytes& file, const std::vector<uint32_t>& addresses, const std::vector<std::string>& names) {
    const auto count = static_cast<uint32_t>(names.size());
    uint32_t textBytes = 0;
    for (const std::string& name : names) textBytes += static_cast<uint32_t>(name.size()) + 1;
    const uint32_t data = file.Chunk("LABL", count * 8 + 8 + textBytes) + 8;
    const uint32_t texts = data + count * 8 + 8;
    uint32_t at = texts;
    for (uint32_t i = 0; i < count; ++i) {
        file.U32(addresses[i]);
        file.U32(at - data);
        at += static_cast<uint32_t>(names[i].size()) + 1;
    }
    file.U32(0xFFFFFFFF);
    file.U32(0xFFFFFFFF);
    for (const std::string& name : names) file.Text(name);
    return texts;
}

// A MeshList file: one attribute list, a model record, a root node and a child.
struct MeshListFile {
    ModelBytes file{ModelFormat::MeshList};
    uint32_t data, list, meshes, record, child, root;

    // `opaqueCount` entries at `meshes`; the translucent array is left to the case.
    explicit MeshListFile(int16_t opaqueCount = 1) {
        data = file.Zeros(8);
        list = file.U8(0);
        file.Zeros(7);
        file.U32(data);
        file.U32(0);
        file.U8(0xFF);
        file.Zeros(15);
        meshes = file.U32(data);
        file.U32(3);
        file.U32(data);
        file.U32(0);
        file.U32(0);  // a second entry, for arrays of two
        file.U32(0);
        file.U32(0);
        file.U32(0);
        record = file.U32(list);
        file.U32(0);
        file.U32(meshes);
        file.U32(0);
        file.U16(static_cast<uint16_t>(opaqueCount));
        file.U16(0);
        child = file.Node(record);
        root = file.Node(0, child);
    }
    std::vector<uint8_t> Done() {
        file.EndData(root);
        return file.bytes;
    }
    void Translucent(uint32_t offset, int16_t count) {
        file.Put32(record + 12, offset);
        file.Put16(record + 18, static_cast<uint16_t>(count));
    }
};

struct Layout {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
};

// A MeshList file of a data area of 112 bytes whose root names a child node,
// or a model record, that its last 4 bytes do not hold.
std::vector<uint8_t> CutByTheEnd(bool modelRecord) {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t root = modelRecord ? file.Node(file.Here() + 96) : file.Node(0, file.Here() + 64);
    file.Zeros(60);
    file.EndData(root);
    return file.bytes;
}

// A MeshList file whose root's model record lies inside the last words of a
// node walked later, its translucent count (read first) in the node's child
// link, which names a node walked before.  The node starts 48 bytes into a
// 64-byte stretch, so the record lies in the second bitmap word of a claim
// of the node.
std::vector<uint8_t> CountInsideLaterNode() {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t spare = file.U32(0);  // the translucent array, of no entries
    const uint32_t first = file.Node();
    file.Zeros((64 - file.Here() % 64) % 64);
    const uint32_t node = file.Zeros(52);
    const uint32_t record = node + 28;
    file.Put32(record + 12, spare);
    file.Put16(record + 16, static_cast<uint16_t>(first));  // with the count: the node's child link
    file.Put32(first + 44, node);
    file.EndData(file.Node(record, first));
    return file.bytes;
}

// A MeshList file whose root's model record lies `at` bytes into the opaque
// mesh array of 12 entries that its child's record names: the root's
// translucent count, read first, lies in an entry's converted field.  The
// array starts a 64-byte stretch of the data area, so the record falls in
// the first, a middle or the last of the bitmap words a claim of it covers.
std::vector<uint8_t> CountInsideLaterArray(uint32_t at) {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t spare = file.U32(0);  // the translucent array, of no entries
    file.Zeros((80 - file.Here()) % 64);
    const uint32_t meshes = file.Zeros(12 * 16);
    const uint32_t record = meshes + at;
    file.Put32(record + 12, spare);
    file.Put16(record + 16, 0x20);  // an opaque count no one reads (no opaque array)
    const uint32_t second = file.U32(0);
    file.U32(0);
    file.U32(meshes);
    file.U32(0);
    file.U16(12);
    file.U16(0);
    file.EndData(file.Node(record, file.Node(second)));
    return file.bytes;
}

// MeshList files in which a value read and an offset converted later share
// a byte where one word of the reader's byte marks (32 bytes of the data
// area) ends and the next begins: the value lies in the word before (a
// translucent count at block bytes 127 and 128), or the converted field does
// (an offset at 29 to 32 over a vertex attribute kind at 32).
std::vector<uint8_t> CountBeforeMarkWordsEnd() {
    ModelBytes file(ModelFormat::MeshList);
    const uint32_t root = file.Node();
    const uint32_t child = file.Node();
    file.Zeros(257 - file.Here());
    const uint32_t counting = 16 + 127 - 18;
    const uint32_t converting = 16 + 128;
    file.Put32(counting + 12, 16 + 200);  // a translucent array of no entries
    file.Put32(converting, 256);          // its low byte is the count's high byte
    file.bytes[256] = 0xFF;
    file.Put32(root + 4, counting);
    file.Put32(child + 4, converting);
    file.Put32(root + 44, child);
    file.EndData(root);
    return file.bytes;
}

std::vector<uint8_t> OffsetBeforeMarkWordsEnd() {
    ModelBytes file(ModelFormat::MeshList);
    file.Zeros(64);
    const uint32_t list = 16 + 32;        // a kind-0 entry, then the end entry at 48
    file.Put32(16 + 29, 256);             // the child's record: its list offset ends on that kind
    file.bytes[16 + 48] = 0xFF;
    const uint32_t root = file.Node(16 + 168, 16 + 116);
    file.Node(16 + 29);
    file.U32(list);                       // the root's record, at 168
    file.Zeros(16 + 241 - file.Here());
    file.bytes[256] = 0xFF;
    file.EndData(root);
    return file.bytes;
}

TEST(ModelDifferential, LayoutsOfOtherWritersLoadAsTheReferenceReadsThem) {
    const Layout layouts[] = {
        {"an empty array naming the model's own vertex attribute list",
         [] {
             MeshListFile m;
             m.Translucent(m.list, 0);
             return m.Done();
         }},
        {"an empty array of signed count -3 naming a node already walked",
         [] {
             MeshListFile m;
             m.Translucent(m.root, -3);
             return m.Done();
         }},
        {"an empty array naming its own model record",
         [] {
             MeshListFile m;
             m.Translucent(m.record, 0);
             return m.Done();
         }},
        {"an empty mesh-set array and a material array at the end of the data area",
         [] {
             ModelBytes file(ModelFormat::Basic);
             const uint32_t record = file.U32(0);
             file.U32(0);
             file.U32(0);
             file.U32(0);  // mesh sets, set below
             file.U32(0);  // materials, set below
             file.U16(0);
             file.U16(0);
             const uint32_t root = file.Node(record);
             file.Put32(record + 12, file.Here());
             file.Put32(record + 16, file.Here());
             file.EndData(root);
             return file.bytes;
         }},
        {"a Basic record of 22 bytes flush with the end of the data area",
         [] {
             ModelBytes file(ModelFormat::Basic);
             const uint32_t root = file.Node(file.Here() + 52);
             file.U32(0);
             file.Zeros(16);
             file.U16(0);
             file.EndData(root);
             return file.bytes;
         }},
        {"a vertex attribute list that is only another list's end entry",
         [] {
             MeshListFile m;
             const uint32_t second = m.file.U32(m.list + 16);
             m.file.Zeros(16);
             const uint32_t node = m.file.Node(second);
             m.file.Put32(m.child + 48, node);
             return m.Done();
         }},
        {"an end entry in bytes of a node that nothing reads",
         [] {
             MeshListFile m;
             const uint32_t record = m.file.U32(0);
             m.file.Zeros(16);
             const uint32_t node = m.file.Node(record);
             m.file.bytes[node + 8] = 0xFF;  // the first byte of its position
             m.file.Put32(record, node + 8);
             m.file.Put32(m.child + 48, node);
             return m.Done();
         }},
        {"a vertex attribute list that is an end entry in the last byte of the data area",
         [] {
             MeshListFile m;
             m.file.Put32(m.record, m.file.Here());
             m.file.U8(0xFF);
             return m.Done();
         }},
        {"mesh-set arrays of different starts that overlap in entries of 0 offsets",
         [] {
             ModelBytes file(ModelFormat::Basic);
             const uint32_t sets = file.Zeros(10 * 24);
             std::vector<uint32_t> records;
             for (uint32_t k = 0; k < 6; ++k) {
                 records.push_back(file.U32(0));
                 file.Zeros(8);
                 file.U32(sets + 24 * k);
                 file.U32(0);
                 file.U16(static_cast<uint16_t>(10 - k));
                 file.U16(0);
             }
             uint32_t next = 0;
             for (const uint32_t record : records) next = file.Node(record, 0, next);
             const uint32_t root = file.Node(0, next);
             file.EndData(root);
             return file.bytes;
         }},
        {"a translucent array that starts in the opaque one's last entry and converts the entry after it",
         [] {
             // A data area of 256 bytes: the walk keeps a bit for each mesh
             // entry position, those of one remainder modulo 16 in a run of
             // 17, so the entries at 195, 211 and 227 hold bits 62 to 64, the
             // last two of a 64-bit word and the first of the next.  The
             // search from bit 63 for an entry not yet walked must stop at 64.
             ModelBytes file(ModelFormat::MeshList);
             const uint32_t root = file.Node(file.Here() + 52);
             file.U32(0);  // no vertex attribute list
             file.U32(0);
             file.U32(195);
             file.U32(211);
             file.U16(2);
             file.U16(2);
             file.Zeros(272 - file.Here());
             file.Put32(227 + 8, 16);
             file.EndData(root);
             return file.bytes;
         }},
        {"a vertex attribute list near the data area's start walked after another list's end entry in its last bytes",
         [] {
             // A data area of 196 bytes: the entry positions of the walk's
             // bitmap run to 196 / 16 = 12 in each remainder modulo 16, so the
             // end entry at 192 and the entry at 1 have bits of their own.
             ModelBytes file(ModelFormat::MeshList);
             file.Zeros(20);
             file.bytes[16 + 17] = 0xFF;  // the list at 1 ends after one entry
             const uint32_t root = file.Node(16 + 124, 16 + 72);
             file.Node(16 + 144);
             file.U32(16 + 192);  // the root's record: the list of one end entry
             file.Zeros(16);
             file.U32(16 + 1);  // the child's record: the list at 1
             file.Zeros(16);
             file.Zeros(16 + 196 - file.Here());
             file.bytes[16 + 192] = 0xFF;
             file.EndData(root);
             return file.bytes;
         }},
        {"a shared array fixed first with more entries",
         [] {
             MeshListFile m(2);
             m.Translucent(m.meshes, 1);
             return m.Done();
         }},
        {"label pairs with one field 0xFFFFFFFF, name positions past the end, a size past the end",
         [] {
             ModelBytes file = OneNode();
             const uint32_t root = 16;
             file.Chunk("LABL", 0x7FFFFFF0);  // its list is read all the same
             file.U32(0xFFFFFFFF);
             file.U32(40);
             file.U32(root);
             file.U32(0xFFFFFFFF);  // past the end: the empty string
             file.U32(root + 1);
             file.U32(0x7FFFFFFF);
             file.U32(0xFFFFFFFF);
             file.U32(0xFFFFFFFF);
             file.Text("all ones");
             file.Text("unused");
             file.Bytes("\xC3(\xFF");  // not UTF-8, and no 0 byte before the end
             return file.bytes;
         }},
        {"a text chunk at the very end of the file",
         [] {
             ModelBytes file = OneNode();
             file.Chunk("DESC", 3);
             file.Text("ab");
             file.Chunk("AUTH", 0);
             return file.bytes;
         }},
        {"200 nodes all labelled with one 300-byte name",
         [] {
             ModelBytes file(ModelFormat::Chunk);
             const std::vector<uint32_t> nodes = SiblingChain(file, 200);
             file.Chunk("LABL", 200 * 8 + 8 + 301);
             for (const uint32_t node : nodes) {
                 file.U32(node);
                 file.U32(200 * 8 + 8);
             }
             file.U32(0xFFFFFFFF);
             file.U32(0xFFFFFFFF);
             file.Text(std::string(300, 'n'));
             file.End();
             return file.bytes;
         }},
        {"labels in no order, names sharing 8 bytes or more, names alike, two lists, one cut by the end",
         [] {
             ModelBytes file(ModelFormat::Chunk);
             const std::vector<uint32_t> nodes = SiblingChain(file, 60);
             std::vector<std::string> names;
             for (int i = 0; i < 20; ++i) names.push_back("segment_" + std::to_string(i * 37 % 20));  // a long run
             for (const char* name : {"wheel_front", "wheel_fr", "wheel_front", "wheel_fra", "wheel_frb", "a",
                                      "ab", "a", "abcdefgh", "abcdefghi", "abcdefg", "\xE9t\xE9", "\xE9", "\x7F"}) {
                 names.push_back(name);
             }
             std::vector<uint32_t> labelled;
             for (size_t i = 0; i < names.size(); ++i) labelled.push_back(nodes[i * 7 % 60]);
             const uint32_t texts = LabelList(file, labelled, names);
             // A second list, into the names of the first, and a name cut by the end of the file.
             const uint32_t second = file.Chunk("LABL", 4 * 8);
             file.U32(nodes[1]);
             file.U32(texts - (second + 8));
             file.U32(nodes[2]);
             file.U32(texts + 3 - (second + 8));
             file.U32(nodes[3]);
             file.U32(second + 8 + 4 * 8 - (second + 8));
             file.U32(0xFFFFFFFF);
             file.U32(0xFFFFFFFF);
             file.Bytes("segment_7");
             return file.bytes;
         }},
        {"labels in falling order, addresses and names alike, empty names, names sharing 20 bytes and more",
         [] {
             ModelBytes file(ModelFormat::Chunk);
             const std::vector<uint32_t> nodes = SiblingChain(file, 50);
             const std::string shared(20, 's');
             std::vector<std::string> names;
             for (int i = 0; i < 100; ++i) {
                 // Falling names, every fifth one alike to the one before, some empty.
                 const int n = 99 - i - (i % 5 == 4 ? 1 : 0);
                 const std::string number = std::to_string(n);
                 names.push_back(i % 17 == 3 ? std::string() : n % 2 == 0 ? "x" + number : shared + number);
             }
             std::vector<uint32_t> labelled;
             for (size_t i = 0; i < names.size(); ++i) labelled.push_back(nodes[49 - i / 2]);  // falling, each twice
             LabelList(file, labelled, names);
             file.End();
             return file.bytes;
         }},
        {"numbered names in rising runs, names again in later runs, addresses rising",
         [] {
             ModelBytes file(ModelFormat::Chunk);
             const std::vector<uint32_t> nodes = SiblingChain(file, 130);
             std::vector<std::string> names;
             for (int i = 0; i < 120; ++i) names.push_back("node_" + std::to_string(i));
             for (const int again : {5, 50, 119, 0, 7, 100, 64, 3, 99, 12}) {
                 names.push_back("node_" + std::to_string(again));
             }
             LabelList(file, nodes, names);
             file.End();
             return file.bytes;
         }},
        {"two labels only: a name of 8 bytes, then the same 8 bytes and one more",
         [] {
             ModelBytes file(ModelFormat::Chunk);
             const std::vector<uint32_t> nodes = SiblingChain(file, 2);
             LabelList(file, nodes, {"abcdefgh", "abcdefghi"});
             file.End();
             return file.bytes;
         }},
        {"40 labels of two names one bit apart, by turns",
         [] {
             ModelBytes file(ModelFormat::Chunk);
             const std::vector<uint32_t> nodes = SiblingChain(file, 40);
             std::vector<std::string> names;
             for (int i = 0; i < 40; ++i) names.push_back(i % 2 == 0 ? "c" : "a");
             LabelList(file, nodes, names);
             file.End();
             return file.bytes;
         }},
        {"an unknown chunk cut by the end of the file",
         [] {
             ModelBytes file = OneNode();
             file.Chunk("XTRA", 100);
             file.Bytes("abc");
             return file.bytes;
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        bool loaded = false;
        EXPECT_EQ(Differ(layout.make(), &loaded), "");
        EXPECT_TRUE(loaded);
    }
}

TEST(ModelDifferential, FilesTheRulesCannotReadSoundlyAreRefusedByBoth) {
    const Layout layouts[] = {
        {"an empty opaque array naming the translucent array of two entries",
         [] {
             MeshListFile m(0);
             m.Translucent(m.meshes, 2);
             return m.Done();
         }},
        {"a shared array fixed first with fewer entries",
         [] {
             MeshListFile m(1);
             m.Translucent(m.meshes, 2);
             return m.Done();
         }},
        {"a child link back to the root",
         [] {
             MeshListFile m;
             m.file.Put32(m.child + 44, m.root);
             return m.Done();
         }},
        {"a count that a conversion overwrites",
         [] {
             MeshListFile m;
             // A second model whose vertex attribute list's data offset lies on
             // the first record's opaque count.
             const uint32_t list = m.file.U8(1);
             m.file.Zeros(15);
             m.file.U8(0xFF);
             const uint32_t record = m.file.U32(m.record + 16 - 8);
             m.file.Zeros(16);
             (void)list;
             const uint32_t node = m.file.Node(record);
             m.file.Put32(m.child + 48, node);
             return m.Done();
         }},
        {"a conversion over a count read before",
         [] {
             ModelBytes file(ModelFormat::Basic);
             const uint32_t sets = file.Zeros(16 * 24);  // at offset 16: 16 empty mesh sets
             const uint32_t first = file.U32(0);
             file.Zeros(8);
             file.U32(sets);
             file.U32(0);
             file.U16(static_cast<uint16_t>(sets));  // the second record's point offset
             file.U16(0);
             const uint32_t second = first + 20;
             file.Zeros(18);
             const uint32_t child = file.Node(second);
             const uint32_t root = file.Node(first, 0, child);
             file.EndData(root);
             return file.bytes;
         }},
        {"mesh-set arrays of different starts that share an entry with an offset",
         [] {
             ModelBytes file(ModelFormat::Basic);
             const uint32_t sets = file.Zeros(10 * 24);
             file.Put32(sets + 5 * 24 + 8, sets);
             std::vector<uint32_t> records;
             for (uint32_t k = 0; k < 2; ++k) {
                 records.push_back(file.U32(0));
                 file.Zeros(8);
                 file.U32(sets + 24 * 3 * k);
                 file.U32(0);
                 file.U16(static_cast<uint16_t>(10 - 3 * k));
                 file.U16(0);
             }
             const uint32_t child = file.Node(records[1]);
             const uint32_t root = file.Node(records[0], 0, child);
             file.EndData(root);
             return file.bytes;
         }},
        {"two model records whose converted fields overlap",
         [] {
             MeshListFile m;
             const uint32_t node = m.file.Node(m.record + 2);
             m.file.Put32(m.child + 48, node);
             return m.Done();
         }},
        {"a model offset naming a vertex attribute list walked before",
         [] {
             MeshListFile m;
             m.file.Put32(m.child + 48, m.file.Node(m.list));
             return m.Done();
         }},
        {"a count read first inside the end of a later node", CountInsideLaterNode},
        {"the root's own model record, whose translucent count lies in the root's child link",
         [] {
             ModelBytes file(ModelFormat::MeshList);
             const uint32_t root = file.Node(16 + 28, 16 + 52);
             file.Node();
             file.Put32(root + 28 + 12, file.U32(0));  // the translucent array, of no entries
             file.EndData(root);
             return file.bytes;
         }},
        {"a count read at the end of a word of byte marks, then converted over from the next's start",
         CountBeforeMarkWordsEnd},
        {"a vertex attribute kind read at the start of a word of byte marks, then converted over from the word before",
         OffsetBeforeMarkWordsEnd},
        {"an array of four mesh entries across two bitmap words whose last entry converts over a count read before",
         [] {
             // The array starts 32 bytes into a 64-byte stretch of the data
             // area; the root's record, walked first, lies in its third entry
             // and reads its translucent count from the fourth entry's offset.
             ModelBytes file(ModelFormat::MeshList);
             const uint32_t root = file.Node(208, 68);
             file.Node(120);
             file.U32(0);  // the child's record: four entries at 176
             file.U32(0);
             file.U32(176);
             file.U32(0);
             file.U16(4);
             file.U16(0);
             const uint32_t spare = file.U32(0);
             file.Zeros(176 + 64 - file.Here());
             file.Put32(208 + 12, spare);  // the root record's translucent array, of no entries
             file.Put32(224, spare);       // the fourth entry's offset, under that count
             file.EndData(root);
             return file.bytes;
         }},
        {"a mesh entry's offset one byte before the data area, all records aligned",
         [] {
             MeshListFile m;
             m.file.Put32(m.meshes, 15);
             return m.Done();
         }},
        {"a mesh entry's offset one byte past the end of the data area, all records aligned",
         [] {
             MeshListFile m;
             m.file.Put32(m.meshes + 8, m.file.Here() + 1);
             return m.Done();
         }},
        {"a node named partly past the end of a data area of 112 bytes", [] { return CutByTheEnd(false); }},
        {"a model record named partly past the end of a data area of 112 bytes", [] { return CutByTheEnd(true); }},
        {"a count read first inside the start of a later mesh array", [] { return CountInsideLaterArray(16); }},
        {"a count read first inside the middle of a later mesh array", [] { return CountInsideLaterArray(80); }},
        {"a count read first inside the end of a later mesh array", [] { return CountInsideLaterArray(144); }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<uint8_t> bytes = layout.make();
        bool loaded = true;
        EXPECT_EQ(Differ(bytes, &loaded), "");
        EXPECT_FALSE(loaded);
    }
}

// ------------------------------------------------------------ generated files

// Files laid out the way many writers might: records in any order, unaligned,
// shared, empty arrays naming anything, records flush with the end of the data
// area, and chunk lists of every odd shape; a quarter are then damaged once.
// Aligned files start every record on a 4-byte boundary, as most writers do.
class FileGenerator {
public:
    explicit FileGenerator(uint32_t seed, bool aligned = false) : rng_(seed), aligned_(aligned) {}

    std::vector<uint8_t> Make();

private:
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool Chance(int percent) { return Int(0, 99) < percent; }
    template <class T>
    T Pick(const std::vector<T>& from) {
        return from[static_cast<size_t>(Int(0, static_cast<int>(from.size()) - 1))];
    }
    void Pad() {
        if (aligned_) {
            file_.Zeros((4 - file_.Here() % 4) % 4 + (Chance(20) ? 4 : 0));
        } else if (Chance(40)) {
            file_.Zeros(static_cast<uint32_t>(Int(1, 3)));
        }
    }
    // A geometry offset: 0, a blob, or the end of the data area (set later).
    uint32_t Geometry(uint32_t field) {
        const int r = Int(0, 9);
        if (r < 3) return 0;
        if (r == 3) {
            atEnd_.push_back(field);
            return 0;
        }
        return Pick(blobs_);
    }
    void PutGeometry(uint32_t field) { file_.Put32(field, Geometry(field)); }
    // The offset of an empty array: anything at all.
    uint32_t Anywhere(uint32_t field) {
        std::vector<uint32_t> places = blobs_;
        places.insert(places.end(), records_.begin(), records_.end());
        places.insert(places.end(), arrays_.begin(), arrays_.end());
        places.insert(places.end(), lists_.begin(), lists_.end());
        places.push_back(0);
        if (Chance(20)) {
            atEnd_.push_back(field);
            return 0;
        }
        if (Chance(20) && !nodes_.empty()) return Pick(nodes_);
        return Pick(places);
    }
    uint32_t Array(uint32_t entries, uint32_t entrySize, const std::vector<uint32_t>& fields);
    uint32_t List();
    uint32_t Record();
    void Nodes();
    void ChunkList();
    std::string Name();

    std::mt19937 rng_;
    bool aligned_;
    ModelFormat format_ = ModelFormat::Chunk;
    ModelBytes file_;
    std::vector<uint32_t> blobs_, records_, arrays_, lists_, listEnds_, nodes_, atEnd_;
    std::vector<std::pair<uint32_t, int>> arrayCounts_;
};

uint32_t FileGenerator::Array(uint32_t entries, uint32_t entrySize, const std::vector<uint32_t>& fields) {
    Pad();
    const uint32_t at = file_.Zeros(entries * entrySize);
    for (uint32_t i = 0; i < entries; ++i) {
        for (uint32_t b = 0; b < entrySize; ++b) file_.bytes[at + i * entrySize + b] = static_cast<uint8_t>(Int(0, 255));
        for (const uint32_t field : fields) PutGeometry(at + i * entrySize + field);
    }
    arrays_.push_back(at);
    arrayCounts_.emplace_back(at, static_cast<int>(entries));
    return at;
}

uint32_t FileGenerator::List() {
    if (!lists_.empty() && Chance(25)) return Pick(lists_);
    if (!listEnds_.empty() && Chance(20)) return Pick(listEnds_);
    Pad();
    const uint32_t at = file_.Here();
    for (int i = Int(0, 2); i > 0; --i) {
        file_.U8(static_cast<uint8_t>(Int(0, 3)));
        file_.U8(0);
        file_.U16(12);
        file_.U32(4);
        PutGeometry(file_.U32(0));
        file_.U32(0);
    }
    listEnds_.push_back(file_.U8(0xFF));
    if (Chance(50)) file_.Zeros(15);
    lists_.push_back(at);
    return at;
}

// One model record of the file's format, with what it points to.
uint32_t FileGenerator::Record() {
    uint32_t arrays[2] = {0, 0};
    int counts[2] = {0, 0};
    const bool basic = format_ == ModelFormat::Basic;
    uint32_t list = 0;
    if (format_ == ModelFormat::MeshList && Chance(80)) list = List();
    for (int i = 0; i < (basic ? 1 : 2) && format_ != ModelFormat::Chunk; ++i) {
        const int r = Int(0, 9);
        if (r < 2) continue;  // no array
        if (r < 4 && !arrayCounts_.empty()) {
            const auto [at, fixed] = Pick(arrayCounts_);  // shared
            arrays[i] = at;
            counts[i] = Chance(80) ? Int(0, fixed) : fixed + 1;
        } else if (r < 6) {
            counts[i] = basic ? 0 : Int(-2, 0);  // empty, named anywhere below
        } else {
            counts[i] = Int(1, 3);
            arrays[i] = basic ? Array(counts[i], 24, {4, 8, 12, 16, 20}) : Array(counts[i], 16, {0, 8});
        }
    }
    Pad();
    const uint32_t at = file_.Here();
    switch (format_) {
    case ModelFormat::Basic:
        PutGeometry(file_.U32(0));
        PutGeometry(file_.U32(0));
        file_.U32(static_cast<uint32_t>(Int(0, 99)));
        file_.U32(arrays[0]);
        PutGeometry(file_.U32(0));
        file_.U16(static_cast<uint16_t>(counts[0]));
        if (Chance(70)) file_.U16(0);
        break;
    case ModelFormat::Chunk:
        PutGeometry(file_.U32(0));
        PutGeometry(file_.U32(0));
        break;
    default:
        file_.U32(list);
        file_.U32(static_cast<uint32_t>(Int(0, 99)));
        file_.U32(arrays[0]);
        file_.U32(arrays[1]);
        file_.U16(static_cast<uint16_t>(counts[0]));
        file_.U16(static_cast<uint16_t>(counts[1]));
        break;
    }
    for (int i = 0; i < 2; ++i) {
        const uint32_t field = at + (basic ? 12 : 8 + 4 * i);
        if (arrays[i] == 0 && counts[i] <= 0 && format_ != ModelFormat::Chunk && Chance(60)) {
            file_.Put32(field, Chance(25) ? at : Anywhere(field));
        }
    }
    records_.push_back(at);
    return at;
}

// A tree of nodes in random order; links to nodes already walked now and then.
void FileGenerator::Nodes() {
    const int count = Int(1, 8);
    std::vector<int> parent(count, -1);
    for (int i = 1; i < count; ++i) parent[i] = Chance(20) ? -1 : Int(0, i - 1);
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin() + 1, order.end(), rng_);
    std::vector<uint32_t> at(count);
    for (const int i : order) {
        Pad();
        const uint32_t model = Chance(75) && !records_.empty() ? Pick(records_) : 0;
        at[i] = file_.Node(model, 0, 0, static_cast<uint32_t>(Int(0, 3)));
        for (int b = 8; b < 44; ++b) file_.bytes[at[i] + b] = static_cast<uint8_t>(Int(0, 255));
    }
    // Children in index order: child is the first, siblings chain the rest.
    for (int i = 1; i < count; ++i) {
        int previous = -1;
        for (int j = 0; j < i; ++j) {
            if (parent[j] == parent[i] && j != 0) previous = j;
        }
        if (parent[i] == -1 && previous == -1) previous = 0;  // the root's siblings
        if (previous == -1) {
            file_.Put32(at[parent[i]] + 44, at[i]);
        } else {
            file_.Put32(at[previous] + 48, at[i]);
        }
    }
    if (count > 2 && Chance(20)) {  // a sibling link to a node already walked
        const int from = Int(1, count - 1);
        if (file_.Get32(at[from] + 48) == 0) file_.Put32(at[from] + 48, at[Int(1, count - 1)]);
    }
    nodes_ = at;
}

std::string FileGenerator::Name() {
    std::string name = "n" + std::to_string(Int(0, 5));
    if (Chance(10)) name += static_cast<char>(Int(0x80, 0xFF));
    return name;
}

void FileGenerator::ChunkList() {
    const uint32_t chunks = static_cast<uint32_t>(Int(0, 5));
    for (uint32_t c = 0; c < chunks; ++c) {
        const int kind = Int(0, 5);
        if (kind <= 1) {  // LABL, ANIM or MORF
            const bool labels = kind == 0;
            const char* code = labels ? "LABL" : Chance(50) ? "ANIM" : "MORF";
            const uint32_t header = file_.Chunk(labels ? "LABL" : code[0] == 'A' ? "ANIM" : "MORF", 0);
            const uint32_t data = file_.Here();
            const int entries = Int(0, 4);
            std::vector<uint32_t> positions;
            for (int e = 0; e < entries; ++e) {
                if (labels) {
                    const int r = Int(0, 9);
                    file_.U32(r == 0 ? 0xFFFFFFFF : r == 1 ? 0 : Pick(nodes_));
                }
                positions.push_back(file_.U32(0));
                if (labels && Chance(10)) file_.Put32(positions.back(), 0xFFFFFFFF);
            }
            file_.U32(0xFFFFFFFF);
            if (labels) file_.U32(0xFFFFFFFF);
            std::vector<uint32_t> names;
            for (int n = Int(1, 3); n > 0; --n) names.push_back(file_.Text(Name()) - data);
            for (const uint32_t p : positions) {
                if (file_.Get32(p) == 0xFFFFFFFF) continue;
                file_.Put32(p, Chance(10) ? 0x7FFFFFFF : Pick(names));
            }
            const int size = Int(0, 9);
            file_.Put32(header + 4, size < 2 ? 0 : size < 3 ? 0x7FFFFFF0 : file_.Here() - data);
            if (size < 2) return;  // the next chunk would start inside the list
        } else if (kind == 2) {
            const char* codes[] = {"AUTH", "TOOL", "DESC"};
            const char* code = codes[Int(0, 2)];
            const std::string text = Name();
            const uint32_t header = file_.Chunk("AUTH", static_cast<uint32_t>(text.size() + 1));
            std::memcpy(&file_.bytes[header], code, 4);
            if (Chance(15)) {
                file_.Bytes(text);  // no 0 byte: the last chunk
                return;
            }
            file_.Text(text);
        } else {
            const uint32_t size = static_cast<uint32_t>(Int(0, 6));
            const uint32_t header = file_.Chunk("XTRA", size);
            for (int b = 0; b < 4; ++b) file_.bytes[header + b] = static_cast<uint8_t>(Int(1, 255));
            for (uint32_t b = 0; b < size; ++b) file_.U8(static_cast<uint8_t>(Int(0, 255)));
            if (Chance(10)) {
                file_.Put32(header + 4, size + 50);  // cut by the end of the file
                return;
            }
        }
    }
    if (Chance(70)) file_.End();
    if (Chance(20)) file_.Text("after the end");
}

std::vector<uint8_t> FileGenerator::Make() {
    format_ = static_cast<ModelFormat>(Int(1, 3));
    file_ = ModelBytes(format_);
    for (int i = Int(1, 3); i > 0; --i) {
        Pad();
        blobs_.push_back(file_.Zeros(static_cast<uint32_t>(Int(1, 12))));
    }
    for (int i = Int(1, 4); i > 0; --i) Record();
    Nodes();
    if (Chance(30)) {  // a last model record flush with the end of the data area
        const uint32_t record = Record();
        file_.Put32(nodes_.back() + 4, record);
        file_.bytes.resize(record + (format_ == ModelFormat::Basic ? 22 : format_ == ModelFormat::Chunk ? 8 : 20));
    }
    if (format_ == ModelFormat::MeshList && Chance(15)) {  // a list in the last byte of the data area
        file_.Put32(Pick(records_), file_.U8(0xFF));
    }
    file_.EndData(nodes_.front());
    for (const uint32_t field : atEnd_) file_.Put32(field, file_.Here());
    ChunkList();
    if (Chance(25)) {  // one damage: a byte, or a 32-bit field set to some offset
        const uint32_t at = static_cast<uint32_t>(Int(8, static_cast<int>(file_.Get32(12)) - 1));
        if (Chance(50) || at + 4 > file_.bytes.size()) {
            file_.bytes[at] = static_cast<uint8_t>(Int(0, 255));
        } else {
            file_.Put32(at, Pick(nodes_) + static_cast<uint32_t>(Int(-8, 8)));
        }
    }
    return file_.bytes;
}

TEST(ModelDifferential, GeneratedFilesLoadExactlyAsTheReferenceReadsThem) {
    constexpr uint32_t kFiles = 4000;
    for (const bool aligned : {false, true}) {
        uint32_t loaded = 0;
        for (uint32_t seed = 1; seed <= kFiles; ++seed) {
            const std::vector<uint8_t> bytes = FileGenerator(seed, aligned).Make();
            bool ok = false;
            const std::string diff = Differ(bytes, &ok);
            ASSERT_EQ(diff, "") << (aligned ? "aligned " : "") << "generated file " << seed;
            loaded += ok ? 1 : 0;
        }
        // The generator must mostly make files the rules read soundly.
        EXPECT_GT(loaded, kFiles / 2);
        std::printf("%u of %u generated%s files loaded\n", loaded, kFiles, aligned ? " aligned" : "");
    }
}

TEST(ModelDifferential, TheFileReadFromAPathEqualsTheOneFromItsBytes) {
    uint32_t seed = 1;
    std::vector<uint8_t> bytes = FileGenerator(seed).Make();
    while (!ModelFile(std::span<const uint8_t>(bytes.data(), bytes.size())).root) bytes = FileGenerator(++seed).Make();
    const auto path = TestFolder("model_bytes") / "m.hvnmdl";
    ModelBytes file;
    file.bytes = bytes;
    file.Write(path);
    const ModelFile fromPath(path.string().c_str());
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fromPath.buffers.front().data()));
    EXPECT_EQ(CompareWithReference(fromPath, ReadReferenceModel(bytes, base)), "");
}

}  // namespace
