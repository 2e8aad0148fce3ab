// The trace: one JSON object a line for every call the mod (or the renderer
// extension) makes into the host, in call order.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

using TraceLine = nlohmann::ordered_json;

// Opens the trace destination: a file name, or "-" for standard output.
// False (with the reason in `error`) when the file cannot be written.
bool OpenTrace(const std::string& destination, std::string& error);

// Writes one line {"call": name, ...fields}; nothing when no trace is open.
// Every line, written or not, also goes to the observer, if one is set.
void Trace(const char* call, TraceLine fields = TraceLine::object());

// A call whose line is complete only when it returns (a TextureCallback and
// its result) but whose nested calls must follow it, in call order: between
// HoldTrace and ReleaseTrace the lines of nested calls wait, and
// ReleaseTrace writes the held call's line with `more` added, then them.
// Holds nest.  A fault while a call is held writes what waits first, the held
// line without its result (ReleaseAllHeldTrace).
void HoldTrace(const char* call, TraceLine fields);
void ReleaseTrace(TraceLine more);
void ReleaseAllHeldTrace();

// Called with every line as the call is made (held lines at HoldTrace, without
// what ReleaseTrace adds); null for none.
using TraceObserver = void (*)(const TraceLine& line);
void SetTraceObserver(TraceObserver observer);

// The shortest decimal text that reads back to the same single-precision value.
std::string ShortestFloat(float value);

// A float as a JSON number printed in its shortest single-precision form
// (null for a value that is not a number or infinite).
TraceLine FloatValue(float value);

// Bytes as lower-case hexadecimal, two digits each, no separators.
std::string HexBytes(const uint8_t* bytes, std::size_t count);

// "0x%08X", the form addresses and colours take in traces and messages.
std::string Hex32(uint32_t value);
