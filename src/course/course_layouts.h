// Installing the mod's road layouts and object-set files for courses 1 to 3.
#pragma once

#include <cstdint>

#include "state/mod_settings.h"
#include "host/host_api.h"

// For each course whose variant brings the mod's layout (course_effects.h):
// installs the layout and redirects the host's object-set file to the mod's.

void InstallCourseVariants(const ModSettings& settings);
