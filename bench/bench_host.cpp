/*
 * Plays the host, the loader and the renderer extension towards the mod, so that start-up and
 * races run inside the benchmark process. KartHostApi hands out pointers to the stub routines and
 * to the cells below, which both sides then share. For a race to meet the mod, StartMod comes
 * first: it undoes old hooks, calls StartUp and may offer the renderer tables. A Race then calls
 * the host's routines through that record, in the order Begin, Frame as often as wanted, End.
 */
#include "bench_host.h"

#include <cstring>

#include "entry/start_up.h"
#include "host/code_hook.h"
#include "renderer/renderer_bridge.h"

HostCounters hostCounters;

namespace {

// ------------------------------------------------------------ host routines

void KARTMOD_CDECL Log(const char*, ...) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL LoadTextureSet(const char*, TextureSet*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL TextureSetCall(TextureSet*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL NoArgument() { ++hostCounters.hostCalls; }
void KARTMOD_CDECL Vector3(void*, float, float, float) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL VectorPointer(const float*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL Angle(void*, int32_t) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL Mask(uint32_t) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL NodeCall(ObjectNode*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL ModelCall(void*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL TintedModel(void*, uint32_t) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL FileCall(const char*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL Fog(const char*, void*) { ++hostCounters.hostCalls; }
uint8_t KARTMOD_CDECL Accept(const float*) {
    ++hostCounters.hostCalls;
    return 1;
}
// This routine and the next three leave hostCalls alone, so the host's own object updates add
// nothing to the count. Clearing update makes Race::Frame skip that step for the object from then
// on.
void KARTMOD_CDECL ObjectDelete(TaskObject* object) { object->update = nullptr; }
void KARTMOD_CDECL ObjectUpdate(TaskObject*) {}
void KARTMOD_CDECL HostFactory(TaskObject* object) { object->update = ObjectUpdate; }
void KARTMOD_CDECL Empty() {}

// The five routines the mod hooks, each on a page of its own, away from the
// mod's code as the game's routines are.
#define HOOKED_ROUTINE __attribute__((noipa, aligned(4096)))
// noipa keeps the compiler from inlining these bodies or drawing conclusions from them. A hook
// changes the first bytes at run time, and an inlined copy would never meet it.
HOOKED_ROUTINE void KARTMOD_CDECL CourseLoad() { ++hostCounters.callThroughs; }
HOOKED_ROUTINE void KARTMOD_CDECL CourseUnload() { ++hostCounters.callThroughs; }
HOOKED_ROUTINE void KARTMOD_CDECL CourseRivalSetUp() { ++hostCounters.callThroughs; }
HOOKED_ROUTINE void KARTMOD_CDECL CourseMusicStart(uint32_t) { ++hostCounters.callThroughs; }
HOOKED_ROUTINE void KARTMOD_CDECL CourseBackgroundDraw(uint32_t) { ++hostCounters.callThroughs; }

// ------------------------------------------------------------ host cells

int32_t currentCourse = 2;
int32_t currentScreen = 0;
float camera[3] = {120.0f, 15.0f, -340.0f};
float* cameraTable[4] = {camera, camera, camera, camera};
float skyBaseHeight = 10.0f;
int32_t frameCounter = 0;
CoursePieceList coursePieceTable[3];
TrackObjectList trackObjectListHeader;
float rivalTuning[3];
uint8_t patchRecordA[12];
uint8_t patchRecordB[12];
uint8_t fogSwitch;
uint8_t fogRecord[64];

HostApi MakeHostApi() {
    // Value-initialised, so a member not assigned below holds no garbage. Slots with the same
    // signature often share one stub, because hostCalls does not tell calls apart.
    HostApi api{};
    api.size = sizeof(HostApi);
    api.HostLog = Log;
    api.HostLoadTextureSet = LoadTextureSet;
    api.HostReleaseTextureSet = TextureSetCall;
    api.HostUseTextureSet = TextureSetCall;
    api.HostPushMatrix = NoArgument;
    api.HostPopMatrix = NoArgument;
    api.HostTranslate = Vector3;
    api.HostTranslateV = VectorPointer;
    api.HostScale = Vector3;
    api.HostRotateY = Angle;
    api.HostEnableDrawControl = Mask;
    api.HostDisableDrawControl = Mask;
    api.HostDrawObject = NodeCall;
    api.HostDrawModel = ModelCall;
    api.HostDrawModelTinted = TintedModel;
    api.HostPlayMusic = FileCall;
    api.HostFogSetUp = NoArgument;
    api.HostLoadFog = Fog;
    api.HostLoadLights = FileCall;
    api.HostAcceptObject = Accept;
    api.HostBackgroundStepA = NoArgument;
    api.HostBackgroundStepB = NoArgument;
    api.HostObjectDelete = ObjectDelete;
    api.HostObjectUpdate = ObjectUpdate;
    for (TaskRoutine& factory : api.hostFactories) factory = HostFactory;
    api.CourseLoad = CourseLoad;
    api.CourseUnload = CourseUnload;
    api.CourseRivalSetUp = CourseRivalSetUp;
    api.CourseMusicStart = CourseMusicStart;
    api.CourseBackgroundDraw = CourseBackgroundDraw;
    api.CurrentCourse = &currentCourse;
    api.CurrentScreen = &currentScreen;
    api.CameraTable = cameraTable;
    api.SkyBaseHeight = &skyBaseHeight;
    api.FrameCounter = &frameCounter;
    api.CoursePieceTable = coursePieceTable;
    api.TrackObjectListHeader = &trackObjectListHeader;
    for (int cell = 0; cell < 3; ++cell) api.RivalTuning[cell] = &rivalTuning[cell];
    api.PatchRecordA = patchRecordA;
    api.PatchRecordB = patchRecordB;
    api.FogSwitch = &fogSwitch;
    api.FogRecord = fogRecord;
    return api;
}

// ------------------------------------------------------------ loader and extension

bool rendererInstalled = false;
ModRecord rendererRecord{{}, "mods/hvn-render-fix"};

// Counts the lookup whether or not it succeeds. The id is found only while rendererInstalled is
// set, so StartMod sets the flag before StartUp runs.
const ModRecord* KARTMOD_CDECL FindModById(const char* id) {
    ++hostCounters.hostCalls;
    if (rendererInstalled && std::strcmp(id, "hvn-render-fix") == 0) return &rendererRecord;
    return nullptr;
}

void KARTMOD_CDECL RedirectFile(const char*, const char*) { ++hostCounters.hostCalls; }

ModDirectory modDirectory{{}, FindModById, {}};

LoaderHelpers MakeLoaderHelpers() {
    LoaderHelpers helpers{};
    helpers.RedirectFile = RedirectFile;
    helpers.modDirectory = &modDirectory;
    return helpers;
}
LoaderHelpers loaderHelperRecord = MakeLoaderHelpers();

void KARTMOD_CDECL DrawNode(ObjectNode*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL DrawModel(void*) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL SetUvOffset(float, float) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL SetTextureCallback(TextureCallback) { ++hostCounters.hostCalls; }
void KARTMOD_CDECL SetDrawMode(int32_t) { ++hostCounters.hostCalls; }

void* drawOps[32];
void* renderStateOps[8];

// The two tables have static storage and outlive this call, while the record that names them is
// gone on return. Slots not set here stay null.
void OfferRendererTables() {
    drawOps[kDrawVolume] = reinterpret_cast<void*>(&DrawNode);
    drawOps[kDrawModel] = reinterpret_cast<void*>(&DrawModel);
    drawOps[kDrawObject] = reinterpret_cast<void*>(&DrawNode);
    drawOps[kSetUvOffset] = reinterpret_cast<void*>(&SetUvOffset);
    drawOps[kSetTextureCallback] = reinterpret_cast<void*>(&SetTextureCallback);
    renderStateOps[kSetDrawMode] = reinterpret_cast<void*>(&SetDrawMode);
    RendererApi api{};
    api.versionMajor = 1;
    api.versionMinor = 4;
    api.drawOps = drawOps;
    api.renderStateOps = renderStateOps;
    AcceptRendererApi(&api);
}

// The host calls its routines through pointers it cannot see through.
template <typename Routine>
Routine Opaque(Routine routine) {
    // The volatile read hides which routine is held, so the compiler can neither inline the call
    // nor make it a direct one.
    Routine volatile held = routine;
    return held;
}

}  // namespace

extern "C" {
// Filled during static initialisation, so static initialisers in other files cannot rely on its
// contents.
__attribute__((visibility("default"))) HostApi KartHostApi = MakeHostApi();
}

void(KARTMOD_CDECL* volatile emptyHostRoutine)() = Empty;

void SetRendererInstalled(bool installed) { rendererInstalled = installed; }

const LoaderHelpers* BenchLoaderHelpers() { return &loaderHelperRecord; }

void UndoHooks() {
    for (CodeHook* hook : {&loadHook, &unloadHook, &backgroundHook, &rivalsHook, &musicHook}) {
        // A null replacement marks a hook as not applied, and its saved bytes are then left alone.
        // Clearing it below makes a second call do nothing.
        if (hook->replacement == nullptr) continue;
        // Writes over the start of the routine's code, so that page must still be writable;
        // nothing in this function changes its protection.
        std::memcpy(hook->target, hook->saved, 5);
        hook->replacement = nullptr;
    }
}

void StartMod(const std::string& folder, bool renderer) {
    UndoHooks();
    SetRendererInstalled(renderer);
    // Drops the tables of an earlier start, so that a start without the renderer does not find
    // them still set.
    rendererDrawOps = nullptr;
    rendererStateOps = nullptr;
    StartUp(folder.c_str(), BenchLoaderHelpers());
    if (renderer) OfferRendererTables();
}

Race::Race(int course, int buildings) : course_(course) {
    const int count = buildings + 1;
    // Both vectors get their final size here. Begin stores pointers into states_, so a later
    // resize, or a copy of a Race already begun, would leave objects pointing at the wrong states.
    states_.resize(count);
    objects_.resize(count);
    for (int i = 0; i < count; ++i) {
        EntityState& state = states_[i];
        state = EntityState{};
        // The values depend only on the index, so each run has the same scene. Building 8 stands
        // at x 80 and z -32 with rotation 0x4000 and, as 8 % 7 is 1, an x scale of 1.5.
        state.position[0] = 10.0f * static_cast<float>(i);
        state.position[2] = -4.0f * static_cast<float>(i);
        state.rotation[1] = i * 0x800;
        const bool lumox = i == buildings;
        state.scale[0] = lumox ? 1.0f : static_cast<float>(i % 7) + 0.5f;
        state.scale[1] = state.scale[2] = 1.0f;
        state.count = lumox ? 3 : 0;  // three of the six parts lit
        state.value = 0x400;
    }
}

void Race::Begin() {
    // Set before the calls below, because a hook can read it through CurrentCourse. Course 1 is
    // stored as 2, course 3 as 4.
    currentCourse = course_ + 1;
    Opaque(KartHostApi.CourseLoad)();
    Opaque(KartHostApi.CourseRivalSetUp)();
    Opaque(KartHostApi.CourseMusicStart)(0);
    const TrackObjectList& list = trackObjectListHeader;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const int row = i + 1 == objects_.size() ? 14 : 13;  // "KART LUMOX", "KART BUILD"
        TaskObject& object = objects_[i];
        // Clears what an earlier race left in the object. The states are set up only in the
        // constructor, so changes made to them carry over into the next race.
        object = TaskObject{};
        object.state = &states_[i];
        // The factory stands in as the update and is run once; it is expected to put the real
        // update in its place, as HostFactory does. With a list of 14 entries row 13 exists but
        // row 14 does not, so the last object would get no update.
        object.update = row < list.count ? list.entries[row].factory : nullptr;
        if (object.update != nullptr) object.update(&object);
    }
}

void Race::Frame() {
    ++frameCounter;
    Opaque(KartHostApi.CourseBackgroundDraw)(0);
    for (TaskObject& object : objects_) {
        // Each pointer is tested right before its call, so a display that the object's update sets
        // already runs in the same frame.
        if (object.update != nullptr) Opaque(object.update)(&object);
        if (object.display != nullptr) Opaque(object.display)(&object);
        if (object.display2 != nullptr) Opaque(object.display2)(&object);
    }
}

// The objects are not cleared here; the next Begin does that.
void Race::End() { Opaque(KartHostApi.CourseUnload)(); }
