// The seven settings of config.ini, described once: reading them, explaining
// them and the shipped config.ini all come from kSettingDefinitions.
#pragma once

#include <cstddef>
#include <cstdint>

struct SettingsFile;

// CourseVariant: 1 selects the mod's variant A, 2 variant B, anything else
// leaves the course to the host.
using CourseVariant = int32_t;

struct ModSettings {
    CourseVariant beginner;
    CourseVariant standard;
    CourseVariant expert;
    bool buff3a;
    bool shc;
    bool ai;
    bool music;
};

enum class SettingKind { Variant, Switch };

struct SettingDefinition {
    const char* section;
    const char* key;
    SettingKind kind;
    const char* defaultText;  // as it would be written in config.ini
    const char* meaning;      // one line for players
    std::size_t offset;       // of the field in ModSettings
};

inline constexpr std::size_t kSettingCount = 7;
extern const SettingDefinition kSettingDefinitions[kSettingCount];

// The mod's settings, final after start-up's companion arbitration.
extern ModSettings modSettings;

// Reads the seven values from a parsed file, in table order.
ModSettings ReadModSettings(const SettingsFile& file);
// Reads "<modFolder>\config.ini"; a missing file gives every default.
ModSettings ReadModSettings(const char* modFolder);
