/*
 * Overwrites the host's rival tuning cells after its own set-up has run, so that the mod's values
 * stand, and copies two fixed 12-byte records over the host's.
 */
#include "course/rival_tuning.h"

#include <bit>
#include <cstring>

#include "course/course_effects.h"
#include "state/mod_settings.h"
#include "host/code_hook.h"
#include "host/host.h"

const uint8_t kPatchRecordA[12] = {0x00, 0x00, 0x00, 0x00, 0x6A, 0x01,
                                   0x68, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kPatchRecordB[12] = {0x00, 0x00, 0x00, 0x00, 0x6A, 0x01,
                                   0x5E, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

void KARTMOD_CDECL OnCourseRivalSetUp() {
    rivalsHook.CallThrough();
    const VariantEffects* effects = EffectsInPlay(modSettings, *hostApi.CurrentCourse);
    if (effects == nullptr) return;
    // With buff3a, expert variant A gets 1.145 in the first cell instead of 0.915; variant B has
    // no stronger set and keeps 1.1.
    const RivalTuningCells* tuning =
        modSettings.buff3a && effects->strongerTuning != nullptr ? effects->strongerTuning : effects->tuning;
    if (tuning == nullptr) return;
    for (int cell = 0; cell < 3; ++cell) {
        *hostApi.RivalTuning[cell] = std::bit_cast<float>(tuning->bits[cell]);
    }
}

void ApplyRecordPatch() {
    std::memcpy(hostApi.PatchRecordA, kPatchRecordA, sizeof kPatchRecordA);
    std::memcpy(hostApi.PatchRecordB, kPatchRecordB, sizeof kPatchRecordB);
}
