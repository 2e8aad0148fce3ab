// The mod's road layouts and object-set files for courses 1 to 3.
#pragma once

#include <cstdint>

#include "entry/mod_settings.h"
#include "host/host_api.h"

// [course 1 to 3][variant A, B]; course_effects.h says which variant takes which.
extern const CoursePieceList kCoursePieceLists[3][2];

// For each course whose variant brings the mod's layout (course_effects.h):
// installs the layout and redirects the host's object-set file to the mod's.

void InstallCourseVariants(const ModSettings& settings);
