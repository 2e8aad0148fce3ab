// The trace: one JSON object a line for every call the mod (or the renderer
// extension) makes into the host, in call order.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

using TraceLine = nlohmann::ordered_json;

// Opens the trace destination: a file name, or "-" for standard output.
// False (with the reason in `error`) when the file cannot be written.
bool OpenTrace(const std::string& destination, std::string& error);

// True when a trace is open: only then is a line built.
bool TraceOpen();

// Writes one line {"call": name, ...fields}; nothing when no trace is open.
void Trace(const char* call, TraceLine fields = TraceLine::object());

// The same with the fields made by `fields()`, which runs only when a trace
// is open: a call with no trace asked for builds nothing.
template <typename Fields, typename = std::enable_if_t<std::is_invocable_r_v<TraceLine, Fields&>>>
void Trace(const char* call, Fields&& fields) {
    if (TraceOpen()) Trace(call, TraceLine(fields()));
}

// A call whose line is complete only when it returns (a TextureCallback and
// its result) but whose nested calls must follow it, in call order: between
// HoldTrace and ReleaseTrace the lines of nested calls wait, and
// ReleaseTrace writes the held call's line with `more` added, then them.
// Holds nest.  A fault while a call is held writes what waits first, the held
// line without its result (ReleaseAllHeldTrace).
void HoldTrace(const char* call, TraceLine fields);
void ReleaseTrace(TraceLine more);
void ReleaseAllHeldTrace();

// The calls a race report counts, told to its observer as they are made,
// whether a trace is open or not: typed, so that nothing is built for them.
enum class CallKind : uint8_t {
    CourseBackgroundDraw,
    HostLoadTextureSet,     // text: the archive
    HostReleaseTextureSet,  // subject: the set
    HostLoadFog,            // text: the file
    HostLoadLights,         // text: the file
    HostPlayMusic,          // text: the file
    HostAcceptObject,       // result
    HostDrawObject,         // subject: the node
    HostDrawModel,          // subject: the model
    HostDrawModelTinted,    // subject: the model
    DrawObject,             // the extension's; subject: the node
    DrawVolume,             // subject: the node
    DrawModel,              // subject: the model
    SetDrawMode,            // number: the mode
    SetUvOffset,            // number: u
};

struct CallEvent {
    CallKind kind;
    const void* subject = nullptr;
    const char* text = nullptr;  // may be null, as the mod passed it
    double number = 0;
    bool result = false;
};

// The observer of calls; null for none.
using CallObserver = void (*)(const CallEvent& event);
void SetCallObserver(CallObserver observer);
extern CallObserver callObserver;
inline void ObserveCall(const CallEvent& event) {
    if (callObserver != nullptr) callObserver(event);
}

// The shortest decimal text that reads back to the same single-precision value.
std::string ShortestFloat(float value);

// A float as a JSON number printed in its shortest single-precision form
// (null for a value that is not a number or infinite).
TraceLine FloatValue(float value);

// Bytes as lower-case hexadecimal, two digits each, no separators.
std::string HexBytes(const uint8_t* bytes, std::size_t count);

// "0x%08X", the form addresses and colours take in traces and messages.
std::string Hex32(uint32_t value);
