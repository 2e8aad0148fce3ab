#include "trace.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::FILE* traceStream = nullptr;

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
    const std::string text = line.dump(-1, ' ', false, TraceLine::error_handler_t::replace);
    std::fputs(text.c_str(), traceStream);
    std::fputc('\n', traceStream);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer ends the process on a memory fault without the crash
    // handlers' flush: every line is written as it comes.
    std::fflush(traceStream);
#endif
}

void ReleaseHeld(TraceLine more) {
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
    // Lines are buffered; a fault and a crash of the mod flush them before the
    // process ends, and so does its end.
    std::setvbuf(traceStream, nullptr, _IOFBF, 64 * 1024);
    return true;
}

CallObserver callObserver = nullptr;

bool TraceOpen() { return traceStream != nullptr; }

void Trace(const char* call, TraceLine fields) {
    if (traceStream == nullptr) return;
    if (!heldCalls.empty() || !fields.is_object() || fields.contains("call")) {
        Emit(CallLine(call, std::move(fields)));
        return;
    }
    // Written as it stands, the call's name put in front of the fields'
    // text: the same line, without building a second object.
    constexpr auto kReplace = TraceLine::error_handler_t::replace;
    std::string text = "{\"call\":" + TraceLine(call).dump(-1, ' ', false, kReplace);
    if (fields.empty()) {
        text += '}';
    } else {
        const std::string rest = fields.dump(-1, ' ', false, kReplace);
        text += ',';
        text.append(rest, 1, std::string::npos);
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), traceStream);
#if defined(__SANITIZE_ADDRESS__)
    std::fflush(traceStream);
#endif
}

void HoldTrace(const char* call, TraceLine fields) {
    // Held with no trace open, only to be let go again.
    heldCalls.push_back({traceStream != nullptr ? CallLine(call, std::move(fields)) : TraceLine(), {}});
}

void ReleaseTrace(TraceLine more) {
    if (!heldCalls.empty()) ReleaseHeld(std::move(more));
}

void ReleaseAllHeldTrace() {
    while (!heldCalls.empty()) ReleaseHeld(TraceLine::object());
}

void SetCallObserver(CallObserver observer) { callObserver = observer; }

std::string ShortestFloat(float value) {
    // to_chars in the general form with a precision writes what printf's
    // "%.*g" writes, without its locale and formatting machinery.
    char text[32];
    std::size_t length = 0;
    for (int digits = 1; digits <= 9; ++digits) {
        const auto written =
            std::to_chars(text, text + sizeof text - 1, static_cast<double>(value), std::chars_format::general, digits);
        length = static_cast<std::size_t>(written.ptr - text);
        text[length] = '\0';
        if (std::strtof(text, nullptr) == value) break;
    }
    return std::string(text, length);
}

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
