/*
 * Holds the table of what the mod changes on each kart course, and the lookups that pick a row
 * from it. A course number leads through CourseEffectsOf to its entry, VariantOf reads that
 * entry's setting, and EffectsOf turns the value into a row; EffectsInPlay chains these steps for
 * the hooks. The table is constant, so the answer depends only on the course and settings passed
 * in. A null result means no kart course, while a row of empty fields means a kart course left to
 * the host.
 */
#include "course/course_effects.h"

#include "assets/asset_catalogue.h"
#include "course/piece_lists.h"

namespace {

constexpr RivalTuningCells kBeginnerBTuning = {{0x3F666666, 0x3E947AE1, 0x3E4CCCCD}};        // 0.9, 0.29, 0.2
constexpr RivalTuningCells kExpertATuning = {{0x3F6A3D71, 0x3EDC28F6, 0x3E8A3D71}};          // 0.915, 0.43, 0.27
constexpr RivalTuningCells kExpertAStrongerTuning = {{0x3F928F5C, 0x3F028F5C, 0x3EB851EC}};  // 1.145, 0.51, 0.36
constexpr RivalTuningCells kExpertBTuning = {{0x3F8CCCCD, 0x3ECCCCCD, 0x3E4CCCCD}};          // 1.1, 0.4, 0.2

constexpr VariantEffects kHostsCourse = {};

}  // namespace

// Entries must stand in slot order: CourseEffectsOf indexes them by CourseSlot, and
// InstallCourseVariants uses the same index for the host's piece table.
const CourseEffects kCourseEffects[kKartCourseCount] = {
    {.course = kBeginnerCourse,
     .setting = &kSettingDefinitions[kBeginnerSetting],
     .hostObjectSet = "resource\\gd_PC\\setCartMini1.bin",
     .variantA = {.layout = &kCoursePieceLists[0][0],
                  .objectSet = "resource\\gd_PC\\VK_CART_1A.bin",
                  .background = Background::Sky1A},
     .variantB = {.layout = &kCoursePieceLists[0][1],
                  .objectSet = "resource\\gd_PC\\VK_CART_1B.bin",
                  .tuning = &kBeginnerBTuning},
     .other = kHostsCourse},
    {.course = kStandardCourse,
     .setting = &kSettingDefinitions[kStandardSetting],
     .hostObjectSet = "resource\\gd_PC\\setCartMini2.bin",
     .variantA = {.layout = &kCoursePieceLists[1][0],
                  .objectSet = "resource\\gd_PC\\VK_CART_2A.bin",
                  .background = Background::Sky2A,
                  .fog = "VK_CART_FOG_2A.bin",
                  .music = "icecap3.adx"},
     .variantB = {.layout = &kCoursePieceLists[1][1], .objectSet = "resource\\gd_PC\\VK_CART_2B.bin"},
     .other = kHostsCourse},
    // The expert course keeps its variant-B background and music for every
    // value but 1, though only variants 1 and 2 bring the mod's layout.
    {.course = kExpertCourse,
     .setting = &kSettingDefinitions[kExpertSetting],
     .hostObjectSet = "resource\\gd_PC\\setCartMini3.bin",
     .variantA = {.layout = &kCoursePieceLists[2][0],
                  .objectSet = "resource\\gd_PC\\VK_CART_3A.bin",
                  .background = Background::Sky3A,
                  .lights = "VK_CART_LIGHT_3A.bin",
                  .music = "advsng_4.adx",
                  .tuning = &kExpertATuning,
                  .strongerTuning = &kExpertAStrongerTuning},
     .variantB = {.layout = &kCoursePieceLists[2][1],
                  .objectSet = "resource\\gd_PC\\VK_CART_3B.bin",
                  .background = Background::Sky3B,
                  .music = "QRVSandHill.adx",
                  .tuning = &kExpertBTuning},
     .other = {.background = Background::Sky3B, .music = "QRVSandHill.adx"}},
};

const CourseTextureSet kCourseTextureSets[3] = {
    {"building_obj", &BuildingTextureSet},
    {"bgCustom", &BgCustomTextureSet},
    {"bg3B", &Bg3BTextureSet},
};

// A slot below 0 or past the table gives null, so callers must test the result before reading a
// row.
const CourseEffects* CourseEffectsOf(int32_t course) {
    const int slot = CourseSlot(course);
    return slot >= 0 && slot < kKartCourseCount ? &kCourseEffects[slot] : nullptr;
}

// Values other than the two named variants fall through to `other`: on the expert course 0 or 3
// gives Sky3B with the host's layout.
const VariantEffects& EffectsOf(const CourseEffects& course, CourseVariant variant) {
    if (variant == kVariantA) return course.variantA;
    if (variant == kVariantB) return course.variantB;
    return course.other;
}

CourseVariant VariantOf(const ModSettings& settings, int32_t course) {
    const CourseEffects* effects = CourseEffectsOf(course);
    return effects != nullptr ? FieldValue(*effects->setting, settings) : 0;
}

// Tests the course itself, because the 0 that VariantOf returns for no kart course can also be a
// kart course's own value.
const VariantEffects* EffectsInPlay(const ModSettings& settings, int32_t course) {
    const CourseEffects* effects = CourseEffectsOf(course);
    return effects != nullptr ? &EffectsOf(*effects, VariantOf(settings, course)) : nullptr;
}
