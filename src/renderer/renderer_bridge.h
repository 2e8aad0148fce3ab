// The renderer extension: the tables RF_Init receives and the draw helper
// every drawing routine goes through.
#pragma once

#include "host/host_api.h"

extern void* const* rendererDrawOps;
extern void* const* rendererStateOps;

// Stores the tables of a record whose interface version is 1.4 or later.
void AcceptRendererApi(const RendererApi* api);

// The extension is found in the mod directory and its tables were received.
bool RendererUsable();

// Draws a hierarchy in a draw mode through the extension, else through the host.
void DrawWithMode(ObjectNode* node, int32_t mode);

uint16_t KARTMOD_CDECL ScrollCallbackSlow(uint16_t textureIndex);
uint16_t KARTMOD_CDECL ScrollCallbackFast(uint16_t textureIndex);

// Typed calls of the extension's table entries; only while RendererUsable().
void ExtensionDrawVolume(ObjectNode* node);
void ExtensionDrawModel(void* model);
void ExtensionSetUvOffset(float u, float v);
void ExtensionSetTextureCallback(TextureCallback callback);
void ExtensionSetDrawMode(int32_t mode);
