/*
 * Plays the renderer extension towards the mod: it hands RF_Init a record pointing to two function
 * tables, through which the mod then calls back. Slots the extension does not offer hold stubs
 * that fault with their own number. The draw entries draw nothing; they trace the call, check the
 * record, note it for the frame and ask the mod's texture callback about each texture. The
 * installed callback and the draw mode are kept here between calls, and a further RF_Init does not
 * reset them.
 */
#include "extension.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "draw_checks.h"
#include "fault.h"
#include "host_records.h"
#include "loader.h"
#include "mod_call.h"
#include "naming.h"
#include "frame_record.h"
#include "host_routines.h"
#include "model_walk.h"
#include "trace.h"

namespace {

constexpr unsigned kTableEntries = 40;

// Every entry the mod has no business calling faults with its number.
template <unsigned Entry>
void KARTMOD_CDECL UnusedDrawOp() {
    Fault("the mod called DrawOps entry " + std::to_string(Entry) + ", which the extension does not offer it");
}
template <unsigned Entry>
void KARTMOD_CDECL UnusedRenderStateOp() {
    Fault("the mod called RenderStateOps entry " + std::to_string(Entry) +
          ", which the extension does not offer it");
}

// Expands the sequence 0 to 39 into forty separate functions, one for each slot. A call through a
// table does not say which slot was used, so the number has to be built into the function.
template <unsigned... Entries>
std::array<void*, kTableEntries> UnusedDrawOps(std::integer_sequence<unsigned, Entries...>) {
    return {reinterpret_cast<void*>(UnusedDrawOp<Entries>)...};
}
template <unsigned... Entries>
std::array<void*, kTableEntries> UnusedRenderStateOps(std::integer_sequence<unsigned, Entries...>) {
    return {reinterpret_cast<void*>(UnusedRenderStateOp<Entries>)...};
}

// Callbacks are named by the order in which the extension first saw them.
std::map<TextureCallback, int> callbackNumbers;

std::string CallbackName(TextureCallback callback) {
    if (callback == nullptr) return "none";
    // emplace leaves a known callback's number alone, and a new one gets the map's size before
    // insertion plus 1. Installing A, B and A again gives callback#1, callback#2, callback#1.
    auto [entry, fresh] = callbackNumbers.emplace(callback, static_cast<int>(callbackNumbers.size()) + 1);
    (void)fresh;
    return "callback#" + std::to_string(entry->second);
}

TextureCallback installedCallback = nullptr;
int32_t drawMode = kDefaultDrawMode;

// Before it draws with a texture, the extension asks the installed callback
// which one to use: once for each textured mesh, in drawing order.  What the
// callback answers is shown; the emulator draws nothing.
void AskTextureCallback(const std::vector<uint16_t>& textures) {
    for (const uint16_t index : textures) {
        const TextureCallback callback = installedCallback;  // the callback may change it
        // Also ends the loop midway: a callback that uninstalls itself is not asked about the
        // remaining textures.
        if (callback == nullptr) return;
        // The line is begun before the callback runs and completed after it, because the result is
        // known only then.
        HoldTrace("TextureCallback", [&](TraceFields& line) { line.Unsigned("index", index); });
        uint16_t result = index;
        GuardModCall([&] { result = callback(index); });
        ReleaseTrace([&](TraceFields& line) { line.Unsigned("result", result); });
    }
}

// The trace comes before the check, so a refused draw still shows in it; NodeName and
// HierarchyMeshes are therefore handed a pointer not yet checked. The draw is recorded before the
// callbacks run, as these may call back into the tables and change state.
void KARTMOD_CDECL DrawVolume(ObjectNode* node) {
    Trace("drawVolume", [&](TraceFields& line) {
        line.Text("node", NodeName(node));
        AddDrawnMeshes(line, HierarchyMeshes(node));
    });
    ObserveCall({CallKind::DrawVolume, node});
    RequireDrawableNode(node, "drawVolume");
    RecordDraw(DrawnKind::Hierarchy, node);
    AskTextureCallback(HierarchyMeshes(node).textures);
}

// Takes the same steps as DrawVolume, but for a single model record instead of a node's hierarchy,
// so it is checked against the smaller model size.
void KARTMOD_CDECL DrawModel(void* model) {
    Trace("drawModel", [&](TraceFields& line) {
        line.Text("model", ModelName(model));
        AddDrawnMeshes(line, ModelMeshes(model));
    });
    ObserveCall({CallKind::DrawModel, model});
    RequireDrawableModel(model, "drawModel");
    RecordDraw(DrawnKind::Model, model);
    AskTextureCallback(ModelMeshes(model).textures);
}

void KARTMOD_CDECL DrawObject(ObjectNode* node) {
    Trace("drawObject", [&](TraceFields& line) {
        line.Text("node", NodeName(node));
        AddDrawnMeshes(line, HierarchyMeshes(node));
    });
    ObserveCall({CallKind::DrawObject, node});
    RequireDrawableNode(node, "drawObject");
    RecordDraw(DrawnKind::Hierarchy, node);
    AskTextureCallback(HierarchyMeshes(node).textures);
}

// Only u is passed to ObserveCall; v appears in the trace alone.
void KARTMOD_CDECL SetUvOffset(float u, float v) {
    Trace("setUvOffset", [&](TraceFields& line) {
        line.Float("u", u);
        line.Float("v", v);
    });
    ObserveCall({CallKind::SetUvOffset, nullptr, nullptr, u});
}

// Null uninstalls the callback and is traced as "none". The change takes effect from the next
// texture, even within a draw in progress.
void KARTMOD_CDECL SetTextureCallback(TextureCallback callback) {
    installedCallback = callback;
    Trace("setTextureCallback", [&](TraceFields& line) { line.Text("callback", CallbackName(callback)); });
}

// Any value is accepted and kept as given. The cast to double, which holds every int32_t exactly,
// suits the number field that SetUvOffset also fills.
void KARTMOD_CDECL SetDrawMode(int32_t mode) {
    drawMode = mode;
    Trace("setDrawMode", [&](TraceFields& line) { line.Int("mode", mode); });
    ObserveCall({CallKind::SetDrawMode, nullptr, nullptr, static_cast<double>(mode)});
}

struct ExtensionTables {
    std::array<void*, kTableEntries> drawOps;
    std::array<void*, kTableEntries> renderStateOps;
};

// Fills both tables with faulting stubs first, then replaces the offered slots, so none is left
// null. The k...Byte constants are byte offsets into a table, and dividing by the entry width
// turns them into array indexes.
ExtensionTables MakeTables() {
    ExtensionTables tables{UnusedDrawOps(std::make_integer_sequence<unsigned, kTableEntries>{}),
                           UnusedRenderStateOps(std::make_integer_sequence<unsigned, kTableEntries>{})};
    tables.drawOps[kDrawVolumeByte / kTableEntryWidth] = reinterpret_cast<void*>(DrawVolume);
    tables.drawOps[kDrawModelByte / kTableEntryWidth] = reinterpret_cast<void*>(DrawModel);
    tables.drawOps[kDrawObjectByte / kTableEntryWidth] = reinterpret_cast<void*>(DrawObject);
    tables.drawOps[kSetUvOffsetByte / kTableEntryWidth] = reinterpret_cast<void*>(SetUvOffset);
    tables.drawOps[kSetTextureCallbackByte / kTableEntryWidth] = reinterpret_cast<void*>(SetTextureCallback);
    tables.renderStateOps[kSetDrawModeByte / kTableEntryWidth] = reinterpret_cast<void*>(SetDrawMode);
    return tables;
}

ExtensionTables extensionTables = MakeTables();

// A fresh record for every call: the mod must keep the tables, never the record.
RendererApi rendererApi;

}  // namespace

// The record is cleared and refilled each time, so nothing the mod wrote into it survives, while
// the table pointers stay the same whatever version is passed.
void ExtensionCallsRfInit(uint8_t major, uint8_t minor) {
    rendererApi = RendererApi{};
    rendererApi.versionMajor = major;
    rendererApi.versionMinor = minor;
    rendererApi.drawOps = extensionTables.drawOps.data();
    rendererApi.renderStateOps = extensionTables.renderStateOps.data();
    Trace("RF_Init", [&](TraceFields& line) {
        line.Unsigned("major", major);
        line.Unsigned("minor", minor);
    });
    RfInitFn rfInit = ModRfInit();
    GuardModCall([rfInit] { rfInit(&rendererApi); });
}

int32_t ExtensionDrawMode() { return drawMode; }

bool ExtensionCallbackInstalled() { return installedCallback != nullptr; }
