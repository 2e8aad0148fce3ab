#include "entry/companion.h"

#include "host/host.h"
#include "settings/settings_file.h"

std::string CompanionCourseNames[3];

const CompanionSlot kCompanionSlots[3] = {
    {"Beginner", "High-Speed Trial", "Track 1 overridden.", "beginner", &ModSettings::beginner},
    {"Standard", "Veridane", "Track 2 overridden.", "standard", &ModSettings::standard},
    {"Expert", "Cogwel!", "Track 3 overridden.", "expert", &ModSettings::expert},
};

CompanionClaims ReadCompanionClaims(const char* companionFolder) {
    SettingsFile file;
    file.Load((std::string(companionFolder) + "\\config.ini").c_str());
    CompanionClaims claims{};
    for (int slot = 0; slot < 3; ++slot) {
        const CompanionSlot& s = kCompanionSlots[slot];
        claims.names[slot] = GetString(file, kCompanionSection, s.key, s.claimName);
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
