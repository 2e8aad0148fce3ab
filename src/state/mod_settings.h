// The seven settings of config.ini, described once: reading them, explaining
// them and the shipped config.ini all come from kSettingDefinitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/course_numbers.h"

struct SettingsFile;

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

// Each setting's row of kSettingDefinitions, for the tables that name one.
enum SettingRow : std::size_t {
    kBeginnerSetting,
    kStandardSetting,
    kExpertSetting,
    kBuff3aSetting,
    kShcSetting,
    kAiSetting,
    kMusicSetting,
};

// A setting's field of ModSettings as a number (a switch as 0 or 1), and back:
// the one way from a definition to its field.
int32_t FieldValue(const SettingDefinition& definition, const ModSettings& settings);
void SetFieldValue(const SettingDefinition& definition, ModSettings& settings, int32_t value);

// The mod's settings, final after start-up's companion arbitration.
extern ModSettings modSettings;

// Reads the seven values from a parsed file, in table order.
ModSettings ReadModSettings(const SettingsFile& file);
// Reads "<modFolder>\config.ini"; a missing file gives every default.
ModSettings ReadModSettings(const char* modFolder);
