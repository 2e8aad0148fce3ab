#include "entry/companion.h"

#include "host/host.h"
#include "settings/settings_file.h"

std::string CompanionCourseNames[3];

namespace {

struct CompanionSlot {
    const char* key;
    const char* claimName;  // the slot's default, which also marks it as claimed
    const char* logLine;
    CourseVariant ModSettings::*variant;
};

constexpr CompanionSlot kCompanionSlots[3] = {
    {"Beginner", "High-Speed Trial", "Track 1 overridden.", &ModSettings::beginner},
    {"Standard", "Veridane", "Track 2 overridden.", &ModSettings::standard},
    {"Expert", "Cogwel!", "Track 3 overridden.", &ModSettings::expert},
};

}  // namespace

CompanionClaims ReadCompanionClaims(const char* companionFolder) {
    SettingsFile file;
    file.Load((std::string(companionFolder) + "\\config.ini").c_str());
    CompanionClaims claims{};
    for (int slot = 0; slot < 3; ++slot) {
        const CompanionSlot& s = kCompanionSlots[slot];
        claims.names[slot] = GetString(file, "KartCourses", s.key, s.claimName);
        claims.claimed[slot] = claims.names[slot] == s.claimName;
    }
    return claims;
}

void ArbitrateCompanionCourses(const ModRecord* companion, ModSettings& settings) {
    const CompanionClaims claims =
        ReadCompanionClaims(companion->folder != nullptr ? companion->folder : "");
    for (int slot = 0; slot < 3; ++slot) {
        CompanionCourseNames[slot] = claims.names[slot];
        if (claims.claimed[slot]) {
            hostApi.HostLog(kCompanionSlots[slot].logLine);
            settings.*kCompanionSlots[slot].variant = 0;
        }
    }
}
