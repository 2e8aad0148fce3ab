/*
 * Fills a ModSettings from the text of config.ini by walking one table. Each row ties a section
 * and key to a kind and to the byte offset of a field, so the reader needs no separate code for a
 * setting. The folder overload parses the file and hands it to the other overload, which fetches
 * each value by its kind and stores it through SetFieldValue; FieldValue is the way back.
 */
#include "state/mod_settings.h"

#include <cstring>
#include <string>

#include "settings/settings_file.h"

// All zero until it is assigned: no course variant chosen and the switches off.
ModSettings modSettings;

// constexpr so that the static_assert below can check the order. A new row needs its field, its
// SettingRow name, its check there and a higher kSettingCount.
constexpr SettingDefinition kSettingDefinitions[kSettingCount] = {
    {"tracks", "beginner", SettingKind::Variant, "1",
     "beginner course: 1 = variant A, 2 = variant B, other values keep the game's course",
     offsetof(ModSettings, beginner)},
    {"tracks", "standard", SettingKind::Variant, "1",
     "standard course: 1 = variant A, 2 = variant B, other values keep the game's course",
     offsetof(ModSettings, standard)},
    {"tracks", "expert", SettingKind::Variant, "1",
     "expert course: 1 = variant A, 2 = variant B, other values keep the game's layout",
     offsetof(ModSettings, expert)},
    {"extra", "buff3a", SettingKind::Switch, "true",
     "stronger rivals on the expert course, variant A", offsetof(ModSettings, buff3a)},
    {"system", "shc", SettingKind::Switch, "true",
     "patch the two host records that go with the mod's courses", offsetof(ModSettings, shc)},
    {"system", "ai", SettingKind::Switch, "true",
     "tune the rival karts for the mod's courses", offsetof(ModSettings, ai)},
    {"system", "music", SettingKind::Switch, "true",
     "play the mod's music on the standard and expert courses", offsetof(ModSettings, music)},
};

// The rows' names say which field each row reads.
static_assert(kSettingDefinitions[kBeginnerSetting].offset == offsetof(ModSettings, beginner) &&
              kSettingDefinitions[kStandardSetting].offset == offsetof(ModSettings, standard) &&
              kSettingDefinitions[kExpertSetting].offset == offsetof(ModSettings, expert) &&
              kSettingDefinitions[kBuff3aSetting].offset == offsetof(ModSettings, buff3a) &&
              kSettingDefinitions[kShcSetting].offset == offsetof(ModSettings, shc) &&
              kSettingDefinitions[kAiSetting].offset == offsetof(ModSettings, ai) &&
              kSettingDefinitions[kMusicSetting].offset == offsetof(ModSettings, music));

// The kind must match the field's type, since it decides how many bytes are copied: a switch
// marked Variant would take in bytes beyond its own.
int32_t FieldValue(const SettingDefinition& definition, const ModSettings& settings) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&settings) + definition.offset;
    if (definition.kind == SettingKind::Variant) {
        CourseVariant value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    bool value;
    std::memcpy(&value, bytes, sizeof value);
    return value ? 1 : 0;
}

// A variant is stored as it comes, so 3 stays 3; a switch is first made a real bool, so 5 is
// stored as true.
void SetFieldValue(const SettingDefinition& definition, ModSettings& settings, int32_t value) {
    auto* bytes = reinterpret_cast<unsigned char*>(&settings) + definition.offset;
    if (definition.kind == SettingKind::Variant) {
        std::memcpy(bytes, &value, sizeof value);
    } else {
        const bool on = value != 0;
        std::memcpy(bytes, &on, sizeof on);
    }
}

ModSettings ReadModSettings(const SettingsFile& file) {
    ModSettings settings{};
    for (const SettingDefinition& setting : kSettingDefinitions) {
        // defaultText is not used here: what an absent key reads as comes from GetInt and GetBool.
        SetFieldValue(setting, settings,
                      setting.kind == SettingKind::Variant ? GetInt(file, setting.section, setting.key)
                                                           : GetBool(file, setting.section, setting.key));
    }
    return settings;
}

ModSettings ReadModSettings(const char* modFolder) {
    SettingsFile file;
    file.Load((std::string(modFolder) + "\\config.ini").c_str());
    return ReadModSettings(file);
}
