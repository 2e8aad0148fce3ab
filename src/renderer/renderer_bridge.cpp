#include "renderer/renderer_bridge.h"

#include <bit>

#include "state/mod_state.h"
#include "host/host.h"

void* const* rendererDrawOps = nullptr;
void* const* rendererStateOps = nullptr;

namespace {

template <typename Fn>
Fn DrawOp(unsigned entry) {
    return reinterpret_cast<Fn>(rendererDrawOps[entry]);
}

template <typename Fn>
Fn StateOp(unsigned entry) {
    return reinterpret_cast<Fn>(rendererStateOps[entry]);
}

constexpr float kSlowScroll = std::bit_cast<float>(0x3F19999Au);  // 0.6
constexpr float kFastScroll = std::bit_cast<float>(0x3F99999Au);  // 1.2
constexpr float kOneTexel = 0.00390625f;                          // 1/256
constexpr uint16_t kCloudTexture = 2;

// The texture index comes back unchanged; the scrolling is a side effect, the UV offset set in the
// extension.
uint16_t Scroll(uint16_t textureIndex, float speed) {
    if (!RendererUsable()) return textureIndex;
    if (textureIndex == kCloudTexture) {
        // Single precision, in this order, as the scrolling has always been computed.
        const float frame = static_cast<float>(*hostApi.FrameCounter);
        const float scaled = frame * speed;
        // At frame 100 and speed 0.6, 60 texels give u = -0.234375.
        const float u = -(scaled * kOneTexel);
        ExtensionSetUvOffset(u, 0.0f);
    } else {
        // Clears the offset a cloud texture may have left, which would otherwise shift this
        // texture too.
        ExtensionSetUvOffset(0.0f, 0.0f);
    }
    return textureIndex;
}

}  // namespace

void AcceptRendererApi(const RendererApi* api) {
    if (api == nullptr) return;
    const uint8_t major = api->versionMajor;
    const uint8_t minor = api->versionMinor;
    // 1.4 and 2.0 pass; 1.3 leaves the stored tables as they were.
    if (major > 1 || (major == 1 && minor >= 4)) {
        rendererDrawOps = api->drawOps;
        rendererStateOps = api->renderStateOps;
    }
}

bool RendererUsable() {
    return rendererPresent && rendererDrawOps != nullptr && rendererStateOps != nullptr;
}

void DrawWithMode(ObjectNode* node, int32_t mode) {
    if (RendererUsable()) {
        ExtensionSetDrawMode(mode);
        DrawOp<DrawObjectFn>(kDrawObject)(node);
        // The mode outlasts the call, so it is put back to -1 for later draws.
        ExtensionSetDrawMode(-1);
    } else {
        // The host's draw takes no mode, so `mode` has no effect here.
        hostApi.HostDrawObject(node);
    }
}

uint16_t KARTMOD_CDECL ScrollCallbackSlow(uint16_t textureIndex) {
    return Scroll(textureIndex, kSlowScroll);
}

uint16_t KARTMOD_CDECL ScrollCallbackFast(uint16_t textureIndex) {
    return Scroll(textureIndex, kFastScroll);
}

void ExtensionDrawVolume(ObjectNode* node) { DrawOp<DrawVolumeFn>(kDrawVolume)(node); }
void ExtensionDrawModel(void* model) { DrawOp<DrawModelFn>(kDrawModel)(model); }
void ExtensionSetUvOffset(float u, float v) { DrawOp<SetUvOffsetFn>(kSetUvOffset)(u, v); }
void ExtensionSetTextureCallback(TextureCallback callback) {
    DrawOp<SetTextureCallbackFn>(kSetTextureCallback)(callback);
}
void ExtensionSetDrawMode(int32_t mode) { StateOp<SetDrawModeFn>(kSetDrawMode)(mode); }
