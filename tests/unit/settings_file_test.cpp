// The settings reader: the file format, the three lookups and the seven
// settings of config.ini read from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "state/mod_settings.h"
#include "settings/settings_file.h"

namespace {

// Takes the memory path, the string_view overload of Parse; many tests require the stream path to
// give the same answers.
SettingsFile Parsed(std::string_view text) {
    SettingsFile file;
    file.Parse(text);
    return file;
}

// Writes bytes to a temporary stream and parses them through the stream path.
SettingsFile ParsedFromStream(std::string_view bytes) {
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return {};
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    SettingsFile file;
    // The stream still stands at its end after the write and is not rewound here, so the expected
    // values depend on Parse going back to the start itself. CutFromStream calls ForEachPiece
    // directly and rewinds first.
    file.Parse(stream);
    std::fclose(stream);
    return file;
}

// The default fallback is a text no case stores, so a key present with an empty value can be told
// from a missing one.
std::string ValueOr(const SettingsFile& file, std::string_view section, std::string_view key,
                    std::string_view absent = "<absent>") {
    return GetString(file, section, key, absent);
}

struct GetIntCase {
    const char* value;
    int32_t expected;
};

// Leading white space and a sign are accepted, reading stops at the first character that is no
// digit, and no digits or a value outside 64 bits gives 1. Otherwise the low half is kept:
// 4294967298 is 2^32 + 2 and gives 2, 4294967295 has 32 one bits and gives -1, and the lowest
// 64-bit value has a zero low half and gives 0.
TEST(SettingsGetInt, ConvertsValuesAsSigned64BitDecimalKeepingLow32Bits) {
    const GetIntCase cases[] = {
        {"2", 2},
        {"abc", 1},
        {"", 1},
        {"-1", -1},
        {"+7", 7},
        {"  \t12", 12},
        {"\v\f3", 3},
        {"5abc", 5},
        {"0x10", 0},
        {"99999999999999999999", 1},
        {"4294967298", 2},
        {"4294967295", -1},
        {"9223372036854775807", -1},
        {"-9223372036854775808", 0},
        {"9223372036854775808", 1},
        {"-9223372036854775809", 1},
        {"+", 1},
        {"- 3", 1},
        {"2 ", 2},
    };
    for (const GetIntCase& c : cases) {
        // The value goes through the parser first, which trims nothing, so white space arrives at
        // GetInt intact. The empty case is a stored key with an empty value, not a missing key,
        // and still gives 1.
        const SettingsFile file = Parsed(std::string("[tracks]\nbeginner=") + c.value + "\n");
        EXPECT_EQ(GetInt(file, "tracks", "beginner"), c.expected) << "value \"" << c.value << '"';
    }
}

TEST(SettingsGetInt, AbsentSectionOrKeyGivesOne) {
    const SettingsFile file = Parsed("[tracks]\nstandard=2\n");
    EXPECT_EQ(GetInt(file, "tracks", "beginner"), 1);
    // The key exists, but in another section; a lookup does not search beyond the section it is
    // given.
    EXPECT_EQ(GetInt(file, "extra", "standard"), 1);
    EXPECT_EQ(GetInt(file, "tracks", "standard"), 2);
}

struct GetBoolCase {
    const char* line;  // the line after [system]
    bool expected;
};

// A missing key gives true, while a key that is present needs the exact word. So "other=false"
// leaves ai true, yet a bare "ai" line stores an empty value and gives false. Spaces and quotes
// are part of the value and spoil the match.
TEST(SettingsGetBool, TrueOnlyForTheWordTrueInAnyCase) {
    const GetBoolCase cases[] = {
        {"ai=true", true},   {"ai=TRUE", true},    {"ai=TrUe", true},
        {"ai=false", false}, {"ai=", false},       {"ai=1", false},
        {"ai=yes", false},   {"ai=true ", false},  {"ai= true", false},
        {"ai", false},       {"other=false", true}, {"ai=\"true\"", false},
    };
    for (const GetBoolCase& c : cases) {
        const SettingsFile file = Parsed(std::string("[system]\n") + c.line + "\n");
        EXPECT_EQ(GetBool(file, "system", "ai"), c.expected) << "line \"" << c.line << '"';
    }
}

// An empty stored value is an answer here, where GetInt would give 1 for it. The fallback is for a
// missing key or a missing section; the last two checks cover one each.
TEST(SettingsGetString, GivesTheStoredValueEvenWhenEmptyAndTheFallbackWhenAbsent) {
    const SettingsFile file = Parsed("[KartCourses]\nBeginner=\nStandard=Veridane\n");
    EXPECT_EQ(GetString(file, "KartCourses", "Beginner", "x"), "");
    EXPECT_EQ(GetString(file, "KartCourses", "Standard", "x"), "Veridane");
    EXPECT_EQ(GetString(file, "KartCourses", "Expert", "Cogwel!"), "Cogwel!");
    EXPECT_EQ(GetString(file, "Other", "Expert", "Cogwel!"), "Cogwel!");
}

// One file, one lookup, the value it should give ("<absent>" for none).
struct LineCase {
    const char* name;
    // A std::string, not a C string, because two cases hold a NUL and need the bytes after it.
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
};

TEST(SettingsParse, LinesMeanWhatTheFormatSays) {
    // The parser sees each doubled backslash as one: in "a\=b=c" the escaped = joins the key and
    // the next one splits the line, giving key "a=b" and value "c". In the same way an escaped ]
    // does not close a header, so that line falls back to being a key. An empty section name means
    // the section for keys outside a named header.
    const LineCase cases[] = {
        {"no trimming around =", "[tracks]\nbeginner = 2\n", "tracks", "beginner ", " 2"},
        {"spaced key is not the plain key", "[tracks]\nbeginner = 2\n", "tracks", "beginner",
         "<absent>"},
        {"comment after a space", "[tracks]\nbeginner=2 ; two\n", "tracks", "beginner", "2 "},
        {"comment right after the value", "[tracks]\nbeginner=2;two\n", "tracks", "beginner",
         "2"},
        {"comment line adds nothing", ";beginner=2\n", "", "beginner", "<absent>"},
        {"further = belong to the value", "a=b=c\n", "", "a", "b=c"},
        {"key alone has the empty value", "[system]\nmusic\n", "system", "music", ""},
        {"line beginning with = sets the empty key", "=5\n", "", "", "5"},
        {"section names are case-sensitive", "[Tracks]\nbeginner=2\n", "tracks", "beginner",
         "<absent>"},
        {"text after ] is ignored", "[tracks] extra\nbeginner=2\n", "tracks", "beginner", "2"},
        {"two ] name up to the last", "[a]b]\nk=v\n", "a]b", "k", "v"},
        {"[ without ] is a key", "[tracks\n", "", "[tracks", ""},
        {"space before [ makes a key", " [tracks]\nbeginner=2\n", "", " [tracks]", ""},
        {"keys after a spaced header stay before it", " [tracks]\nbeginner=2\n", "", "beginner",
         "2"},
        {"empty header returns to the empty section", "top=1\n[x]\n[]\ntop2=2\n", "", "top2",
         "2"},
        {"same header twice merges, later wins",
         "[tracks]\nbeginner=2\nexpert=1\n[extra]\n[tracks]\nbeginner=3\n", "tracks", "beginner",
         "3"},
        {"same header twice keeps the first group", "[tracks]\nexpert=2\n[extra]\n[tracks]\nx=1\n",
         "tracks", "expert", "2"},
        {"escaped ; is plain text", "k=a\\;b\n", "", "k", "a;b"},
        {"escaped = stays in the key", "a\\=b=c\n", "", "a=b", "c"},
        {"escaped ] sets no close mark", "[a\\]\n", "", "[a]", ""},
        {"backslash-n gives a line feed", "k=a\\nb\n", "", "k", "a\nb"},
        {"backslash-r gives a carriage return", "k=a\\rb\n", "", "k", "a\rb"},
        {"escaped backslash", "k=a\\\\b\n", "", "k", "a\\b"},
        {"backslash before the line feed keeps it", "k=a\\\nnext=1\n", "", "k", "a\n"},
        {"backslash at the end of the file stays", "k=a\\", "", "k", "a\\"},
        {"NUL ends the content", std::string("k=ab\0cd\nm=1\n", 12), "", "k", "ab"},
        {"line after a NUL is read", std::string("k=ab\0cd\nm=1\n", 12), "", "m", "1"},
        {"lone carriage return ends the content", "k=a\rb\n", "", "k", "a"},
        {"UTF-8 bytes are ordinary", "k=\xC3\xA9\xFF\n", "", "k", "\xC3\xA9\xFF"},
        {"byte-order mark makes the header a key", "\xEF\xBB\xBF[tracks]\nbeginner=2\n", "tracks",
         "beginner", "<absent>"},
        {"keys after a byte-order mark land in the empty section",
         "\xEF\xBB\xBF[tracks]\nbeginner=2\n", "", "beginner", "2"},
        {"last line without a line feed", "[tracks]\nbeginner=2", "tracks", "beginner", "2"},
    };
    for (const LineCase& c : cases) {
        const SettingsFile file = Parsed(c.text);
        EXPECT_EQ(ValueOr(file, c.section, c.key), c.expected) << c.name;
        const SettingsFile fromStream = ParsedFromStream(c.text);
        EXPECT_EQ(ValueOr(fromStream, c.section, c.key), c.expected) << c.name << " (stream)";
    }
}

TEST(SettingsParse, EmptySectionAlwaysExistsAndLeadingBomSectionIsNeverOpened) {
    EXPECT_NE(Parsed("").FindSection(""), nullptr);
    const SettingsFile file = Parsed("\xEF\xBB\xBF[tracks]\nbeginner=2\n");
    EXPECT_EQ(file.FindSection("tracks"), nullptr);
    ASSERT_NE(file.FindSection(""), nullptr);
    // The mark's three bytes come before the [, so the line does not begin with one and is stored
    // whole as a key name. No "tracks" section opens, and beginner reads as 1 there although the
    // text says 2.
    EXPECT_NE(file.FindSection("")->Find("\xEF\xBB\xBF[tracks]"), nullptr);
    EXPECT_EQ(GetInt(file, "tracks", "beginner"), 1);
}

TEST(SettingsParse, CarriageReturnLineFeedReadsAsLineFeed) {
    // The pair becomes a line feed before escapes are read. In "expert=a\" CR LF the backslash
    // therefore escapes the line feed, which joins the value; the line still ends there, so
    // [system] is read as a header.
    const std::string text = "[tracks]\r\nbeginner=2\r\nexpert=a\\\r\n[system]\r\nai=x\ry\r\n";
    for (const SettingsFile& file : {Parsed(text), ParsedFromStream(text)}) {
        EXPECT_EQ(GetInt(file, "tracks", "beginner"), 2);
        // The escaped line feed of a CRLF line end belongs to the value.
        EXPECT_EQ(ValueOr(file, "tracks", "expert"), "a\n");
        // A lone carriage return still ends the content.
        EXPECT_EQ(ValueOr(file, "system", "ai"), "x");
    }
}

TEST(SettingsParse, LongLineIsCutAfter1023BytesAndTheRestIsALineOfItsOwn) {
    // 1500 bytes: a key of 1023 "a" fills the first piece; the second piece
    // begins at byte 1024 with "[" and holds a header.
    std::string line(1023, 'a');
    line += "[sec]";
    line += std::string(1500 - line.size(), 'b');
    ASSERT_EQ(line.size(), 1500u);
    const std::string text = line + "\nk=v\n";
    for (const SettingsFile& file : {Parsed(text), ParsedFromStream(text)}) {
        ASSERT_NE(file.FindSection(""), nullptr);
        EXPECT_NE(file.FindSection("")->Find(std::string(1023, 'a')), nullptr);
        // k lands in sec only if the second piece was read as a header. Had the line stayed whole,
        // it would be one long key and k would go to the empty section.
        EXPECT_EQ(ValueOr(file, "sec", "k"), "v");
    }

    std::vector<SettingsPiece> pieces;
    std::vector<std::string> bytes;
    ForEachPiece(text, [&](const SettingsPiece& piece) {
        pieces.push_back(piece);
        bytes.emplace_back(piece.bytes);
    });
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(bytes[0].size(), 1023u);
    EXPECT_EQ(bytes[1].size(), 478u);  // 477 bytes and the line feed
    EXPECT_EQ(pieces[1].line, 1);
    EXPECT_EQ(pieces[1].indexInLine, 1);
    EXPECT_EQ(pieces[2].line, 2);
    EXPECT_EQ(pieces[2].indexInLine, 0);
}

TEST(SettingsParse, PieceBoundariesCountTranslatedBytes) {
    // 1022 bytes then CR LF: after translation the line feed is byte 1023, so
    // the line is one piece, not cut.
    const std::string text = std::string(1022, 'x') + "\r\nk=v";
    std::vector<std::string> bytes;
    ForEachPiece(text, [&](const SettingsPiece& piece) { bytes.emplace_back(piece.bytes); });
    ASSERT_EQ(bytes.size(), 2u);
    // Counting the raw bytes, 1022 + 2 = 1024, would push the line past 1023 and leave its end as
    // a piece of its own, three pieces in place of two.
    EXPECT_EQ(bytes[0], std::string(1022, 'x') + "\n");
    EXPECT_EQ(bytes[1], "k=v");
}

// Writes bytes to a file and loads it by its path, as the mod reads config.ini.
SettingsFile LoadedFromFile(std::string_view bytes) {
    const std::string path = testing::TempDir() + "kartmod_settings_blocks.ini";
    // Binary mode keeps the line ends as given, and the temporary ofstream is destroyed at the end
    // of this statement, so the file is flushed and closed before Load opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SettingsFile file;
    file.Load(path.c_str());
    std::remove(path.c_str());
    return file;
}

TEST(SettingsParse, StreamAndFilePathsMatchMemoryPathAcrossReadBlocks) {
    // The readers take 64 KiB blocks: put a CR LF line end across the first
    // edge, then many lines of varying length and line ends.
    std::string text;
    while (text.size() + 200 < 64 * 1024 - 1) text += ";" + std::string(98, 'c') + "\n";
    // Offset 65535 is the last byte of the first block, so the line feed after it is the first
    // byte of the second.
    const std::size_t crAt = 64 * 1024 - 1;
    // The backslash before it shows whether the pair became one line feed.
    const std::string edgeValue(crAt - text.size() - 6, 'x');
    text += "edge=" + edgeValue + "\\\r\nafter=1\n";
    ASSERT_EQ(text[crAt], '\r');
    // The seven sections are reopened again and again, so merging is exercised too. Key 10 lands
    // in s3 (10 % 7) with 10 "v"; key 19998 lands in s6 with 18.
    for (int i = 0; i < 20000; ++i) {
        text += "[s" + std::to_string(i % 7) + "]\n";
        text += "key" + std::to_string(i) + "=" + std::string(static_cast<std::size_t>(i % 37), 'v');
        text += (i % 3 == 0) ? "\r\n" : "\n";
    }
    const SettingsFile a = Parsed(text);
    for (const SettingsFile& b : {ParsedFromStream(text), LoadedFromFile(text)}) {
        EXPECT_EQ(ValueOr(b, "", "edge"), edgeValue + "\n");
        EXPECT_EQ(ValueOr(b, "", "after"), "1");
        EXPECT_EQ(ValueOr(b, "s3", "key10"), std::string(10, 'v'));
        EXPECT_EQ(ValueOr(b, "s6", "key19998"), std::string(19998 % 37, 'v'));
        // Equal counts, together with finding each section of a in b, rule out extra sections in
        // b.
        EXPECT_EQ(a.sections.size(), b.sections.size());
        for (const auto& [name, section] : a.sections) {
            const SettingsSection* other = b.FindSection(name);
            ASSERT_NE(other, nullptr) << name;
            EXPECT_EQ(section.values, other->values) << name;
        }
    }
}

TEST(SettingsParse, ParsingAgainStartsFromAnEmptyFile) {
    SettingsFile file = Parsed("[tracks]\nbeginner=2\n");
    file.Parse(std::string_view("[extra]\nbuff3a=false\n"));
    EXPECT_EQ(file.FindSection("tracks"), nullptr);
    // GetBool gives true for a missing key, so false here shows that the second text was read, not
    // just that the first was dropped.
    EXPECT_FALSE(GetBool(file, "extra", "buff3a"));
}

TEST(SettingsScanPiece, ReportsKindNameValueAndNul) {
    std::string content;
    ScannedPiece header = ScanPiece("[tracks] note\n", content);
    EXPECT_EQ(header.kind, PieceKind::Header);
    EXPECT_EQ(header.name, "tracks");

    ScannedPiece key = ScanPiece("beginner=2;c\n", content);
    EXPECT_EQ(key.kind, PieceKind::Key);
    EXPECT_TRUE(key.hasEquals);
    EXPECT_EQ(key.name, "beginner");
    EXPECT_EQ(key.value, "2");

    ScannedPiece comment = ScanPiece("  ; just a comment\n", content);
    EXPECT_EQ(comment.kind, PieceKind::Key);  // the two spaces are a key
    EXPECT_EQ(comment.name, "  ");

    // The length of 6 keeps the bytes after the NUL. The = at offset 3 lies beyond it, so the scan
    // reports no equals sign, the name "ab", and 2 as the place of the NUL.
    ScannedPiece nul = ScanPiece(std::string_view("ab\0=c\n", 6), content);
    EXPECT_EQ(nul.kind, PieceKind::Key);
    EXPECT_FALSE(nul.hasEquals);
    EXPECT_EQ(nul.name, "ab");
    EXPECT_EQ(nul.nulOffset, 2u);

    EXPECT_EQ(ScanPiece("\n", content).kind, PieceKind::None);
}

TEST(SettingsLoad, MissingPathLeavesTheFileEmpty) {
    SettingsFile file = Parsed("[tracks]\nbeginner=2\n");
    file.Load("/nonexistent/folder/config.ini");
    // The earlier content is dropped even though the load fails. Not even the empty section is
    // left, which parsing an empty text would create, and the lookups must still give their
    // defaults.
    EXPECT_TRUE(file.sections.empty());
    EXPECT_EQ(GetInt(file, "tracks", "beginner"), 1);
    EXPECT_TRUE(GetBool(file, "system", "music"));
}

TEST(SettingsLoad, ReadsTheFileAtThePath) {
    const std::string path = testing::TempDir() + "kartmod_settings_load.ini";
    {
        // The inner block destroys out, which flushes and closes the file before Load reads it.
        std::ofstream out(path, std::ios::binary);
        out << "[tracks]\r\nexpert=2\r\n";
    }
    SettingsFile file;
    file.Load(path.c_str());
    EXPECT_EQ(GetInt(file, "tracks", "expert"), 2);
    std::remove(path.c_str());
}

struct ModSettingsCase {
    const char* name;
    const char* text;  // null: no file at all
    // The braces fill the three variants first (beginner, standard, expert), then buff3a, shc, ai
    // and music.
    ModSettings expected;
};

TEST(ReadModSettings, SevenValuesFollowTheFile) {
    // In "music = false" the key is stored as "music " with its space, so music counts as missing
    // and stays true. Variants are passed on as read: 0 and 3 are neither clamped nor replaced.
    const ModSettingsCase cases[] = {
        {"no file gives every default", nullptr, {1, 1, 1, true, true, true, true}},
        {"empty file gives every default", "", {1, 1, 1, true, true, true, true}},
        {"switch words in any case",
         "[system]\nmusic=false\nai=False\nshc=TRUE\n", {1, 1, 1, true, true, false, false}},
        {"spaces around = leave music on", "[system]\nmusic = false\n",
         {1, 1, 1, true, true, true, true}},
        {"ai=1 is not the word true", "[system]\nai=1\n", {1, 1, 1, true, true, false, true}},
        {"variants and buff3a",
         "[tracks]\nbeginner=2\nstandard=0\nexpert=3\n[extra]\nbuff3a=no\n",
         {2, 0, 3, false, true, true, true}},
    };
    for (const ModSettingsCase& c : cases) {
        SettingsFile file;
        // Without a parse the file has no sections, whereas parsing "" leaves the empty section;
        // both must give the defaults.
        if (c.text != nullptr) file.Parse(std::string_view(c.text));
        const ModSettings s = ReadModSettings(file);
        EXPECT_EQ(s.beginner, c.expected.beginner) << c.name;
        EXPECT_EQ(s.standard, c.expected.standard) << c.name;
        EXPECT_EQ(s.expert, c.expected.expert) << c.name;
        EXPECT_EQ(s.buff3a, c.expected.buff3a) << c.name;
        EXPECT_EQ(s.shc, c.expected.shc) << c.name;
        EXPECT_EQ(s.ai, c.expected.ai) << c.name;
        EXPECT_EQ(s.music, c.expected.music) << c.name;
    }
}

// The default each definition states (what kartmod-config and the shipped
// config.ini tell players) is what the mod reads when the key is missing.
TEST(ReadModSettings, EachStatedDefaultReadsAsAMissingKey) {
    const ModSettings missing = ReadModSettings(SettingsFile{});
    for (const SettingDefinition& d : kSettingDefinitions) {
        SettingsFile file;
        file.Parse("[" + std::string(d.section) + "]\n" + d.key + "=" + d.defaultText + "\n");
        const ModSettings stated = ReadModSettings(file);
        // The field is found by its byte offset in ModSettings, and its width comes from the kind:
        // a Variant is a CourseVariant, anything else a bool. A setting of a third type needs its
        // own size here, or memcmp would compare the wrong number of bytes.
        const std::size_t size = d.kind == SettingKind::Variant ? sizeof(CourseVariant) : sizeof(bool);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&stated) + d.offset,
                              reinterpret_cast<const char*>(&missing) + d.offset, size),
                  0)
            << d.key << "=" << d.defaultText;
    }
}

TEST(ReadModSettings, MissingFolderGivesEveryDefault) {
    const ModSettings s = ReadModSettings("/nonexistent/mod");
    EXPECT_EQ(s.beginner, 1);
    EXPECT_EQ(s.standard, 1);
    EXPECT_EQ(s.expert, 1);
    EXPECT_TRUE(s.buff3a && s.shc && s.ai && s.music);
}

}  // namespace

namespace {

struct CutPiece {
    std::string bytes;
    int line;
    int indexInLine;
    // Compares bytes, line and indexInLine together, so the vector comparisons below check the
    // numbering as well as the cuts.
    bool operator==(const CutPiece&) const = default;
};

// The pieces as the format defines them, cut the plain way: every CR LF made
// one line feed first, then a piece ends after a line feed or at 1023 bytes.
std::vector<CutPiece> PlainCut(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Drops a carriage return just when a line feed follows; one at the very end is kept. The
        // result is not translated again: CR CR LF becomes CR LF, and that CR stays as content.
        if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n') text += raw[i];
    }
    std::vector<CutPiece> pieces;
    int line = 1, index = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lineFeed = text.find('\n', at);
        std::size_t length = std::min(text.size() - at, kMaxPieceLength);
        // The shortest of three lengths wins: what is left, 1023 bytes, or up to and including the
        // line feed. So 1022 "x" and a line feed are one piece, while 1023 "x" and a line feed are
        // two, the second holding the line feed alone.
        if (lineFeed != std::string::npos) length = std::min(length, lineFeed - at + 1);
        pieces.push_back({text.substr(at, length), line, index});
        at += length;
        if (pieces.back().bytes.back() == '\n') {
            ++line;
            index = 0;
        } else {
            ++index;
        }
    }
    return pieces;
}

std::vector<CutPiece> CutInMemory(std::string_view text) {
    std::vector<CutPiece> pieces;
    ForEachPiece(text, [&](const SettingsPiece& p) { pieces.push_back({std::string(p.bytes), p.line, p.indexInLine}); });
    return pieces;
}

std::vector<CutPiece> CutFromStream(std::string_view text) {
    std::vector<CutPiece> pieces;
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return pieces;
    std::fwrite(text.data(), 1, text.size(), stream);
    // Besides going back to the start, this gives the reposition that C requires between writing
    // and reading the same stream.
    std::rewind(stream);
    EXPECT_TRUE(ForEachPiece(stream, [&](const SettingsPiece& p) {
        pieces.push_back({std::string(p.bytes), p.line, p.indexInLine});
    }));
    std::fclose(stream);
    return pieces;
}

}  // namespace

// PlainCut sees the whole text at once and has no block edges, so it gives the expected pieces for
// both readers. A change to the cutting rules has to be made there too.
TEST(SettingsParse, PiecesEndAtTheLimitAndAtLineEndsOnEitherSideOfEveryEdge) {
    const std::size_t block = 64 * 1024;  // what the stream reader takes at once
    const auto x = [](std::size_t n) { return std::string(n, 'x'); };
    // For block + 2000 = 67536 bytes, 64 pieces of 1023 end at 65472, so the 65th runs over the
    // edge at 65536, and the last of the 67 holds 18 bytes.
    const std::string cases[] = {
        // Lines one before, at and one past the piece limit, with and without their line end.
        x(1022), x(1023), x(1024), x(2046), x(2047), x(2048),
        x(1021) + "\n", x(1022) + "\n", x(1023) + "\n", x(1024) + "\nk",
        x(1021) + "\r\n", x(1022) + "\r\n", x(1023) + "\r\n", x(1022) + "\r\r\n",
        // A carriage return that ends no line, at, before and after the limit.
        x(1022) + "\ry", x(1023) + "\ry", x(1021) + "\r", x(1022) + "\r", "\r", "\r\r", "\n\r\n",
        // A line that goes on past a stream block's end, cut inside the next one.
        x(block + 2000), x(block - 1) + "\n" + x(3),
        // A carriage return as a block's last byte, its line feed the next block's first.
        x(block - 1) + "\r\n" + x(1030), x(block - 1) + "\ry", x(block - 1) + "\r",
        x(block - 2) + "\r\n" + "k",
        // Short lines up to a block's edge, then one across it.
        [&] {
            std::string text;
            while (text.size() + 100 < block) text += x(99) + "\n";
            // The loop stops at 65500 bytes, so this adds 36 + 10 = 46 "x": the last line crosses
            // the edge with 10 of them before its CR LF.
            return text + x(block - text.size() + 10) + "\r\n";
        }(),
        "", "\n", "k",
    };
    for (const std::string& text : cases) {
        // A failure names the text by its size and last three bytes; the min keeps the start of
        // substr from wrapping below zero for shorter texts.
        SCOPED_TRACE(testing::Message() << text.size() << " bytes ending "
                                        << testing::PrintToString(text.substr(text.size() - std::min<std::size_t>(text.size(), 3))));
        const std::vector<CutPiece> expected = PlainCut(text);
        EXPECT_TRUE(CutInMemory(text) == expected);
        EXPECT_TRUE(CutFromStream(text) == expected);
    }
}

#ifndef _WIN32
TEST(SettingsParse, AStreamThatCannotBeReadIsNoWholeFile) {
    // A folder opens as a stream on Linux, and every read of it fails.
    std::FILE* stream = std::fopen(testing::TempDir().c_str(), "r");
    ASSERT_NE(stream, nullptr);
    int pieces = 0;
    // The false result tells a failed read from an empty stream, which also gives no pieces but
    // returns true.
    EXPECT_FALSE(ForEachPiece(stream, [&](const SettingsPiece&) { ++pieces; }));
    EXPECT_EQ(pieces, 0);
    std::fclose(stream);
}
#endif
