#include "entry/start_up.h"

#include <cstring>

#include "assets/asset_catalogue.h"
#include "course/backgrounds.h"
#include "course/course_hooks.h"
#include "course/course_layouts.h"
#include "course/rival_tuning.h"
#include "course/track_object_list.h"
#include "entry/companion.h"
#include "state/mod_settings.h"
#include "state/mod_state.h"
#include "host/code_hook.h"
#include "host/host.h"

bool rendererPresent = false;
LoaderHelpers loaderHelpers;

namespace {

const ModRecord* FindMod(const LoaderHelpers* helpers, const char* id) {
    const ModDirectory* directory = helpers->modDirectory;
    if (directory == nullptr || directory->FindModById == nullptr) return nullptr;
    return directory->FindModById(id);
}

void* Routine(void(KARTMOD_CDECL* routine)()) { return reinterpret_cast<void*>(routine); }
void* Routine(void(KARTMOD_CDECL* routine)(uint32_t)) { return reinterpret_cast<void*>(routine); }

}  // namespace

void StartUp(const char* folder, const LoaderHelpers* helpers) {
    if (folder == nullptr || helpers == nullptr || !BindHost(folder)) return;
    AimCodeHooks();

    // 1. The two optional mods.
    const ModRecord* renderer = FindMod(helpers, "hvn-render-fix");
    const ModRecord* companion = FindMod(helpers, "kart-dlc");

    // 2. What later steps and the draw routines rely on; the folder text is
    // handed to the steps that read it (3 and 6).
    rendererPresent = renderer != nullptr;
    std::memcpy(&loaderHelpers, helpers, sizeof loaderHelpers);

    // 3. The mod's own settings.
    modSettings = ReadModSettings(folder);

    // 4. The companion pack claims its course slots first.
    if (companion != nullptr) ArbitrateCompanionCourses(companion, modSettings);

    // 5. The final variants.
    hostApi.HostLog("Track 1 %i", modSettings.beginner);
    hostApi.HostLog("Track 2 %i", modSettings.standard);
    hostApi.HostLog("Track 3 %i", modSettings.expert);

    // 6. Every model, before anything can draw.
    LoadAssetCatalogue(folder);

    // 7. The track object kinds, the mod's two included.
    InstallTrackObjectList();

    // 8. The course hooks, whatever the settings say.
    hostApi.HostLog("Hooking Kart functions.");
    loadHook.Apply(Routine(OnCourseLoad));
    unloadHook.Apply(Routine(OnCourseUnload));
    backgroundHook.Apply(Routine(OnCourseBackgroundDraw));

    // 9. Road layouts and object-set files.
    InstallCourseVariants(modSettings);

    // 10 to 12. The switches.
    if (modSettings.ai) rivalsHook.Apply(Routine(OnCourseRivalSetUp));
    if (modSettings.music) InstallMusicHook();
    if (modSettings.shc) ApplyRecordPatch();
}
