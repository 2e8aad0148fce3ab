// The binding's checks at the exact ends of a program's parts: parts that start
// where another ends, an entry ending at the image's last byte, patterns and
// expected bytes ending at a part's last stored byte or one past it, the
// longest byte list, and what a part must allow to be searched or read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/binding_file.h"
#include "platform/program_image.h"
#include "settings/settings_file.h"

namespace {

// Code A and code B touch without a gap (as the read-only split after
// relocation and adjacent PE sections make them); B holds the bytes 00 to FF.
// Then code that may only be executed, read-only data, data whose last half
// is not stored, and data reaching the image's end.
struct TouchingParts {
    std::vector<uint8_t> codeA = std::vector<uint8_t>(0x200, 0xCC);
    std::vector<uint8_t> codeB = std::vector<uint8_t>(0x100);
    std::vector<uint8_t> executeOnly = std::vector<uint8_t>(0x100, 0xCC);
    std::vector<uint8_t> readOnly = std::vector<uint8_t>(0x100, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x80, 0x11);
    std::vector<uint8_t> last = std::vector<uint8_t>(0x1000, 0);
    ProgramImage image;

    TouchingParts() {
        for (int i = 0; i < 0x100; ++i) codeB[i] = static_cast<uint8_t>(i);
        // 16 bytes that stand in code that cannot be read and in data, and
        // 16 that stand twice in code A, the second time as its last bytes.
        for (int i = 0; i < 16; ++i) {
            executeOnly[0x10 + i] = readOnly[0x10 + i] = static_cast<uint8_t>(0x5A ^ i);
            codeA[0x180 + i] = codeA[0x1F0 + i] = static_cast<uint8_t>(0x77 - i);
        }
        image.imageSize = 0x6000;
        image.parts = {
            {0x1000, 0x200, kImageRead | kImageExecute, codeA.data(), 0x200},
            {0x1200, 0x100, kImageRead | kImageExecute, codeB.data(), 0x100},
            {0x2000, 0x100, kImageExecute, executeOnly.data(), 0x100},
            {0x3000, 0x100, kImageRead, readOnly.data(), 0x100},
            {0x4000, 0x100, kImageRead | kImageWrite, data.data(), 0x80},
            {0x5000, 0x1000, kImageRead | kImageWrite, last.data(), 0x1000},
        };
    }
};

std::string Hex(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", number);
    return text;
}

// The 16 bytes that stand twice in code A.
constexpr char kTwice[] = "77 76 75 74 73 72 71 70 6F 6E 6D 6C 6B 6A 69 68";

// `count` bytes CC, as code A holds them.
std::string Fill(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i ? " CC" : "CC";
    return text;
}

// Every entry bound: routines 8 bytes apart in code A with their first 16
// bytes expected, cells 16 apart in the data.
std::string GoodSection(const std::string& header = "[test]\n") {
    std::string text = header;
    uint32_t routine = 0x1000, cell = 0x4000;
    for (const BindingEntry& entry : kBindingEntries) {
        const bool isRoutine = entry.kind == BindingKind::Routine || entry.kind == BindingKind::HookedRoutine;
        text += std::string(entry.name) + "=rva:" + Hex(isRoutine ? routine : cell) +
                (isRoutine ? " expect:" + Fill(16) : "") + "\n";
        (isRoutine ? routine : cell) += isRoutine ? 8 : 16;
    }
    return text;
}

std::string FailureWith(const ProgramImage& image, const std::string& entry, const std::string& value) {
    std::string text = GoodSection();
    const std::size_t at = text.find("\n" + entry + "=") + 1;
    text.replace(at, text.find('\n', at) - at, entry + "=" + value);
    SettingsFile file;
    file.Parse(std::string_view(text));
    const BindingOutcome outcome = CheckBindingFile(file, image);
    EXPECT_EQ(outcome.Bound(), outcome.FailureLine().empty());
    return outcome.FailureLine();
}

// "00 01 ... " for the bytes from `first` on, `count` of them (wrapping past FF).
std::string ByteRun(int first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", (first + i) & 0xFF);
        text += (i ? " " : "") + std::string(byte);
    }
    return text;
}

}  // namespace

TEST(BindingBounds, EntriesAreCheckedAtEachEndOfTouchingParts) {
    TouchingParts program;
    ASSERT_EQ(FailureWith(program.image, "HostLog", "rva:0x1000 expect:" + Fill(16)), "");
    const struct {
        const char* entry;
        std::string value;
        const char* reason;  // after "binding.ini [test]: ENTRY: "; "" when it binds
    } cases[] = {
        // A part's first bytes, right after the end of the part before it.
        {"CourseLoad", "rva:0x1200 expect:" + ByteRun(0x00, 16), ""},
        // Expected bytes that end with part A, with part B, and one byte past either.
        {"CourseLoad", "rva:0x11F0 expect:" + std::string(kTwice), ""},
        {"CourseLoad", "rva:0x11F1 expect:" + std::string(kTwice).substr(3) + " 00",
         "the 16 bytes at rva 0x000011F1 reach past the end of its part"},
        {"CourseLoad", "rva:0x12F0 expect:" + ByteRun(0xF0, 16), ""},
        {"CourseLoad", "rva:0x12F1 expect:" + ByteRun(0xF1, 15) + " 00",
         "the 16 bytes at rva 0x000012F1 reach past the end of its part"},
        {"HostLog", "rva:0x12E0 expect:" + ByteRun(0xE0, 32), ""},
        {"HostLog", "rva:0x12E1 expect:" + ByteRun(0xE1, 32),
         "the 32 bytes at rva 0x000012E1 reach past the end of its part"},
        {"HostLog", "rva:0x1300 expect:" + ByteRun(0, 16), "rva 0x00001300 lies in no part of the program"},
        {"HostLog", "rva:0xFFF expect:" + Fill(16), "rva 0x00000FFF lies in no part of the program"},
        // The image's last byte.
        {"PatchRecordA", "rva:0x5FF4", ""},
        {"PatchRecordA", "rva:0x5FF5", "rva 0x00005FF5 lies outside the program (image size 0x00006000)"},
        {"FogSwitch", "rva:0x5FFF", ""},
        {"FogSwitch", "rva:0x6000", "rva 0x00006000 lies outside the program (image size 0x00006000)"},
        // Bytes that are not stored read as zeros, and are writable.
        {"FogSwitch", "rva:0x40FF", ""},
        {"CurrentCourse", "rva:0x407E expect:11 11 00 00", ""},
        {"CurrentCourse", "rva:0x407F expect:11 11", "expected bytes differ: wanted 11 11, found 11 00"},
        // Code that may only be executed: its bytes cannot be checked, nor a cell read there.
        {"HostLog", "rva:0x2010 expect:" + ByteRun(0x10, 16), "the bytes at rva 0x00002010 cannot be read to check them"},
        {"CurrentCourse", "rva:0x2010",
         "rva 0x00002010 lies in a part that is not readable (rva 0x00002000 to 0x00002100: execute)"},
        {"CourseLoad", "rva:0x3010 expect:" + Fill(16),
         "rva 0x00003010 lies in a part that is not executable (rva 0x00003000 to 0x00003100: read)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + "=" + c.value);
        const std::string expected = *c.reason ? "binding.ini [test]: " + std::string(c.entry) + ": " + c.reason : "";
        EXPECT_EQ(FailureWith(program.image, c.entry, c.value), expected);
    }
}

TEST(BindingBounds, PatternsAreSoughtInReadableCodeUpToItsLastStoredByte) {
    TouchingParts program;
    const struct {
        std::string pattern;
        const char* reason;  // "" when it binds
    } cases[] = {
        // Ending at the very last stored byte of a part, and one byte past it.
        {ByteRun(0xF0, 16), ""},
        {ByteRun(0x01, 255), ""},
        {"?? ?? " + ByteRun(0x02, 254), ""},
        {ByteRun(0xF1, 15) + " 00", "pattern not found"},  // would run on into the next part
        // Bytes in code that cannot be read, or in readable data that is not code.
        {"5A 5B 58 59 5E 5F 5C 5D 52 53 50 51 56 57 54 55", "pattern not found"},
        // Once in part A and once as its last bytes.
        {kTwice, "pattern found more than once (at rva 0x00001180 and 0x000011F0)"},
        // The longest byte list, and one byte more.
        {ByteRun(0x00, 256), ""},
        {ByteRun(0x00, 256) + " 00", "pattern: more than 256 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 24));
        const std::string expected = *c.reason ? std::string("binding.ini [test]: HostLog: ") + c.reason : "";
        EXPECT_EQ(FailureWith(program.image, "HostLog", "pattern:" + c.pattern), expected);
    }
    EXPECT_EQ(FailureWith(program.image, "HostLog", "rva:0x1200 expect:" + ByteRun(0x00, 256)), "");
    EXPECT_EQ(FailureWith(program.image, "HostLog", "rva:0x1200 expect:" + ByteRun(0x00, 257)),
              "binding.ini [test]: HostLog: expect: more than 256 bytes");
}

TEST(BindingBounds, AProgramWithoutATimestampFitsNoSectionNamingOne) {
    // As an ELF program reads: no timestamp, its field left 0.
    TouchingParts program;
    ASSERT_FALSE(program.image.hasTimestamp);
    ASSERT_EQ(program.image.timestamp, 0u);
    for (const char* stamp : {"0", "0x00000000"}) {
        SettingsFile file;
        file.Parse(std::string_view(GoodSection("[elf]\ntimestamp=" + std::string(stamp) + "\n")));
        EXPECT_EQ(CheckBindingFile(file, program.image).FailureLine(),
                  "binding.ini: no section fits this game build (image size 0x00006000, no timestamp)");
    }
}
