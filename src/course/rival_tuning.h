// Per-course tuning of the rival karts, and the two host records the mod patches.
#pragma once

#include <cstdint>

#include "host/host_api.h"

void KARTMOD_CDECL OnCourseRivalSetUp();
void ApplyRecordPatch();

extern const uint8_t kPatchRecordA[12];
extern const uint8_t kPatchRecordB[12];
