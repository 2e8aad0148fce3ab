#include "trace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::FILE* traceStream = nullptr;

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
    if (traceStream == nullptr) return;
    TraceLine line = TraceLine::object();
    line["call"] = call;
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
    const std::string text = line.dump(-1, ' ', false, TraceLine::error_handler_t::replace);
    std::fputs(text.c_str(), traceStream);
    std::fputc('\n', traceStream);
    // Flushed line by line so that the trace survives a crash of the mod.
    std::fflush(traceStream);
}

std::string ShortestFloat(float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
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
