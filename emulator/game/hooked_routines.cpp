#include "hooked_routines.h"

#include <cstring>

#include "host_state.h"
#include "mod_symbols.h"
#include "operating_system.h"
#include "trace.h"

// noipa keeps each body a real, separate function whose first bytes the jump
// can replace: no inlining, no cloning, no merging with a look-alike.
#define HOOKED_ROUTINE __attribute__((noipa, noinline))

const float kHostRivalTuning[3] = {0.85f, 0.35f, 0.25f};

namespace hooked {

HOOKED_ROUTINE void KARTMOD_CDECL CourseLoad() { Trace("CourseLoad"); }

HOOKED_ROUTINE void KARTMOD_CDECL CourseUnload() { Trace("CourseUnload"); }

HOOKED_ROUTINE void KARTMOD_CDECL CourseRivalSetUp() {
    Trace("CourseRivalSetUp");
    for (int cell = 0; cell < 3; ++cell) host.cells.rivalTuning[cell] = kHostRivalTuning[cell];
}

HOOKED_ROUTINE void KARTMOD_CDECL CourseMusicStart(uint32_t arg) {
    Trace("CourseMusicStart", [&](TraceFields& line) { line.Unsigned("arg", arg); });
}

HOOKED_ROUTINE void KARTMOD_CDECL CourseBackgroundDraw(uint32_t arg) {
    Trace("CourseBackgroundDraw", [&](TraceFields& line) { line.Unsigned("arg", arg); });
    ObserveCall({CallKind::CourseBackgroundDraw});
}

}  // namespace hooked

#define HOOKED_ENTRY(name) {#name, reinterpret_cast<const void*>(hooked::name), reinterpret_cast<const void*>(hooked::name)}
HookedRoutine kHookedRoutines[kHookedRoutineCount] = {
    HOOKED_ENTRY(CourseLoad),       HOOKED_ENTRY(CourseUnload),         HOOKED_ENTRY(CourseRivalSetUp),
    HOOKED_ENTRY(CourseMusicStart), HOOKED_ENTRY(CourseBackgroundDraw),
};
#undef HOOKED_ENTRY

const HookedRoutine* FindHookedRoutine(const char* name) {
    for (const HookedRoutine& routine : kHookedRoutines) {
        if (std::strcmp(routine.name, name) == 0) return &routine;
    }
    return nullptr;
}

namespace {

// Where the near jump at the entry lands (its displacement counts from the
// end of the five bytes), or null when the entry holds no near jump.
const void* JumpDestination(const HookedRoutine& routine) {
    // Read as volatile: the bytes change under the compiler's feet.
    const volatile uint8_t* code = static_cast<const volatile uint8_t*>(routine.entry);
    if (code[0] != 0xE9) return nullptr;
    uint32_t displacement = 0;
    for (int i = 0; i < 4; ++i) displacement |= static_cast<uint32_t>(code[1 + i]) << (8 * i);
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(routine.entry) + 5 + displacement);
}

}  // namespace

bool IsHooked(const HookedRoutine& routine) { return AddressInModLibrary(JumpDestination(routine)); }

std::string HookedReplacement(const HookedRoutine& routine) {
    return IsHooked(routine) ? ModRoutineName(JumpDestination(routine)) : "";
}
