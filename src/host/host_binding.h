// The binding record: the list of addresses the host executable exports to the
// mod under the name "KartHostApi".  It is the project's own record, shared by
// the mod and every host that runs it; the records it points to are declared
// here only by name, so that each side lays them out from its own knowledge of
// the host (the mod in host_api.h).
#pragma once

#include <cstdint>

#define KARTMOD_CDECL __attribute__((cdecl))

extern "C" {

struct ObjectNode;
struct TextureSet;
struct CoursePieceList;
struct TrackObjectList;
struct TaskObject;
using TaskRoutine = void(KARTMOD_CDECL*)(TaskObject* object);

// Every host routine and data cell the mod uses.  A host executable may export
// one filled record under the name "KartHostApi", which BindHost checks and
// copies (a record whose size is 0 offers nothing); the real game exports none
// and is bound through binding.ini, one entry per member.
struct HostApi {
    uint32_t size;  // sizeof(HostApi) as the host built it

    // Routines, all cdecl.  The leading pointer of HostTranslate and HostScale
    // and the pointer of HostRotateY are the host's; the mod passes null.
    void(KARTMOD_CDECL* HostLog)(const char* format, ...);
    void(KARTMOD_CDECL* HostLoadTextureSet)(const char* archive, TextureSet* set);
    void(KARTMOD_CDECL* HostReleaseTextureSet)(TextureSet* set);
    void(KARTMOD_CDECL* HostUseTextureSet)(TextureSet* set);
    void(KARTMOD_CDECL* HostPushMatrix)();
    void(KARTMOD_CDECL* HostPopMatrix)();
    void(KARTMOD_CDECL* HostTranslate)(void* unused, float x, float y, float z);
    void(KARTMOD_CDECL* HostTranslateV)(const float* vector);
    void(KARTMOD_CDECL* HostScale)(void* unused, float x, float y, float z);
    void(KARTMOD_CDECL* HostRotateY)(void* unused, int32_t angle);
    void(KARTMOD_CDECL* HostEnableDrawControl)(uint32_t mask);
    void(KARTMOD_CDECL* HostDisableDrawControl)(uint32_t mask);
    void(KARTMOD_CDECL* HostDrawObject)(ObjectNode* node);
    void(KARTMOD_CDECL* HostDrawModel)(void* model);
    void(KARTMOD_CDECL* HostDrawModelTinted)(void* model, uint32_t argb);
    void(KARTMOD_CDECL* HostPlayMusic)(const char* fileName);
    void(KARTMOD_CDECL* HostFogSetUp)();
    void(KARTMOD_CDECL* HostLoadFog)(const char* fileName, void* fog);
    void(KARTMOD_CDECL* HostLoadLights)(const char* fileName);
    uint8_t(KARTMOD_CDECL* HostAcceptObject)(const float* position);
    void(KARTMOD_CDECL* HostBackgroundStepA)();
    void(KARTMOD_CDECL* HostBackgroundStepB)();
    TaskRoutine HostObjectDelete;  // stored in slots, never called by the mod
    TaskRoutine HostObjectUpdate;
    TaskRoutine hostFactories[13];  // the host's kart object kinds, list rows 0 to 12

    // The five routines the mod hooks.
    void(KARTMOD_CDECL* CourseLoad)();
    void(KARTMOD_CDECL* CourseUnload)();
    void(KARTMOD_CDECL* CourseRivalSetUp)();
    void(KARTMOD_CDECL* CourseMusicStart)(uint32_t arg);
    void(KARTMOD_CDECL* CourseBackgroundDraw)(uint32_t arg);

    // Data cells.
    int32_t* CurrentCourse;    // 2, 3, 4: beginner, standard, expert
    int32_t* CurrentScreen;    // index into CameraTable
    float* const* CameraTable; // camera records beginning with x, y, z
    float* SkyBaseHeight;
    int32_t* FrameCounter;
    CoursePieceList* CoursePieceTable;  // three lists, courses 1 to 3
    TrackObjectList* TrackObjectListHeader;
    float* RivalTuning[3];
    uint8_t* PatchRecordA;  // 12 bytes
    uint8_t* PatchRecordB;  // 12 bytes
    uint8_t* FogSwitch;
    void* FogRecord;

    // Code whose page protection the host refuses to change (null-terminated
    // list, or null).  A real host leaves it null; the emulator uses it to
    // show what the mod does when it cannot patch a routine.
    const void* const* lockedCode;
};

}  // extern "C"
