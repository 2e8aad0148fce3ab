// Binding through binding.ini: the value syntax, the choice of section and the
// checks of every entry, over a small made-up program; the program headers of
// the running test program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/binding_file.h"
#include "platform/program_image.h"
#include "settings/settings_file.h"

namespace {

// A program of three parts: code (read, execute, 0x200 bytes) at 0x1000, constants (read)
// at 0x2000 and data (read, write) at 0x3000, of which the last 0x100 bytes
// are uninitialised.
struct MadeUpProgram {
    // Filled with CC first, because the constructor writes just the first four bytes of each
    // 8-byte slot; the other four stay CC, and CodeBytes counts on that.
    std::vector<uint8_t> code = std::vector<uint8_t>(0x200, 0xCC);
    std::vector<uint8_t> constants = std::vector<uint8_t>(0x100, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x100, 0);
    // The parts hold plain pointers into the three vectors above, so those must neither grow nor
    // be reassigned while the image is in use. A copy of this struct would still point into the
    // original's vectors.
    ProgramImage image;

    // Lays out the program so that a routine's place and bytes follow from its number: routine
    // 0x30 starts at offset 0x180, rva 0x1180, and reads 55 8B EC 30 CC CC CC CC. The 0x40
    // routines of 8 bytes fill the 0x200 bytes of code exactly.
    MadeUpProgram() {
        // One routine's start per 8 bytes: 55 8B EC, then the routine's number.
        for (int routine = 0; routine < 0x40; ++routine) {
            const uint8_t start[] = {0x55, 0x8B, 0xEC, static_cast<uint8_t>(routine)};
            std::memcpy(code.data() + routine * 8, start, sizeof start);
        }
        // Larger than the end of the last part (0x3200), so an address can lie inside the image
        // and yet in no part, as 0x1800 does between code and constants.
        image.imageSize = 0x4000;
        image.hasTimestamp = true;
        image.timestamp = 0x5F3A1B2C;
        // Each part gives start, size, access, stored bytes and their count. The data part has
        // size 0x200 but 0x100 stored bytes, so rva 0x3100 to 0x31FF belongs to it without a byte
        // behind it.
        image.parts = {
            {0x1000, 0x200, kImageRead | kImageExecute, code.data(), 0x200},
            {0x2000, 0x100, kImageRead, constants.data(), 0x100},
            {0x3000, 0x200, kImageRead | kImageWrite, data.data(), 0x100},
        };
    }
};

std::string Hex(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", number);
    return text;
}

// The made-up program's code bytes at an offset of its code part.
std::string CodeBytes(uint32_t offset, std::size_t count) {
    // The text is worked out from the offset and not read from the program, so it states
    // independently what the constructor should have written. Offset 0x180 with count 16 gives 55
    // 8B EC 30 CC CC CC CC 55 8B EC 31 CC CC CC CC. Nothing stops at the part's end: the caller
    // keeps offset + count within 0x200 if the bytes are to exist.
    std::string text;
    for (uint32_t at = offset; at < offset + count; ++at) {
        const uint32_t in = at % 8;
        // Position 3 of a slot holds the routine's number, at / 8; positions 4 to 7 are the CC
        // filling.
        const uint32_t byte = in == 0 ? 0x55 : in == 1 ? 0x8B : in == 2 ? 0xEC : in == 3 ? at / 8 : 0xCC;
        char hex[12];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

// A section binding every entry: routine N at 0x1000 + 8N with its first 16
// bytes expected, cell N at 0x3000 + 16N.
std::string GoodSection(const std::string& header = "[game 1.0]\nimagesize=0x4000\n") {
    std::string text = header;
    // Routines and cells are numbered apart, so the address of an entry depends on how many of its
    // own kind come before it in the table. A new entry in the middle of the table moves the later
    // ones and the addresses that tests expect for them.
    int routine = 0, cell = 0;
    for (const BindingEntry& entry : kBindingEntries) {
        const bool isRoutine = entry.kind == BindingKind::Routine || entry.kind == BindingKind::HookedRoutine;
        text += std::string(entry.name) + "=";
        if (isRoutine) {
            // Routines lie 8 bytes apart but 16 are expected, so the bytes checked for one also
            // cover the start of the next. The 5 bytes a hook replaces still fit in a slot, which
            // keeps the good section free of overlaps.
            text += "rva:" + Hex(0x1000 + 8 * routine) + " expect:" + CodeBytes(8 * routine, 16);
            ++routine;
        } else {
            text += "rva:" + Hex(0x3000 + 16 * cell++);
        }
        text += "\n";
    }
    return text;
}

// Replaces the line of one entry where it stands, or removes it when value is null, and returns
// the changed text. The other lines keep their order. When several sections hold the name, the
// first one is changed.
std::string WithEntry(std::string text, const std::string& name, const char* value) {
    // The line feed before the name and the = after it keep a name from matching inside a longer
    // one. The entry must exist and must not be on the first line: otherwise find gives npos, npos
    // + 1 is 0, and the first line would be replaced.
    const std::size_t at = text.find("\n" + name + "=") + 1;
    const std::size_t end = text.find('\n', at) + 1;
    text.erase(at, end - at);
    if (value != nullptr) text.insert(at, name + "=" + value + "\n");
    return text;
}

// Goes through the settings parser straight to the entry checks. What CheckBindingText says about
// the raw text, such as long lines, UTF-16 or keys given twice, is tested separately below.
BindingOutcome Check(const std::string& text, const ProgramImage& image) {
    SettingsFile file;
    file.Parse(std::string_view(text));
    return CheckBindingFile(file, image);
}

}  // namespace

TEST(BindingFile, EveryEntryOfAGoodSectionBindsAtItsAddress) {
    MadeUpProgram program;
    // A load address other than 0 tells an absolute address from an rva: the record must hold
    // 0x400000 + rva, so routine 0 at rva 0x1000 comes out as 0x401000.
    program.image.loadAddress = 0x400000;
    const BindingOutcome outcome = Check(GoodSection(), program.image);
    ASSERT_TRUE(outcome.Bound()) << outcome.FailureLine();
    EXPECT_EQ(outcome.FailureLine(), "");
    EXPECT_EQ(outcome.source, "binding.ini [game 1.0]");
    const HostApi api = BoundHostApi(outcome, program.image);
    EXPECT_EQ(api.size, sizeof(HostApi));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(api.HostLog), 0x401000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(api.HostLoadTextureSet), 0x401008u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(api.CurrentCourse), 0x403000u);
    // FogRecord is cell 13, counted from 0: 0x3000 + 0xD0 is rva 0x30D0, or 0x4030D0 once loaded.
    // The number 13 depends on the order of the table.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(api.FogRecord), 0x403000u + 16 * 13);
    // Binding supplies no value for this field, so it stays null in the record.
    EXPECT_EQ(api.lockedCode, nullptr);
}

// rva text of the made-up code part's offset, with its 16 bytes expected.
std::string RvaExpecting(uint32_t offset) {
    // Moves an entry elsewhere without breaking its byte check, so that a failure then comes from
    // the place and not from the bytes. The offset may be at most 0x1F0, where the 16 bytes end
    // with the part at 0x1200.
    return "rva:" + Hex(0x1000 + offset) + " expect:" + CodeBytes(offset, 16);
}

// The cases sit on both sides of the limits. 16 bytes with 12 fixed pass, while 15 bytes, or 16
// with 11 fixed, do not. 16 bytes at 0x11F1 would end at 0x1201, one past the part, and the 12
// bytes of PatchRecordB at 0x31F8 would end at 0x3204, past 0x3200. FogSwitch still fits at
// 0x31FF, the last byte of the data.
TEST(BindingFile, EachBrokenEntryIsNamedWithItsReason) {
    MadeUpProgram program;
    // Routine 0x30 at 0x1180 is free: no entry of the good section lies there.
    const std::string at1180 = CodeBytes(0x180, 16);
    // The first 11 characters are the bytes 55 8B EC 30, so this swaps the routine's number from
    // 30 to 31 and leaves the rest. In the same way substr(0, 44) below is 15 bytes: 15 times two
    // digits and 14 spaces.
    const std::string wrongByte = "55 8B EC 31" + at1180.substr(11);
    // (entry, value or null for none, the failure line after the source)
    const struct {
        const char* entry;
        // An empty value removes the entry's line altogether; it does not stand for an entry with
        // nothing after the =.
        std::string value;
        const char* line;
    } cases[] = {
        {"CourseLoad", "", "CourseLoad: missing"},
        {"CourseLoad", "pattern:55 8B EC ?? CC CC CC CC 55 8B EC ?? CC CC CC CC",
         "CourseLoad: pattern found more than once (at rva 0x00001000 and 0x00001008)"},
        {"CourseLoad", "pattern:55 8B EC 7F CC CC CC CC 55 8B EC 80 CC CC CC CC", "CourseLoad: pattern not found"},
        {"CourseLoad", "pattern:?? 8B EC 30 CC CC CC CC 55 8B EC 31 CC CC CC CC", ""},  // found once, at 0x1180
        {"CourseLoad", "rva:0x1180 expect:" + wrongByte,
         "CourseLoad: expected bytes differ: wanted 55 8B EC 31 CC CC CC CC 55 8B EC 31 CC CC CC CC, "
         "found 55 8B EC 30 CC CC CC CC 55 8B EC 31 CC CC CC CC"},
        {"CourseLoad", "rva:0x1180 expect:55 ?? ?? ?? ?? CC CC CC 55 8B EC 31 CC CC CC CC", ""},  // 12 fixed
        // A routine's bytes are checked, and by enough of them.
        {"CourseLoad", "rva:0x1180",
         "CourseLoad: a routine's bytes must be checked: add expect: with its first bytes (at least 16 bytes, 12 of "
         "them not ?" "?), or give a pattern"},
        {"HostLog", "rva:0x1180 expect:55 8B EC 30 CC CC CC CC",
         "HostLog: expect: 8 bytes (8 of them fixed) are too few to tell this routine from another: give at least "
         "16 bytes, 12 of them not ??"},
        {"HostLog", "rva:0x1180 expect:" + at1180.substr(0, 44),
         "HostLog: expect: 15 bytes (15 of them fixed) are too few to tell this routine from another: give at "
         "least 16 bytes, 12 of them not ??"},
        {"HostLog", "rva:0x1180 expect:55 ?? ?? ?? ?? ?? CC CC 55 8B EC 31 CC CC CC CC",
         "HostLog: expect: 16 bytes (11 of them fixed) are too few to tell this routine from another: give at "
         "least 16 bytes, 12 of them not ??"},
        {"HostObjectUpdate", "pattern:?? 8B EC 30 CC CC CC CC 55 8B EC 31 CC CC CC",
         "HostObjectUpdate: pattern: 15 bytes (14 of them fixed) are too few to tell this routine from another: "
         "give at least 16 bytes, 12 of them not ??"},
        {"CourseLoad", "rva:0x0041A2C0 expect:" + at1180,
         "CourseLoad: rva 0x0041A2C0 lies outside the program (image size 0x00004000)"},
        {"CourseLoad", "rva:0x1800 expect:" + at1180, "CourseLoad: rva 0x00001800 lies in no part of the program"},
        {"CourseLoad", "rva:0x11F1 expect:" + at1180,
         "CourseLoad: the 16 bytes at rva 0x000011F1 reach past the end of its part"},
        {"HostLog", RvaExpecting(0x1F0), ""},  // its bytes end where the part ends
        {"CourseLoad", "rva:0x3000 expect:" + at1180,
         "CourseLoad: rva 0x00003000 lies in a part that is not executable (rva 0x00003000 to 0x00003200: read, write)"},
        {"PatchRecordA", "rva:0x2000",
         "PatchRecordA: rva 0x00002000 lies in a part that is not writable (rva 0x00002000 to 0x00002100: read)"},
        {"CurrentCourse", "rva:0x2000", ""},  // a cell only read may lie in read-only data
        {"FogSwitch", "rva:0x31FF", ""},      // uninitialised data is writable too
        {"PatchRecordB", "rva:0x31F8", "PatchRecordB: the 12 bytes at rva 0x000031F8 reach past the end of its part"},
        {"CurrentCourse", "pattern:55 8B EC 00", "CurrentCourse: a pattern finds only routines; give the cell's rva"},
        {"CourseLoad", "0x1000", "CourseLoad: '0x1000' is neither rva:ADDRESS, pattern:BYTES, ref:BYTES @OFFSET nor call:BYTES @OFFSET"},
        {"CourseLoad", "pattern:55 8B E", "CourseLoad: pattern: 'E' is no byte: two hexadecimal digits, or ?? for any"},
        {"CourseLoad", "pattern:?? ??", "CourseLoad: pattern: no byte that is not ??"},
        {"CourseLoad", "rva:0x1000 expect:", "CourseLoad: expect: no bytes given"},
        {"CourseLoad", "rva:0x1000 expect:?? ??", "CourseLoad: expect: no byte that is not ??"},
        {"CourseLoad", "pattern:55 8G", "CourseLoad: pattern: '8G' is no byte: two hexadecimal digits, or ?? for any"},
        {"CourseLoad", "rva:0x12G4", "CourseLoad: rva: '0x12G4' is no hexadecimal address"},
        {"CourseLoad", "rva:0x123456789", "CourseLoad: rva: '0x123456789' is no hexadecimal address"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.entry) + "=" + testCase.value);
        // Starts from a fresh good section for every case, so nothing carries over from the case
        // before.
        const BindingOutcome outcome = Check(
            WithEntry(GoodSection(), testCase.entry, testCase.value.empty() ? nullptr : testCase.value.c_str()),
            program.image);
        const std::string expected = *testCase.line ? std::string("binding.ini [game 1.0]: ") + testCase.line : "";
        EXPECT_EQ(outcome.FailureLine(), expected);
        // Bound and the failure line have to agree: a bound outcome has no line, and a refused one
        // has to say why.
        EXPECT_EQ(outcome.Bound(), expected.empty());
    }
}

// A hook takes the half-open range of 5 bytes from its routine's start: CourseLoad's is 0x1128 up
// to but not including 0x112D. Two hooks clash when their ranges meet, so CourseUnload is refused
// at 0x1124, whose range ends at 0x1129, and allowed at 0x1123, whose range ends at 0x1128.
// HostLog has no such range of its own, so just its start counts: 0x112C is refused, 0x1127 and
// 0x112D are not.
TEST(BindingFile, NoEntryLiesInTheBytesAHookReplaces) {
    MadeUpProgram program;
    // CourseLoad is routine 37 of the good section, at 0x1128.
    const struct {
        const char* entry;
        uint32_t offset;  // in the code part
        const char* line;
    } cases[] = {
        {"CourseUnload", 0x128, "CourseLoad: overlaps the 5 bytes the hook of CourseUnload replaces (rva 0x00001128)"},
        {"CourseUnload", 0x12A, "CourseLoad: overlaps the 5 bytes the hook of CourseUnload replaces (rva 0x0000112A)"},
        {"CourseUnload", 0x12C, "CourseLoad: overlaps the 5 bytes the hook of CourseUnload replaces (rva 0x0000112C)"},
        {"CourseUnload", 0x12D, ""},
        {"CourseUnload", 0x124, "CourseLoad: overlaps the 5 bytes the hook of CourseUnload replaces (rva 0x00001124)"},
        {"CourseUnload", 0x123, ""},
        {"HostLog", 0x12C, "HostLog: overlaps the 5 bytes the hook of CourseLoad replaces (rva 0x00001128)"},
        {"HostLog", 0x12D, ""},
        {"HostLog", 0x127, ""},
        {"hostFactories[1]", 0x0C0, ""},  // two stored routines may be one
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.entry) + " at " + Hex(testCase.offset));
        // The bytes at the new place are the ones expected there, so the byte check passes and the
        // overlap is the one thing left to refuse.
        const std::string value = RvaExpecting(testCase.offset);
        const BindingOutcome outcome = Check(WithEntry(GoodSection(), testCase.entry, value.c_str()), program.image);
        const std::string expected = *testCase.line ? std::string("binding.ini [game 1.0]: ") + testCase.line : "";
        EXPECT_EQ(outcome.FailureLine(), expected);
    }
    // Both hooks of a pair are refused; a cell in a hook's bytes is too.
    const BindingOutcome both = Check(WithEntry(GoodSection(), "CourseUnload", RvaExpecting(0x128).c_str()), program.image);
    // FailureLine names CourseLoad, which comes first in the table, so the second refusal has to
    // be read from the entry itself. Index 38 is CourseUnload's place in kBindingEntries.
    EXPECT_EQ(both.entries[38].reason, "overlaps the 5 bytes the hook of CourseLoad replaces (rva 0x00001128)");
    // The code part is readable, which is all this cell needs of its part, so without the overlap
    // check 0x1129 would be accepted.
    const BindingOutcome cell = Check(WithEntry(GoodSection(), "CurrentCourse", "rva:0x1129"), program.image);
    EXPECT_EQ(cell.FailureLine(),
              "binding.ini [game 1.0]: CurrentCourse: overlaps the 5 bytes the hook of CourseLoad replaces (rva 0x00001128)");
}

// The loader rewrites such an address when it places the program, so a fixed byte there would
// match in one run and fail in another. Messages count bytes from 1: rva 0x1184 is byte 5 of those
// starting at 0x1180, and 0x1187 is byte 8.
TEST(BindingFile, BytesOverAddressesTheLoaderMovesAreRefused) {
    MadeUpProgram program;
    program.image.relocated = {0x1184};  // an address in bytes 0x1184 to 0x1187
    const std::string at1180 = CodeBytes(0x180, 16);
    const struct {
        std::string value;
        const char* line;
    } cases[] = {
        {"rva:0x1180 expect:" + at1180,
         "CourseLoad: expect: byte 5 (rva 0x00001184) is part of an address the loader moves: write ?? over it"},
        {"rva:0x1180 expect:55 8B EC 30 ?? ?? ?? ?? 55 8B EC 31 CC CC CC CC", ""},
        {"rva:0x1180 expect:55 8B EC 30 ?? ?? ?? CC 55 8B EC 31 CC CC CC CC",
         "CourseLoad: expect: byte 8 (rva 0x00001187) is part of an address the loader moves: write ?? over it"},
        {"rva:0x1174 expect:" + CodeBytes(0x174, 16), ""},  // ends just before it
        {"rva:0x1188 expect:" + CodeBytes(0x188, 16), ""},  // starts just after it
        {"pattern:?? 8B EC 30 CC CC CC CC 55 8B EC 31 CC CC CC CC",
         "CourseLoad: pattern: byte 5 (rva 0x00001184) is part of an address the loader moves: write ?? over it"},
        {"pattern:?? 8B EC 30 ?? ?? ?? ?? 55 8B EC 31 CC CC CC CC 55 8B EC 32 expect:55 8B EC 30 CC",
         "CourseLoad: expect: byte 5 (rva 0x00001184) is part of an address the loader moves: write ?? over it"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        const BindingOutcome outcome = Check(WithEntry(GoodSection(), "CourseLoad", testCase.value.c_str()), program.image);
        const std::string expected = *testCase.line ? std::string("binding.ini [game 1.0]: ") + testCase.line : "";
        EXPECT_EQ(outcome.FailureLine(), expected);
    }
}

// These checks look at the raw text, so a file saved in the wrong form is named as such instead of
// failing later as a missing section or entry. The length limit leaves out the line feed and also
// holds for a last line without one.
TEST(BindingFile, AFileThatIsNoBindingTextIsNamedBeforeAnyEntry) {
    MadeUpProgram program;
    const std::string good = GoodSection();  // 58 lines
    // Puts a zero byte after each character, which is UTF-16 with the low byte first for plain
    // ASCII. Without the mark the text must be recognised by its content, and must not be reported
    // merely as holding a zero byte.
    auto utf16 = [](const std::string& text, bool mark) {
        std::string wide = mark ? "\xFF\xFE" : "";
        for (char c : text) wide += std::string(1, c) + '\0';
        return wide;
    };
    const struct {
        // A std::string and not a char pointer, because some texts hold zero bytes; the case with
        // one inside a comment passes its length, 6, since the literal would otherwise end at the
        // zero.
        std::string text;
        const char* failure;  // "" when it binds
    } cases[] = {
        {good, ""},
        {"\xEF\xBB\xBF" + good, ""},  // a UTF-8 byte-order mark is read past
        {"; " + std::string(1020, 'x') + "\n" + good, ""},  // 1022 bytes before the line feed
        {"; " + std::string(1021, 'x') + "\n" + good,
         "line 1 is longer than 1022 bytes, the most the settings reader takes as one line; split it or shorten it"},
        {good + "; " + std::string(1021, 'x'),
         "line 59 is longer than 1022 bytes, the most the settings reader takes as one line; split it or shorten it"},
        {utf16(good, true), "the file is UTF-16 text; save it as plain text (ASCII or UTF-8)"},
        {utf16(good, false), "the file is UTF-16 text; save it as plain text (ASCII or UTF-8)"},
        {good + std::string("; a\0b\n", 6), "line 59 holds a zero byte: no text file does"},
        {good + "[other]\n[game 1.0]\n",
         "section [game 1.0] begins twice (lines 1 and 60): give each build one section"},
        {good + "HostLog=rva:0x1000\n", "[game 1.0] key HostLog is given twice (lines 3 and 59)"},
        {"a=1\n[x]\na=2\n[]\na=3\n", "key a is given twice (lines 1 and 5)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.failure);
        const BindingOutcome outcome = CheckBindingText(testCase.text, program.image);
        // Compares the failure of the text as a whole, which carries no section or entry name in
        // front, unlike the FailureLine used in the tests above.
        EXPECT_EQ(outcome.failure, testCase.failure);
        EXPECT_EQ(outcome.Bound(), !*testCase.failure);
        if (outcome.Bound()) {
            EXPECT_EQ(outcome.source, "binding.ini [game 1.0]");
        }
    }
}

// Fitting sections are ranked by how many selectors they name before their entries count. A broken
// [1.0] with two selectors is therefore reported even though a complete [any build] follows it.
// Entries decide between equals: the one that binds wins, and two that bind, or two that fail, are
// refused. A selector that cannot be read, such as zz, fits no build.
TEST(BindingFile, TheSectionNamingTheRunningBuildIsChosen) {
    MadeUpProgram program;
    // Written without 0x on purpose: imagesize=4000 is read as hexadecimal, like 0x4000.
    const std::string good = GoodSection("[1.0]\nimagesize=4000\ntimestamp=0x5F3A1B2C\n");
    // Names no selector, so it fits any build, and lacks CourseLoad, so it cannot bind. Appended
    // to the good section, it shows that a weaker fit does no harm.
    const std::string broken = WithEntry(GoodSection("[X]\n"), "CourseLoad", nullptr);
    const struct {
        std::string file;
        const char* line;  // "" when it binds
    } cases[] = {
        // More selectors that match beat fewer; a section with none fits any build.
        {good + broken, ""},
        {broken, "binding.ini [X]: CourseLoad: missing"},
        {WithEntry(good, "CourseLoad", nullptr) + GoodSection("[any build]\n"), "binding.ini [1.0]: CourseLoad: missing"},
        {GoodSection("[1.0]\nimagesize=0x5000\n"),
         "binding.ini: no section fits this game build (image size 0x00004000, timestamp 0x5F3A1B2C)"},
        {GoodSection("[1.0]\nimagesize=zz\n"),
         "binding.ini: no section fits this game build (image size 0x00004000, timestamp 0x5F3A1B2C)"},
        {GoodSection("[b]\nimagesize=0x4000\n") + GoodSection("[a]\ntimestamp=5F3A1B2C\n"),
         "binding.ini: sections [a] and [b] both fit this game build (image size 0x00004000, timestamp 0x5F3A1B2C), "
         "and both bind"},
        // Builds of one size and timestamp: the section whose entries all resolve.
        {WithEntry(GoodSection("[a]\nimagesize=0x4000\n"), "CourseLoad", nullptr) + GoodSection("[b]\nimagesize=0x4000\n"),
         ""},
        {WithEntry(GoodSection("[a]\nimagesize=0x4000\n"), "CourseLoad", nullptr) +
             WithEntry(GoodSection("[b]\nimagesize=0x4000\n"), "HostLog", nullptr),
         "binding.ini: sections [a] and [b] both fit this game build (image size 0x00004000, timestamp 0x5F3A1B2C), "
         "and neither binds"},
        // Keys before the first header form a section of their own.
        {GoodSection(""), ""},
        {"", "binding.ini: no section fits this game build (image size 0x00004000, timestamp 0x5F3A1B2C)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.line);
        EXPECT_EQ(Check(testCase.file, program.image).FailureLine(), testCase.line);
    }
    // Changed after the loop, because the lines expected there print the timestamp.
    program.image.hasTimestamp = false;
    EXPECT_FALSE(Check(GoodSection("[1.0]\ntimestamp=0\n"), program.image).Bound())
        << "a program without a timestamp fits no section that names one";
}

// A failure can be written through HostLog when HostLog itself resolved and its bytes were
// checked, even though another entry failed. HostLog placed in data, HostLog by a bare rva, or no
// fitting section at all leaves nothing to call.
TEST(BindingFile, HostLogTellsAFailureOnlyWhenItCanBeTrusted) {
    MadeUpProgram program;
    const std::string broken = WithEntry(GoodSection(), "CourseLoad", nullptr);
    const struct {
        std::string file;
        bool canLog;
    } cases[] = {
        {broken, true},
        {WithEntry(broken, "HostLog", "rva:0x3000"), false},
        // A bare rva is trusted nowhere, not even in a section naming the build.
        {WithEntry(broken, "HostLog", "rva:0x1000"), false},
        {WithEntry(GoodSection("[any]\n"), "CourseLoad", nullptr), true},
        {WithEntry(WithEntry(GoodSection("[any]\n"), "CourseLoad", nullptr), "HostLog", "rva:0x1000"), false},
        {WithEntry(WithEntry(GoodSection("[any]\n"), "CourseLoad", nullptr), "HostLog",
                   "pattern:55 8B EC 00 CC CC CC CC 55 8B EC 01 CC CC CC CC"),
         true},
        {GoodSection("[1.0]\nimagesize=0x5000\n"), false},
    };
    for (const auto& testCase : cases) {
        // The first 60 characters show the section header, enough to tell which case failed.
        EXPECT_EQ(Check(testCase.file, program.image).CanLog(), testCase.canLog) << testCase.file.substr(0, 60);
    }
}

TEST(BindingFile, ExportedAddressesAreCheckedLikeTheFilesOnes) {
    MadeUpProgram program;
    program.image.loadAddress = 0x400000;
    // A record taken from a section that binds has its addresses in order, so each failure below
    // comes from the one field changed after it.
    HostApi record = BoundHostApi(Check(GoodSection(), program.image), program.image);
    EXPECT_TRUE(CheckExportedRecord(record, program.image).Bound());
    record.CourseUnload = nullptr;
    EXPECT_EQ(CheckExportedRecord(record, program.image).FailureLine(), "KartHostApi: CourseUnload: missing");
    // The check turns the address back into an rva by subtracting the load address. 0x3FFFF0 -
    // 0x400000 is below zero and wraps to 0xFFFFFFF0, which the image size then rules out.
    record.CourseUnload = reinterpret_cast<void(KARTMOD_CDECL*)()>(0x3FFFF0);  // below the program
    EXPECT_EQ(CheckExportedRecord(record, program.image).FailureLine(),
              "KartHostApi: CourseUnload: rva 0xFFFFFFF0 lies outside the program (image size 0x00004000)");
}

// The first list gives two loaded segments and a range that becomes read-only. The data segment is
// cut at the end of that range: 0x80 bytes at 0x2000 lose write access, and the remaining 0x300 -
// 0x80 = 0x280 bytes from 0x2080 keep it.
TEST(ProgramImage, TheDataThatTurnsReadOnlyAfterRelocationIsNotWritable) {
    // A fixed-address program: headers and code, then data whose first 0x80
    // bytes become read-only after relocation.
    const std::vector<ElfSegment> segments = {
        {1, 0, 0x08048000, 0x2000, 0x2000, 5},
        {1, 0x2000, 0x0804A000, 0x100, 0x300, 6},
        {0x6474e552, 0x2000, 0x0804A000, 0x80, 0x80, 4},
    };
    ProgramImage image;
    uint32_t base = 0;
    ASSERT_TRUE(ImageFromElfSegments(segments, image, base));
    EXPECT_EQ(base, 0x08048000u);
    // From the lowest segment to the end of the highest in memory, not in the file: 0x0804A000 +
    // 0x300 - 0x08048000 = 0x2300.
    EXPECT_EQ(image.imageSize, 0x2300u);
    // Asserted, not just expected, because the lines after it index the parts.
    ASSERT_EQ(image.parts.size(), 3u);
    EXPECT_EQ(image.parts[0].access, kImageRead | kImageExecute);
    EXPECT_EQ(image.parts[1].start, 0x2000u);
    EXPECT_EQ(image.parts[1].size, 0x80u);
    EXPECT_EQ(image.parts[1].access, kImageRead);
    EXPECT_EQ(image.parts[2].start, 0x2080u);
    EXPECT_EQ(image.parts[2].size, 0x280u);
    EXPECT_EQ(image.parts[2].access, kImageRead | kImageWrite);

    // Loaded segments that overlap give no image: parts are told apart by address.
    const std::vector<ElfSegment> overlapping = {
        {1, 0, 0x08048000, 0x2000, 0x2000, 5},
        {1, 0x1000, 0x08049000, 0x100, 0x300, 6},
    };
    EXPECT_FALSE(ImageFromElfSegments(overlapping, image, base));
    // The image still held three parts from the call before, so a refusal has to clear them; a
    // caller must not find an earlier layout in it.
    EXPECT_TRUE(image.parts.empty());

    // Nor does a segment that would end past the 32-bit address space, whose
    // end would wrap to a low address (reaching exactly its last byte is sound).
    const std::vector<ElfSegment> reachingOut = {
        {1, 0, 0x08048000, 0x2000, 0x2000, 5},
        {1, 0x2000, 0x4C048000, 0x200, 0xB3FB8000, 6},
        {0x6474e552, 0x2000, 0x4C048000, 0x80, 0xFFFFFFFF, 4},
    };
    // 0x4C048000 + 0xB3FB8000 is 0x100000000, which is 0 in 32 bits, so an end worked out in 32
    // bits would lie below the start.
    EXPECT_FALSE(ImageFromElfSegments(reachingOut, image, base));
    EXPECT_TRUE(image.parts.empty());
    const std::vector<ElfSegment> toTheTop = {
        {1, 0, 0x08048000, 0x2000, 0x2000, 5},
        {1, 0x2000, 0xFFFFF000, 0x200, 0xFFF, 6},
    };
    ASSERT_TRUE(ImageFromElfSegments(toTheTop, image, base));
    ASSERT_EQ(image.parts.size(), 2u);
    // The end 0xFFFFF000 + 0xFFF is 0xFFFFFFFF, the highest that 32 bits can hold. Relative to the
    // base, the part starts at 0xF7FB7000.
    EXPECT_EQ(image.parts[1].start + image.parts[1].size, 0xFFFFFFFFu - base);
}

#ifndef _WIN32
// The linker's name for the address of the program file's first byte.
extern "C" const char __executable_start;
#endif

namespace {
int writableCell = 1;
void Routine() {}
}  // namespace
// A const array at namespace scope has internal linkage by default; this declaration ahead of the
// definition makes it external.
extern const int readOnlyCells[4];
const int readOnlyCells[4] = {1, 2, 3, 4};

TEST(ProgramImage, TheRunningProgramsOwnHeadersPlaceItsCodeAndData) {
    ProgramImage image;
    ASSERT_TRUE(ReadMainProgramImage(image));
#ifndef _WIN32
    // Where the file's first byte lies: 0x08048000 or so in a fixed-address
    // program, wherever the loader put it in a position-independent one.
    EXPECT_EQ(image.loadAddress, reinterpret_cast<uintptr_t>(&__executable_start));
#endif
    // Finds the part that holds an address of this running program and returns its access bits, or
    // -1 when no part does.
    auto accessAt = [&](const volatile void* address) -> int {
        const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - image.loadAddress;
        for (const ImagePart& part : image.parts) {
            // Subtracting the start before comparing avoids the sum start + size, which could
            // overflow. An address below the load address has wrapped to a large rva and normally
            // falls in no part.
            if (rva >= part.start && rva - part.start < part.size) return part.access;
        }
        return -1;
    };
    EXPECT_EQ(accessAt(reinterpret_cast<const void*>(&Routine)) & kImageExecute, kImageExecute);
    // Masks both bits to ask for writable and not executable at once; a result of -1 would leave
    // both set and fail.
    EXPECT_EQ(accessAt(&writableCell) & (kImageWrite | kImageExecute), kImageWrite);
    EXPECT_EQ(accessAt(readOnlyCells) & kImageWrite, 0);
    EXPECT_NE(accessAt(readOnlyCells), -1);
}

TEST(BindingFile, AFileIsReadWholeUpToItsBound) {
    const std::string path = testing::TempDir() + "binding_bound.ini";
    // Writes a file of exactly the given size in lines of 64 bytes, the last one cut short if need
    // be, and reads it back. Binary mode keeps line feeds from being turned into two bytes, which
    // would change the size.
    auto readOfSize = [&](std::size_t size, std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const std::string line = std::string(63, ';') + "\n";
        for (std::size_t at = 0; at < size; at += line.size()) {
            std::fwrite(line.data(), 1, std::min(line.size(), size - at), file);
        }
        // Closed before reading, since bytes still in the stream's buffer would be missing from
        // the file.
        std::fclose(file);
        return ReadBindingText(path.c_str(), text);
    };
    std::string text;
    EXPECT_EQ(readOfSize(kLargestBindingFile, text), BindingRead::Read);
    EXPECT_EQ(text.size(), kLargestBindingFile);
    // The bound itself is still allowed: exactly that many bytes are read whole, and one more is
    // refused instead of being cut off.
    EXPECT_EQ(readOfSize(kLargestBindingFile + 1, text), BindingRead::TooLarge);
    std::remove(path.c_str());
    EXPECT_EQ(ReadBindingText(path.c_str(), text), BindingRead::Missing);
    // A directory exists but is no file to read, so it gets its own answer, apart from a missing
    // file.
    EXPECT_EQ(ReadBindingText(testing::TempDir().c_str(), text), BindingRead::NotRegular);
}

// ref: takes a cell's address out of the code that uses it, and call: follows a call to its
// routine. The call stands at 0x11CE and the next instruction at 0x11D3; its distance FFFFFFAD is
// -0x53, and 0x11D3 - 0x53 = 0x1180.
TEST(BindingFile, CellsAndRoutinesAreFoundThroughTheCodeThatUsesThem) {
    MadeUpProgram program;
    // The base that addresses inside the code are counted from: the 0x403100 held there minus
    // 0x400000 gives rva 0x3100.
    program.image.codeAddressBase = 0x400000;
    // At 0x11C0: a routine that reads the cell at 0x403100 (A1, its address)
    // and calls routine 0x30 at 0x1180 (E8, 0x1180 - 0x11D3).
    const uint8_t code[] = {0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57, 0xA1, 0x00, 0x31, 0x40, 0x00, 0x89,
                            0x45, 0xFC, 0xE8, 0xAD, 0xFF, 0xFF, 0xFF, 0x5F, 0x5E, 0x5B, 0xC9, 0xC3};
    // The 24 bytes replace the slots of routines 0x38 to 0x3A, which the good section does not
    // use. The image points into this vector, so it sees the change at once.
    std::memcpy(program.code.data() + 0x1C0, code, sizeof code);
    const std::string bytes = "55 8B EC 53 56 57 A1 ?? ?? ?? ?? 89 45 FC E8 ?? ?? ?? ?? 5F 5E 5B C9 C3";
    const struct {
        const char* entry;
        // The offset after @ is hexadecimal and counts from 0: @7 is the address after A1, @E the
        // call's E8. @14 is 20, so 4 bytes there just end with the 24 given, while the 5 of a call
        // do not; @15 is too far for ref: as well.
        std::string value;
        const char* line;  // "" when it binds
        // Compared when the case binds; the failing cases leave it 0.
        uint32_t rva;
    } cases[] = {
        {"FrameCounter", "ref:" + bytes + " @7", "", 0x3100},
        {"CourseLoad", "call:" + bytes + " @E", "", 0x1180},
        {"HostLog", "ref:" + bytes + " @7", "HostLog: ref: finds cells; give a routine by pattern: or call:", 0},
        {"FrameCounter", "call:" + bytes + " @E", "FrameCounter: call: finds routines; give a cell by rva: or ref:", 0},
        {"FrameCounter", "ref:55 8B EC 53 56 57 A1 00 31 40 00 89 45 FC E8 ?? ?? ?? ?? 5F 5E 5B C9 C3 @7",
         "FrameCounter: ref: the 4 bytes at @OFFSET are the cell's address, which differs between builds: write ?? there",
         0},
        {"CourseLoad", "call:" + bytes + " @6", "CourseLoad: call: the byte at @OFFSET must be E8 (call) or E9 (jump)", 0},
        {"CourseLoad", "call:" + bytes + " @2", "CourseLoad: call: the byte at @OFFSET must be E8 (call) or E9 (jump)", 0},
        {"FrameCounter", "ref:" + bytes + " @14",  // in reach, but not where the address is
         "FrameCounter: ref: the 4 bytes at @OFFSET are the cell's address, which differs between builds: write ?? there",
         0},
        {"FrameCounter", "ref:" + bytes + " @15",
         "FrameCounter: ref: @0x00000015 and the 4 bytes there reach past the bytes given", 0},
        {"CourseLoad", "call:" + bytes + " @14",
         "CourseLoad: call: @0x00000014 and the 5 bytes there reach past the bytes given", 0},
        {"FrameCounter", "ref:" + bytes, "FrameCounter: ref: give the offset in the code as @OFFSET (hexadecimal) after the bytes",
         0},
        {"FrameCounter", "ref:55 8B EC 53 56 57 A1 ?? ?? ?? ?? 89 @7",
         "FrameCounter: ref: 12 bytes (8 of them fixed) are too few to tell this routine from another: give at least "
         "16 bytes, 12 of them not ??",
         0},
        {"FrameCounter", "ref:55 8B EC 53 56 57 A1 ?? ?? ?? ?? 89 45 FC E8 ?? ?? ?? ?? 5F 5E 5B C9 C4 @7",
         "FrameCounter: ref: its code not found", 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.entry) + "=" + testCase.value);
        const BindingOutcome outcome =
            Check(WithEntry(GoodSection(), testCase.entry, testCase.value.c_str()), program.image);
        const std::string expected = *testCase.line ? std::string("binding.ini [game 1.0]: ") + testCase.line : "";
        EXPECT_EQ(outcome.FailureLine(), expected);
        if (expected.empty()) {
            for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
                // The outcome's entries stand in the order of kBindingEntries, so the index found
                // by name serves for both. Making one side a std::string compares the characters
                // and not two pointers.
                if (kBindingEntries[index].name == std::string(testCase.entry)) {
                    EXPECT_EQ(outcome.entries[index].rva, testCase.rva);
                    // Matching the surrounding code counts as checking the bytes, for a cell as
                    // well as for a routine, so no expect: is needed here.
                    EXPECT_TRUE(outcome.entries[index].bytesChecked);
                }
            }
        }
    }
    // An address the code holds that lies outside the program is refused as any other.
    program.image.codeAddressBase = 0x500000;
    // 0x403100 - 0x500000 wraps to 0xFFF03100. The code is still found; it is the address taken
    // from it that fails the range check.
    EXPECT_EQ(Check(WithEntry(GoodSection(), "FrameCounter", ("ref:" + bytes + " @7").c_str()), program.image).FailureLine(),
              "binding.ini [game 1.0]: FrameCounter: rva 0xFFF03100 lies outside the program (image size 0x00004000)");
}
