// The records the host game, its mod loader and the renderer extension share
// with a mod, laid out by the host from its own byte offsets.  The mod's
// declarations of them are never included here: a mod that places a field
// elsewhere reads or writes the wrong bytes of these records, which shows as a
// wrong call, a wrong dump or a fault in a scenario.  Only the binding record
// (the list of addresses the host exports) is shared with the mod.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_binding.h"

extern "C" {

// ---------------------------------------------------------------- model records

// A node of a model hierarchy as the host's drawing routines walk it: byte 4
// the model, 8 to 40 the placement, 44 the first child, 48 the next sibling.
struct ObjectNode {
    uint32_t flags;
    uint32_t model;
    float position[3];
    int32_t rotation[3];
    float scale[3];
    uint32_t child;
    uint32_t sibling;
};
static_assert(sizeof(ObjectNode) == 52);
static_assert(offsetof(ObjectNode, model) == 4 && offsetof(ObjectNode, position) == 8);
static_assert(offsetof(ObjectNode, child) == 44 && offsetof(ObjectNode, sibling) == 48);

// ---------------------------------------------------------------- host records

// A texture list: byte 0 the first of `count` names, byte 4 the count.  A
// name's position is the texture index the host draws with.
struct TextureName {
    const char* name;
    uint32_t attributes;
    uint32_t handle;
};
static_assert(sizeof(TextureName) == 12);

struct TextureSet {
    TextureName* names;
    uint32_t count;
};
static_assert(sizeof(TextureSet) == 8 && offsetof(TextureSet, count) == 4);

// One course's road: byte 0 the piece numbers, byte 4 how many.
struct CoursePieceList {
    const uint8_t* pieces;
    int32_t count;
};
static_assert(sizeof(CoursePieceList) == 8 && offsetof(CoursePieceList, count) == 4);

// A running object's state, by byte: 0 the host's kind, 1 count, 6 value,
// 8 to 16 rotation about X, Y, Z, 20 to 28 position, 32 to 40 scale.
struct EntityState {
    uint8_t kind;
    int8_t count;
    uint8_t unused2[4];
    int16_t value;
    int32_t rotation[3];
    float position[3];
    float scale[3];
};
static_assert(sizeof(EntityState) == 44);
static_assert(offsetof(EntityState, count) == 1 && offsetof(EntityState, value) == 6);
static_assert(offsetof(EntityState, rotation) == 8 && offsetof(EntityState, position) == 20);
static_assert(offsetof(EntityState, scale) == 32);

// A running object's task: bytes 16, 20, 24 and 44 its update, display,
// delete and secondary display slots, byte 52 its EntityState.  The host
// keeps its own values in the other words.
struct TaskObject {
    uint32_t word0[4];
    TaskRoutine update;
    TaskRoutine display;
    TaskRoutine remove;
    uint32_t word28[4];
    TaskRoutine display2;
    uint32_t word48;
    EntityState* state;
};
static_assert(sizeof(TaskObject) == 56);
static_assert(offsetof(TaskObject, update) == 16 && offsetof(TaskObject, display) == 20);
static_assert(offsetof(TaskObject, remove) == 24 && offsetof(TaskObject, display2) == 44);
static_assert(offsetof(TaskObject, state) == 52);

// A row of the track object list, 16 bytes: flags, group, extra, range,
// then the factory and the kind's name.
struct TrackObjectEntry {
    uint8_t flags;
    uint8_t group;
    uint16_t extra;
    float range;
    TaskRoutine factory;
    const char* name;
};
static_assert(sizeof(TrackObjectEntry) == 16);
static_assert(offsetof(TrackObjectEntry, group) == 1 && offsetof(TrackObjectEntry, extra) == 2);
static_assert(offsetof(TrackObjectEntry, range) == 4 && offsetof(TrackObjectEntry, factory) == 8);
static_assert(offsetof(TrackObjectEntry, name) == 12);

// The list header: byte 0 the row count, byte 4 the first row.
struct TrackObjectList {
    int32_t count;
    const TrackObjectEntry* entries;
};
static_assert(sizeof(TrackObjectList) == 8 && offsetof(TrackObjectList, entries) == 4);

// ---------------------------------------------------------------- mod loader

// What the loader reads from a mod library's "HVNModInfo": the version, then
// nine words that must be zero.
inline constexpr int kModInfoWords = 10;
struct ModInfo {
    int32_t version;
    uint32_t zero[kModInfoWords - 1];
};
static_assert(sizeof(ModInfo) == 40);

// A loaded mod as FindModById gives it: byte 16 its folder text.
struct ModRecord {
    uint32_t word0[4];
    const char* folder;
};
static_assert(offsetof(ModRecord, folder) == 16);

using FindModByIdFn = const ModRecord*(KARTMOD_CDECL*)(const char* id);
using RedirectFileFn = void(KARTMOD_CDECL*)(const char* source, const char* replacement);

// The loader's mod directory: byte 20 FindModById.
struct ModDirectory {
    uint32_t word0[5];
    FindModByIdFn FindModById;
    uint32_t word24[2];
};
static_assert(offsetof(ModDirectory, FindModById) == 20);

// The helper record handed to Init, 108 bytes: byte 52 RedirectFile, byte 84
// the mod directory.
struct LoaderHelpers {
    uint32_t word0[13];
    RedirectFileFn RedirectFile;
    uint32_t word56[7];
    ModDirectory* modDirectory;
    uint32_t word88[5];
};
static_assert(sizeof(LoaderHelpers) == 108);
static_assert(offsetof(LoaderHelpers, RedirectFile) == 52 && offsetof(LoaderHelpers, modDirectory) == 84);

// ---------------------------------------------------------------- renderer extension

// The record the extension hands to RF_Init: bytes 4 and 5 the interface
// version, 20 and 24 its two tables.
struct RendererApi {
    uint32_t word0;
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint8_t bytes6[14];
    void* const* drawOps;
    void* const* renderStateOps;
};
static_assert(offsetof(RendererApi, versionMajor) == 4 && offsetof(RendererApi, versionMinor) == 5);
static_assert(offsetof(RendererApi, drawOps) == 20 && offsetof(RendererApi, renderStateOps) == 24);

using TextureCallback = uint16_t(KARTMOD_CDECL*)(uint16_t textureIndex);

// The byte positions of the table entries a mod may call; the entry number is
// the byte position over the width of a pointer.
inline constexpr unsigned kDrawVolumeByte = 24;
inline constexpr unsigned kDrawModelByte = 84;
inline constexpr unsigned kDrawObjectByte = 88;
inline constexpr unsigned kSetUvOffsetByte = 116;
inline constexpr unsigned kSetTextureCallbackByte = 124;
inline constexpr unsigned kSetDrawModeByte = 28;
inline constexpr unsigned kTableEntryWidth = 4;

}  // extern "C"
