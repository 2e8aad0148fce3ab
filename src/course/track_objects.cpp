/*
 * Sets up and draws the mod's two kinds of track object. The factories run first and store the
 * display routines in the task object; a display routine then reads the object's state each time
 * it is called and draws from the asset catalogue. Assets may be null, so each draw is tested,
 * while matrix pushes and pops stay outside those tests and remain balanced.
 */
#include "course/track_objects.h"

#include <cmath>

#include "assets/asset_catalogue.h"
#include "state/mod_state.h"
#include "host/host.h"
#include "renderer/renderer_bridge.h"

namespace {

constexpr uint32_t kUnlitTint = 0xFF308030;  // alpha FF, red 30, green 80, blue 30

// Null when the scale selects no row; a row found may still lack its model or its volume, so
// callers test both.
const BuildingKind* SelectedBuilding(const EntityState& state) {
    const int row = BuildingSelector(state);
    return row < 0 ? nullptr : &assetCatalogue.buildingKinds[row];
}

void PlaceAt(const EntityState& state, int32_t angle) {
    hostApi.HostTranslateV(state.position);
    hostApi.HostRotateY(nullptr, angle);
}

}  // namespace

// Flooring sends -0.5 to -1, where a plain cast would give 0. The remainder keeps the sign of the
// value, so a negative one gives -1, except that a negative multiple of the count leaves 0 and
// selects the first row.
int BuildingSelector(const EntityState& state) {
    const double floored = std::floor(static_cast<double>(state.scale[0]));
    // A scale that is not a number or whose floor has no 32-bit value selects no row.
    if (!(floored >= -2147483648.0 && floored <= 2147483647.0)) return -1;
    const int32_t row = static_cast<int32_t>(floored) % kBuildingKindCount;
    return row < 0 ? -1 : row;
}

// An object the host does not accept is left without any of these routines.
void KARTMOD_CDECL KartBuildFactory(TaskObject* object) {
    if (!hostApi.HostAcceptObject(object->state->position)) return;
    object->display = KartBuildDisplay;
    if (rendererPresent) object->display2 = KartBuildVolumeDisplay;
    object->remove = hostApi.HostObjectDelete;
}

void KARTMOD_CDECL KartLumoxFactory(TaskObject* object) {
    if (!hostApi.HostAcceptObject(object->state->position)) return;
    object->display = KartLumoxDisplay;
    object->update = hostApi.HostObjectUpdate;
    object->remove = hostApi.HostObjectDelete;
}

void KARTMOD_CDECL KartBuildDisplay(TaskObject* object) {
    const EntityState& state = *object->state;
    const BuildingKind* kind = SelectedBuilding(state);
    hostApi.HostUseTextureSet(&BuildingTextureSet);
    hostApi.HostPushMatrix();
    PlaceAt(state, state.rotation[1]);
    if (kind != nullptr && kind->model != nullptr) DrawWithMode(kind->model, 1);
    hostApi.HostPopMatrix();
}

void KARTMOD_CDECL KartBuildVolumeDisplay(TaskObject* object) {
    const EntityState& state = *object->state;
    const BuildingKind* kind = SelectedBuilding(state);
    hostApi.HostPushMatrix();
    PlaceAt(state, state.rotation[1]);
    // The factory tested only that the renderer is present; whether it can be used is asked again
    // at each draw.
    if (kind != nullptr && kind->volume != nullptr && RendererUsable()) {
        ExtensionDrawVolume(kind->volume);
    }
    hostApi.HostPopMatrix();
}

void KARTMOD_CDECL KartLumoxDisplay(TaskObject* object) {
    const EntityState& state = *object->state;
    hostApi.HostPushMatrix();
    hostApi.HostUseTextureSet(&BuildingTextureSet);
    PlaceAt(state, state.rotation[1]);
    if (ObjectNode* body = LumoxBody()) DrawWithMode(body, 1);

    // The six parts turn together on the hub, by the object's 16-bit value.
    hostApi.HostPushMatrix();
    if (const ObjectNode* hub = LumoxHub()) hostApi.HostTranslateV(hub->position);
    // Added as unsigned numbers so that a sum past the 32-bit range wraps round instead of being
    // signed overflow.
    hostApi.HostRotateY(nullptr, static_cast<int32_t>(static_cast<uint32_t>(state.rotation[1]) +
                                                      static_cast<uint32_t>(int32_t{state.value})));
    for (int part = 0; part < kLumoxPartCount; ++part) {
        void* model = assetCatalogue.LumoxParts[part];
        if (model == nullptr) continue;
        // Parts with an index below the count are drawn plain and the rest tinted: a count of 2
        // leaves parts 0 and 1 plain and tints 2 to 5.
        if (state.count > part) {
            if (RendererUsable()) {
                ExtensionSetDrawMode(8);
                ExtensionDrawModel(model);
                ExtensionSetDrawMode(-1);
            } else {
                hostApi.HostDrawModel(model);
            }
        } else {
            hostApi.HostDrawModelTinted(model, kUnlitTint);
        }
    }
    hostApi.HostPopMatrix();
    hostApi.HostPopMatrix();
}
