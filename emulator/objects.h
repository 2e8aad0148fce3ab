// The host's track objects: its own object kinds and list, the routines it
// stores in object slots, and what the dump shows of the installed list.
#pragma once

#include <array>

#include <nlohmann/json.hpp>

#include "host/host_api.h"

inline constexpr int kHostFactoryCount = 13;

// The factories of the host's own kinds, list rows 0 to 12.
extern const std::array<TaskRoutine, kHostFactoryCount> kHostFactories;

void KARTMOD_CDECL HostObjectDelete(TaskObject* object);
void KARTMOD_CDECL HostObjectUpdate(TaskObject* object);
uint8_t KARTMOD_CDECL HostAcceptObject(const float* position);

// The host's own list of its thirteen kart object kinds.
TrackObjectList HostTrackObjectList();

// The dump's `objectList`: the list the header points to now.
nlohmann::ordered_json DumpObjectList();
// The dump's `objects`: every object the host has started.
nlohmann::ordered_json DumpObjects();
