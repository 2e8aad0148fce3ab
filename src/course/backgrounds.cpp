#include "course/backgrounds.h"

#include <bit>

#include "assets/asset_catalogue.h"
#include "entry/mod_settings.h"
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

// Sums and quotients in double precision from the single-precision inputs.
float Wide(double value) { return static_cast<float>(value); }

}  // namespace

void DrawBackground1A() {
    hostApi.HostBackgroundStepA();
    hostApi.HostBackgroundStepB();
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(BgCustomTextureSet, Wide(camera.x / 1.5), Wide(h + 850.0), Wide(camera.z / 1.5),
              2.75f, [] { Draw(kBg1a, 2); });
}

void DrawBackground2A() {
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(BgCustomTextureSet, camera.x, Wide(h + 950.0), camera.z, kNoScale,
              [] { Draw(kSkybox2a, 8); });
    DrawGroup(BgCustomTextureSet, 0.0f, 0.0f, 0.0f, kNoScale, [] { Draw(kBg2a, 1); });
}

void DrawBackground3A() {
    const Camera camera = CurrentCamera();
    const float h = SkyBase();
    DrawGroup(BgCustomTextureSet, camera.x, Wide(h + 1350.0), camera.z, kNoScale,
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
    const int32_t course = *hostApi.CurrentCourse;
    if (course == 2 && modSettings.beginner == 1) {
        DrawBackground1A();
    } else if (course == 3 && modSettings.standard == 1) {
        DrawBackground2A();
    } else if (course == 4) {
        if (modSettings.expert == 1) {
            DrawBackground3A();
        } else {
            DrawBackground3B();
        }
    } else {
        backgroundHook.CallThrough(arg);
    }
}
