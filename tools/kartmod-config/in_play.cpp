// What each setting does in a race: the one set of rules the effects table and
// the warnings both speak from, so they cannot disagree. The rules are the
// mod's own table of course effects (course/course_effects.h), which the
// course code also reads; this file only puts them in the player's words.
#include <string_view>

#include "course/course_effects.h"
#include "report_parts.h"

namespace {

// An empty list gives an empty text, so a caller that needs words for that case tests for it
// first.
std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

// The claim is tested first because a claimed slot's value has already been set to 0, and the
// label would otherwise be chosen from that number.
std::string CourseLabel(CourseVariant v, bool claimed) {
    if (claimed) return "the companion's course";
    if (v == kVariantA) return "variant A";
    if (v == kVariantB) return "variant B";
    return "the game's course";
}

// Finds the course by the address of its setting, so `definition` must be the table's own element;
// a copy would match nothing and fall through to the first course. Only settings of kind Variant
// are passed in.
const CourseEffects& CourseOf(const SettingDefinition& definition) {
    for (const CourseEffects& course : kCourseEffects) {
        if (course.setting == &definition) return course;
    }
    return kCourseEffects[0];
}

// A background or music that variant A also has is the mod's own; another one
// is the variant-B one, which the expert course keeps for every other value.
std::string BackgroundLabel(const CourseEffects& course, const VariantEffects& effects) {
    if (effects.background == Background::Host) return "the game's background";
    return effects.background == course.variantA.background ? "the mod's background"
                                                            : "the mod's variant-B background";
}

std::string MusicLabel(const CourseEffects& course, const VariantEffects& effects, const ModSettings& s) {
    // The music switch overrides every course, so with it off a chosen variant still has the
    // game's music.
    if (effects.music == nullptr || !s.music) return "the game's music";
    // Compares pointers, not text: variants count as having the same track only when their table
    // entries share one string.
    return effects.music == course.variantA.music ? "the mod's music" : "the mod's variant-B music";
}

// What a course gets in a race for its variant, in the player's words.
std::vector<std::string> CourseEffectsInWords(const CourseEffects& course, CourseVariant v, const ModSettings& s) {
    // Layout, background and music are named in every case, so the list has at least three items.
    // Fog, lights and rival tuning appear only when the mod supplies them.
    const VariantEffects& effects = EffectsOf(course, v);
    std::vector<std::string> items;
    items.push_back(effects.layout != nullptr ? "the mod's layout" : "the game's layout");
    items.push_back(BackgroundLabel(course, effects));
    if (effects.fog != nullptr) items.push_back("the mod's fog");
    if (effects.lights != nullptr) items.push_back("the mod's lights");
    items.push_back(MusicLabel(course, effects, s));
    // The rival tuning needs the ai switch and a tuning in the table. The stronger one also needs
    // buff3a and an entry of its own; without either, the plain tuning is named.
    if (s.ai && effects.tuning != nullptr) {
        items.push_back(s.buff3a && effects.strongerTuning != nullptr ? "the mod's stronger rival tuning"
                                                                      : "the mod's rival tuning");
    }
    return items;
}

std::string CourseInPlay(const CourseEffects& course, CourseVariant v, const ModSettings& s, bool claimed) {
    return CourseLabel(v, claimed) + ": " + Join(CourseEffectsInWords(course, v, s));
}

// Explains a switch from all the settings together, since its effect can depend on other switches
// and on the chosen courses. Any key not tested for is taken for music, so a new switch needs its
// own branch above that part.
std::string SwitchInPlay(std::string_view key, const ModSettings& s) {
    if (key == "buff3a") {
        // ai is looked at first because buff3a only chooses between two rival tunings, and with ai
        // off neither is used.
        if (!s.ai) return s.buff3a ? "no effect: ai is off" : "off; no effect: ai is off";
        bool counts = false;
        // Asks whether any course, with the variant now chosen, has a stronger tuning at all. The
        // state of buff3a is left out on purpose, so that the text is right for on and off.
        for (const CourseEffects& course : kCourseEffects) {
            counts = counts || EffectsOf(course, FieldValue(*course.setting, s)).strongerTuning != nullptr;
        }
        if (!counts) return "no effect: it only counts on the expert course in variant A";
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
        for (const CourseEffects& course : kCourseEffects) {
            const CourseVariant v = FieldValue(*course.setting, s);
            const VariantEffects& effects = EffectsOf(course, v);
            // Courses without a tuning are left out; if that leaves none, the player is told that
            // ai is on but changes nothing.
            if (effects.tuning == nullptr) continue;
            std::string name = std::string(course.setting->key) + (v == kVariantA ? " variant A" : " variant B");
            if (s.buff3a && effects.strongerTuning != nullptr) name += " (stronger)";
            tuned.push_back(name);
        }
        if (tuned.empty()) return "on, but no chosen course is one the mod tunes";
        return "the mod tunes the rivals on " + Join(tuned);
    }
    // music
    if (!s.music) return "the game's music on every course";
    std::vector<std::string> tracks;
    for (const CourseEffects& course : kCourseEffects) {
        const VariantEffects& effects = EffectsOf(course, FieldValue(*course.setting, s));
        if (effects.music != nullptr) tracks.push_back(std::string(course.setting->key) + " plays " + effects.music);
    }
    return Join(tracks);
}

}  // namespace

// The claim is passed on for courses only. The switch texts still take it into account when
// `settings` are the final ones, because a claimed course already has the value 0 there.
std::string InPlay(const SettingDefinition& definition, const ModSettings& settings,
                   bool claimedByCompanion) {
    if (definition.kind == SettingKind::Variant) {
        return CourseInPlay(CourseOf(definition), FieldValue(definition, settings), settings,
                            claimedByCompanion);
    }
    return SwitchInPlay(definition.key, settings);
}

std::string VariantEffect(const SettingDefinition& definition, int32_t value, const ModSettings& settings) {
    // Tries the value on a copy, so the caller's settings stay as they are. The other settings
    // still count: with music off, the text names the game's music for any value. No claim is
    // considered.
    ModSettings with = settings;
    SetFieldValue(definition, with, value);
    return CourseInPlay(CourseOf(definition), value, with, false);
}
