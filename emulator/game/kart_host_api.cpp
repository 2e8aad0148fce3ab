/*
 * Builds the table of addresses through which mod and host reach each other. PrepareHostApi fills
 * the host's own record with routines, hooked entries and pointers to the cells in `host`, then
 * copies it to the exported record or leaves that one empty. Both records point at the same cells,
 * so a write by the mod is seen by the host at once.
 */
#include "kart_host_api.h"

#include "hooked_routines.h"
#include "host_routines.h"
#include "host_state.h"
#include "objects.h"

HostApi KartHostApi;
HostApi hostRecord;

namespace {

// Kept for the life of the process, because `lockedCode` in both records points into its storage.
std::vector<const void*> lockedCodeList;

// Gives the entry, not the body, so that calls go where the mod puts its jump. The name must be in
// kHookedRoutines: the result of the lookup is used without a null test.
template <typename Routine>
Routine EntryOf(const char* name) {
    return reinterpret_cast<Routine>(const_cast<void*>(FindHookedRoutine(name)->entry));
}

}  // namespace

void PrepareHostApi(const std::vector<const void*>& lockedCode, bool exported) {
    HostApi& api = hostRecord;
    HostCells& cells = host.cells;
    // Clears what an earlier call left, so that a field not set below is null or zero.
    api = HostApi{};
    api.size = sizeof(HostApi);

    api.HostLog = HostLog;
    api.HostLoadTextureSet = HostLoadTextureSet;
    api.HostReleaseTextureSet = HostReleaseTextureSet;
    api.HostUseTextureSet = HostUseTextureSet;
    api.HostPushMatrix = HostPushMatrix;
    api.HostPopMatrix = HostPopMatrix;
    api.HostTranslate = HostTranslate;
    api.HostTranslateV = HostTranslateV;
    api.HostScale = HostScale;
    api.HostRotateY = HostRotateY;
    api.HostEnableDrawControl = HostEnableDrawControl;
    api.HostDisableDrawControl = HostDisableDrawControl;
    api.HostDrawObject = HostDrawObject;
    api.HostDrawModel = HostDrawModel;
    api.HostDrawModelTinted = HostDrawModelTinted;
    api.HostPlayMusic = HostPlayMusic;
    api.HostFogSetUp = HostFogSetUp;
    api.HostLoadFog = HostLoadFog;
    api.HostLoadLights = HostLoadLights;
    api.HostAcceptObject = HostAcceptObject;
    api.HostBackgroundStepA = HostBackgroundStepA;
    api.HostBackgroundStepB = HostBackgroundStepB;
    api.HostObjectDelete = HostObjectDelete;
    api.HostObjectUpdate = HostObjectUpdate;
    for (int row = 0; row < kHostFactoryCount; ++row) api.hostFactories[row] = kHostFactories[row];

    api.CourseLoad = EntryOf<decltype(api.CourseLoad)>("CourseLoad");
    api.CourseUnload = EntryOf<decltype(api.CourseUnload)>("CourseUnload");
    api.CourseRivalSetUp = EntryOf<decltype(api.CourseRivalSetUp)>("CourseRivalSetUp");
    api.CourseMusicStart = EntryOf<decltype(api.CourseMusicStart)>("CourseMusicStart");
    api.CourseBackgroundDraw = EntryOf<decltype(api.CourseBackgroundDraw)>("CourseBackgroundDraw");

    api.CurrentCourse = &cells.currentCourse;
    api.CurrentScreen = &cells.currentScreen;
    api.CameraTable = cells.cameraTable;
    api.SkyBaseHeight = &cells.skyBaseHeight;
    api.FrameCounter = &cells.frameCounter;
    api.CoursePieceTable = cells.coursePieceTable;
    api.TrackObjectListHeader = &cells.trackObjectListHeader;
    // RivalTuning is an array of three separate pointers, one for each cell, unlike the tables
    // above, which are given by their first element.
    for (int cell = 0; cell < 3; ++cell) api.RivalTuning[cell] = &cells.rivalTuning[cell];
    api.PatchRecordA = cells.patchRecordA;
    api.PatchRecordB = cells.patchRecordB;
    api.FogSwitch = &cells.fogSwitch;
    api.FogRecord = cells.fogRecord;

    lockedCodeList = lockedCode;
    if (lockedCodeList.empty()) {
        api.lockedCode = nullptr;
    } else {
        // The null entry marks the end of the list, as the record carries no count. It is added
        // before data() is taken, since push_back may move the storage.
        lockedCodeList.push_back(nullptr);
        api.lockedCode = lockedCodeList.data();
    }
    KartHostApi = exported ? api : HostApi{};
}
