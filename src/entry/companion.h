// The companion course pack ("kart-dlc") has the first claim on each course slot.
#pragma once

#include <string>

#include "entry/mod_settings.h"
#include "host/host_api.h"

// One course slot as the companion's config.ini names it.
struct CompanionSlot {
    const char* key;        // in section kCompanionSection
    const char* claimName;  // the slot's default, which also marks it as claimed
    const char* logLine;
    const char* setting;    // the ModSettings key of the slot's variant
    CourseVariant ModSettings::*variant;
};

inline constexpr const char* kCompanionSection = "KartCourses";
extern const CompanionSlot kCompanionSlots[3];

extern std::string CompanionCourseNames[3];

// Reads the companion's config.ini and sets each slot it claims to variant 0.
void ArbitrateCompanionCourses(const ModRecord* companion, ModSettings& settings);

// Which slots a companion config.ini claims, as arbitration decides them.
struct CompanionClaims {
    bool claimed[3];
    std::string names[3];
};
CompanionClaims ReadCompanionClaims(const char* companionFolder);
