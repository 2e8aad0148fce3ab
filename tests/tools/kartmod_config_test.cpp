// kartmod-config: real-world config.ini mistakes give the warnings a player
// needs, the settings agree with the mod's own reading, the companion's claims
// say why, the JSON has its shape, and the shipped config.ini is clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "config_report.h"
#include "state/mod_settings.h"
#include "report_output.h"
#include "settings/settings_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// The line counts from 1. The key is compared whole, so the space in "music " matters, while the
// message is only searched for a phrase and may be reworded around it.
struct ExpectedWarning {
    int line;
    std::string key;
    std::string messagePart;  // a phrase the message must hold
};

// The text is a std::string because two cases hold NUL bytes, at which a plain C string would end.
// The warnings are the complete list for the text, in the order the report gives them.
struct MistakeCase {
    const char* name;
    std::string text;
    std::vector<ExpectedWarning> warnings;
};

// Used only in failure messages. Keys go through Printable because they can hold tabs and other
// raw bytes from the file.
std::string Describe(const std::vector<ConfigWarning>& warnings) {
    std::ostringstream out;
    for (const ConfigWarning& w : warnings) {
        out << "  line " << w.line << " [" << Printable(w.key) << "] " << w.message << "\n";
    }
    return out.str();
}

// Compares field by field: a field added to ModSettings must be added here too, or a difference in
// it goes unseen by the tests that rely on this.
bool SameSettings(const ModSettings& a, const ModSettings& b) {
    return a.beginner == b.beginner && a.standard == b.standard && a.expert == b.expert &&
           a.buff3a == b.buff3a && a.shc == b.shc && a.ai == b.ai && a.music == b.music;
}

// The yardstick for the tool: it runs the mod's own parser and table reader on the text, without
// ExplainConfigText, so that the two answers can be compared.
ModSettings ModReads(std::string_view text) {
    SettingsFile file;
    file.Parse(text);
    return ReadModSettings(file);
}

// Binary mode keeps carriage returns, so comparisons hold byte for byte. A file that cannot be
// opened gives an empty string, which then fails the comparison with any expected text.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes the parent folders first, so a test can write into a folder it has just removed. An
// existing file is replaced. Binary mode keeps "\r\n" and "\n" as the test wrote them.
void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Feeds each text to the tool without a companion folder and wants exactly the listed warnings, no
// more and no fewer, then checks that the settings reported are still those the mod would read.
TEST(KartmodConfig, EachRealWorldMistakeGetsItsWarning) {
    const std::string longLine = "; " + std::string(1100, '-') + "\n";
    // The lengths 20 and 23 keep the NUL bytes in two of the texts. 20 is the 2-byte mark and nine
    // characters of 2 bytes. 23 is 9 for the header line, 8 for ai=false, 1 for the NUL and 5 for
    // the rest, so the NUL is byte 9 of its line. 4294967298 is 2 to the power 32 plus 2, so its
    // low 32 bits read as 2.
    const MistakeCase cases[] = {
        {"spaces around =", "[system]\nmusic = false\n",
         {{2, "music ", "is not the key music (spaces and tabs count)"}}},
        {"tab before =", "[system]\nmusic\t=false\n", {{2, "music\t", "is not the key music"}}},
        {"key in capitals", "[system]\nMusic=false\n", {{2, "Music", "letter case counts"}}},
        {"indented key", "[tracks]\n  expert=2\n", {{2, "  expert", "is not the key expert"}}},
        {"switch as 1", "[system]\nai=1\n", {{2, "ai", "only the word true switches ai on"}}},
        {"switch as yes", "[system]\nshc=yes\n", {{2, "shc", "reads as false"}}},
        {"switch as on", "[extra]\nbuff3a=on\n", {{2, "buff3a", "only the word true"}}},
        {"switch as off", "[system]\nmusic=off\n", {{2, "music", "only because it is not the word true"}}},
        {"quoted switch", "[system]\nai=\"true\"\n", {{2, "ai", "the quotes belong to the value"}}},
        {"space before a comment after true", "[system]\nshc=true ; patch\n",
         {{2, "shc", "is not exactly true (spaces and tabs count)"}}},
        {"backslash at the end of a switch line", "[system]\nmusic=true\\\n",
         {{2, "music", "put a line feed into it"}}},
        {"empty switch", "[system]\nai=\n", {{2, "ai", "the value is empty"}}},
        {"key without =", "[system]\nmusic\n", {{2, "music", "the value is empty"}}},
        {"byte-order mark before the first header", "\xEF\xBB\xBF[tracks]\nexpert=2\n",
         {{1, "[tracks]", "byte-order mark"},
          {2, "expert", "the header [tracks] on line 1 is not read as one"}}},
        {"section in capitals", "[Tracks]\nexpert=2\n", {{1, "[Tracks]", "is not [tracks]"}}},
        {"section with spaces", "[ system ]\nmusic=false\n",
         {{1, "[ system ]", "(spaces and tabs count)"}}},
        {"indented header", "[tracks]\nexpert=2\n [system]\nmusic=false\n",
         {{3, " [system]", "does not begin at the first byte"},
          {4, "music", "music belongs in [system]; in [tracks]"}}},
        {"header without ]", "[system\nai=false\n",
         {{1, "[system", "no closing \"]\""}, {2, "ai", "before the first section header"}}},
        {"variant as a word", "[tracks]\nstandard=B\n", {{2, "standard", "is not a number"}}},
        {"empty variant", "[tracks]\nstandard=\n", {{2, "standard", "reads as 1 (variant A)"}}},
        {"variant 3", "[tracks]\nbeginner=3\n",
         {{2, "beginner", "outside 0 to 2 and gives the game's course: the game's layout"}}},
        {"expert 3 keeps the mod's background", "[tracks]\nexpert=3\n",
         {{2, "expert", "the game's layout, the mod's variant-B background, the mod's variant-B music"}}},
        {"a key without =", "[tracks]\nexpert 2\n", {{2, "expert 2", "has no \"=\""}}},
        {"negative variant", "[tracks]\nstandard=-1\n", {{2, "standard", "outside 0 to 2"}}},
        {"text after a number", "[tracks]\nexpert=2 # hard\n",
         {{2, "expert", "after the number is ignored, so expert reads as 2"}}},
        {"hexadecimal", "[tracks]\nexpert=0x2\n", {{2, "expert", "hexadecimal is not read"}}},
        {"number past 64 bits", "[tracks]\nexpert=99999999999999999999\n",
         {{2, "expert", "a number out of range reads as 1"}}},
        {"number past 32 bits", "[tracks]\nexpert=4294967298\n",
         {{2, "expert", "reads as 2 (only its low 32 bits count)"}}},
        {"unknown section", "[sound]\nvolume=3\n", {{1, "[sound]", "unknown section [sound]"}}},
        {"misspelled section", "[sytem]\nai=false\n", {{1, "[sytem]", "unknown section"}}},
        {"unknown key", "[system]\nvolume=3\n", {{2, "volume", "unknown key \"volume\" in [system]"}}},
        {"misspelled key", "[system]\nmusik=false\n", {{2, "musik", "unknown key"}}},
        {"key in the wrong section", "[tracks]\nmusic=false\n",
         {{2, "music", "music belongs in [system]; in [tracks]"}}},
        {"key before any header", "ai=false\n[system]\n",
         {{1, "ai", "before the first section header"}}},
        {"key set twice", "[tracks]\nexpert=2\nbeginner=2\nexpert=1\n",
         {{4, "expert", "this line replaces the value from line 2"}}},
        {"key set twice across a repeated header", "[tracks]\nexpert=2\n[system]\n[tracks]\nexpert=1\n",
         {{5, "expert", "line 2"}}},
        {"line cut at 1023 bytes", "[system]\n" + longLine + "ai=false\n",
         {{2, "", "longer than 1023 bytes"}, {2, std::string(79, '-'), "unknown key"}}},
        {"UTF-16 file", std::string("\xFF\xFE[\0t\0r\0a\0c\0k\0s\0]\0\n\0", 20),
         {{1, "", "UTF-16"}}},
        {"NUL byte in a line", std::string("[system]\nai=false\0junk\n", 23),
         {{2, "ai", "NUL byte at column 9"}}},
        {"old Mac line ends", "[system]\rai=false\rmusic=false\r",
         {{1, "[system]", "carriage return without a line feed"}}},
    };
    for (const MistakeCase& c : cases) {
        const ConfigReport report = ExplainConfigText(c.text, "config.ini", std::nullopt);
        // An ASSERT, because the loop below indexes both lists with the same i. When it fails it
        // leaves the whole test, so the cases after it are not run.
        ASSERT_EQ(report.warnings.size(), c.warnings.size())
            << c.name << "\n" << Describe(report.warnings);
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            const ConfigWarning& got = report.warnings[i];
            const ExpectedWarning& want = c.warnings[i];
            EXPECT_EQ(got.line, want.line) << c.name;
            EXPECT_EQ(got.key, want.key) << c.name;
            EXPECT_NE(got.message.find(want.messagePart), std::string::npos)
                << c.name << ": " << got.message;
            // The wording of the fix is not checked here, only that each warning offers one.
            EXPECT_FALSE(got.fix.empty()) << c.name;
        }
        // Whatever the mistakes, the settings are the mod's own reading.
        EXPECT_TRUE(SameSettings(report.finalSettings, ModReads(c.text))) << c.name;
    }
}

// The counterpart of the test above: spellings that look odd but give what a reader expects must
// stay silent. "shc=false " has a stray space and "false;off" a tail, yet neither is the word
// true, so both read as false, just as they look. The same space after true would change the
// result and is warned about above.
TEST(KartmodConfig, LinesThatDoWhatTheyLookLikeGetNoWarning) {
    const char* const texts[] = {
        "",
        "; only comments\n\n   \n\t; indented comment\n",
        "[tracks]\r\nbeginner=2\r\nstandard=0\r\nexpert=2\r\n",
        "[tracks] ; the three courses\nexpert=2 ; variant B\nbeginner=+1\nstandard= 2\n",
        "[system]\nmusic=FALSE\nai=True\nshc=false \n",
        "[extra]\nbuff3a=false;off\n[system]\nai=true\n",
    };
    // Printable makes the line ends and tabs of the failing text visible in the message.
    for (const char* text : texts) {
        const ConfigReport report = ExplainConfigText(text, "config.ini", std::nullopt);
        EXPECT_TRUE(report.warnings.empty()) << Printable(text) << "\n" << Describe(report.warnings);
    }
}

// One text with two settings written and the others left out, to check both origins. The settings
// are indexed in table order, the order of SettingRow: 0 to 2 are the courses and 6 is the music
// switch.
TEST(KartmodConfig, EachSettingSaysWhereItCameFromAndWhatItDoes) {
    const ConfigReport report =
        ExplainConfigText("[tracks]\nstandard=2\n[system]\nmusic=false\n", "config.ini", std::nullopt);
    // Guards the indexes up to 6 used below.
    ASSERT_EQ(report.settings.size(), kSettingCount);
    const SettingReport& beginner = report.settings[0];
    const SettingReport& standard = report.settings[1];
    const SettingReport& expert = report.settings[2];
    const SettingReport& music = report.settings[6];
    // The text has no beginner line, so the value is the default, variant A.
    EXPECT_EQ(beginner.source, SettingSource::Default);
    EXPECT_EQ(beginner.inPlay, "variant A: the mod's layout, the mod's background, the game's music");
    EXPECT_EQ(standard.source, SettingSource::File);
    EXPECT_EQ(standard.line, 2);
    EXPECT_EQ(standard.value, 2);
    EXPECT_EQ(standard.inPlay, "variant B: the mod's layout, the game's background, the game's music");
    // Without the music hook even the expert course keeps the game's music.
    EXPECT_EQ(expert.inPlay, "variant A: the mod's layout, the mod's background, the mod's lights, the game's music, "
                             "the mod's stronger rival tuning");
    // Lines are counted through the whole text, headers included: music is the fourth line. Its
    // value is a number here, 0 for off, while the JSON test below wants a boolean.
    EXPECT_EQ(music.line, 4);
    EXPECT_EQ(music.value, 0);
    EXPECT_EQ(music.inPlay, "the game's music on every course");
}

// The warning about a value tells what it does in the very words of the
// effects table, the other settings counted: expert=3 with the music off
// plays the game's music in both.
TEST(KartmodConfig, WarningsAndTheEffectsTableSpeakFromTheSameRules) {
    // Both states of the music switch are tried because it changes what expert=3 does: the
    // variant-B music with it on, the game's music with it off. A warning that ignored the other
    // settings would pass one round and fail the other.
    for (const char* music : {"true", "false"}) {
        const ConfigReport report = ExplainConfigText(
            std::string("[tracks]\nexpert=3\n[system]\nmusic=") + music + "\n", "config.ini", std::nullopt);
        // Only the 3 is at fault, so there is one warning; the ASSERT also guards warnings[0]
        // below.
        ASSERT_EQ(report.warnings.size(), 1u) << music;
        // Searches for the report's own inPlay text instead of a literal, so the wording may
        // change as long as both places change together.
        EXPECT_NE(report.warnings[0].message.find(report.settings[2].inPlay), std::string::npos)
            << report.warnings[0].message << "\n" << report.settings[2].inPlay;
    }
}

TEST(KartmodConfig, TheLastOfTwoLinesIsTheSource) {
    const ConfigReport report =
        ExplainConfigText("[tracks]\nexpert=2\n[extra]\n[tracks]\nexpert=3\n", "config.ini", std::nullopt);
    EXPECT_EQ(report.settings[2].line, 5);
    EXPECT_EQ(report.settings[2].value, 3);
    // 3 is neither variant, so the layout is the game's, yet the background and music are those of
    // variant B.
    EXPECT_EQ(report.settings[2].inPlay,
              "the game's course: the game's layout, the mod's variant-B background, the mod's variant-B music");
}

// The arrays go in course order: beginner, standard, expert. "Slot 2" counts from 1, as the
// failure messages do, so whyPart is looked for in claims[1], the standard course.
struct ClaimCase {
    const char* name;
    const char* companionText;  // null: no config.ini in the companion's folder
    bool claimed[3];
    ClaimReason reasons[3];
    const char* whyPart;  // in slot 2's reason
};

// A companion holds a course unless its config.ini gives that course another name. A missing file,
// section or key therefore counts as a claim, just like the default name written out. The
// comparison is exact: "Veridane " with a space at its end is another name, and "Standard " with
// one is another key, so the course keeps its claim.
TEST(KartmodConfig, CompanionClaimsSayWhy) {
    const ClaimCase cases[] = {
        {"no companion file", nullptr, {true, true, true},
         {ClaimReason::FileMissing, ClaimReason::FileMissing, ClaimReason::FileMissing},
         "cannot be read"},
        {"no KartCourses section", "[kartcourses]\nStandard=Other\n", {true, true, true},
         {ClaimReason::SectionMissing, ClaimReason::SectionMissing, ClaimReason::SectionMissing},
         "it has [kartcourses]"},
        {"only Standard renamed", "[KartCourses]\nStandard=Sunset Drive\n", {true, false, true},
         {ClaimReason::KeyMissing, ClaimReason::OtherName, ClaimReason::KeyMissing},
         "names \"Sunset Drive\", not \"Veridane\""},
        {"the default names", "[KartCourses]\nBeginner=High-Speed Trial\nStandard=Veridane\nExpert=Cogwel!\n",
         {true, true, true},
         {ClaimReason::DefaultName, ClaimReason::DefaultName, ClaimReason::DefaultName},
         "the companion's own course \"Veridane\""},
        {"names differing in case and spaces",
         "[KartCourses]\nBeginner=high-speed trial\nStandard=Veridane \nExpert=Cogwel!\n",
         {false, false, true},
         {ClaimReason::OtherName, ClaimReason::OtherName, ClaimReason::DefaultName},
         "differs only in letter case or spaces"},
        {"key with a space", "[KartCourses]\nStandard =Veridane\n", {true, true, true},
         {ClaimReason::KeyMissing, ClaimReason::KeyMissing, ClaimReason::KeyMissing},
         "it has \"Standard \""},
    };
    // Each case gets its own folder, numbered from 0 in table order.
    int folderNumber = 0;
    for (const ClaimCase& c : cases) {
        const fs::path folder =
            fs::path(testing::TempDir()) / ("kartmod_companion_" + std::to_string(folderNumber++));
        // A failed ASSERT below returns before the folder is removed, so what an earlier run left
        // behind is cleared first.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // For a null text the folder still exists, only without a config.ini; a folder that is not
        // there at all is another matter, tested further down.
        if (c.companionText != nullptr) WriteFile(folder / "config.ini", c.companionText);

        // All three courses are set to 2, which is neither the default 1 nor the 0 of a claimed
        // course, so each value below shows where it came from.
        const ConfigReport report =
            ExplainConfigText("[tracks]\nbeginner=2\nstandard=2\nexpert=2\n", "config.ini", folder.string());
        ASSERT_EQ(report.claims.size(), 3u) << c.name;
        // Traced for "only Standard renamed": slots 1 and 3 are claimed and drop from 2 to 0 with
        // the companion as their source, while slot 2 keeps the 2 of the file.
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(report.claims[slot].claimed, c.claimed[slot]) << c.name << " slot " << slot + 1;
            EXPECT_EQ(report.claims[slot].reason, c.reasons[slot]) << c.name << " slot " << slot + 1;
            // A claimed slot gives the companion the course: variant 0.
            const SettingReport& setting = report.settings[static_cast<std::size_t>(slot)];
            EXPECT_EQ(setting.value, c.claimed[slot] ? 0 : 2) << c.name;
            EXPECT_EQ(setting.source, c.claimed[slot] ? SettingSource::Companion : SettingSource::File);
            // What the file says is reported beside the value in force, so it must stay 2 even for
            // a claimed course.
            EXPECT_EQ(setting.fileValue, 2);
        }
        // Only the middle course's reason is searched, which is why most cases above play on the
        // Standard key.
        EXPECT_NE(report.claims[1].why.find(c.whyPart), std::string::npos)
            << c.name << ": " << report.claims[1].why;
        fs::remove_all(folder);
    }
}

// The companion renames two courses and says nothing of Expert, so only the expert course is
// claimed. It drops from its default 1 to 0 and its layout goes back to the game, but background
// and music follow variant B for any value other than 1, as they do for expert=3 above.
TEST(KartmodConfig, ClaimedExpertCourseStillGetsTheModsVariantBBackground) {
    const fs::path folder = fs::path(testing::TempDir()) / "kartmod_companion_expert";
    fs::remove_all(folder);
    WriteFile(folder / "config.ini", "[KartCourses]\nBeginner=A\nStandard=B\n");
    const ConfigReport report = ExplainConfigText("", "config.ini", folder.string());
    EXPECT_EQ(report.settings[2].inPlay,
              "the companion's course: the game's layout, the mod's variant-B background, the mod's variant-B music");
    // "A" is not the companion's default name for this course, so it is free and keeps the mod's
    // default.
    EXPECT_EQ(report.settings[0].value, 1);
    fs::remove_all(folder);
}

TEST(KartmodConfig, JsonHoldsSettingsClaimsAndWarnings) {
    const fs::path folder = fs::path(testing::TempDir()) / "kartmod_companion_json";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const ConfigReport report = ExplainConfigText("\xEF\xBB\xBF[system]\nmusic = false\n[system]\nai=1\n",
                                                  "config.ini", folder.string());
    // parse throws on malformed JSON, which fails the test before any field is looked at.
    const nlohmann::json json = nlohmann::json::parse(RenderJson(report));

    ASSERT_TRUE(json.at("settings").is_array());
    // Checked before the elements are indexed: [] on a const json does not add what is missing, so
    // it must not be used beyond the end or for an absent name.
    ASSERT_EQ(json["settings"].size(), kSettingCount);
    for (const auto& setting : json["settings"]) {
        // The fields must be present for every setting, even where they have nothing to tell: a
        // line that does not apply is null, not left out.
        for (const char* field : {"section", "key", "value", "source", "line", "inPlay"}) {
            EXPECT_TRUE(setting.contains(field)) << field;
        }
    }
    EXPECT_EQ(json["settings"][0]["value"], 0);  // claimed: no companion file
    EXPECT_EQ(json["settings"][0]["source"], "companion");
    // A switch is written as true or false and a variant as a number, as settings[0] above shows.
    EXPECT_TRUE(json["settings"][6]["value"].is_boolean());
    // ai=1 reads as false, because only the word true switches it on; the source is still the
    // file.
    EXPECT_EQ(json["settings"][5]["value"], false);
    EXPECT_EQ(json["settings"][5]["source"], "file");
    EXPECT_EQ(json["settings"][5]["line"], 4);
    // buff3a does not appear in the text, so it has no line to name.
    EXPECT_TRUE(json["settings"][3]["line"].is_null());

    ASSERT_EQ(json.at("claims").size(), 3u);
    EXPECT_EQ(json["claims"][1]["claimed"], true);
    // The enum value FileMissing appears as words in the JSON; a change to them breaks whatever
    // reads this output.
    EXPECT_EQ(json["claims"][1]["reason"], "file missing");

    ASSERT_EQ(json.at("warnings").size(), 3u);
    for (const auto& warning : json["warnings"]) {
        EXPECT_TRUE(warning.at("line").is_number());
        EXPECT_TRUE(warning.at("key").is_string());
        EXPECT_TRUE(warning.at("message").is_string());
    }
    // The warnings come in line order: the marked header, "music " with the space that makes it
    // another key, then ai.
    EXPECT_EQ(json["warnings"][0]["line"], 1);
    EXPECT_EQ(json["warnings"][1]["key"], "music ");
    EXPECT_EQ(json["warnings"][2]["key"], "ai");
    fs::remove_all(folder);
}

// Without a companion the fields are still there, null or empty, so a reader of the JSON need not
// test for their presence; at() throws if one is absent.
TEST(KartmodConfig, NoCompanionFolderGivesNoClaims) {
    const nlohmann::json json =
        nlohmann::json::parse(RenderJson(ExplainConfigText("", "config.ini", std::nullopt)));
    EXPECT_TRUE(json.at("claims").empty());
    EXPECT_TRUE(json.at("companion").is_null());
    EXPECT_TRUE(json.at("warnings").empty());
}

// Ties four things together: the shipped file, the defaults column of the table, what the mod
// reads from an empty text and the text the tool generates. Changing a default in one place alone
// fails here.
TEST(KartmodConfig, ShippedConfigReadsAsEveryDefaultWithoutWarning) {
    const fs::path shipped = fs::path(KARTMOD_SOURCE_DIR) / "content" / "config.ini";
    std::string error;
    // Here the path names the file itself; other tests pass the mod folder.
    const std::optional<ConfigReport> report = ExplainConfigFile(shipped.string(), std::nullopt, error);
    ASSERT_TRUE(report.has_value()) << error;
    EXPECT_TRUE(report->warnings.empty()) << Describe(report->warnings);
    for (const SettingReport& s : report->settings) {
        EXPECT_EQ(s.source, SettingSource::File) << s.definition->key;  // every key is written out
    }
    // The mod itself reads the defaults of the table from it.
    const ModSettings defaults = ModReads("");
    // The temporary SettingsFile lives until the end of this full expression, long enough for
    // ReadModSettings to use what Load returns. This goes through the mod's own file loading,
    // where ModReads starts from text in memory.
    EXPECT_TRUE(SameSettings(ReadModSettings(SettingsFile().Load(shipped.string().c_str())), defaults));
    EXPECT_TRUE(SameSettings(report->finalSettings, defaults));
    // Writes one row at a time, such as "[tracks]\nbeginner=1\n", and wants the same settings as
    // from an empty text. A defaultText of 2 there would read as variant B and differ from the
    // value of the absent key.
    for (const SettingDefinition& d : kSettingDefinitions) {
        const std::string text = std::string("[") + d.section + "]\n" + d.key + "=" + d.defaultText + "\n";
        EXPECT_TRUE(SameSettings(ModReads(text), defaults)) << d.key;
    }
    // It is made from the settings table, so it cannot drift from it.
    EXPECT_EQ(ReadFile(shipped), DefaultConfigText());
}

// A path that does not exist gives no report at all, unlike a mod folder without a config.ini,
// which is reported with a warning further down. The error must name the path so that a player can
// see the typing mistake.
TEST(KartmodConfig, UnreadableFileNamesThePath) {
    std::string error;
    const fs::path missing = fs::path(testing::TempDir()) / "kartmod_no_such_mod";
    EXPECT_FALSE(ExplainConfigFile(missing.string(), std::nullopt, error).has_value());
    EXPECT_NE(error.find("kartmod_no_such_mod"), std::string::npos) << error;
}

// 8 MB of "x" lines once gave 2.4 GB of warnings: the report keeps the first
// hundred and counts the rest, in the text and in the JSON.
TEST(KartmodConfig, WarningsOfAHugeFileAreCappedAndCounted) {
    // 262144 lines of 2 bytes make half a megabyte, enough to go far past the cap while the test
    // stays quick.
    std::string text;
    for (int i = 0; i < 256 * 1024; ++i) text += "x\n";
    const ConfigReport report = ExplainConfigText(text, "config.ini", std::nullopt);
    ASSERT_EQ(report.warnings.size(), kWarningsKept);
    // More warnings are left out than there are lines, so a line here gives more than one warning
    // on average and the count cannot be one per line.
    EXPECT_GT(report.warningsLeftOut, std::size_t{256 * 1024});
    // The total shown to the player counts both the kept warnings and those left out.
    const std::size_t total = report.warnings.size() + report.warningsLeftOut;
    const std::string shown = RenderText(report);
    // The point of the cap: the text stays below 64 KB although the input is 512 KB.
    EXPECT_LT(shown.size(), std::size_t{64 * 1024});
    EXPECT_NE(shown.find(std::to_string(total) + " warnings\n"), std::string::npos);
    // The 100 is written out in this sentence, so a change of kWarningsKept needs a change here as
    // well.
    EXPECT_NE(shown.find("  and " + std::to_string(report.warningsLeftOut) + " more (only the first 100 are shown)\n"),
              std::string::npos);
    const nlohmann::json json = nlohmann::json::parse(RenderJson(report));
    EXPECT_EQ(json.at("warnings").size(), kWarningsKept);
    EXPECT_EQ(json.at("moreWarnings"), report.warningsLeftOut);
    // moreWarnings is present even when nothing was left out, and is then 0.
    EXPECT_EQ(nlohmann::json::parse(RenderJson(ExplainConfigText("", "config.ini", std::nullopt))).at("moreWarnings"), 0);
}

#ifndef _WIN32
// A FIFO with no writer would block a plain open: the mod treats it as
// missing, and the tool says what it is, for the settings file and for the
// companion's.
TEST(KartmodConfig, AFifoIsNotARegularFile) {
    // Runs in two rounds. First the settings file itself is a FIFO and the report is refused; then
    // it is replaced by a real file, since otherwise the companion's FIFO would never be reached.
    // If this test hangs, something has opened one of them.
    const fs::path folder = fs::path(testing::TempDir()) / "kartmod_fifo";
    fs::remove_all(folder);
    fs::create_directories(folder / "companion");
    ASSERT_EQ(mkfifo((folder / "config.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder / "companion" / "config.ini").c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(ExplainConfigFile(folder.string(), std::nullopt, error).has_value());
    EXPECT_NE(error.find("config.ini: not a regular file"), std::string::npos) << error;

    // The FIFO must be removed before WriteFile, which would otherwise open it for writing and
    // wait for a reader.
    fs::remove(folder / "config.ini");
    WriteFile(folder / "config.ini", "[tracks]\nexpert=2\n");
    const std::optional<ConfigReport> report =
        ExplainConfigFile(folder.string(), (folder / "companion").string(), error);
    ASSERT_TRUE(report.has_value()) << error;
    ASSERT_EQ(report->claims.size(), 3u);
    // For the claim a FIFO counts as a missing file, so all three courses are claimed, but the
    // explanation tells the player what was really found.
    for (const ClaimReport& claim : report->claims) {
        EXPECT_TRUE(claim.claimed);
        EXPECT_EQ(claim.reason, ClaimReason::FileMissing);
        EXPECT_NE(claim.why.find("not a regular file"), std::string::npos) << claim.why;
    }
    fs::remove_all(folder);
}
#endif

// The folder is given instead of the file, and the lines end as Windows editors write them. The
// folder holds nothing but config.ini, and still no entry may appear among the warnings, which are
// kept apart from install.problems.
TEST(KartmodConfig, ModFolderPathReadsItsConfigIni) {
    const fs::path folder = fs::path(testing::TempDir()) / "kartmod_mod_folder";
    fs::remove_all(folder);
    WriteFile(folder / "config.ini", "[tracks]\r\nexpert=2\r\n");
    std::string error;
    const std::optional<ConfigReport> report = ExplainConfigFile(folder.string(), std::nullopt, error);
    ASSERT_TRUE(report.has_value()) << error;
    EXPECT_EQ(report->settings[2].value, 2);
    EXPECT_EQ(report->settings[2].line, 2);
    EXPECT_TRUE(report->warnings.empty());
    fs::remove_all(folder);
}

// A player's install beside config.ini: the staged mod folder is whole; one
// missing library, a model the mod's reader rejects and a missing object-set
// file are each named; a companion pack in kart-dlc beside it is found, and a
// --companion folder that is not there is a warning, not three claims.
TEST(KartmodConfig, ChecksTheInstallAndFindsTheCompanionBesideIt) {
    // Goes through three reports on one folder: the install as staged, the same install damaged in
    // three places with a companion beside it, and a companion folder named that does not exist.
    // Each step builds on the state left by the one before.
    const fs::path mods = fs::path(testing::TempDir()) / "kartmod_install" / "mods";
    fs::remove_all(mods.parent_path());
    fs::create_directories(mods);
    // A copy, because the steps below delete and overwrite files in it.
    fs::copy(KARTMOD_MOD_DIR, mods / "kartmod", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::string error;
    std::optional<ConfigReport> report = ExplainConfigFile((mods / "kartmod").string(), std::nullopt, error);
    ASSERT_TRUE(report.has_value()) << error;
    // The message calls front() on a list that should be empty; gtest evaluates it only when the
    // check fails, and then there is an element.
    EXPECT_TRUE(report->install.problems.empty()) << report->install.problems.front();
    // These counts are those of the staged mod folder: adding or removing a model or an object set
    // means changing them here, and the 18 and 17 in the layouts test below.
    EXPECT_EQ(report->install.modelFiles, 18);
    EXPECT_EQ(report->install.objectSetFiles, 6);
    EXPECT_FALSE(report->companionFolder.has_value());

    // The staged folder may hold either library, depending on the platform, so both names are
    // tried; remove does not fail on a file that is not there. The report names kartmod.dll in
    // either case.
    for (const char* library : {"kartmod.so", "kartmod.dll"}) fs::remove(mods / "kartmod" / library);
    WriteFile(mods / "kartmod" / "asset" / "bg" / "bg_2a.hvnmdl", "HVNMDL, cut short");
    fs::remove(mods / "kartmod" / "resource" / "gd_PC" / "VK_CART_3B.bin");
    WriteFile(mods / "kart-dlc" / "config.ini", "[KartCourses]\nStandard=Sunset Drive\n");
    // This time the path of config.ini is given, and the install around it must still be checked.
    report = ExplainConfigFile((mods / "kartmod" / "config.ini").string(), std::nullopt, error);
    ASSERT_TRUE(report.has_value()) << error;
    const std::vector<std::string>& problems = report->install.problems;
    ASSERT_EQ(problems.size(), 3u);
    // rfind with position 0 finds the text only at the very start. The problems are expected in a
    // fixed order: library, model, object set.
    EXPECT_EQ(problems[0].rfind("kartmod.dll: not in the mod folder", 0), 0u) << problems[0];
    EXPECT_NE(problems[1].find("bg_2a.hvnmdl: the mod's reader rejects it"), std::string::npos) << problems[1];
    EXPECT_NE(problems[2].find("VK_CART_3B.bin: no such file"), std::string::npos) << problems[2];
    // One of the 18 models was cut short, so 17 still load.
    EXPECT_EQ(report->install.modelFiles, 17);
    ASSERT_TRUE(report->companionFolder.has_value());
    EXPECT_TRUE(report->companionFoundBeside);
    ASSERT_EQ(report->claims.size(), 3u);
    // The pack found in kart-dlc gives the standard course another name, so that course is not
    // claimed.
    EXPECT_FALSE(report->claims[1].claimed);

    // The kart-dlc pack is still there, yet there are no claims: a companion named by the player
    // is not quietly replaced by the one found beside the mod.
    report = ExplainConfigFile((mods / "kartmod").string(), (mods / "nothere").string(), error);
    ASSERT_TRUE(report.has_value()) << error;
    EXPECT_TRUE(report->claims.empty());
    ASSERT_FALSE(report->warnings.empty());
    EXPECT_EQ(report->warnings[0].key, "--companion");
    EXPECT_NE(report->warnings[0].message.find("does not exist"), std::string::npos);
    fs::remove_all(mods.parent_path());
}

// What players get wrong when they install: each layout, the folder the
// report is about, and the first problem or warning it names.
TEST(KartmodConfig, InstallMistakesAreNamedWithWhatToDo) {
    // Builds a fresh install for each layout and compares the report with the row. An empty
    // problem or warning means that there must be none, and a filled one that there is exactly
    // one.
    const fs::path root = fs::path(testing::TempDir()) / "kartmod_layouts";
    struct Layout {
        const char* name;
        fs::path modAt;      // where the copy of the mod folder goes, under the case's folder
        fs::path given;      // what the player names
        fs::path checked;    // the folder whose config.ini the report explains
        const char* problem; // the first install problem, "" for none
        const char* warning; // the first warning, "" for none
        int models;          // of the 18, how many load
    };
    // "given" and "checked" differ in the first two rows. For the nested copy the report goes down
    // to the inner folder and names the problem; for the mods folder it goes to kartmod inside and
    // has nothing to complain about.
    const Layout layouts[] = {
        {"nested one level too deep", "mods/kartmod/kartmod", "mods/kartmod", "mods/kartmod/kartmod",
         "the mod's files are one folder too deep: the loader looks for kartmod.dll in ", "", 18},
        {"the mods folder named", "mods/kartmod", "mods", "mods/kartmod", "", "", 18},
        {"no config.ini", "mods/kartmod", "mods/kartmod", "mods/kartmod", "",
         "config.ini is not in the mod folder: the mod uses every default", 18},
        {"a damaged model", "mods/kartmod", "mods/kartmod", "mods/kartmod",
         "model_tallbuilding.hvnmdl: the mod's reader rejects it (offset 0x0000000C: expected chunk-list offset "
         "from 0x00000010 to the file size 0x00000010, found 0x00001000); the mod leaves that model out", "", 17},
    };
    for (const Layout& layout : layouts) {
        // Adds the layout's name to every failure message of this round.
        SCOPED_TRACE(layout.name);
        const fs::path folder = root / layout.name;
        fs::remove_all(folder);
        // Only the parent is made here; the copy creates the mod folder itself.
        fs::create_directories((folder / layout.modAt).parent_path());
        fs::copy(KARTMOD_MOD_DIR, folder / layout.modAt, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The row's expected text also decides how the folder is prepared: a warning that mentions
        // config.ini has that file removed. Rewording a warning so that the name appears or
        // disappears changes the layout being tested.
        if (std::string(layout.warning).find("config.ini") != std::string::npos) {
            fs::remove(folder / layout.modAt / "config.ini");
        }
        // Chosen by the expected text in the same way. The file is 16 bytes long, and its last
        // four, 00 10 00 00, are 0x1000 when read with the lowest byte first. The only value
        // allowed there is 0x10, the file's size, which gives the two numbers in the expected
        // message.
        if (std::string(layout.problem).find("model_tallbuilding") != std::string::npos) {
            // The header of a chunk file whose chunk list would lie past its end.
            WriteFile(folder / layout.modAt / "asset" / "obj_kart_building" / "model_tallbuilding.hvnmdl",
                      std::string("HVNMDL\0\x03\x10\0\0\0\0\x10\0\0", 16));
        }
        std::string error;
        const std::optional<ConfigReport> report = ExplainConfigFile((folder / layout.given).string(), std::nullopt, error);
        ASSERT_TRUE(report.has_value()) << error;
        // Compared as paths, not strings, so that either separator is accepted on Windows.
        EXPECT_EQ(fs::path(report->path), folder / layout.checked / "config.ini");
        EXPECT_EQ(fs::path(report->install.folder), folder / layout.checked);
        const std::vector<std::string>& problems = report->install.problems;
        if (*layout.problem == '\0') {
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            ASSERT_EQ(problems.size(), 1u);
            // A phrase is enough here, because the text about the nested folder goes on with a
            // path that depends on the machine; the warning below is compared whole.
            EXPECT_NE(problems[0].find(layout.problem), std::string::npos) << problems[0];
        }
        if (*layout.warning == '\0') {
            EXPECT_TRUE(report->warnings.empty()) << Describe(report->warnings);
        } else {
            ASSERT_EQ(report->warnings.size(), 1u);
            EXPECT_EQ(report->warnings[0].message, layout.warning);
            // The fix must name the command that prints a fresh config.ini.
            EXPECT_NE(report->warnings[0].fix.find("kartmod-config --print-default"), std::string::npos);
        }
        EXPECT_EQ(report->install.modelFiles, layout.models);
    }
    // A folder that is not there at all stays an error.
    std::string error;
    // With neither a folder nor a file there is nothing to explain, so the result is an error and
    // no report.
    EXPECT_FALSE(ExplainConfigFile((root / "nothere").string(), std::nullopt, error).has_value());
    // preferred_separator is a wide character on Windows, hence the cast. The expected text reads
    // mods\kartmod there and mods/kartmod elsewhere.
    EXPECT_EQ(error, (root / "nothere").string() + ": no such file or folder (expected the mod folder, mods" +
                         std::string(1, static_cast<char>(fs::path::preferred_separator)) +
                         "kartmod in the game's folder, or its config.ini)");
    fs::remove_all(root);
}

// The human-readable report is the product: one case is kept as golden text.
// Run with KARTMOD_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
TEST(KartmodConfig, HumanReportMatchesGoldenText) {
    const std::string text =
        "\xEF\xBB\xBF; my settings\n"
        "[tracks]\n"
        "beginner=2\n"
        "[Tracks]\n"
        "standard=2\n"
        "[tracks]\n"
        "expert = 2\n"
        "[system]\n"
        "music=false\n"
        "ai=yes\n"
        "shc=TRUE\n";
    // A relative name and not one in the temporary folder, so that the string handed to the report
    // is the same on every machine, as the golden text needs. It is created in the working
    // directory and removed again below.
    const fs::path folder = fs::path("golden_companion");
    fs::remove_all(folder);
    WriteFile(folder / "config.ini", "[KartCourses]\nBeginner=Sunset Drive\nStandard=Veridane\n");
    // The companion's file is read during this call, so the folder may go only afterwards.
    const std::string got = RenderText(ExplainConfigText(text, "mods/kartmod/config.ini", folder.string()));
    fs::remove_all(folder);

    const fs::path golden = fs::path(KARTMOD_TOOL_TESTS_DIR) / "golden" / "kartmod_config_report.txt";
    const char* update = std::getenv("KARTMOD_UPDATE_GOLDEN");
    // Only the value "1" rewrites the file. The check below then reads back what was just written,
    // so such a run passes whatever the report says, and the new golden text has to be read by a
    // person.
    if (update != nullptr && std::string(update) == "1") WriteFile(golden, got);
    // A missing golden file reads as empty and so fails here.
    EXPECT_EQ(got, ReadFile(golden));
}

}  // namespace
