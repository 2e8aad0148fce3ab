// The host game, its mod loader and the renderer extension as the mod sees them:
// every record the mod touches, with the byte layouts it relies on.  Everything
// here is 32-bit x86; the static_asserts pin each offset.  The binding record
// that lists the host's routines and cells is in host_binding.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_binding.h"

extern "C" {

// ---------------------------------------------------------------- model records

// One node of a model hierarchy, in the layout the host's drawing routines take.
// After loading, `model`, `child` and `sibling` hold addresses (or 0).
struct ObjectNode {
    uint32_t flags;
    uint32_t model;  // address of the node's model record, 0 = none
    float position[3];
    int32_t rotation[3];
    float scale[3];
    uint32_t child;    // address of the first child, 0 = none
    uint32_t sibling;  // address of the next node under the same parent, 0 = none
};
static_assert(sizeof(ObjectNode) == 52);
static_assert(offsetof(ObjectNode, model) == 4);
static_assert(offsetof(ObjectNode, position) == 8);
static_assert(offsetof(ObjectNode, rotation) == 20);
static_assert(offsetof(ObjectNode, scale) == 32);
static_assert(offsetof(ObjectNode, child) == 44);
static_assert(offsetof(ObjectNode, sibling) == 48);

// ---------------------------------------------------------------- host records

// One entry of a host texture list: the position of an entry is its texture index.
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
static_assert(sizeof(TextureSet) == 8);
static_assert(offsetof(TextureSet, count) == 4);

// The road layout of one kart course: piece numbers in driving order.
struct CoursePieceList {
    const uint8_t* pieces;
    int32_t count;
};
static_assert(sizeof(CoursePieceList) == 8);
static_assert(offsetof(CoursePieceList, count) == 4);

// What a running track object reads: its placement and two small values.
struct EntityState {
    uint8_t kind;     // byte 0, the host's; never read by the mod
    int8_t count;     // byte 1
    uint8_t reserved[4];
    int16_t value;    // byte 6
    int32_t rotation[3];
    float position[3];
    float scale[3];
};
static_assert(offsetof(EntityState, count) == 1);
static_assert(offsetof(EntityState, value) == 6);
static_assert(offsetof(EntityState, rotation) == 8);
static_assert(offsetof(EntityState, position) == 20);
static_assert(offsetof(EntityState, scale) == 32);
static_assert(sizeof(EntityState) == 44);

// The host's record of a running track object: its routine slots and its state.
struct TaskObject {
    uint32_t reserved0[4];
    TaskRoutine update;   // byte 16
    TaskRoutine display;  // byte 20
    TaskRoutine remove;   // byte 24, the delete slot
    uint32_t reserved1[4];
    TaskRoutine display2; // byte 44, secondary display
    uint32_t reserved2;
    EntityState* state;   // byte 52
};
static_assert(offsetof(TaskObject, update) == 16);
static_assert(offsetof(TaskObject, display) == 20);
static_assert(offsetof(TaskObject, remove) == 24);
static_assert(offsetof(TaskObject, display2) == 44);
static_assert(offsetof(TaskObject, state) == 52);
static_assert(sizeof(TaskObject) == 56);

// One kind of track object the host can start on a course.
struct TrackObjectEntry {
    uint8_t flags;
    uint8_t group;
    uint16_t extra;
    float range;
    TaskRoutine factory;
    const char* name;
};
static_assert(sizeof(TrackObjectEntry) == 16);
static_assert(offsetof(TrackObjectEntry, extra) == 2);
static_assert(offsetof(TrackObjectEntry, range) == 4);
static_assert(offsetof(TrackObjectEntry, factory) == 8);
static_assert(offsetof(TrackObjectEntry, name) == 12);

struct TrackObjectList {
    int32_t count;
    const TrackObjectEntry* entries;
};
static_assert(sizeof(TrackObjectList) == 8);

// ---------------------------------------------------------------- mod loader

// What the loader reads from every mod: the interface version, 15.
struct ModInfo {
    int32_t version;
    uint32_t reserved[9];
};
static_assert(sizeof(ModInfo) == 40);

struct ModRecord {
    uint32_t reserved[4];
    const char* folder;  // byte 16: the mod's folder, no trailing separator
};
static_assert(offsetof(ModRecord, folder) == 16);

using FindModByIdFn = const ModRecord*(KARTMOD_CDECL*)(const char* id);
using RedirectFileFn = void(KARTMOD_CDECL*)(const char* source, const char* replacement);

struct ModDirectory {
    uint32_t reserved[5];
    FindModByIdFn FindModById;  // byte 20
    uint32_t reserved1[2];
};
static_assert(offsetof(ModDirectory, FindModById) == 20);

// The loader's helper record handed to Init; the mod copies its first 108 bytes.
struct LoaderHelpers {
    uint32_t reserved0[13];
    RedirectFileFn RedirectFile;  // byte 52
    uint32_t reserved1[7];
    ModDirectory* modDirectory;   // byte 84
    uint32_t reserved2[5];
};
static_assert(offsetof(LoaderHelpers, RedirectFile) == 52);
static_assert(offsetof(LoaderHelpers, modDirectory) == 84);
static_assert(sizeof(LoaderHelpers) == 108);

// ---------------------------------------------------------------- renderer extension

// The record the renderer extension hands to RF_Init.
struct RendererApi {
    uint32_t reserved0;
    uint8_t versionMajor;  // byte 4
    uint8_t versionMinor;  // byte 5
    uint8_t reserved1[14];
    void* const* drawOps;         // byte 20: DrawOps table
    void* const* renderStateOps;  // byte 24: RenderStateOps table
};
static_assert(offsetof(RendererApi, versionMajor) == 4);
static_assert(offsetof(RendererApi, versionMinor) == 5);
static_assert(offsetof(RendererApi, drawOps) == 20);
static_assert(offsetof(RendererApi, renderStateOps) == 24);

using TextureCallback = uint16_t(KARTMOD_CDECL*)(uint16_t textureIndex);

// Entry numbers (byte position / 4) of the extension's tables that the mod calls.
enum DrawOpsEntry : unsigned {
    kDrawVolume = 6,           // (ObjectNode* volumeRoot)
    kDrawModel = 21,           // (void* model)
    kDrawObject = 22,          // (ObjectNode* node)
    kSetUvOffset = 29,         // (float u, float v)
    kSetTextureCallback = 31,  // (TextureCallback callback or null)
};
enum RenderStateOpsEntry : unsigned {
    kSetDrawMode = 7,  // (int32_t mode)
};
using DrawVolumeFn = void(KARTMOD_CDECL*)(ObjectNode* node);
using DrawModelFn = void(KARTMOD_CDECL*)(void* model);
using DrawObjectFn = void(KARTMOD_CDECL*)(ObjectNode* node);
using SetUvOffsetFn = void(KARTMOD_CDECL*)(float u, float v);
using SetTextureCallbackFn = void(KARTMOD_CDECL*)(TextureCallback callback);
using SetDrawModeFn = void(KARTMOD_CDECL*)(int32_t mode);

}  // extern "C"
