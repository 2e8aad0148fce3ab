// What a config.ini does, as the mod reads it: the seven final settings with
// where each came from, the companion pack's claims, and every line that does
// not do what it looks like.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/mod_settings.h"

enum class SettingSource { Default, File, Companion };

struct SettingReport {
    const SettingDefinition* definition;
    int32_t value;          // final; a switch is 0 or 1
    SettingSource source;
    int line;               // the line that set it last, 0 when none did
    int32_t fileValue;      // before the companion's claim
    std::string inPlay;     // what the final value does in a race
};

enum class ClaimReason { FileMissing, SectionMissing, KeyMissing, DefaultName, OtherName };

struct ClaimReport {
    int slot;                 // 1 to 3
    const char* companionKey; // "Beginner", ...
    const char* claimName;    // the slot's default name
    const char* setting;      // the mod's own key of the slot
    bool claimed;
    std::string name;         // the name the companion's file gives, or the default
    ClaimReason reason;
    std::string why;          // for players
};

struct ConfigWarning {
    int line;             // 0 for the whole file
    std::string key;      // the key or section the line concerns, as written
    std::string message;  // what the mod does with the line
    std::string fix;      // what to write instead
};

// The mod's files beside config.ini, when a file on disk is explained.
struct InstallReport {
    bool checked = false;
    std::string folder;
    std::string library;                 // the library file found, "" for none
    int modelFiles = 0;                  // of the 18, how many the mod's reader loads
    int objectSetFiles = 0;              // of the six, how many are there and sound
    std::vector<std::string> problems;   // one line each, "FILE: what is wrong"
    // Filled by CheckBindingBeside only: what binding.ini is, one line each,
    // and the game files the mod names that no package holds.
    std::vector<std::string> binding;
    std::vector<std::string> notShipped;
};

struct ConfigReport {
    std::string path;
    ModSettings finalSettings;
    std::vector<SettingReport> settings;       // table order
    std::optional<std::string> companionFolder;
    bool companionFoundBeside = false;         // kart-dlc beside the mod folder, not given
    InstallReport install;
    std::vector<ClaimReport> claims;           // empty without a companion folder
    std::vector<ConfigWarning> warnings;       // line order, the first kWarningsKept
    std::size_t warningsLeftOut = 0;           // further warnings, counted only
};

// A file of many odd lines (a binary file, a log saved as config.ini) would
// otherwise give a report many times its size: the report keeps this many
// warnings and counts the rest.
inline constexpr std::size_t kWarningsKept = 100;

// Explains settings bytes already in memory (`path` only names them).
ConfigReport ExplainConfigText(std::string_view text, std::string path,
                               const std::optional<std::string>& companionFolder);

// Explains the config.ini at `path`, or in the mod folder `path` (UTF-8), and
// checks the install beside it. Without `companionFolder` the companion pack
// is looked for in kart-dlc beside the mod folder, as the loader would find
// it. Gives nothing and sets `error` (naming the file) when it cannot be read.
std::optional<ConfigReport> ExplainConfigFile(const std::string& path,
                                              const std::optional<std::string>& companionFolder,
                                              std::string& error);

// The documented config.ini that sets every key to its default.
std::string DefaultConfigText();

// Text safe to show in a terminal or JSON: control bytes, a byte-order mark
// and bytes that are not UTF-8 written as \xHH (\t, \n, \r as such).
std::string Printable(std::string_view bytes);
