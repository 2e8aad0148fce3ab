// The kart courses and their variants as the host and the settings number them.
#pragma once

#include <cstdint>

// CurrentCourse of the three kart courses.
inline constexpr int32_t kBeginnerCourse = 2;
inline constexpr int32_t kStandardCourse = 3;
inline constexpr int32_t kExpertCourse = 4;
inline constexpr int kKartCourseCount = 3;

// The place of a kart course in the mod's per-course tables (0 to 2), -1 for
// any other value of the host's cell, which the host does not check: it is
// compared before any arithmetic, so that no value overflows.
constexpr int CourseSlot(int32_t course) {
    return course >= kBeginnerCourse && course <= kExpertCourse ? course - kBeginnerCourse : -1;
}

// CourseVariant: 1 selects the mod's variant A, 2 variant B, anything else
// leaves the course to the host (told per course in course_effects.h).
using CourseVariant = int32_t;
inline constexpr CourseVariant kVariantA = 1;
inline constexpr CourseVariant kVariantB = 2;
