// The readers of a program's headers: PE headers byte by byte from small made-up
// files cut at each of their ends, ELF program headers, and the cut of the part
// that turns read-only after relocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/program_image.h"

namespace {

// Stores the low 16 bits, low byte first, as PE headers want them: 0x014c goes in as 4C 01, and
// higher bits are dropped. The vector must already reach past `at + 1`, since [] neither grows it
// nor checks the index.
void Put16(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
// Writes the four bytes from the lowest up, under the same condition: `at + 3` must lie inside the
// vector.
void Put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The address comes before the virtual size here, while a section table entry holds the size at 8
// and the address at 12. PeHeaders puts each in its place; the braced lists in the tests depend on
// this order.
struct MadeUpSection {
    uint32_t virtualAddress, virtualSize, rawSize, characteristics;
};

constexpr uint32_t kCode = 0x60000020;   // execute, read
constexpr uint32_t kData = 0xC0000040;   // read, write
constexpr uint32_t kConst = 0x40000040;  // read
constexpr std::size_t kPeAt = 0x40;
// The PE header before the optional header is a 4-byte signature and a 20-byte file header, so the
// optional header starts at 0x40 + 24 = 88.
constexpr std::size_t kOptionalAt = kPeAt + 24;

// A PE file's headers: the DOS header, the PE header at 0x40, an optional
// header of `optionalSize` bytes with `directories` entries, the sections.
std::vector<uint8_t> PeHeaders(const std::vector<MadeUpSection>& sections, uint32_t optionalSize = 0xE0,
                               uint32_t directories = 16) {
    // The buffer ends exactly where the last section entry ends, so a length one less always cuts
    // something. Two sections with the default optional header make 88 + 224 + 80 = 392 bytes. No
    // section contents follow, although each entry names a raw offset.
    std::vector<uint8_t> bytes(kOptionalAt + optionalSize + 40 * sections.size(), 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 60, kPeAt);
    std::memcpy(bytes.data() + kPeAt, "PE\0\0", 4);
    Put16(bytes, kPeAt + 4, 0x014c);
    Put16(bytes, kPeAt + 6, static_cast<uint32_t>(sections.size()));
    Put32(bytes, kPeAt + 8, 0x5F3A1B2C);
    // The stated size equals the space really reserved, so the section table is found right behind
    // the optional header, whatever size a test picks.
    Put16(bytes, kPeAt + 20, optionalSize);
    Put16(bytes, kOptionalAt, 0x010b);
    Put32(bytes, kOptionalAt + 28, 0x400000);
    Put32(bytes, kOptionalAt + 56, 0x5000);
    Put32(bytes, kOptionalAt + 60, 0x400);
    // The directory count fills bytes 92 to 95 of the optional header. With a 95-byte header and
    // no section, its last byte would fall outside the vector, hence the check.
    if (optionalSize >= 96) Put32(bytes, kOptionalAt + 92, directories);
    // The relocation directory is the sixth entry: 96 + 5 * 8 = 136 is its address, 140 its size,
    // and it ends at 144. It is filled in whatever `directories` says, so a test can show that a
    // count of 5 alone hides it.
    if (optionalSize >= 96 + 6 * 8) {
        Put32(bytes, kOptionalAt + 96 + 40, 0x4000);
        Put32(bytes, kOptionalAt + 96 + 44, 0x80);
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // With the default optional header the first entry is at 88 + 224 = 312 and the second at
        // 352.
        const std::size_t entry = kOptionalAt + optionalSize + 40 * i;
        Put32(bytes, entry + 8, sections[i].virtualSize);
        Put32(bytes, entry + 12, sections[i].virtualAddress);
        Put32(bytes, entry + 16, sections[i].rawSize);
        Put32(bytes, entry + 20, 0x400);
        Put32(bytes, entry + 36, sections[i].characteristics);
    }
    return bytes;
}

// Turns the reader's result into text, "" for success, so that one comparison checks both whether
// the headers were read and why not. The length is passed apart from the vector, which lets a test
// cut the file without copying it.
std::string ReadError(const std::vector<uint8_t>& bytes, std::size_t length, PeLayout& layout) {
    const char* error = "";
    return ReadPeLayout(bytes.data(), length, layout, &error) ? "" : error;
}

struct Piece {
    uint32_t start, size;
    uint8_t access;
    bool operator==(const Piece&) const = default;
};

// Keeps only place, size and access, so whole part lists can be compared with ==. Stored bytes are
// left out; the RestrictImageAccess test checks those field by field.
std::vector<Piece> Pieces(const ProgramImage& image) {
    std::vector<Piece> pieces;
    for (const ImagePart& part : image.parts) pieces.push_back({part.start, part.size, part.access});
    return pieces;
}

}  // namespace

// Walks the cut backwards through the headers, and each limit has its own message. The bare file
// is 88 + 96 = 184 bytes: 183 cuts the optional header, 88 leaves none of it, 87 cuts the PE
// header, 64 holds just the DOS header and 63 not even that.
TEST(PeHeaders, AreReadWhenEveryPartEndsFlushWithTheFileAndRefusedOneByteShort) {
    const std::vector<uint8_t> two = PeHeaders({{0x1000, 0x1000, 0x200, kCode}, {0x2000, 0x800, 0x200, kData}});
    const std::size_t whole = two.size();
    const std::vector<uint8_t> bare = PeHeaders({}, 96);
    const struct {
        const std::vector<uint8_t>* bytes;
        std::size_t length;
        const char* error;  // "" when read
    } cases[] = {
        {&two, whole, ""},
        {&two, whole - 1, "section table cut short"},
        {&bare, bare.size(), ""},  // a 96-byte optional header, flush with the file, no section
        {&bare, bare.size() - 1, "optional header cut short"},
        {&bare, kOptionalAt, "optional header cut short"},
        {&bare, kOptionalAt - 1, "no PE header"},
        {&bare, 64, "no PE header"},
        {&bare, 63, "no MZ header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        PeLayout layout;
        EXPECT_EQ(ReadError(*c.bytes, c.length, layout), c.error);
    }

    // The second section is the one checked, because reading it right also proves the 40-byte step
    // from one entry to the next.
    PeLayout layout;
    ASSERT_EQ(ReadError(two, whole, layout), "");
    EXPECT_EQ(layout.imageBase, 0x400000u);
    EXPECT_EQ(layout.imageSize, 0x5000u);
    EXPECT_EQ(layout.timestamp, 0x5F3A1B2Cu);
    EXPECT_EQ(layout.headersSize, 0x400u);
    ASSERT_EQ(layout.sections.size(), 2u);
    EXPECT_EQ(layout.sections[1].virtualAddress, 0x2000u);
    EXPECT_EQ(layout.sections[1].virtualSize, 0x800u);
    EXPECT_EQ(layout.sections[1].rawSize, 0x200u);
    EXPECT_EQ(layout.sections[1].rawOffset, 0x400u);
    EXPECT_EQ(layout.sections[1].characteristics, kData);

    // A PE header that is the DOS header's last bytes, and one placed past the file.
    std::vector<uint8_t> inside = bare;
    // The header offset is now 184, the file's own length, so not one byte is left for the
    // signature.
    Put32(inside, 60, static_cast<uint32_t>(inside.size()));
    EXPECT_EQ(ReadError(inside, inside.size(), layout), "no PE header");
    // Each broken header starts from a fresh copy of the good one and differs in a single field,
    // so the message can only come from that field.
    std::vector<uint8_t> wrongMachine = bare;
    Put16(wrongMachine, kPeAt + 4, 0x8664);
    EXPECT_EQ(ReadError(wrongMachine, wrongMachine.size(), layout), "not a 32-bit x86 program");
    std::vector<uint8_t> wrongMagic = bare;
    Put16(wrongMagic, kOptionalAt, 0x020b);
    EXPECT_EQ(ReadError(wrongMagic, wrongMagic.size(), layout), "not a 32-bit PE optional header");
    // Here the file is complete and the header itself states 95 bytes, one too few to hold the
    // directory count. The earlier cases cut the file instead.
    const std::vector<uint8_t> shortOptional = PeHeaders({}, 95);
    EXPECT_EQ(ReadError(shortOptional, shortOptional.size(), layout), "optional header cut short");
}

// Two conditions must hold together: the optional header reaches byte 144 and the count is at
// least 6. The last case claims 16 directories but has room for none. A missing directory is no
// error; the headers are still read and both fields stay 0.
TEST(PeHeaders, TheRelocationDirectoryIsReadOnlyWhenTheHeaderHoldsIt) {
    const struct {
        uint32_t optionalSize, directories;
        bool read;
    } cases[] = {
        {96 + 6 * 8, 6, true}, {96 + 6 * 8 - 1, 6, false}, {96 + 6 * 8, 5, false}, {0xE0, 16, true}, {96, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.optionalSize << " bytes, " << c.directories << " directories");
        std::vector<uint8_t> bytes = PeHeaders({}, c.optionalSize, c.directories);
        // A header one byte short of the directory's size still holds its address.
        if (c.optionalSize == 96 + 6 * 8 - 1) Put32(bytes, kOptionalAt + 96 + 40, 0x4000);
        PeLayout layout;
        ASSERT_EQ(ReadError(bytes, bytes.size(), layout), "");
        EXPECT_EQ(layout.relocationsRva, c.read ? 0x4000u : 0u);
        EXPECT_EQ(layout.relocationsSize, c.read ? 0x80u : 0u);
    }
}

// The made-up image is 0x5000 bytes long. A section at 0x4000 of 0x2000 bytes would end at 0x6000,
// so 0x1000 bytes remain; one at 0x4FFF keeps a single byte. A section of 0x1001 bytes at 0x1000
// ends at 0x2001 and so runs into its neighbour at 0x2000.
TEST(PeHeaders, SectionsMayTouchButNotOverlapAndAreCutAtTheImagesEnd) {
    const struct {
        const char* name;
        std::vector<MadeUpSection> sections;
        const char* error;
        std::vector<Piece> pieces;
    } cases[] = {
        {"touching, no gap",
         {{0x1000, 0x1000, 0x200, kCode}, {0x2000, 0x1000, 0x200, kConst}, {0x3000, 0x2000, 0, kData}},
         "",
         {{0x1000, 0x1000, kImageRead | kImageExecute}, {0x2000, 0x1000, kImageRead},
          {0x3000, 0x2000, kImageRead | kImageWrite}}},
        {"one byte over", {{0x1000, 0x1001, 0x200, kCode}, {0x2000, 0x1000, 0x200, kData}},
         "sections overlap or are out of address order", {}},
        {"out of order", {{0x2000, 0x100, 0x200, kData}, {0x1000, 0x100, 0x200, kCode}},
         "sections overlap or are out of address order", {}},
        {"no virtual size: the stored size", {{0x1000, 0, 0x300, kCode}}, "", {{0x1000, 0x300, kImageRead | kImageExecute}}},
        {"past the image's end: cut there", {{0x4000, 0x2000, 0, kData}}, "", {{0x4000, 0x1000, kImageRead | kImageWrite}}},
        {"at its last byte", {{0x4FFF, 0x10, 0, kConst}}, "", {{0x4FFF, 1, kImageRead}}},
        // A section starting at the image's end or empty is not mapped, and does not count for order.
        {"at the image's end", {{0x1000, 0x100, 0, kCode}, {0x5000, 0x100, 0, kData}, {0x1100, 0x10, 0, kData}}, "",
         {{0x1000, 0x100, kImageRead | kImageExecute}, {0x1100, 0x10, kImageRead | kImageWrite}}},
        {"empty", {{0x1000, 0x100, 0, kCode}, {0x1080, 0, 0, kData}, {0x1100, 0x10, 0, kData}}, "",
         {{0x1000, 0x100, kImageRead | kImageExecute}, {0x1100, 0x10, kImageRead | kImageWrite}}},
        {"executable, not readable", {{0x1000, 0x100, 0, 0x20000000}}, "", {{0x1000, 0x100, kImageExecute}}},
        {"written, not readable", {{0x1000, 0x100, 0, 0x80000000}}, "", {{0x1000, 0x100, kImageWrite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = PeHeaders(c.sections);
        PeLayout layout;
        ASSERT_EQ(ReadError(bytes, bytes.size(), layout), c.error);
        // A refused layout is not turned into an image, so the empty piece lists of those cases
        // are never compared.
        if (*c.error != '\0') continue;
        ProgramImage image;
        ImageFromPeLayout(layout, image);
        EXPECT_TRUE(image.hasTimestamp);
        EXPECT_EQ(image.timestamp, 0x5F3A1B2Cu);
        EXPECT_EQ(image.imageSize, 0x5000u);
        EXPECT_TRUE(Pieces(image) == c.pieces);
    }
}

// The base is the first loaded segment's address less its file offset, and parts are counted from
// there: 0x1000 - 0x1000 gives base 0, with the part at 0x1000. An offset above the address would
// make the base negative and is refused. The segment at 0x1400 has no size in memory, so it
// neither becomes a part nor counts as overlapping the one that ends at 0x1500.
TEST(ElfSegments, LoadedSegmentsMayTouchAndTheImageCountsFromTheFilesFirstByte) {
    const struct {
        const char* name;
        std::vector<ElfSegment> segments;
        bool read;
        uint32_t base, imageSize;
        std::vector<Piece> pieces;
    } cases[] = {
        {"touching, no gap",
         {{1, 0, 0x08048000, 0x1000, 0x1000, 5}, {1, 0x1000, 0x08049000, 0x100, 0x1000, 6}},
         true, 0x08048000, 0x2000, {{0, 0x1000, kImageRead | kImageExecute}, {0x1000, 0x1000, kImageRead | kImageWrite}}},
        {"one byte over",
         {{1, 0, 0x08048000, 0x1000, 0x1001, 5}, {1, 0x1000, 0x08049000, 0x100, 0x1000, 6}}, false, 0, 0, {}},
        {"a position-independent program, first segment after its headers",
         {{6, 0x34, 0x34, 0x100, 0x100, 4}, {1, 0x1000, 0x1000, 0x500, 0x500, 5}, {1, 0x2000, 0x1400, 0x10, 0, 6}},
         true, 0, 0x1500, {{0x1000, 0x500, kImageRead | kImageExecute}}},
        {"a first segment placed below its file offset", {{1, 0x2000, 0x1000, 0x100, 0x100, 5}}, false, 0, 0, {}},
        {"no loaded segment", {{6, 0x34, 0x34, 0x100, 0x100, 4}}, false, 0, 0, {}},
        {"execute only, write only",
         {{1, 0, 0x10000, 0x100, 0x100, 1}, {1, 0x100, 0x10100, 0x100, 0x100, 2}},
         true, 0x10000, 0x200, {{0, 0x100, kImageExecute}, {0x100, 0x100, kImageWrite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramImage image;
        // Set beforehand so that the check below proves the function clears it, also when it
        // refuses the segments.
        image.hasTimestamp = true;
        uint32_t base = 0;
        ASSERT_EQ(ImageFromElfSegments(c.segments, image, base), c.read);
        EXPECT_FALSE(image.hasTimestamp) << "an ELF program carries no timestamp";
        // A refusal must leave no parts behind; base and image size are not checked then.
        if (!c.read) {
            EXPECT_TRUE(image.parts.empty());
            continue;
        }
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(image.imageSize, c.imageSize);
        EXPECT_TRUE(Pieces(image) == c.pieces);
    }
}

// The access passed is what may remain, not what is removed: read and write limited to read and
// execute leaves read. The range 0x107F+2 straddles the end of the stored bytes at 0x1080, so its
// piece has one stored byte, at offset 0x7F, and the piece after it has none. A part that loses
// nothing stays whole instead of being split in three.
TEST(RestrictImageAccess, CutsOnlyWhatItTakesAwayAndKeepsEachPiecesStoredBytes) {
    // A data part of 0x100 bytes at 0x1000 whose first 0x80 are stored.
    std::vector<uint8_t> stored(0x80, 0xAB);
    const struct {
        uint32_t start, size;
        uint8_t access;  // of the part
        // Each piece: start, size, access, first stored byte's offset in `stored` (-1: none), stored count.
        std::vector<std::vector<int>> pieces;
    } cases[] = {
        {0x1000, 0x80, kImageRead | kImageWrite,
         {{0x1000, 0x80, kImageRead, 0, 0x80}, {0x1080, 0x80, kImageRead | kImageWrite, -1, 0}}},
        {0x1040, 0x40, kImageRead | kImageWrite,
         {{0x1000, 0x40, kImageRead | kImageWrite, 0, 0x40}, {0x1040, 0x40, kImageRead, 0x40, 0x40},
          {0x1080, 0x80, kImageRead | kImageWrite, -1, 0}}},
        {0x107F, 2, kImageRead | kImageWrite,
         {{0x1000, 0x7F, kImageRead | kImageWrite, 0, 0x7F}, {0x107F, 2, kImageRead, 0x7F, 1},
          {0x1081, 0x7F, kImageRead | kImageWrite, -1, 0}}},
        {0x1080, 0x80, kImageRead | kImageWrite,
         {{0x1000, 0x80, kImageRead | kImageWrite, 0, 0x80}, {0x1080, 0x80, kImageRead, -1, 0}}},
        {0x0F00, 0x400, kImageRead | kImageWrite, {{0x1000, 0x100, kImageRead, 0, 0x80}}},
        // Ranges that touch the part without entering it, and one that takes nothing away.
        {0x0F00, 0x100, kImageRead | kImageWrite, {{0x1000, 0x100, kImageRead | kImageWrite, 0, 0x80}}},
        {0x1100, 0x100, kImageRead | kImageWrite, {{0x1000, 0x100, kImageRead | kImageWrite, 0, 0x80}}},
        {0x1040, 0x40, kImageRead, {{0x1000, 0x100, kImageRead, 0, 0x80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.size);
        ProgramImage image;
        image.parts = {{0x1000, 0x100, c.access, stored.data(), 0x80}};
        RestrictImageAccess(image, c.start, c.size, kImageRead | kImageExecute);
        // Stops the test on a wrong count, since the loop indexes both lists.
        ASSERT_EQ(image.parts.size(), c.pieces.size());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const ImagePart& part = image.parts[i];
            const std::vector<int>& want = c.pieces[i];
            EXPECT_EQ(part.start, static_cast<uint32_t>(want[0])) << i;
            EXPECT_EQ(part.size, static_cast<uint32_t>(want[1])) << i;
            EXPECT_EQ(part.access, want[2]) << i;
            // A piece without stored bytes must have a null pointer, not one to the end of the
            // buffer.
            EXPECT_EQ(part.bytes, want[3] < 0 ? nullptr : stored.data() + want[3]) << i;
            EXPECT_EQ(part.stored, static_cast<uint32_t>(want[4])) << i;
        }
    }
}
