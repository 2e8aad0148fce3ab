// The renderer extension ("hvn-render-fix"): the record it hands to RF_Init
// and its DrawOps and RenderStateOps tables.
#pragma once

#include <cstdint>

// The extension calls the mod's RF_Init with a record of that version.
void ExtensionCallsRfInit(uint8_t major, uint8_t minor);
