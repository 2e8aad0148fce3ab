/*
 * A constant table that ties names of binding entries to places in the emulator; EntryValue in
 * kartemu_binding.cpp searches it for the entry it has to write. A routine's row is resolved there
 * through the executable's symbols, a cell's row by adding its offset to the address of `host`. An
 * entry with no row here is looked up as a routine of its own name.
 */
#include "emulator_places.h"

#include "host_state.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// CELL measures from the start of HostCells, but EntryValue adds the result to the address of
// `host`. Were the cells anywhere but at 0, the written addresses would be off by that distance.
static_assert(offsetof(HostState, cells) == 0, "the cells come first in the host's record");
#pragma GCC diagnostic pop

#define ROUTINE(entry, name) {entry, name, 0}
// The null routine is what tells EntryValue to use the offset.
#define CELL(entry, member) {entry, nullptr, offsetof(HostCells, member)}

extern const EmulatorPlace kPlaces[] = {
    ROUTINE("hostFactories[0]", "(anonymous namespace)::HostFactory<0>"),
    ROUTINE("hostFactories[1]", "(anonymous namespace)::HostFactory<1>"),
    ROUTINE("hostFactories[2]", "(anonymous namespace)::HostFactory<2>"),
    ROUTINE("hostFactories[3]", "(anonymous namespace)::HostFactory<3>"),
    ROUTINE("hostFactories[4]", "(anonymous namespace)::HostFactory<4>"),
    ROUTINE("hostFactories[5]", "(anonymous namespace)::HostFactory<5>"),
    ROUTINE("hostFactories[6]", "(anonymous namespace)::HostFactory<6>"),
    ROUTINE("hostFactories[7]", "(anonymous namespace)::HostFactory<7>"),
    ROUTINE("hostFactories[8]", "(anonymous namespace)::HostFactory<8>"),
    ROUTINE("hostFactories[9]", "(anonymous namespace)::HostFactory<9>"),
    ROUTINE("hostFactories[10]", "(anonymous namespace)::HostFactory<10>"),
    ROUTINE("hostFactories[11]", "(anonymous namespace)::HostFactory<11>"),
    ROUTINE("hostFactories[12]", "(anonymous namespace)::HostFactory<12>"),
    ROUTINE("CourseLoad", "hooked::CourseLoad"),
    ROUTINE("CourseUnload", "hooked::CourseUnload"),
    ROUTINE("CourseRivalSetUp", "hooked::CourseRivalSetUp"),
    ROUTINE("CourseMusicStart", "hooked::CourseMusicStart"),
    ROUTINE("CourseBackgroundDraw", "hooked::CourseBackgroundDraw"),
    CELL("CurrentCourse", currentCourse),
    CELL("CurrentScreen", currentScreen),
    CELL("CameraTable", cameraTable),
    CELL("SkyBaseHeight", skyBaseHeight),
    CELL("FrameCounter", frameCounter),
    CELL("CoursePieceTable", coursePieceTable),
    CELL("TrackObjectListHeader", trackObjectListHeader),
    CELL("RivalTuning[0]", rivalTuning[0]),
    CELL("RivalTuning[1]", rivalTuning[1]),
    CELL("RivalTuning[2]", rivalTuning[2]),
    CELL("PatchRecordA", patchRecordA),
    CELL("PatchRecordB", patchRecordB),
    CELL("FogSwitch", fogSwitch),
    CELL("FogRecord", fogRecord),
};

// The header declares the array without a size, so its length is taken here, where the rows are
// known.
extern const std::size_t kPlaceCount = sizeof kPlaces / sizeof kPlaces[0];
