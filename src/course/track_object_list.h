#pragma once

#include "host/host_api.h"

inline constexpr int kTrackObjectRowCount = 15;
extern TrackObjectEntry trackObjectList[kTrackObjectRowCount];

// Writes "Replacing Kart table." and points the host's list header at the mod's list.
void InstallTrackObjectList();
