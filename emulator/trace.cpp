/*
 * Turns calls into ordered JSON lines and writes them to one stream, holding some back until their
 * call returns. Each line goes to the observer at once, then either to the stream or, while a call
 * is held, into the innermost hold's list. Releasing a hold sends its line and then its list
 * through the same path. The stream, observer and stack of holds are shared by all functions here,
 * with no locking.
 */
#include "trace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::FILE* traceStream = nullptr;
TraceObserver traceObserver = nullptr;

struct HeldCall {
    TraceLine line;
    std::vector<TraceLine> nested;  // the lines written while it is held
};
std::vector<HeldCall> heldCalls;

TraceLine CallLine(const char* call, TraceLine fields) {
    TraceLine line = TraceLine::object();
    line["call"] = call;
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
    return line;
}

// To the innermost held call, or to the stream.
void Emit(TraceLine line) {
    if (!heldCalls.empty()) {
        heldCalls.back().nested.push_back(std::move(line));
        return;
    }
    if (traceStream == nullptr) return;
    // Bytes that are not valid UTF-8 are replaced, since the default handler would throw.
    const std::string text = line.dump(-1, ' ', false, TraceLine::error_handler_t::replace);
    std::fputs(text.c_str(), traceStream);
    std::fputc('\n', traceStream);
    // Flushed line by line so that the trace survives a crash of the mod.
    std::fflush(traceStream);
}

void ReleaseHeld(TraceLine more) {
    // Popped before anything is emitted, so the lines go to the next outer hold or the stream.
    // With B held inside A and C traced inside B, releasing B puts B, C in A's list; releasing A
    // then writes A, B, C.
    HeldCall held = std::move(heldCalls.back());
    heldCalls.pop_back();
    for (auto& [key, value] : more.items()) held.line[key] = std::move(value);
    Emit(std::move(held.line));
    for (TraceLine& line : held.nested) Emit(std::move(line));
}

}  // namespace

bool OpenTrace(const std::string& destination, std::string& error) {
    if (destination == "-") {
        traceStream = stdout;
        return true;
    }
    traceStream = std::fopen(destination.c_str(), "wb");
    if (traceStream == nullptr) {
        error = destination + ": cannot open the trace file for writing";
        return false;
    }
    return true;
}

void Trace(const char* call, TraceLine fields) {
    if (traceStream == nullptr && traceObserver == nullptr && heldCalls.empty()) return;
    TraceLine line = CallLine(call, std::move(fields));
    if (traceObserver != nullptr) traceObserver(line);
    Emit(std::move(line));
}

void HoldTrace(const char* call, TraceLine fields) {
    TraceLine line = CallLine(call, std::move(fields));
    if (traceObserver != nullptr) traceObserver(line);
    // Pushed even when no trace is open, so that the matching ReleaseTrace does not pop an outer
    // hold.
    heldCalls.push_back({std::move(line), {}});
}

void ReleaseTrace(TraceLine more) {
    if (!heldCalls.empty()) ReleaseHeld(std::move(more));
}

void ReleaseAllHeldTrace() {
    while (!heldCalls.empty()) ReleaseHeld(TraceLine::object());
}

void SetTraceObserver(TraceObserver observer) { traceObserver = observer; }

std::string ShortestFloat(float value) {
    char text[32];
    // Nine significant digits identify any single-precision value, so the loop ends with a text
    // that reads back; 0.1f already stops at one digit. NaN equals nothing and runs through all
    // nine.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

// 0.1f comes out as 0.1, where widening it directly to double would print 0.10000000149011612.
TraceLine FloatValue(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest single-precision text read as a double prints back as
    // that same text, since a double carries more digits than it needs.
    return std::strtod(ShortestFloat(value).c_str(), nullptr);
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}
