// The mod's road layouts and object-set files for courses 1 to 3.
#pragma once

#include <cstdint>

#include "entry/mod_settings.h"
#include "host/host_api.h"

struct CourseVariantFiles {
    const char* source;       // the host's object-set file of the course
    const char* replacement[2];  // variant A, variant B
};

extern const CoursePieceList kCoursePieceLists[3][2];  // [course][variant A, B]
extern const CourseVariantFiles kCourseFiles[3];

void InstallCourseVariants(const ModSettings& settings);
