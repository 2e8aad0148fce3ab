// The renderer extension ("hvn-render-fix"): the record it hands to RF_Init
// and its DrawOps and RenderStateOps tables.
#pragma once

#include <cstdint>

// The extension calls the mod's RF_Init with a record of that version.
void ExtensionCallsRfInit(uint8_t major, uint8_t minor);

// The mode the mod last set with setDrawMode; kDefaultDrawMode (what -1
// returns to) until it sets one.
inline constexpr int32_t kDefaultDrawMode = -1;
int32_t ExtensionDrawMode();

// A texture callback is installed with setTextureCallback.
bool ExtensionCallbackInstalled();
