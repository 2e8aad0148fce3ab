// The mod's six road layouts, as constant data.
#pragma once

#include "host/host_api.h"

// [course 1 to 3][variant A, B]; course_effects.h says which variant takes which.
extern const CoursePieceList kCoursePieceLists[3][2];
