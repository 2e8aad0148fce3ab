#include "course/course_hooks.h"

#include "assets/asset_catalogue.h"
#include "entry/mod_settings.h"
#include "host/code_hook.h"
#include "host/host.h"

// True from library load, so the first music start of the process is served.
bool musicPending = true;

namespace {

struct ArchiveSet {
    const char* archive;
    TextureSet* set;
};

// Loaded after every course load and released after every unload, in this order.
const ArchiveSet kCourseTextureSets[3] = {
    {"building_obj", &BuildingTextureSet},
    {"bgCustom", &BgCustomTextureSet},
    {"bg3B", &Bg3BTextureSet},
};

constexpr int32_t kStandardCourse = 3;
constexpr int32_t kExpertCourse = 4;

}  // namespace

void KARTMOD_CDECL OnCourseLoad() {
    loadHook.CallThrough();
    for (const ArchiveSet& entry : kCourseTextureSets) {
        hostApi.HostLoadTextureSet(entry.archive, entry.set);
    }
    const int32_t course = *hostApi.CurrentCourse;
    if (course == kStandardCourse && modSettings.standard == 1) {
        *hostApi.FogSwitch = 1;
        hostApi.HostFogSetUp();
        hostApi.HostLoadFog("VK_CART_FOG_2A.bin", hostApi.FogRecord);
    }
    if (course == kExpertCourse && modSettings.expert == 1) {
        hostApi.HostLoadLights("VK_CART_LIGHT_3A.bin");
    }
}

void KARTMOD_CDECL OnCourseUnload() {
    unloadHook.CallThrough();
    musicPending = true;
    for (const ArchiveSet& entry : kCourseTextureSets) {
        hostApi.HostReleaseTextureSet(entry.set);
    }
}

void KARTMOD_CDECL OnCourseMusicStart(uint32_t arg) {
    musicHook.CallThrough(arg);
    if (!musicPending) return;
    const int32_t course = *hostApi.CurrentCourse;
    if (course == kStandardCourse && modSettings.standard == 1) {
        hostApi.HostPlayMusic("icecap3.adx");
    }
    if (course == kExpertCourse) {
        hostApi.HostPlayMusic(modSettings.expert == 1 ? "advsng_4.adx" : "QRVSandHill.adx");
    }
    musicPending = false;
}

void InstallMusicHook() {
    hostApi.HostLog("Hooking Music");
    musicHook.Apply(reinterpret_cast<void*>(OnCourseMusicStart));
}
