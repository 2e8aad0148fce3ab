// The companion course pack ("kart-dlc") has the first claim on each course slot.
#pragma once

#include <string>

#include "entry/mod_settings.h"
#include "host/host_api.h"

extern std::string CompanionCourseNames[3];

// Reads the companion's config.ini and sets each slot it claims to variant 0.
void ArbitrateCompanionCourses(const ModRecord* companion, ModSettings& settings);

// Which slots a companion config.ini claims, as arbitration decides them.
struct CompanionClaims {
    bool claimed[3];
    std::string names[3];
};
CompanionClaims ReadCompanionClaims(const char* companionFolder);
