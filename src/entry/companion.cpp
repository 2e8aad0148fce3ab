/*
 * Lets a companion course pack take course slots ahead of the mod's own variants. Arbitration
 * reads the pack's config.ini, compares each slot's name with that slot's default and, on a match,
 * logs a line and sets the variant to 0 in the settings it was given. It has to run after those
 * settings are read and before anything acts on the variants.
 */
#include "entry/companion.h"

#include "course/course_effects.h"
#include "host/host.h"
#include "settings/settings_file.h"

const CompanionSlot kCompanionSlots[3] = {
    {"Beginner", "High-Speed Trial", "Track 1 overridden."},
    {"Standard", "Veridane", "Track 2 overridden."},
    {"Expert", "Cogwel!", "Track 3 overridden."},
};

// The default names until arbitration replaces them.
std::string CompanionCourseNames[3] = {kCompanionSlots[0].claimName, kCompanionSlots[1].claimName,
                                       kCompanionSlots[2].claimName};

CompanionClaims ReadCompanionClaims(const char* companionFolder) {
    SettingsFile file;
    // A record without a folder is a companion whose settings cannot be read.
    if (companionFolder != nullptr) file.Load((std::string(companionFolder) + "\\config.ini").c_str());
    CompanionClaims claims{};
    for (int slot = 0; slot < 3; ++slot) {
        const CompanionSlot& s = kCompanionSlots[slot];
        claims.names[slot] = GetString(file, kCompanionSection, s.key, s.claimName);
        // Equality with the default is the whole test, so a renamed slot, say "My Track", stays
        // with the mod.
        claims.claimed[slot] = claims.names[slot] == s.claimName;
    }
    return claims;
}

void ArbitrateCompanionCourses(const ModRecord* companion, ModSettings& settings) {
    const CompanionClaims claims = ReadCompanionClaims(companion->folder);
    for (int slot = 0; slot < 3; ++slot) {
        CompanionCourseNames[slot] = claims.names[slot];
        if (claims.claimed[slot]) {
            hostApi.HostLog(kCompanionSlots[slot].logLine);
            SetFieldValue(*kCourseEffects[slot].setting, settings, 0);
        }
    }
}
