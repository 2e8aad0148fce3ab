/*
 * Stands in for the host while the mod runs: a call arrives, leaves a trace line, and then changes
 * or checks the emulated state. The draw calls share one path: trace, ObserveCall, a check that
 * the record can be drawn, then RecordDraw. Because the trace line comes before that check, a call
 * that ends in a fault can still be seen in the trace. Matrix calls keep host.matrixDepth and the
 * recorded frame in step, so pushes and pops must pair up. Texture sets are tracked by address
 * through the naming functions and NoteTextureSetState.
 */
#include "host_routines.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "draw_checks.h"
#include "fault.h"
#include "frame_record.h"
#include "host_state.h"
#include "model_walk.h"
#include "naming.h"
#include "readable_memory.h"
#include "trace.h"

namespace {

// The x, y and z of a vector call.
auto Vector3(float x, float y, float z) {
    // Captures by value because the returned lambda outlives this function's parameters.
    return [=](TraceFields& line) {
        line.Float("x", x);
        line.Float("y", y);
        line.Float("z", z);
    };
}

}  // namespace

// Writes both fields in every case, so draw lines keep the same shape. A known record without a
// label and with 12 triangles gives label null and triangles 12; an unknown address gives null for
// both.
void AddDrawnMeshes(TraceFields& line, const DrawnMeshes& drawn) {
    if (drawn.known && !drawn.label.empty()) {
        line.Text("label", drawn.label);
    } else {
        line.Null("label");
    }
    if (drawn.known) {
        line.Unsigned("triangles", drawn.triangles);
    } else {
        line.Null("triangles");
    }
}

void KARTMOD_CDECL HostLog(const char* format, ...) {
    if (format == nullptr) Fault("HostLog given a null format");
    std::va_list arguments;
    va_start(arguments, format);
    // Formatting takes two passes and the first one uses up its argument list, so the second needs
    // a copy made before it.
    std::va_list again;
    va_copy(again, arguments);
    // With a null buffer and size 0, vsnprintf writes nothing and returns the length the text
    // needs, without its ending 0 byte. "lap %d" with 3 gives 5, so the buffer below gets 6 bytes.
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // An empty text or a formatting error (a negative length) leaves one 0 byte, which is logged
    // as an empty line.
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    host.log.emplace_back(text.data());
    Trace("HostLog", [&](TraceFields& line) { line.Text("text", text.data()); });
}

// The archive is noted before the trace line is written, because TextureSetName falls back on that
// note when the set's content matches none of the host's archives. Null arguments and a mismatch
// are checked after the trace and the observation.
void KARTMOD_CDECL HostLoadTextureSet(const char* archive, TextureSet* set) {
    // The host fills the set's texture handles: it must be there to write to.
    if (set != nullptr) NoteTextureSetLoaded(set, archive);
    Trace("HostLoadTextureSet", [&](TraceFields& line) {
        line.Text("archive", archive);
        line.Text("set", TextureSetName(set));
    });
    ObserveCall({CallKind::HostLoadTextureSet, set, archive});
    if (set == nullptr) Fault("HostLoadTextureSet given a null texture set");
    if (archive == nullptr) Fault("HostLoadTextureSet given a null archive name");
    // Compares count and first texture name for the host's own archives: "bgCustom" with a set of
    // 14 textures gives a message, while an archive the host does not know gives an empty text and
    // passes.
    const std::string mismatch = TextureSetMismatch(archive, set);
    if (!mismatch.empty()) Fault(mismatch);
    // Comes last, so that the set is marked as loaded after the checks above.
    NoteTextureSetState(set, TextureSetName(set), true);
}

void KARTMOD_CDECL HostReleaseTextureSet(TextureSet* set) {
    // Read once, so that the trace line and the released state carry the same name. A null set is
    // named "null" here and faults further down.
    const std::string name = TextureSetName(set);
    Trace("HostReleaseTextureSet", [&](TraceFields& line) { line.Text("set", name); });
    ObserveCall({CallKind::HostReleaseTextureSet, set});
    if (set == nullptr) Fault("HostReleaseTextureSet given a null texture set");
    NoteTextureSetState(set, name, false);
}

void KARTMOD_CDECL HostUseTextureSet(TextureSet* set) {
    Trace("HostUseTextureSet", [&](TraceFields& line) { line.Text("set", TextureSetName(set)); });
    RecordTextureSet(set);
}

void KARTMOD_CDECL HostPushMatrix() {
    ++host.matrixDepth;
    RecordPush();
    Trace("HostPushMatrix");
}

// The check runs while the depth still counts the matrix to be popped; lowering it first would
// make the last valid pop look like one without a push.
void KARTMOD_CDECL HostPopMatrix() {
    Trace("HostPopMatrix");
    RequirePushedMatrix();
    --host.matrixDepth;
    RecordPop();
}

// The unnamed first argument is ignored. The matrix is built just when frames are recorded; the
// trace line is written either way.
void KARTMOD_CDECL HostTranslate(void*, float x, float y, float z) {
    Trace("HostTranslate", Vector3(x, y, z));
    if (RecordingFrames()) RecordStep(geometry::Translation(x, y, z));
}

// The vector lies in the mod's memory, so it is copied out before use: an unreadable address
// becomes a fault that names it instead of a crash. The trace line has to wait for the copy, since
// it shows the copied values.
void KARTMOD_CDECL HostTranslateV(const float* vector) {
    if (vector == nullptr) Fault("HostTranslateV given a null vector");
    float xyz[3];
    if (!CopyReadableMemory(reinterpret_cast<uintptr_t>(vector), xyz, sizeof xyz)) {
        Fault("HostTranslateV given a vector at " + Hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vector))) +
              " that is not readable memory");
    }
    Trace("HostTranslateV", Vector3(xyz[0], xyz[1], xyz[2]));
    if (RecordingFrames()) RecordStep(geometry::Translation(xyz[0], xyz[1], xyz[2]));
}

void KARTMOD_CDECL HostScale(void*, float x, float y, float z) {
    Trace("HostScale", Vector3(x, y, z));
    if (RecordingFrames()) RecordStep(geometry::Scaling(x, y, z));
}

void KARTMOD_CDECL HostRotateY(void*, int32_t angle) {
    Trace("HostRotateY", [&](TraceFields& line) { line.Int("angle", angle); });
    if (RecordingFrames()) RecordStep(geometry::TurnY(angle));
}

// Leaves a trace line and nothing else: the mask is not stored in the host's state.
void KARTMOD_CDECL HostEnableDrawControl(uint32_t mask) {
    Trace("HostEnableDrawControl", [&](TraceFields& line) { line.Unsigned("mask", mask); });
}

void KARTMOD_CDECL HostDisableDrawControl(uint32_t mask) {
    Trace("HostDisableDrawControl", [&](TraceFields& line) { line.Unsigned("mask", mask); });
}

void KARTMOD_CDECL HostDrawObject(ObjectNode* node) {
    // The names and mesh counts are worked out before the node is checked, so they must cope with
    // an address that holds no node.
    Trace("HostDrawObject", [&](TraceFields& line) {
        line.Text("node", NodeName(node));
        AddDrawnMeshes(line, HierarchyMeshes(node));
    });
    ObserveCall({CallKind::HostDrawObject, node});
    RequireDrawableNode(node, "HostDrawObject");
    RecordDraw(DrawnKind::Hierarchy, node);
}

void KARTMOD_CDECL HostDrawModel(void* model) {
    Trace("HostDrawModel", [&](TraceFields& line) {
        line.Text("model", ModelName(model));
        AddDrawnMeshes(line, ModelMeshes(model));
    });
    ObserveCall({CallKind::HostDrawModel, model});
    RequireDrawableModel(model, "HostDrawModel");
    RecordDraw(DrawnKind::Model, model);
}

void KARTMOD_CDECL HostDrawModelTinted(void* model, uint32_t argb) {
    Trace("HostDrawModelTinted", [&](TraceFields& line) {
        line.Text("model", ModelName(model));
        line.Hex32("argb", argb);
        AddDrawnMeshes(line, ModelMeshes(model));
    });
    ObserveCall({CallKind::HostDrawModelTinted, model});
    RequireDrawableModel(model, "HostDrawModelTinted");
    // The pointer leads to this call's own parameter and is valid until the routine returns.
    // HostDrawModel leaves the argument out, which is how an untinted draw is told apart.
    RecordDraw(DrawnKind::Model, model, &argb);
}

void KARTMOD_CDECL HostPlayMusic(const char* fileName) {
    Trace("HostPlayMusic", [&](TraceFields& line) { line.Text("file", fileName); });
    // Music has no record in memory, so the address is null and the file name alone identifies the
    // call.
    ObserveCall({CallKind::HostPlayMusic, nullptr, fileName});
}

// The host sets its fog up from FogSwitch, so both fog calls show the switch as they find it.
void KARTMOD_CDECL HostFogSetUp() {
    Trace("HostFogSetUp", [](TraceFields& line) { line.Unsigned("fogSwitch", host.cells.fogSwitch); });
}

// The address must be the start of the fog record: null, or an address further inside it, fails
// the comparison as well.
void KARTMOD_CDECL HostLoadFog(const char* fileName, void* fog) {
    Trace("HostLoadFog", [&](TraceFields& line) {
        line.Text("file", fileName);
        line.Unsigned("fogSwitch", host.cells.fogSwitch);
    });
    ObserveCall({CallKind::HostLoadFog, fog, fileName});
    // The host writes the fog it reads into the record: only FogRecord is meant for it.
    if (fog != host.cells.fogRecord) Fault("HostLoadFog given a fog record other than FogRecord");
}

void KARTMOD_CDECL HostLoadLights(const char* fileName) {
    Trace("HostLoadLights", [&](TraceFields& line) { line.Text("file", fileName); });
    ObserveCall({CallKind::HostLoadLights, nullptr, fileName});
}

void KARTMOD_CDECL HostBackgroundStepA() { Trace("HostBackgroundStepA"); }

void KARTMOD_CDECL HostBackgroundStepB() { Trace("HostBackgroundStepB"); }
