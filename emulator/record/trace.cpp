#include "trace.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "atomic_output.h"

namespace {

// The trace goes to standard output, or to a file that takes its name's
// place only when the run ends (FinishTrace).
bool traceToStandardOutput = false;
AtomicOutput traceFile;

// The line being written, kept from line to line so that writing one
// allocates nothing once it has grown.
std::string lineText;

struct HeldCall {
    std::string line;    // without its closing brace until it is released
    std::string nested;  // the lines written while it is held, each with its newline
};
std::vector<HeldCall> heldCalls;  // the first `heldDepth` are held; the rest keep their room
std::size_t heldDepth = 0;

// A whole line (newline included) to the innermost held call, or to the stream.
void Emit(const std::string& text) {
    if (heldDepth > 0) {
        heldCalls[heldDepth - 1].nested += text;
        return;
    }
    if (traceToStandardOutput) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    traceFile.Write(text);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer ends the process on a memory fault without the crash
    // handlers' flush: every line is handed to the system as it comes.
    traceFile.Flush();
#endif
}

void StartLine(std::string& text, const char* call) {
    text.assign("{\"call\":");
    AppendJsonString(text, call);
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

bool OpenTrace(const std::string& destination, std::string& error) {
    if (destination == "-") {
        traceToStandardOutput = true;
        return true;
    }
    return traceFile.Open(destination, error);
}

bool FinishTrace(std::string& error) {
    if (traceToStandardOutput) {
        if (std::fflush(stdout) == 0) return true;
        error = "the trace cannot be written to standard output";
        return false;
    }
    return !traceFile.IsOpen() || traceFile.Commit(error);
}

CallObserver callObserver = nullptr;

bool TraceOpen() { return traceToStandardOutput || traceFile.IsOpen(); }

void TraceFields::Key(const char* key) {
    text_ += ",\"";
    text_ += key;
    text_ += "\":";
}

void TraceFields::Int(const char* key, int64_t value) {
    Key(key);
    AppendNumber(text_, value);
}

void TraceFields::Unsigned(const char* key, uint64_t value) {
    Key(key);
    AppendNumber(text_, value);
}

void TraceFields::Bool(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
}

void TraceFields::Null(const char* key) {
    Key(key);
    text_ += "null";
}

void TraceFields::Float(const char* key, float value) {
    Key(key);
    AppendJsonFloat(text_, value);
}

void TraceFields::Text(const char* key, std::string_view text) {
    Key(key);
    AppendJsonString(text_, text);
}

void TraceFields::Text(const char* key, const char* text) {
    if (text == nullptr) {
        Null(key);
    } else {
        Text(key, std::string_view(text));
    }
}

void TraceFields::Hex32(const char* key, uint32_t value) {
    Key(key);
    char text[12] = {'"', '0', 'x'};
    for (int i = 7; i >= 0; --i, value >>= 4) text[3 + i] = kUpperHex[value & 15];
    text[11] = '"';
    text_.append(text, sizeof text);
}

void TraceFields::Bytes(const char* key, const uint8_t* bytes, std::size_t count) {
    Key(key);
    text_ += '"';
    for (std::size_t i = 0; i < count; ++i) {
        text_ += kLowerHex[bytes[i] >> 4];
        text_ += kLowerHex[bytes[i] & 15];
    }
    text_ += '"';
}

void Trace(const char* call) {
    if (!TraceOpen()) return;
    BeginTraceLine(call);
    EndTraceLine();
}

std::string& BeginTraceLine(const char* call) {
    StartLine(lineText, call);
    return lineText;
}

void EndTraceLine() {
    lineText += "}\n";
    Emit(lineText);
}

std::string* BeginHeldLine(const char* call) {
    // Held with no trace open too, only to be let go again.
    if (heldDepth == heldCalls.size()) heldCalls.emplace_back();
    HeldCall& held = heldCalls[heldDepth++];
    held.nested.clear();
    if (!TraceOpen()) return nullptr;
    StartLine(held.line, call);
    return &held.line;
}

std::string* EndHeldLine() {
    if (heldDepth == 0) return nullptr;
    --heldDepth;
    return TraceOpen() ? &heldCalls[heldDepth].line : nullptr;
}

void WriteHeldLine() {
    // The call just let go lies right past the held ones.
    HeldCall& held = heldCalls[heldDepth];
    held.line += "}\n";
    Emit(held.line);
    Emit(held.nested);
}

void ReleaseAllHeldTrace() {
    while (EndHeldLine() != nullptr) WriteHeldLine();
    heldDepth = 0;
}

void SetCallObserver(CallObserver observer) { callObserver = observer; }

std::string ShortestFloat(float value) {
    // to_chars in the general form with a precision writes what printf's
    // "%.*g" writes, without its locale and formatting machinery.  No text of
    // fewer digits than the shortest form's (to_chars' own, in scientific
    // form) reads back to the value, so the search starts there.
    char text[32];
    const auto shortest = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    int first = 0;
    for (const char* c = text; c < shortest.ptr && *c != 'e'; ++c) first += *c >= '0' && *c <= '9' ? 1 : 0;
    if (first < 1 || first > 9) first = 1;
    std::size_t length = 0;
    for (int digits = first; digits <= 9; ++digits) {
        const auto written =
            std::to_chars(text, text + sizeof text - 1, static_cast<double>(value), std::chars_format::general, digits);
        length = static_cast<std::size_t>(written.ptr - text);
        text[length] = '\0';
        if (std::strtof(text, nullptr) == value) break;
    }
    return std::string(text, length);
}

nlohmann::ordered_json FloatValue(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest single-precision text read as a double prints back as
    // that same text, since a double carries more digits than it needs.
    return std::strtod(ShortestFloat(value).c_str(), nullptr);
}

void AppendJsonFloat(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Whole numbers up to 2^24: their shortest text is the number itself,
    // which nlohmann::json writes with ".0".
    constexpr float kWhole = 16777216.0f;
    if (value >= -kWhole && value <= kWhole && value == static_cast<float>(static_cast<int32_t>(value))) {
        if (std::signbit(value)) out += '-';
        AppendNumber(out, std::abs(static_cast<int32_t>(value)));
        out += ".0";
        return;
    }
    // Else the double FloatValue makes, as nlohmann::json writes it.
    char text[64];
    const char* end =
        nlohmann::detail::to_chars(text, text + sizeof text, std::strtod(ShortestFloat(value).c_str(), nullptr));
    out.append(text, static_cast<std::size_t>(end - text));
}

void AppendJsonString(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += '"';
    std::size_t plain = 0;  // the start of the bytes not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
        if (c >= 0x80) {
            // Bytes past ASCII (UTF-8, or not: nlohmann::json puts a replacement
            // character for a bad sequence) as nlohmann::json writes them.
            out.resize(start);
            out += nlohmann::ordered_json(std::string(text))
                       .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            return;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 15]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += kLowerHex[bytes[i] >> 4];
        text += kLowerHex[bytes[i] & 15];
    }
    return text;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}
