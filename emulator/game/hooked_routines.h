// The five host routines the mod patches with a jump.  Each is a real
// function, longer than the five bytes a jump overwrites, whose body writes
// its one trace line; the host calls them only through the exported record,
// so that a patched routine runs the mod's replacement.
#pragma once

#include <cstdint>
#include <string>

#include "host_records.h"

namespace hooked {

void KARTMOD_CDECL CourseLoad();
void KARTMOD_CDECL CourseUnload();
void KARTMOD_CDECL CourseRivalSetUp();
void KARTMOD_CDECL CourseMusicStart(uint32_t arg);
void KARTMOD_CDECL CourseBackgroundDraw(uint32_t arg);

}  // namespace hooked

struct HookedRoutine {
    const char* name;
    const void* code;   // the routine's body
    const void* entry;  // where the host calls it and the mod patches it: the body, or its locked entry
};

inline constexpr int kHookedRoutineCount = 5;
extern HookedRoutine kHookedRoutines[kHookedRoutineCount];

// The routine of that name, or null.
const HookedRoutine* FindHookedRoutine(const char* name);

// Its first byte is a near jump (E9) whose destination lies in the mod library.
bool IsHooked(const HookedRoutine& routine);

// The routine of the mod that the jump at its entry reaches ("OnCourseLoad",
// else "mod+0xOFFSET"), or "" when it is not hooked.
std::string HookedReplacement(const HookedRoutine& routine);

// The values the host's own CourseRivalSetUp writes into the three cells.
extern const float kHostRivalTuning[3];
