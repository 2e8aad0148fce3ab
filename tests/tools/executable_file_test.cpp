// The program-file reader of kartmod-bind and the emulator's binding writer,
// over a small PE file written byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "executable_file.h"
#include "host/binding_file.h"

namespace {

void Put16(std::vector<uint8_t>& file, std::size_t at, uint16_t value) {
    file[at] = static_cast<uint8_t>(value);
    file[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(std::vector<uint8_t>& file, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A program based at 0x400000: code at rva 0x1000 whose bytes 4 to 7 are an
// address the loader relocates, the relocation block at rva 0x2000, and a
// COFF symbol table with a short and a long (C++) name.
std::vector<uint8_t> SmallPeFile() {
    std::vector<uint8_t> file(0x700, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 60, 0x40);
    std::memcpy(file.data() + 0x40, "PE\0\0", 4);
    Put16(file, 0x44, 0x014c);      // x86
    Put16(file, 0x46, 2);           // sections
    Put32(file, 0x48, 0x12345678);  // timestamp
    Put32(file, 0x4C, 0x600);       // symbol table
    Put32(file, 0x50, 2);           // symbols
    Put16(file, 0x54, 0xE0);        // optional header size
    const std::size_t optional = 0x58;
    Put16(file, optional, 0x010b);
    Put32(file, optional + 28, 0x400000);
    Put32(file, optional + 56, 0x3000);  // image size
    Put32(file, optional + 60, 0x200);   // headers size
    Put32(file, optional + 92, 16);      // directories
    Put32(file, optional + 96 + 5 * 8, 0x2000);
    Put32(file, optional + 96 + 5 * 8 + 4, 12);
    const std::size_t table = optional + 0xE0;
    const uint32_t sections[2][5] = {{0x20, 0x1000, 0x200, 0x200, 0x60000020},
                                     {12, 0x2000, 0x200, 0x400, 0x42000040}};
    for (int s = 0; s < 2; ++s) {
        for (int field = 0; field < 4; ++field) Put32(file, table + s * 40 + 8 + field * 4, sections[s][field]);
        Put32(file, table + s * 40 + 36, sections[s][4]);
    }
    const uint8_t code[] = {0x55, 0x89, 0xE5, 0xA1, 0x78, 0x56, 0x34, 0x12, 0x5D, 0xC3};
    std::memcpy(file.data() + 0x200, code, sizeof code);
    Put32(file, 0x400, 0x1000);
    Put32(file, 0x404, 12);
    Put16(file, 0x408, 0x3004);  // a 32-bit address at rva 0x1004
    // Symbols: "_Start" at .text + 0, "__Z7HostLogPKcz" (in the string table) at .text + 0x10.
    std::memcpy(file.data() + 0x600, "_Start", 6);
    Put16(file, 0x600 + 12, 1);
    file[0x600 + 16] = 2;
    Put32(file, 0x612 + 4, 4);
    Put32(file, 0x612 + 8, 0x10);
    Put16(file, 0x612 + 12, 1);
    file[0x612 + 16] = 2;
    const char name[] = "__Z7HostLogPKcz";
    Put32(file, 0x624, 4 + sizeof name);
    std::memcpy(file.data() + 0x628, name, sizeof name);
    return file;
}

std::string Written(const std::vector<uint8_t>& bytes, const char* name) {
    const std::string path = ::testing::TempDir() + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return path;
}

}  // namespace

TEST(ExecutableFile, APeFileGivesItsPartsRelocationsAndSymbols) {
    ExecutableFile file;
    std::string error;
    ASSERT_TRUE(ReadExecutableFile(Written(SmallPeFile(), "small.exe"), file, error)) << error;
    EXPECT_TRUE(file.isPe);
    EXPECT_EQ(file.preferredBase, 0x400000u);
    EXPECT_EQ(file.image.imageSize, 0x3000u);
    EXPECT_EQ(file.image.timestamp, 0x12345678u);
    ASSERT_EQ(file.image.parts.size(), 2u);
    const ImagePart& text = file.image.parts[0];
    EXPECT_EQ(text.start, 0x1000u);
    EXPECT_EQ(text.size, 0x20u);
    EXPECT_EQ(text.access, kImageRead | kImageExecute);
    EXPECT_EQ(text.stored, 0x20u);
    EXPECT_EQ(text.bytes[3], 0xA1);
    EXPECT_EQ(file.image.parts[1].access, kImageRead);

    EXPECT_FALSE(file.Relocated(0x1003));
    EXPECT_TRUE(file.Relocated(0x1004));
    EXPECT_TRUE(file.Relocated(0x1007));
    EXPECT_FALSE(file.Relocated(0x1008));

    ASSERT_EQ(file.symbols.size(), 2u);
    EXPECT_EQ(file.symbols[0].name, "Start");
    EXPECT_EQ(file.symbols[0].rva, 0x1000u);
    EXPECT_EQ(file.symbols[1].name, "HostLog(char const*, ...)");
    EXPECT_EQ(file.symbols[1].rva, 0x1010u);

    EXPECT_EQ(FindPattern(file.image, {0x55, 0x89, 0xE5, 0xA1, -1, -1, -1, -1, 0x5D}, 2),
              std::vector<uint32_t>{0x1000});
}

TEST(ExecutableFile, ADamagedFileIsRefusedWithItsReason) {
    const struct {
        std::size_t cut;  // the file's length kept
        int damagedByte;  // an offset set to 0xFF, or -1
        const char* reason;
    } cases[] = {
        {0x140, -1, "section table cut short"},
        {0x100, -1, "optional header cut short"},
        {0x40, -1, "no PE header"},
        {0x700, 0x44, "not a 32-bit x86 program"},
        {0x700, 0x58, "not a 32-bit PE optional header"},
        {0x700, 0, "neither a PE nor an ELF program"},
        {0x700, 0x141, "sections overlap or are out of address order"},  // the first section's size 0xFF00
    };
    for (const auto& testCase : cases) {
        std::vector<uint8_t> bytes = SmallPeFile();
        bytes.resize(testCase.cut);
        if (testCase.damagedByte >= 0) bytes[testCase.damagedByte] = 0xFF;
        ExecutableFile file;
        std::string error;
        const std::string path = Written(bytes, "damaged.exe");
        EXPECT_FALSE(ReadExecutableFile(path, file, error));
        EXPECT_EQ(error, path + ": " + testCase.reason);
    }
}
