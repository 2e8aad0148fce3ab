// What the mod does on each kart course, per variant: one table that the course
// hooks, the backgrounds, the rival tuning, the course layouts and the settings
// explainer (kartmod-config) all read, so that they cannot tell it apart.
//
// A row applies when the course's final CourseVariant selects it: 1 the row of
// variant A, 2 of variant B, any other value (0 after the companion pack
// claimed the slot) the row `other`.  Switches decide further, where the code
// that reads a field says so: music plays only with the music hook installed
// (`music`), the tuning is written only with the rival hook (`ai`), and the
// stronger tuning takes the place of the plain one with `buff3a`.
#pragma once

#include <cstdint>

#include "state/course_numbers.h"
#include "host/host_api.h"

#include "state/mod_settings.h"

// The mod's background compositions (backgrounds.cpp draws them); Host: the
// host's own routine draws the background.
enum class Background { Host, Sky1A, Sky2A, Sky3A, Sky3B };

// The three rival tuning cells, as single-precision bit patterns.
struct RivalTuningCells {
    uint32_t bits[3];
};

// A field left out of a row is the host's: no layout, file or tuning of the mod's.
struct VariantEffects {
    const CoursePieceList* layout = nullptr;  // the mod's road layout; null keeps the host's layout and object set
    const char* objectSet = nullptr;          // the mod's object-set file, installed with the layout
    Background background = Background::Host;
    const char* fog = nullptr;                // loaded at course load, or null
    const char* lights = nullptr;             // loaded at course load, or null
    const char* music = nullptr;              // played at the first music start after an unload; null: the host's
    const RivalTuningCells* tuning = nullptr;  // written at rival set-up; null: the host's tuning stays
    const RivalTuningCells* strongerTuning = nullptr;  // in place of `tuning` with buff3a; null: `tuning`
};

struct CourseEffects {
    int32_t course;             // CurrentCourse
    const SettingDefinition* setting;  // of its CourseVariant in ModSettings
    const char* hostObjectSet;  // the host's object-set file that the mod's replaces
    VariantEffects variantA, variantB, other;
};

extern const CourseEffects kCourseEffects[kKartCourseCount];

// Loaded at every course load and released at every unload, on every course
// and in every variant, in this order.
struct CourseTextureSet {
    const char* archive;
    TextureSet* set;
};
extern const CourseTextureSet kCourseTextureSets[3];

// The table's row of a course, or null for a CurrentCourse that is no kart course.
const CourseEffects* CourseEffectsOf(int32_t course);

// The row a variant selects.
const VariantEffects& EffectsOf(const CourseEffects& course, CourseVariant variant);

// The final variant of a course (CurrentCourse), 0 for no kart course.
CourseVariant VariantOf(const ModSettings& settings, int32_t course);

// What the mod does on `course` with the final settings; null for no kart course.
const VariantEffects* EffectsInPlay(const ModSettings& settings, int32_t course);
