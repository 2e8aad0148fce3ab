#include "course/backgrounds.h"

#include <bit>

#include "assets/asset_catalogue.h"
#include "course/course_effects.h"
#include "state/mod_settings.h"
#include "host/code_hook.h"
#include "host/host.h"
#include "renderer/renderer_bridge.h"

namespace {

constexpr uint32_t kDrawControlMask = 0x100;
// The second cloud layer lies this far below the first (bit pattern 0xC46BC186).
constexpr float kCloudLayerDrop = std::bit_cast<float>(0xC46BC186u);

struct Camera {
    float x;
    float z;
};

Camera CurrentCamera() {
    const float* camera = hostApi.CameraTable[*hostApi.CurrentScreen];
    return Camera{camera[0], camera[2]};
}

float SkyBase() { return *hostApi.SkyBaseHeight; }

// A background model that did not load is left out; its group still runs.
void Draw(BackgroundModel model, int32_t mode) {
    ObjectNode* node = assetCatalogue.BackgroundModels[model];
    if (node != nullptr) DrawWithMode(node, mode);
}

// Push, texture set, translate, optional scale, draw control on; `draws`;
// draw control off, pop.
template <typename Draws>
void DrawGroup(TextureSet& set, float x, float y, float z, float scale, Draws draws) {
    hostApi.HostPushMatrix();
    hostApi.HostUseTextureSet(&set);
    hostApi.HostTranslate(nullptr, x, y, z);
    if (scale != 0.0f) hostApi.HostScale(nullptr, scale, scale, scale);
    hostApi.HostEnableDrawControl(kDrawControlMask);
    draws();
    hostApi.HostDisableDrawControl(kDrawControlMask);
    hostApi.HostPopMatrix();
}

constexpr float kNoScale = 0.0f;

// The background sums and quotients are taken in double precision from the
// single-precision inputs; this rounds each result back to single precision.
float NarrowToFloat(double value) { return static_cast<float>(value); }

}  // namespace

void DrawBackground1A() {
    hostApi.HostBackgroundStepA();
    hostApi.HostBackgroundStepB();
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(BgCustomTextureSet, NarrowToFloat(camera.x / 1.5), NarrowToFloat(h + 850.0), NarrowToFloat(camera.z / 1.5),
              2.75f, [] { Draw(kBg1a, 2); });
}

void DrawBackground2A() {
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(BgCustomTextureSet, camera.x, NarrowToFloat(h + 950.0), camera.z, kNoScale,
              [] { Draw(kSkybox2a, 8); });
    DrawGroup(BgCustomTextureSet, 0.0f, 0.0f, 0.0f, kNoScale, [] { Draw(kBg2a, 1); });
}

void DrawBackground3A() {
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(BgCustomTextureSet, camera.x, NarrowToFloat(h + 1350.0), camera.z, kNoScale,
              [] { Draw(kSkybox3a, 1); });
}

void DrawBackground3B() {
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(Bg3BTextureSet, camera.x, h + 100.0f, camera.z, 2.75f, [] { Draw(kSkybox3b, 1); });
    DrawGroup(Bg3BTextureSet, 0.0f, 250.0f, 0.0f, kNoScale, [] { Draw(kBg3bPyramid2, 2); });
    DrawGroup(Bg3BTextureSet, 0.0f, 0.0f, 0.0f, kNoScale, [] {
        Draw(kBg3bPyramid, 2);
        Draw(kBg3bStatues, 2);
    });
    // Two layers of the same cloud model, their texture 2 scrolling at two speeds.
    DrawGroup(Bg3BTextureSet, camera.x, h - 900.0f, camera.z, kNoScale, [] {
        if (RendererUsable()) ExtensionSetTextureCallback(ScrollCallbackSlow);
        Draw(kSkyboxCloud, 8);
        if (RendererUsable()) ExtensionSetTextureCallback(ScrollCallbackFast);
        hostApi.HostTranslate(nullptr, 0.0f, kCloudLayerDrop, 0.0f);
        Draw(kSkyboxCloud, 8);
        if (RendererUsable()) {
            ExtensionSetTextureCallback(nullptr);
            ExtensionSetUvOffset(0.0f, 0.0f);
        }
    });
}

void KARTMOD_CDECL OnCourseBackgroundDraw(uint32_t arg) {
    const VariantEffects* effects = EffectsInPlay(modSettings, *hostApi.CurrentCourse);
    switch (effects != nullptr ? effects->background : Background::Host) {
        case Background::Sky1A: DrawBackground1A(); break;
        case Background::Sky2A: DrawBackground2A(); break;
        case Background::Sky3A: DrawBackground3A(); break;
        case Background::Sky3B: DrawBackground3B(); break;
        case Background::Host: backgroundHook.CallThrough(arg); break;
    }
}
