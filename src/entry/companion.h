// The companion course pack ("kart-dlc") has the first claim on each course slot.
#pragma once

#include <string>

#include "state/mod_settings.h"
#include "host/host_api.h"

// One course slot as the companion's config.ini names it.  Slot N is the
// course of kCourseEffects[N], whose variant a claim sets to 0.
struct CompanionSlot {
    const char* key;        // in section kCompanionSection
    const char* claimName;  // the slot's default, which also marks it as claimed
    const char* logLine;
};

inline constexpr const char* kCompanionSection = "KartCourses";
extern const CompanionSlot kCompanionSlots[3];

// The names the companion gives its three slots: the default names until
// arbitration reads them.
extern std::string CompanionCourseNames[3];

// Reads the companion's config.ini and sets each slot it claims to variant 0.
void ArbitrateCompanionCourses(const ModRecord* companion, ModSettings& settings);

// Which slots a companion config.ini claims, as arbitration decides them.  A
// null folder is read as a file that cannot be opened: every slot claimed.
struct CompanionClaims {
    bool claimed[3];
    std::string names[3];
};
CompanionClaims ReadCompanionClaims(const char* companionFolder);
