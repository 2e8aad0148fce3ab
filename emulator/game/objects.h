// The host's track objects: its own object kinds and list, the objects it
// starts from the installed list with their TaskObject and EntityState, the
// routines it stores in object slots, and what the dump shows of them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_records.h"

inline constexpr int kHostFactoryCount = 13;

// The factories of the host's own kinds, list rows 0 to 12.
extern const std::array<TaskRoutine, kHostFactoryCount> kHostFactories;

void KARTMOD_CDECL HostObjectDelete(TaskObject* object);
void KARTMOD_CDECL HostObjectUpdate(TaskObject* object);
uint8_t KARTMOD_CDECL HostAcceptObject(const float* position);

// The host's own list of its thirteen kart object kinds.
TrackObjectList HostTrackObjectList();

// Where and how an object is placed: what its EntityState starts with.
struct ObjectPlacement {
    int row = 0;
    int8_t count = 0;
    int16_t value = 0;
    int32_t rotation[3] = {0, 0, 0};
    float position[3] = {0.0f, 0.0f, 0.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
};

// The four routine slots of a TaskObject that the host runs.
enum class ObjectSlot { Update, Display, Display2, Delete };

// Starts an object of row `placement.row` of the installed track object list:
// makes its TaskObject and EntityState, puts the row's factory in the update
// slot and runs it once.  Gives the object's number (1, 2, ...), or 0 with
// the reason in `error` when the list has no such row.
int SpawnObject(const ObjectPlacement& placement, std::string& error);

// Runs that slot of object `id`; an empty slot is skipped.  False, with the
// reason in `error`, when there is no such object or it was deleted.
bool RunObjectSlot(int id, ObjectSlot slot, std::string& error);

// What HostAcceptObject answers for object `id` from now on (also for an
// object not yet started); yes until told otherwise.
void SetObjectAcceptance(int id, bool accept);

// The objects not deleted, in the order they were started; the second form
// fills `ids` in place (a race asks every frame, without allocating).
std::vector<int> LiveObjects();
void LiveObjects(std::vector<int>& ids);

// Of an object of the race that runs (not yet put away): the kind name it
// was started with.
const std::string& ObjectKind(int id);
// Where its EntityState places it, and whether one of the host's own
// factories started it (the host draws those with models of its own).
const float* ObjectPosition(int id);
bool ObjectOfHostKind(int id);

// The host ends every object of the course: runs its delete slot, when set,
// and drops it either way.
void EndAllObjects();

// Drops the records of every object, once all are ended: the next object
// started is number 1 again, and every acceptance answer is forgotten.  For a
// program that runs many scripts in one process (the fuzz target over scripts).
void ForgetEndedObjects();

// The dump's `objectList`: the list the header points to now.
nlohmann::ordered_json DumpObjectList();
// Once every object has ended (after a race), keeps of them only what the
// dump shows, out of memory (a Spool): a session of many races holds no more
// than one.  Their numbers stay taken; a routine slot asked of one finds it
// deleted.
void PutAwayEndedObjects();

// The dump's `objects`, one by one in number order: every object the host
// has started.  False when the records of ended objects could not all be read back.
bool ForEachDumpedObject(const std::function<void(const nlohmann::ordered_json&)>& each);
