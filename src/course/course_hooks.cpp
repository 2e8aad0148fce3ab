/*
 * Wraps the host's course load, unload and music start: each hook calls the host's routine first,
 * then adds the mod's part from the row in play.
 */
#include "course/course_hooks.h"

#include "course/course_effects.h"
#include "state/mod_settings.h"
#include "host/code_hook.h"
#include "host/host.h"

// True from library load, so the first music start of the process is served.
bool musicPending = true;

void KARTMOD_CDECL OnCourseLoad() {
    loadHook.CallThrough();
    // Stands before the kart-course test, so the sets are loaded on other courses too and match
    // the releases in OnCourseUnload.
    for (const CourseTextureSet& entry : kCourseTextureSets) {
        hostApi.HostLoadTextureSet(entry.archive, entry.set);
    }
    const VariantEffects* effects = EffectsInPlay(modSettings, *hostApi.CurrentCourse);
    if (effects == nullptr) return;
    if (effects->fog != nullptr) {
        *hostApi.FogSwitch = 1;
        hostApi.HostFogSetUp();
        hostApi.HostLoadFog(effects->fog, hostApi.FogRecord);
    }
    if (effects->lights != nullptr) hostApi.HostLoadLights(effects->lights);
}

void KARTMOD_CDECL OnCourseUnload() {
    unloadHook.CallThrough();
    musicPending = true;
    for (const CourseTextureSet& entry : kCourseTextureSets) {
        hostApi.HostReleaseTextureSet(entry.set);
    }
}

void KARTMOD_CDECL OnCourseMusicStart(uint32_t arg) {
    musicHook.CallThrough(arg);
    if (!musicPending) return;
    const VariantEffects* effects = EffectsInPlay(modSettings, *hostApi.CurrentCourse);
    if (effects != nullptr && effects->music != nullptr) hostApi.HostPlayMusic(effects->music);
    // Cleared even when the row names no music, so a second start before the next unload is left
    // to the host.
    musicPending = false;
}

void InstallMusicHook() {
    hostApi.HostLog("Hooking Music");
    musicHook.Apply(reinterpret_cast<void*>(OnCourseMusicStart));
}
