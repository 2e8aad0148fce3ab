#include "course/track_object_list.h"

#include <atomic>

#include "course/track_objects.h"
#include "host/host.h"

namespace {

// The host's thirteen kart object kinds, then the mod's two.
constexpr const char* kRowNames[kTrackObjectRowCount] = {
    "DMYOBJ", "JUMP PANEL", "DASH PANEL", "GATE", "GATE2", "KANBAN", "RESTART_OBJ", "LIGHT SW",
    "CART RING", "BALOON", "HIKOUSEN", "KAKUSI", "G RING", "KART BUILD", "KART LUMOX",
};
constexpr int kHostRowCount = 13;

}  // namespace

// Filled once the host's factories are known; constant afterwards.
TrackObjectEntry trackObjectList[kTrackObjectRowCount];

void InstallTrackObjectList() {
    hostApi.HostLog("Replacing Kart table.");
    for (int row = 0; row < kTrackObjectRowCount; ++row) {
        TaskRoutine factory = row < kHostRowCount ? hostApi.hostFactories[row]
                              : row == 13         ? KartBuildFactory
                                                  : KartLumoxFactory;
        trackObjectList[row] = TrackObjectEntry{2, 2, 2, 0.0f, factory, kRowNames[row]};
    }
    // Count first, then the list: the fence keeps the compiler from swapping the stores.
    hostApi.TrackObjectListHeader->count = kTrackObjectRowCount;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    hostApi.TrackObjectListHeader->entries = trackObjectList;
}
