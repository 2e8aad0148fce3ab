// The trace: one JSON object a line for every call the mod (or the renderer
// extension) makes into the host, in call order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

// Opens the trace destination: a file name, or "-" for standard output.
// False (with the reason in `error`) when the file cannot be written.  A
// file is written beside its name and takes its place at FinishTrace, so
// that a run cut short from outside leaves an older trace as it was.
bool OpenTrace(const std::string& destination, std::string& error);

// Ends the trace: the file takes its name's place.  False, with the cause in
// `error`, when what was written cannot be kept (a full disk).
bool FinishTrace(std::string& error);

// True when a trace is open: only then is a line written.
bool TraceOpen();

// The fields of one trace line, written straight into the line's text as
// they are added, as nlohmann::json writes them compactly (the trace's
// documented form): numbers, hex, floats and escapes formatted in place, no
// JSON value built per field.  Keys are plain ASCII names and each is given
// once; fields appear in the order they are added.
class TraceFields {
public:
    explicit TraceFields(std::string& text) : text_(text) {}

    void Int(const char* key, int64_t value);
    void Unsigned(const char* key, uint64_t value);
    void Bool(const char* key, bool value);
    void Null(const char* key);
    // In its shortest single-precision form, as FloatValue shows it.
    void Float(const char* key, float value);
    void Text(const char* key, std::string_view text);
    // A null pointer is null.
    void Text(const char* key, const char* text);
    // "0x%08X" as a string, as Hex32.
    void Hex32(const char* key, uint32_t value);
    // A string of lower-case hex, as HexBytes.
    void Bytes(const char* key, const uint8_t* bytes, std::size_t count);

private:
    void Key(const char* key);
    std::string& text_;
};

// Writes one line {"call": name}; nothing when no trace is open.
void Trace(const char* call);

// Writes one line {"call": name, ...} with the fields `fill(TraceFields&)`
// adds; `fill` runs only when a trace is open: a call with no trace asked
// for builds nothing.
std::string& BeginTraceLine(const char* call);
void EndTraceLine();
template <typename Fill, typename = std::enable_if_t<std::is_invocable_v<Fill&, TraceFields&>>>
void Trace(const char* call, Fill&& fill) {
    if (!TraceOpen()) return;
    TraceFields fields(BeginTraceLine(call));
    fill(fields);
    EndTraceLine();
}

// A call whose line is complete only when it returns (a TextureCallback and
// its result) but whose nested calls must follow it, in call order: between
// HoldTrace and ReleaseTrace the lines of nested calls wait, and
// ReleaseTrace writes the held call's line with the fields `fill` adds, then
// them.  Holds nest.  A fault while a call is held writes what waits first,
// the held line without its result (ReleaseAllHeldTrace).
std::string* BeginHeldLine(const char* call);  // null when no trace is open
std::string* EndHeldLine();                    // the held line to add to; null when no trace is open
void WriteHeldLine();
template <typename Fill>
void HoldTrace(const char* call, Fill&& fill) {
    if (std::string* text = BeginHeldLine(call)) {
        TraceFields fields(*text);
        fill(fields);
    }
}
template <typename Fill>
void ReleaseTrace(Fill&& fill) {
    if (std::string* text = EndHeldLine()) {
        TraceFields fields(*text);
        fill(fields);
        WriteHeldLine();
    }
}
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
nlohmann::ordered_json FloatValue(float value);

// Bytes as lower-case hexadecimal, two digits each, no separators.
std::string HexBytes(const uint8_t* bytes, std::size_t count);

// "0x%08X", the form addresses and colours take in traces and messages.
std::string Hex32(uint32_t value);

// The JSON text of a string and of a float as the trace writes them (and as
// nlohmann::json dumps them), appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonFloat(std::string& out, float value);
