/*
 * Explains a config.ini by running the mod's own settings reader over it and then walking the same
 * bytes again piece by piece, to learn which line set what. Both public entry points end in
 * BuildReport, which takes the parsed file plus a PieceWalk, a callback that can replay the text
 * more than once, whether it lies in memory or in a stream. Claims of the companion pack are
 * applied on top of the file's values before the settings are listed. Explaining a file on disk
 * also settles which folder is meant and checks the install there.
 */
#include "config_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "command_line.h"
#include "course/course_effects.h"
#include "entry/companion.h"
#include "platform/platform.h"
#include "install_check.h"
#include "report_parts.h"

namespace {

constexpr const char* kSeparatorText =
#ifdef _WIN32
    "\\";
#else
    "/";
#endif

// The line that set each of the seven settings last, as the reader saw it.
std::map<const SettingDefinition*, int> LastSetLines(const PieceWalk& walk) {
    // Keyed by the address of the table entry, so lookups must use a reference into
    // kSettingDefinitions, as BuildReport does; a copied definition would not be found.
    std::map<const SettingDefinition*, int> lines;
    std::string content;
    std::string section;
    walk([&](const SettingsPiece& piece) {
        const ScannedPiece scanned = ScanPiece(piece.bytes, content);
        if (scanned.kind == PieceKind::Header) {
            // Copied because the section name has to outlast this piece: it applies to the keys
            // that follow, up to the next header.
            section = std::string(scanned.name);
        } else if (scanned.kind == PieceKind::Key) {
            for (const SettingDefinition& d : kSettingDefinitions) {
                if (section == d.section && scanned.name == d.key) lines[&d] = piece.line;
            }
        }
    });
    return lines;
}

// The name in `names` that matches `wanted` but for case and blanks.
std::string LooseMatch(std::string_view wanted, const std::vector<std::string>& names) {
    // Callers come here after the exact lookup has failed, so a hit such as " beginner" for
    // "Beginner" is a near miss worth showing. The name is returned as written, the first match
    // wins, and an empty result means none.
    for (const std::string& name : names) {
        if (Lower(TrimBlanks(name)) == Lower(wanted)) return name;
    }
    return {};
}

// Who gets a slot is decided by ReadCompanionClaims alone; the file is opened and parsed again
// here just to find the reason for that verdict. `settings` is changed in place: the course
// setting of a claimed slot becomes 0.
std::vector<ClaimReport> ExplainClaims(const std::string& folder, ModSettings& settings) {
    const CompanionClaims verdict = ReadCompanionClaims(folder.c_str());

    const std::string path = folder + "\\config.ini";
    bool opened = false;
    bool notRegular = false;
    // Opened only to learn whether it can be, then closed at once. Without this probe, an
    // unreadable file would look like one that lacks the section.
    if (std::FILE* stream = OpenForReading(path.c_str(), &notRegular)) {
        opened = true;
        std::fclose(stream);
    }
    SettingsFile file;
    file.Load(path.c_str());
    const SettingsSection* section = file.FindSection(kCompanionSection);
    std::vector<std::string> sectionNames;
    for (const auto& entry : file.sections) sectionNames.push_back(entry.first);

    std::vector<ClaimReport> claims;
    for (int slot = 0; slot < 3; ++slot) {
        const CompanionSlot& text = kCompanionSlots[slot];
        const SettingDefinition& setting = *kCourseEffects[slot].setting;
        // OtherName is the starting reason and stays when no branch below sets another, which is
        // the case of a key that names some other course.
        ClaimReport claim{slot + 1, text.key, text.claimName, setting.key,
                          verdict.claimed[slot], verdict.names[slot], ClaimReason::OtherName, {}};
        const std::string key = text.key;
        const std::string quotedName = "\"" + Printable(claim.name) + "\"";
        // The order of the tests matters: `section` may be null, so it has to be ruled out before
        // its keys are looked up.
        if (!opened) {
            claim.reason = ClaimReason::FileMissing;
            claim.why = notRegular ? "the companion's config.ini is not a regular file (a folder, FIFO or "
                                     "device), which counts as missing, so it claims every slot"
                                   : "the companion's config.ini cannot be read, so it claims every slot";
        } else if (section == nullptr) {
            claim.reason = ClaimReason::SectionMissing;
            claim.why = std::string("its config.ini has no [") + kCompanionSection + "] section";
            const std::string near = LooseMatch(kCompanionSection, sectionNames);
            if (!near.empty()) claim.why += " (it has [" + Printable(near) + "]; letter case and spaces count)";
        } else if (section->Find(key) == nullptr) {
            claim.reason = ClaimReason::KeyMissing;
            claim.why = std::string("[") + kCompanionSection + "] has no key " + key;
            std::vector<std::string> keys;
            for (const auto& entry : section->values) keys.push_back(entry.first);
            const std::string near = LooseMatch(key, keys);
            if (!near.empty()) claim.why += " (it has \"" + Printable(near) + "\"; letter case and spaces count)";
        } else if (claim.claimed) {
            claim.reason = ClaimReason::DefaultName;
            claim.why = key + " names the companion's own course " + quotedName;
        } else {
            claim.why = key + " names " + quotedName + ", not \"" + text.claimName +
                        "\", so the slot stays with kartmod";
            if (Lower(TrimBlanks(claim.name)) == Lower(text.claimName)) {
                claim.why += " (it differs only in letter case or spaces, which count)";
            }
        }
        // This overrides whatever config.ini chose for the slot. BuildReport keeps the earlier
        // value in its own copy, so the report can show both.
        if (claim.claimed) SetFieldValue(setting, settings, 0);
        claims.push_back(std::move(claim));
    }
    return claims;
}

ConfigReport BuildReport(const SettingsFile& file, const PieceWalk& walk, std::string path,
                         const std::optional<std::string>& companionFolder) {
    ConfigReport report;
    report.path = std::move(path);
    report.companionFolder = companionFolder;
    const ModSettings read = ReadModSettings(file);
    // Two copies on purpose: `read` stays as the file gave it and feeds `fileValue` and
    // CheckLines, while `finalSettings` may be changed by the claims.
    report.finalSettings = read;
    std::error_code ignored;
    const bool companionThere =
        companionFolder && std::filesystem::is_directory(PathFromUtf8(*companionFolder), ignored);
    if (companionThere) report.claims = ExplainClaims(*companionFolder, report.finalSettings);

    const std::map<const SettingDefinition*, int> lines = LastSetLines(walk);
    for (const SettingDefinition& d : kSettingDefinitions) {
        bool claimed = false;
        for (const ClaimReport& claim : report.claims) {
            // Going through string_view compares the characters of the keys; comparing the bare
            // pointers would test only the addresses.
            claimed = claimed || (claim.claimed && std::string_view(claim.setting) == d.key);
        }
        const auto line = lines.find(&d);
        SettingReport setting{&d,
                              FieldValue(d, report.finalSettings),
                              SettingSource::Default,
                              line != lines.end() ? line->second : 0,
                              FieldValue(d, read),
                              InPlay(d, report.finalSettings, claimed)};
        if (claimed) {
            setting.source = SettingSource::Companion;
        } else if (setting.line != 0) {
            setting.source = SettingSource::File;
        }
        report.settings.push_back(std::move(setting));
    }
    report.warnings = CheckLines(walk, read, report.warningsLeftOut);
    if (companionFolder && !companionThere) {
        // The loader finds no pack there, so the mod keeps every slot.
        report.warnings.insert(report.warnings.begin(),
                               {0, "--companion",
                                "the folder " + Printable(*companionFolder) +
                                    " does not exist, so no slot is checked against the companion pack",
                                "name the folder the pack is installed in (mods\\kart-dlc), or leave --companion out"});
        // The inserted warning can push the list over its limit. With 100 already kept it would
        // hold 101, so the last one is dropped and counted as left out.
        if (report.warnings.size() > kWarningsKept) {
            report.warnings.pop_back();
            ++report.warningsLeftOut;
        }
    }
    return report;
}

}  // namespace

ConfigReport ExplainConfigText(std::string_view text, std::string path,
                               const std::optional<std::string>& companionFolder) {
    SettingsFile file;
    file.Parse(text);
    // The walk holds a view, not a copy, so the caller's bytes must stay alive during this call;
    // the returned report does not need the walk. No install check is made here, so
    // `install.checked` stays false.
    const PieceWalk walk = [text](const SettingsPieceVisitor& visit) { ForEachPiece(text, visit); };
    return BuildReport(file, walk, std::move(path), companionFolder);
}

std::optional<ConfigReport> ExplainConfigFile(const std::string& path,
                                              const std::optional<std::string>& companionFolder,
                                              std::string& error) {
    namespace fs = std::filesystem;
    std::string filePath = path;
    std::error_code ignored;
    std::string tooDeep;  // the folder given, when the mod lies one folder further in
    if (fs::is_directory(PathFromUtf8(path), ignored)) {
        std::string folder = path;
        // A result here means that `path` holds no mod file itself and exactly one folder directly
        // inside it does; that inner folder is then the one explained.
        if (const std::optional<std::string> inside = ModFolderInside(path)) {
            // mods\kartmod\kartmod: the loader looks in the outer one. A mods
            // folder named instead of the mod's is only a slip of the name.
            const fs::path outer = fs::absolute(PathFromUtf8(path), ignored).lexically_normal();
            const fs::path given = outer.filename().empty() ? outer.parent_path() : outer;
            // mods/kartmod holding kartmod, or any folder directly in mods, counts as one level
            // too deep. Naming mods itself, with kartmod inside, matches neither test and is
            // accepted quietly.
            if (EqualsIgnoringCase(Utf8FromPath(given.filename()), Utf8FromPath(PathFromUtf8(*inside).filename())) ||
                EqualsIgnoringCase(Utf8FromPath(given.parent_path().filename()), "mods")) {
                // Cuts trailing separators for the message: "mods/kartmod/" becomes
                // "mods/kartmod".
                tooDeep = path.substr(0, path.find_last_not_of("/\\") + 1);
            }
            folder = *inside;
        }
        filePath = Utf8FromPath(PathFromUtf8(folder) / "config.ini");
    }
    // A bare "config.ini" has an empty parent path, which stands for the current folder and is
    // written as "." here.
    const fs::path modFolder = PathFromUtf8(filePath).parent_path().empty() ? fs::path(".")
                                                                            : PathFromUtf8(filePath).parent_path();
    std::optional<std::string> companion = companionFolder;
    const fs::path beside = fs::absolute(modFolder, ignored).parent_path() / "kart-dlc";
    const bool foundBeside = !companion && fs::is_directory(beside, ignored);
    if (foundBeside) companion = Utf8FromPath(beside);

    bool notRegular = false;
    std::FILE* stream = OpenForReading(filePath.c_str(), &notRegular);
    std::optional<ConfigReport> report;
    bool readFine = true;
    if (stream != nullptr) {
        // The same reader as the mod, over the same stream.
        SettingsFile file;
        file.Parse(stream);
        // Noted before any walk, because std::rewind also clears the stream's error flag and the
        // failure would be lost.
        readFine = !std::ferror(stream);
        // BuildReport walks the text more than once, so each walk starts again from the beginning.
        // The stream must stay open until BuildReport has returned.
        const PieceWalk walk = [&](const SettingsPieceVisitor& visit) {
            std::rewind(stream);
            // ForEachPiece stands on the left so that it runs even after an earlier failure; one
            // failed walk is enough to keep `readFine` false.
            readFine = ForEachPiece(stream, visit) && readFine;
        };
        report = BuildReport(file, walk, filePath, companion);
        std::fclose(stream);
    } else if (!notRegular && PathFromUtf8(filePath).filename() == "config.ini" &&
               !fs::exists(PathFromUtf8(filePath), ignored) && fs::is_directory(modFolder, ignored)) {
        // The mod starts on its defaults without the file; what else is
        // installed still counts.
        report = ExplainConfigText("", filePath, companion);
        report->warnings.insert(report->warnings.begin(),
                                {0, "", "config.ini is not in the mod folder: the mod uses every default",
                                 "to choose the courses and switches, write one with every default and edit it: "
                                 "kartmod-config --print-default " + filePath});
    } else if (!fs::exists(PathFromUtf8(path), ignored)) {
        error = path + ": no such file or folder (expected the mod folder, mods" + kSeparatorText +
                "kartmod in the game's folder, or its config.ini)";
        return std::nullopt;
    } else {
        error = filePath +
                (notRegular ? std::string(": not a regular file (a folder, FIFO or device), which the mod "
                                          "treats as missing")
                            : ": cannot open the file for reading (" + std::string(std::strerror(errno)) + ")") +
                "; expected a mod folder holding config.ini, or a config.ini (without one the mod "
                "uses every default)";
        return std::nullopt;
    }
    report->companionFoundBeside = foundBeside;
    // This assignment replaces the whole install report, so the too-deep problem has to be
    // inserted after it. It goes first because it keeps the mod from starting at all.
    report->install = CheckInstall(Utf8FromPath(modFolder));
    if (!tooDeep.empty()) {
        report->install.problems.insert(
            report->install.problems.begin(),
            Utf8FromPath(modFolder) + ": the mod's files are one folder too deep: the loader looks for kartmod.dll in " +
                tooDeep + " and starts no mod. Move everything in " + Utf8FromPath(modFolder) + " up into " + tooDeep +
                ", then delete the empty folder");
    }
    // Tested once the walks are over, since they too can find a read failure. A report built on
    // part of the file is thrown away.
    if (!readFine) {
        error = filePath + ": reading failed before the end of the file; expected a readable file";
        return std::nullopt;
    }
    return report;
}

std::string DefaultConfigText() {
    std::string text =
        "; kartmod settings, read once when the game starts.\n"
        "; Write every line exactly as below: no spaces around \"=\", section names\n"
        "; and keys in lower case, switches as true or false. A \";\" starts a comment\n"
        "; anywhere on a line, so comments stand on lines of their own.\n"
        "; To see what the mod makes of this file, run: kartmod-config config.ini\n";
    std::string_view section;
    for (const SettingDefinition& d : kSettingDefinitions) {
        // A header is written whenever the section differs from that of the entry before, so
        // entries of one section must stand together in the table or their header would appear
        // twice.
        if (section != d.section) {
            section = d.section;
            text += std::string("\n[") + d.section + "]\n";
        }
        text += std::string("; ") + d.meaning + "\n";
        text += std::string(d.key) + "=" + d.defaultText + "\n";
    }
    return text;
}
