// Per-course tuning of the rival karts, and the two host records the mod patches.
#pragma once

#include <cstdint>

void __attribute__((cdecl)) OnCourseRivalSetUp();
void ApplyRecordPatch();

extern const uint8_t kPatchRecordA[12];
extern const uint8_t kPatchRecordB[12];
