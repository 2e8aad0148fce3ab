/*
 * Builds the host's own list of track object kinds and describes the installed list for the dump.
 * Each row pairs a factory with a name; a factory run on an object stores the shared update and
 * delete routines in it. The dump reads whatever list the header in the host's cells holds, so it
 * tells host rows from the mod's by the factory's address.
 */
#include "objects.h"

#include <utility>

#include "host_state.h"
#include "naming.h"
#include "platform.h"
#include "trace.h"

namespace {

// Each host kind gets a routine of its own, so that the dump can tell them
// apart; what a host object does while it runs is of no interest to the mod.
template <int Row>
__attribute__((noinline)) void KARTMOD_CDECL HostFactory(TaskObject* object) {
    object->update = HostObjectUpdate;
    object->remove = HostObjectDelete;
}

template <int... Rows>
constexpr auto MakeHostFactories(std::integer_sequence<int, Rows...>) {
    return std::array<TaskRoutine, sizeof...(Rows)>{HostFactory<Rows>...};
}

// Matched to kHostFactories by index: row 3 is "GATE" with HostFactory<3>. A name left out at the
// end would compile and leave a null there.
const char* const kHostKindNames[kHostFactoryCount] = {
    "DMYOBJ",    "JUMP PANEL", "DASH PANEL", "GATE",   "GATE2",  "KANBAN", "RESTART_OBJ",
    "LIGHT SW",  "CART RING",  "BALOON",     "HIKOUSEN", "KAKUSI", "G RING",
};

// Static because the header HostTrackObjectList returns points into it; each call rewrites the
// same rows.
TrackObjectEntry hostObjectList[kHostFactoryCount];

// A list row of the mod is read with care: the header may point anywhere.
constexpr int32_t kMostRowsShown = 256;

// Compares addresses only and never calls the factory. A mod's row that reuses a host factory
// therefore shows "host".
const char* FactoryOwner(TaskRoutine factory) {
    if (factory == nullptr) return "null";
    for (TaskRoutine hostFactory : kHostFactories) {
        if (factory == hostFactory) return "host";
    }
    if (AddressInModLibrary(reinterpret_cast<const void*>(factory))) return "mod";
    return "unknown";
}

}  // namespace

// The sequence expands to 0 through 12, so element N is HostFactory<N>.
extern const std::array<TaskRoutine, kHostFactoryCount> kHostFactories =
    MakeHostFactories(std::make_integer_sequence<int, kHostFactoryCount>{});

// Frees nothing: it only clears the update routine, and `remove` stays set.
void KARTMOD_CDECL HostObjectDelete(TaskObject* object) { object->update = nullptr; }

void KARTMOD_CDECL HostObjectUpdate(TaskObject*) {}

// Accepts any position without reading it, so a null one does no harm here; the call only leaves a
// trace line.
uint8_t KARTMOD_CDECL HostAcceptObject(const float* position) {
    TraceLine line;
    line["object"] = 0;
    line["result"] = true;
    (void)position;
    Trace("HostAcceptObject", line);
    return 1;
}

TrackObjectList HostTrackObjectList() {
    for (int row = 0; row < kHostFactoryCount; ++row) {
        hostObjectList[row] = {2, 2, 2, 0.0f, kHostFactories[row], kHostKindNames[row]};
    }
    return {kHostFactoryCount, hostObjectList};
}

nlohmann::ordered_json DumpObjectList() {
    const TrackObjectList& header = host.cells.trackObjectListHeader;
    nlohmann::ordered_json list;
    list["count"] = header.count;
    list["rows"] = nlohmann::ordered_json::array();
    // The count is already stored, so a header claiming 300 rows dumps that count with an empty
    // row array; 256 is the largest count whose rows are read.
    if (header.entries == nullptr || header.count < 0 || header.count > kMostRowsShown) return list;
    for (int32_t row = 0; row < header.count; ++row) {
        const TrackObjectEntry& entry = header.entries[row];
        nlohmann::ordered_json shown;
        shown["name"] = entry.name != nullptr ? nlohmann::ordered_json(entry.name) : nullptr;
        shown["flags"] = entry.flags;
        shown["group"] = entry.group;
        shown["extra"] = entry.extra;
        // An infinite or NaN range becomes null, as JSON has no number for it.
        shown["range"] = FloatValue(entry.range);
        shown["factory"] = FactoryOwner(entry.factory);
        list["rows"].push_back(shown);
    }
    return list;
}

nlohmann::ordered_json DumpObjects() { return nlohmann::ordered_json::array(); }
