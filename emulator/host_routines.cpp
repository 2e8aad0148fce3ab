/*
 * Records calls to the host's routines as trace lines. Most bodies gather their arguments in a
 * TraceLine, pointers given by name, pass it to Trace and only then check them, so a call that
 * faults is already in the trace. HostLog and HostTranslateV check first, because they must read
 * through their pointer to build the line. Calls are tied together by the matrix depth, which
 * pushes raise and pops lower, and by the texture set states that loading and releasing change.
 */
#include "host_routines.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "fault.h"
#include "host_state.h"
#include "invariants.h"
#include "naming.h"
#include "readable_memory.h"
#include "trace.h"

namespace {

TraceLine Vector3(float x, float y, float z) {
    TraceLine line;
    line["x"] = FloatValue(x);
    line["y"] = FloatValue(y);
    line["z"] = FloatValue(z);
    return line;
}

// A null text becomes a JSON null, which keeps it apart from an empty string in the trace.
TraceLine Text(const char* key, const char* text) {
    TraceLine line;
    line[key] = text != nullptr ? TraceLine(text) : TraceLine(nullptr);
    return line;
}

}  // namespace

void KARTMOD_CDECL HostLog(const char* format, ...) {
    if (format == nullptr) Fault("HostLog given a null format");
    std::va_list arguments;
    va_start(arguments, format);
    // Formatting uses up an argument list, so the second pass needs its own copy, taken before the
    // first pass runs.
    std::va_list again;
    va_copy(again, arguments);
    // This pass only measures: "lap %d" with 3 gives 5, and the buffer then gets 6 bytes to hold
    // the terminator.
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // An empty result or a formatting error (negative length) leaves one zero byte, so an empty
    // string is logged.
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    host.log.emplace_back(text.data());
    Trace("HostLog", Text("text", text.data()));
}

void KARTMOD_CDECL HostLoadTextureSet(const char* archive, TextureSet* set) {
    // The host fills the set's texture handles: it must be there to write to.
    if (set != nullptr) NoteTextureSetLoaded(set, archive);
    TraceLine line = Text("archive", archive);
    line["set"] = TextureSetName(set);
    Trace("HostLoadTextureSet", line);
    if (set == nullptr) Fault("HostLoadTextureSet given a null texture set");
    if (archive == nullptr) Fault("HostLoadTextureSet given a null archive name");
    // The set is marked as loaded last, after both pointer checks; HostReleaseTextureSet clears
    // the same mark.
    NoteTextureSetState(set, TextureSetName(set), true);
}

void KARTMOD_CDECL HostReleaseTextureSet(TextureSet* set) {
    const std::string name = TextureSetName(set);
    TraceLine line;
    line["set"] = name;
    Trace("HostReleaseTextureSet", line);
    if (set == nullptr) Fault("HostReleaseTextureSet given a null texture set");
    NoteTextureSetState(set, name, false);
}

void KARTMOD_CDECL HostUseTextureSet(TextureSet* set) {
    TraceLine line;
    line["set"] = TextureSetName(set);
    Trace("HostUseTextureSet", line);
}

void KARTMOD_CDECL HostPushMatrix() {
    ++host.matrixDepth;
    Trace("HostPushMatrix");
}

void KARTMOD_CDECL HostPopMatrix() {
    Trace("HostPopMatrix");
    // Must run before the decrement, since it concerns the depth this pop finds.
    RequirePushedMatrix();
    --host.matrixDepth;
}

// The unnamed first pointer is ignored, as in HostScale and HostRotateY.
void KARTMOD_CDECL HostTranslate(void*, float x, float y, float z) {
    Trace("HostTranslate", Vector3(x, y, z));
}

void KARTMOD_CDECL HostTranslateV(const float* vector) {
    if (vector == nullptr) Fault("HostTranslateV given a null vector");
    float xyz[3];
    // Copies all 12 bytes instead of reading through the pointer, so an unreadable address is
    // reported as a fault rather than crashing the host.
    if (!CopyReadableMemory(reinterpret_cast<uintptr_t>(vector), xyz, sizeof xyz)) {
        Fault("HostTranslateV given a vector at " + Hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vector))) +
              " that is not readable memory");
    }
    Trace("HostTranslateV", Vector3(xyz[0], xyz[1], xyz[2]));
}

void KARTMOD_CDECL HostScale(void*, float x, float y, float z) {
    Trace("HostScale", Vector3(x, y, z));
}

void KARTMOD_CDECL HostRotateY(void*, int32_t angle) {
    TraceLine line;
    line["angle"] = angle;
    Trace("HostRotateY", line);
}

void KARTMOD_CDECL HostEnableDrawControl(uint32_t mask) {
    TraceLine line;
    line["mask"] = mask;
    Trace("HostEnableDrawControl", line);
}

void KARTMOD_CDECL HostDisableDrawControl(uint32_t mask) {
    TraceLine line;
    line["mask"] = mask;
    Trace("HostDisableDrawControl", line);
}

void KARTMOD_CDECL HostDrawObject(ObjectNode* node) {
    TraceLine line;
    line["node"] = NodeName(node);
    Trace("HostDrawObject", line);
    RequireDrawableNode(node, "HostDrawObject");
}

void KARTMOD_CDECL HostDrawModel(void* model) {
    TraceLine line;
    line["model"] = ModelName(model);
    Trace("HostDrawModel", line);
    RequireDrawableModel(model, "HostDrawModel");
}

void KARTMOD_CDECL HostDrawModelTinted(void* model, uint32_t argb) {
    TraceLine line;
    line["model"] = ModelName(model);
    // Written as hex text, unlike the draw control masks, which are traced as plain numbers.
    line["argb"] = Hex32(argb);
    Trace("HostDrawModelTinted", line);
    RequireDrawableModel(model, "HostDrawModelTinted");
}

// A null file name is not refused here; it is traced as null.
void KARTMOD_CDECL HostPlayMusic(const char* fileName) { Trace("HostPlayMusic", Text("file", fileName)); }

void KARTMOD_CDECL HostFogSetUp() { Trace("HostFogSetUp"); }

void KARTMOD_CDECL HostLoadFog(const char* fileName, void* fog) {
    Trace("HostLoadFog", Text("file", fileName));
    // The host writes the fog it reads into the record: only FogRecord is meant for it.
    if (fog != host.cells.fogRecord) Fault("HostLoadFog given a fog record other than FogRecord");
}

void KARTMOD_CDECL HostLoadLights(const char* fileName) { Trace("HostLoadLights", Text("file", fileName)); }

// Without arguments, the trace line shows just that the step ran and where it fell among the other
// calls.
void KARTMOD_CDECL HostBackgroundStepA() { Trace("HostBackgroundStepA"); }

void KARTMOD_CDECL HostBackgroundStepB() { Trace("HostBackgroundStepB"); }
