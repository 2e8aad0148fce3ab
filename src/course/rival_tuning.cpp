#include "course/rival_tuning.h"

#include <bit>
#include <cstring>

#include "entry/mod_settings.h"
#include "host/code_hook.h"
#include "host/host.h"

namespace {

enum class Buff { Either, Off, On };

struct TuningRow {
    int32_t course;          // CurrentCourse
    CourseVariant variant;   // of that course
    Buff buff3a;
    uint32_t values[3];      // single-precision bit patterns, first to third cell
};

constexpr TuningRow kTuningRows[] = {
    {2, 2, Buff::Either, {0x3F666666, 0x3E947AE1, 0x3E4CCCCD}},  // 0.9, 0.29, 0.2
    {4, 1, Buff::Off, {0x3F6A3D71, 0x3EDC28F6, 0x3E8A3D71}},     // 0.915, 0.43, 0.27
    {4, 1, Buff::On, {0x3F928F5C, 0x3F028F5C, 0x3EB851EC}},      // 1.145, 0.51, 0.36
    {4, 2, Buff::Either, {0x3F8CCCCD, 0x3ECCCCCD, 0x3E4CCCCD}},  // 1.1, 0.4, 0.2
};

CourseVariant VariantOf(int32_t course) {
    switch (course) {
        case 2: return modSettings.beginner;
        case 3: return modSettings.standard;
        case 4: return modSettings.expert;
        default: return 0;
    }
}

}  // namespace

const uint8_t kPatchRecordA[12] = {0x00, 0x00, 0x00, 0x00, 0x6A, 0x01,
                                   0x68, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kPatchRecordB[12] = {0x00, 0x00, 0x00, 0x00, 0x6A, 0x01,
                                   0x5E, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

void KARTMOD_CDECL OnCourseRivalSetUp() {
    rivalsHook.CallThrough();
    const int32_t course = *hostApi.CurrentCourse;
    const CourseVariant variant = VariantOf(course);
    const Buff buff = modSettings.buff3a ? Buff::On : Buff::Off;
    for (const TuningRow& row : kTuningRows) {
        if (row.course != course || row.variant != variant) continue;
        if (row.buff3a != Buff::Either && row.buff3a != buff) continue;
        for (int cell = 0; cell < 3; ++cell) {
            *hostApi.RivalTuning[cell] = std::bit_cast<float>(row.values[cell]);
        }
        return;
    }
}

void ApplyRecordPatch() {
    std::memcpy(hostApi.PatchRecordA, kPatchRecordA, sizeof kPatchRecordA);
    std::memcpy(hostApi.PatchRecordB, kPatchRecordB, sizeof kPatchRecordB);
}
