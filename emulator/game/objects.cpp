#include "objects.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "fault.h"
#include "frame_record.h"
#include "host_state.h"
#include "invariants.h"
#include "mod_call.h"
#include "operating_system.h"
#include "readable_memory.h"
#include "spool.h"
#include "trace.h"

namespace {

// Each host kind gets a routine of its own, so that the dump can tell them
// apart; what a host object does while it runs is of no interest to the mod.
template <int Row>
__attribute__((noinline)) void KARTMOD_CDECL HostFactory(TaskObject* object) {
    // Takes the place of the factory, which SpawnObject left in this slot, so the next update does
    // not run the factory again.
    object->update = HostObjectUpdate;
    object->remove = HostObjectDelete;
}

template <int... Rows>
constexpr auto MakeHostFactories(std::integer_sequence<int, Rows...>) {
    // Expands to HostFactory<0>, HostFactory<1> and so on, so the position in the array is the row
    // number.
    return std::array<TaskRoutine, sizeof...(Rows)>{HostFactory<Rows>...};
}

// In row order, like the factories: HostTrackObjectList pairs name and factory by the same index.
const char* const kHostKindNames[kHostFactoryCount] = {
    "DMYOBJ",    "JUMP PANEL", "DASH PANEL", "GATE",   "GATE2",  "KANBAN", "RESTART_OBJ",
    "LIGHT SW",  "CART RING",  "BALOON",     "HIKOUSEN", "KAKUSI", "G RING",
};

// Static, because the header that HostTrackObjectList returns points into it.
TrackObjectEntry hostObjectList[kHostFactoryCount];

// A list row of the mod is read with care: the header may point anywhere.
constexpr int32_t kMostRowsShown = 256;
constexpr std::size_t kLongestKindName = 64;

uint32_t AddressOf(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

const char* FactoryOwner(TaskRoutine factory) {
    if (factory == nullptr) return "null";
    // The host's own factories are compared one by one; the mod's are known only by lying inside
    // its library.
    for (TaskRoutine hostFactory : kHostFactories) {
        if (factory == hostFactory) return "host";
    }
    if (AddressInModLibrary(reinterpret_cast<const void*>(factory))) return "mod";
    return "unknown";
}

// Row `row` of the installed list, read only where readable.
bool ReadListRow(int32_t row, TrackObjectEntry& entry) {
    const TrackObjectList& header = host.cells.trackObjectListHeader;
    // The count comes from the installed header and is only a claim, so a row that passes here
    // must still be copied with care.
    if (header.entries == nullptr || row < 0 || row >= header.count) return false;
    return CopyReadableMemory(reinterpret_cast<uintptr_t>(header.entries) + sizeof(TrackObjectEntry) * row, &entry,
                              sizeof entry);
}

// Reads byte by byte, so a text that runs into unreadable memory still gives the part before it. A
// null text gives an empty string.
std::string ReadableText(const char* text) {
    std::string result;
    char c = 0;
    while (text != nullptr && result.size() < kLongestKindName &&
           CopyReadableMemory(reinterpret_cast<uintptr_t>(text + result.size()), &c, 1) && c != 0) {
        result += c;
    }
    return result;
}

// One object the host runs.  Its records stay in place while it lives: the
// mod holds pointers into them.
struct HostObject {
    int id = 0;
    int row = 0;
    std::string kind;
    bool hostKind = false;  // started by one of the host's own factories: the host draws it
    // Never goes back to false; a deleted object keeps its id and record until ForgetEndedObjects.
    bool deleted = false;
    TaskObject task{};
    EntityState state{};
};

// The objects since the last race ended, numbered from endedObjects.Count() + 1.
std::vector<std::unique_ptr<HostObject>> objects;
// An id without an entry is accepted, so only objects given an answer are listed.
std::map<int, bool> acceptance;  // object id -> HostAcceptObject's answer
// Lookups go through indexes: the work of a routine call stays the same
// however many objects the race has.
std::unordered_map<const TaskObject*, HostObject*> objectOfTask;
// The key is the address of the position array, not its coordinates: two objects at the same spot
// stay apart, and a copied position is not found.
std::unordered_map<const float*, HostObject*> liveByPosition;  // EntityState position -> object
std::set<int> liveIds;                                          // start order

// The objects of races that ended, numbered 1, 2, ...: only what the dump
// shows of them, each an EndedObject and its kind's bytes.
struct EndedObject {
    int32_t row;
    TaskRoutine update, display, display2, remove;
};
Spool endedObjects;

int EndedCount() { return static_cast<int>(endedObjects.Count()); }

int StartedCount() { return EndedCount() + static_cast<int>(objects.size()); }

// An object still held whole: not one of an ended race.
HostObject* FindObject(int id) {
    return id > EndedCount() && id <= StartedCount() ? objects[id - EndedCount() - 1].get() : nullptr;
}

HostObject* ObjectOfTask(const TaskObject* task) {
    const auto found = objectOfTask.find(task);
    return found != objectOfTask.end() ? found->second : nullptr;
}

void MarkDeleted(HostObject& object) {
    // A delete routine may already have called HostObjectDelete when EndAllObjects marks the
    // object again; the second call does nothing.
    if (object.deleted) return;
    object.deleted = true;
    liveByPosition.erase(object.state.position);
    liveIds.erase(object.id);
}

const char* SlotName(ObjectSlot slot) {
    switch (slot) {
        case ObjectSlot::Update: return "update";
        case ObjectSlot::Display: return "display";
        case ObjectSlot::Display2: return "secondary display";
        case ObjectSlot::Delete: return "delete";
    }
    return "";
}

TaskRoutine& Slot(TaskObject& task, ObjectSlot slot) {
    switch (slot) {
        case ObjectSlot::Update: return task.update;
        case ObjectSlot::Display: return task.display;
        case ObjectSlot::Display2: return task.display2;
        // Leaves the switch for the return below, which gives the function a reference to return
        // on every path.
        case ObjectSlot::Delete: break;
    }
    return task.remove;
}

// The parts of a TaskObject that are not its routine slots: only the host writes them.
struct TaskRecordRest {
    // A new field of TaskObject that the mod must not write has to be added here and in RestOf, or
    // RunRoutine will not notice the change.
    uint32_t word0[4];
    uint32_t word28[4];
    uint32_t word48;
    EntityState* state;
    bool operator==(const TaskRecordRest&) const = default;
};

TaskRecordRest RestOf(const TaskObject& task) {
    TaskRecordRest rest{};
    std::memcpy(rest.word0, task.word0, sizeof rest.word0);
    std::memcpy(rest.word28, task.word28, sizeof rest.word28);
    rest.word48 = task.word48;
    rest.state = task.state;
    return rest;
}

// Runs one routine of an object as the host does, then holds the mod to the
// host's rules: the EntityState is the host's and read only, and nothing of
// the TaskObject but its four slots may change.
// `what()` names the routine in a fault's message; it is only asked for then.
template <typename What>
void RunRoutine(HostObject& object, TaskRoutine routine, What what) {
    // Both copies are taken before the call, as the routine gets a pointer to the live record and
    // could write to it.
    const EntityState stateBefore = object.state;
    const TaskRecordRest restBefore = RestOf(object.task);
    TaskObject* task = &object.task;
    // Done before each routine, so none inherits the transform the previous one left behind.
    ResetTransform();
    // The routine was taken out of its slot beforehand, so it may replace that slot while it runs,
    // as the host's factories do.
    GuardModCall([routine, task] { routine(task); });
    // Compares bytes rather than numbers: a NaN left alone counts as unchanged, while 0.0 turned
    // into -0.0 counts as written.
    if (std::memcmp(&stateBefore, &object.state, sizeof stateBefore) != 0) {
        Fault("object " + std::to_string(object.id) + "'s EntityState written by " + what());
    }
    if (!(restBefore == RestOf(object.task))) {
        Fault("object " + std::to_string(object.id) + "'s TaskObject written outside its routine slots by " + what());
    }
    // Tests first and builds the routine's name only when something is broken, since this runs
    // after every routine call.
    if (!InvariantsHold()) CheckInvariantsAfter(what());
}

std::string RoutineWhat(const HostObject& object, ObjectSlot slot) {
    return std::string("the ") + SlotName(slot) + " routine of object " + std::to_string(object.id) + " (" +
           object.kind + ")";
}

// Mod routines are named by the order in which the dump first shows them.
std::map<TaskRoutine, int> modRoutineNumbers;

std::string RoutineName(TaskRoutine routine) {
    if (routine == nullptr) return "none";
    // The fixed host routines come first, then the library test, so only addresses inside the mod
    // library reach the list search and the numbering.
    if (routine == HostObjectUpdate) return "host:HostObjectUpdate";
    if (routine == HostObjectDelete) return "host:HostObjectDelete";
    for (int row = 0; row < kHostFactoryCount; ++row) {
        if (routine == kHostFactories[row]) return "host:factory#" + std::to_string(row);
    }
    if (!AddressInModLibrary(reinterpret_cast<const void*>(routine))) {
        return "unknown@" + Hex32(AddressOf(reinterpret_cast<const void*>(routine)));
    }
    TrackObjectEntry entry{};
    // The search uses the list installed now and ends at the first row that is out of range or
    // unreadable. A factory found in several rows takes the lowest.
    for (int32_t row = 0; row < kMostRowsShown && ReadListRow(row, entry); ++row) {
        if (entry.factory == routine) return "mod:factory#" + std::to_string(row);
    }
    // For a known routine emplace changes nothing and returns the old number; with two already
    // known, a new one gets 3. The numbers outlast ForgetEndedObjects, so a routine keeps its
    // number from race to race.
    auto [known, fresh] = modRoutineNumbers.emplace(routine, static_cast<int>(modRoutineNumbers.size()) + 1);
    (void)fresh;
    return "mod#" + std::to_string(known->second);
}

}  // namespace

// A const at namespace scope is private to its source file unless declared extern.
extern const std::array<TaskRoutine, kHostFactoryCount> kHostFactories =
    MakeHostFactories(std::make_integer_sequence<int, kHostFactoryCount>{});

void KARTMOD_CDECL HostObjectDelete(TaskObject* task) {
    // Deleted objects stay in this index, so deleting one twice is not taken for a foreign
    // TaskObject.
    HostObject* object = ObjectOfTask(task);
    if (object == nullptr) Fault("HostObjectDelete given a TaskObject that is no object of the host");
    // The emulator keeps the records for the dump; the host runs the object no more.
    MarkDeleted(*object);
}

void KARTMOD_CDECL HostObjectUpdate(TaskObject* task) {
    if (ObjectOfTask(task) == nullptr) Fault("HostObjectUpdate given a TaskObject that is no object of the host");
}

uint8_t KARTMOD_CDECL HostAcceptObject(const float* position) {
    const auto live = liveByPosition.find(position);
    const HostObject* found = live != liveByPosition.end() ? live->second : nullptr;
    const auto answer = found != nullptr ? acceptance.find(found->id) : acceptance.end();
    // Accepted unless told otherwise: a live object with no stored answer gives true, an unknown
    // or deleted one false.
    const bool accepted = found != nullptr && (answer == acceptance.end() || answer->second);
    Trace("HostAcceptObject", [&](TraceFields& line) {
        if (found != nullptr) {
            line.Int("object", found->id);
        } else {
            line.Null("object");
        }
        line.Bool("result", accepted);
    });
    ObserveCall({CallKind::HostAcceptObject, nullptr, nullptr, 0, accepted});
    // Comes after the trace line and the observed call, so both are already noted when the fault
    // is raised.
    if (found == nullptr) Fault("HostAcceptObject given no position of a running object's EntityState");
    return accepted ? 1 : 0;
}

TrackObjectList HostTrackObjectList() {
    for (int row = 0; row < kHostFactoryCount; ++row) {
        // Filled anew at each call, so changes made to the table in the meantime are undone.
        hostObjectList[row] = {2, 2, 2, 0.0f, kHostFactories[row], kHostKindNames[row]};
    }
    return {kHostFactoryCount, hostObjectList};
}

int SpawnObject(const ObjectPlacement& placement, std::string& error) {
    const TrackObjectList& header = host.cells.trackObjectListHeader;
    if (placement.row < 0 || placement.row >= header.count) {
        error = "row " + std::to_string(placement.row) + " is not in the installed track object list (" +
                std::to_string(header.count) + " rows)";
        return 0;
    }
    TrackObjectEntry entry{};
    if (!ReadListRow(placement.row, entry)) {
        Fault("the track object list at " + Hex32(AddressOf(header.entries)) + " cannot be read");
    }
    auto object = std::make_unique<HostObject>();
    object->id = StartedCount() + 1;
    object->row = placement.row;
    object->kind = ReadableText(entry.name);
    object->hostKind = std::strcmp(FactoryOwner(entry.factory), "host") == 0;
    EntityState& state = object->state;
    state.kind = static_cast<uint8_t>(placement.row);
    state.count = placement.count;
    state.value = placement.value;
    // As bytes: the host places what the file says, a signalling NaN included.
    std::memcpy(state.rotation, placement.rotation, sizeof state.rotation);
    std::memcpy(state.position, placement.position, sizeof state.position);
    std::memcpy(state.scale, placement.scale, sizeof state.scale);
    object->task.state = &object->state;
    object->task.update = entry.factory;
    HostObject& started = *object;
    objects.push_back(std::move(object));
    objectOfTask.emplace(&started.task, &started);
    liveByPosition.emplace(started.state.position, &started);
    liveIds.insert(started.id);
    if (entry.factory == nullptr) {
        Fault("row " + std::to_string(placement.row) + " (" + started.kind + ") of the track object list has no factory");
    }
    RunRoutine(started, entry.factory,
               [&] { return "the factory of object " + std::to_string(started.id) + " (" + started.kind + ")"; });
    return started.id;
}

bool RunObjectSlot(int id, ObjectSlot slot, std::string& error) {
    HostObject* object = FindObject(id);
    if (object == nullptr && (id < 1 || id > StartedCount())) {
        error = "there is no object " + std::to_string(id) +
                (StartedCount() == 0 ? " (none started yet)" : " (objects 1 to " + std::to_string(StartedCount()) + ")");
        return false;
    }
    if (object == nullptr || object->deleted) {
        error = "object " + std::to_string(id) + " is deleted";
        return false;
    }
    const TaskRoutine routine = Slot(object->task, slot);
    RecordDrawingObject(id);
    if (routine != nullptr) RunRoutine(*object, routine, [&] { return RoutineWhat(*object, slot); });
    RecordDrawingObject(0);
    // The host draws its own kinds with its own models, as the display does.
    if (slot == ObjectSlot::Display && object->hostKind) RecordHostObject(object->state.position, object->kind, id);
    return true;
}

// The id is not checked, so an answer can be stored before the object starts.
void SetObjectAcceptance(int id, bool accept) { acceptance[id] = accept; }

std::vector<int> LiveObjects() { return {liveIds.begin(), liveIds.end()}; }

// Fills the caller's vector, whose storage can be used again from call to call.
void LiveObjects(std::vector<int>& ids) { ids.assign(liveIds.begin(), liveIds.end()); }

const std::string& ObjectKind(int id) { return FindObject(id)->kind; }

const float* ObjectPosition(int id) { return FindObject(id)->state.position; }

bool ObjectOfHostKind(int id) { return FindObject(id)->hostKind; }

void EndAllObjects() {
    // Walks a copy of the ids, because MarkDeleted removes them from liveIds during the loop.
    for (const int id : LiveObjects()) {
        HostObject& object = *FindObject(id);
        if (object.task.remove != nullptr) {
            RunRoutine(object, object.task.remove, [&] { return RoutineWhat(object, ObjectSlot::Delete); });
        }
        // Ends the object even when it has no delete routine, or one that never calls
        // HostObjectDelete.
        MarkDeleted(object);
    }
}

void PutAwayEndedObjects() {
    if (!liveIds.empty()) return;
    std::string record;
    for (const auto& object : objects) {
        const EndedObject ended{object->row, object->task.update, object->task.display, object->task.display2,
                                object->task.remove};
        record.assign(reinterpret_cast<const char*>(&ended), sizeof ended);
        record += object->kind;
        endedObjects.Append(record);
    }
    objects.clear();
    objectOfTask.clear();
}

void ForgetEndedObjects() {
    if (!liveIds.empty()) Fault("ForgetEndedObjects with objects still running");
    objects.clear();
    objectOfTask.clear();
    endedObjects.Clear();
    acceptance.clear();
}

nlohmann::ordered_json DumpObjectList() {
    const TrackObjectList& header = host.cells.trackObjectListHeader;
    nlohmann::ordered_json list;
    list["count"] = header.count;
    list["rows"] = nlohmann::ordered_json::array();
    // A missing list or an unlikely count is shown as the count with no rows: 256 rows are listed,
    // 257 are not.
    if (header.entries == nullptr || header.count < 0 || header.count > kMostRowsShown) return list;
    for (int32_t row = 0; row < header.count; ++row) {
        TrackObjectEntry entry{};
        // Rows read before the first unreadable one stay in the dump, so it can hold fewer rows
        // than the count says.
        if (!ReadListRow(row, entry)) break;
        nlohmann::ordered_json shown;
        // A null name pointer is shown as null, apart from a name that is empty or unreadable,
        // which gives an empty text.
        shown["name"] = entry.name != nullptr ? nlohmann::ordered_json(ReadableText(entry.name)) : nullptr;
        shown["flags"] = entry.flags;
        shown["group"] = entry.group;
        shown["extra"] = entry.extra;
        shown["range"] = FloatValue(entry.range);
        shown["factory"] = FactoryOwner(entry.factory);
        shown["routine"] = RoutineName(entry.factory);
        list["rows"].push_back(shown);
    }
    return list;
}

namespace {

nlohmann::ordered_json DumpedObject(int id, int32_t row, std::string_view kind, bool deleted, const TaskObject& task) {
    nlohmann::ordered_json entry;
    entry["id"] = id;
    entry["row"] = row;
    entry["kind"] = kind;
    entry["deleted"] = deleted;
    entry["update"] = RoutineName(task.update);
    entry["display"] = RoutineName(task.display);
    entry["display2"] = RoutineName(task.display2);
    entry["delete"] = RoutineName(task.remove);
    return entry;
}

}  // namespace

bool ForEachDumpedObject(const std::function<void(const nlohmann::ordered_json&)>& each) {
    int id = 0;
    const bool whole = endedObjects.ForEach([&](std::string_view record) {
        EndedObject ended{};
        std::memcpy(&ended, record.data(), sizeof ended);
        TaskObject task{};
        task.update = ended.update;
        task.display = ended.display;
        task.display2 = ended.display2;
        task.remove = ended.remove;
        each(DumpedObject(++id, ended.row, record.substr(sizeof ended), true, task));
    });
    for (const auto& object : objects) each(DumpedObject(object->id, object->row, object->kind, object->deleted, object->task));
    return whole;
}
