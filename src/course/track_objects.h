// The mod's two track object kinds: buildings and the six-part object.
#pragma once

#include "host/host_api.h"

// The building row from the scale x, or -1 when no row fits (a negative
// remainder, a scale that is not a number or out of range).
int BuildingSelector(const EntityState& state);

void KARTMOD_CDECL KartBuildFactory(TaskObject* object);
void KARTMOD_CDECL KartLumoxFactory(TaskObject* object);
void KARTMOD_CDECL KartBuildDisplay(TaskObject* object);
void KARTMOD_CDECL KartBuildVolumeDisplay(TaskObject* object);
void KARTMOD_CDECL KartLumoxDisplay(TaskObject* object);
