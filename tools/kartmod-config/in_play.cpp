// What each setting does in a race: the one set of rules the effects table and
// the warnings both speak from, so they cannot disagree. The rules mirror the
// mod's course code: layouts and object sets for variants 1 and 2, the
// backgrounds, fog, lights and music for variant 1 (the expert course takes its
// variant-B background and music for every other value), rival tuning for
// beginner 2 and expert 1 and 2.
#include <string_view>

#include "report_parts.h"

namespace {

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

std::string CourseLabel(CourseVariant v, bool claimed) {
    if (claimed) return "the companion's course";
    if (v == 1) return "variant A";
    if (v == 2) return "variant B";
    return "the game's course";
}

// What a course gets in a race for its variant, in the player's words.
std::vector<std::string> CourseEffects(std::string_view course, CourseVariant v, const ModSettings& s) {
    std::vector<std::string> items;
    items.push_back(v == 1 || v == 2 ? "the mod's layout" : "the game's layout");
    if (course == "beginner") {
        items.push_back(v == 1 ? "the mod's background" : "the game's background");
        items.push_back("the game's music");
        if (s.ai && v == 2) items.push_back("the mod's rival tuning");
    } else if (course == "standard") {
        items.push_back(v == 1 ? "the mod's background" : "the game's background");
        if (v == 1) items.push_back("the mod's fog");
        items.push_back(v == 1 && s.music ? "the mod's music" : "the game's music");
    } else {
        // Every value but 1 takes the expert course's variant-B scenery.
        items.push_back(v == 1 ? "the mod's background" : "the mod's variant-B background");
        if (v == 1) items.push_back("the mod's lights");
        if (!s.music) {
            items.push_back("the game's music");
        } else {
            items.push_back(v == 1 ? "the mod's music" : "the mod's variant-B music");
        }
        if (s.ai && v == 1) items.push_back(s.buff3a ? "the mod's stronger rival tuning" : "the mod's rival tuning");
        if (s.ai && v == 2) items.push_back("the mod's rival tuning");
    }
    return items;
}

std::string CourseInPlay(std::string_view course, CourseVariant v, const ModSettings& s, bool claimed) {
    return CourseLabel(v, claimed) + ": " + Join(CourseEffects(course, v, s));
}

std::string SwitchInPlay(std::string_view key, const ModSettings& s) {
    if (key == "buff3a") {
        if (!s.ai) return s.buff3a ? "no effect: ai is off" : "off; no effect: ai is off";
        if (s.expert != 1) return "no effect: it only counts on the expert course in variant A";
        return s.buff3a ? "stronger rivals on the expert course, variant A"
                        : "the plain mod rival tuning on the expert course, variant A";
    }
    if (key == "shc") {
        return s.shc ? "the game's two course records are patched at start-up"
                     : "the game's two course records keep their contents";
    }
    if (key == "ai") {
        if (!s.ai) return "rivals keep the game's tuning on every course";
        std::vector<std::string> tuned;
        if (s.beginner == 2) tuned.push_back("beginner variant B");
        if (s.expert == 1) tuned.push_back(s.buff3a ? "expert variant A (stronger)" : "expert variant A");
        if (s.expert == 2) tuned.push_back("expert variant B");
        if (tuned.empty()) return "on, but no chosen course is one the mod tunes";
        return "the mod tunes the rivals on " + Join(tuned);
    }
    // music
    if (!s.music) return "the game's music on every course";
    std::vector<std::string> tracks;
    if (s.standard == 1) tracks.push_back("standard plays icecap3.adx");
    tracks.push_back(s.expert == 1 ? "expert plays advsng_4.adx" : "expert plays QRVSandHill.adx");
    return Join(tracks);
}

}  // namespace

std::string InPlay(const SettingDefinition& definition, const ModSettings& settings,
                   bool claimedByCompanion) {
    if (definition.kind == SettingKind::Variant) {
        return CourseInPlay(definition.key, FieldValue(definition, settings), settings,
                            claimedByCompanion);
    }
    return SwitchInPlay(definition.key, settings);
}

std::string VariantEffect(const SettingDefinition& definition, int32_t value, const ModSettings& settings) {
    ModSettings with = settings;
    SetFieldValue(definition, with, value);
    return CourseInPlay(definition.key, value, with, false);
}
