/*
 * Writes single JSON values into an Output and keeps no state between calls, so callers place the
 * commas between values. Strings go through JsonText, which copies runs of plain bytes whole and
 * hands every other code point to JsonCodePoint for escaping. Where Room is used, the characters
 * are written at the pointer it gives, and Commit then takes the end of what was written.
 */
#include "json_writer.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "byte_text.h"

namespace inspect {

// A float as nlohmann::json writes the double it widens to.  Whole numbers up
// to 2^24 are written directly: for each of them its shortest
// digits are the number itself and ".0" (checked for every one of them).
void JsonFloat(Output& out, float value) {
    // Comes first because JSON has no NaN or infinity, and converting either to an integer below
    // would be undefined.
    if (!std::isfinite(value)) {
        out.Put("null");
        return;
    }
    constexpr float kWhole = 16777216.0f;
    // The range is tested before the cast, which is undefined for a float that int32_t cannot
    // hold. 12.0 passes and gives "12.0"; 3.5 casts to 3, differs, and falls through.
    if (value >= -kWhole && value <= kWhole && value == static_cast<float>(static_cast<int32_t>(value))) {
        // Negative zero equals 0 and loses its sign in the cast, so the sign is written here:
        // "-0.0".
        if (value == 0 && std::signbit(value)) out.Put('-');
        out.Signed(static_cast<int32_t>(value));
        out.Put(".0");
        return;
    }
    char* at = out.Room(64);
    out.Commit(nlohmann::detail::to_chars(at, at + 64, static_cast<double>(value)));
}

namespace {

void JsonUnicodeEscape(Output& out, uint32_t unit) {
    char* at = out.Room(6);
    at[0] = '\\';
    at[1] = 'u';
    for (int i = 3; i >= 0; --i, unit >>= 4) at[2 + i] = Output::kLowerHex[unit & 15];
    out.Commit(at + 6);
}

void JsonCodePoint(Output& out, uint32_t code) {
    switch (code) {
    case 0x08: out.Put("\\b"); return;
    case 0x09: out.Put("\\t"); return;
    case 0x0A: out.Put("\\n"); return;
    case 0x0C: out.Put("\\f"); return;
    case 0x0D: out.Put("\\r"); return;
    case 0x22: out.Put("\\\""); return;
    case 0x5C: out.Put("\\\\"); return;
    default: break;
    }
    if (code >= 0x20 && code < 0x7F) {
        out.Put(static_cast<char>(code));
    } else if (code <= 0xFFFF) {
        JsonUnicodeEscape(out, code);
    } else {
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 that surrogate pairs leave out.
        // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
        JsonUnicodeEscape(out, 0xD7C0 + (code >> 10));
        JsonUnicodeEscape(out, 0xDC00 + (code & 0x3FF));
    }
}

// Bytes from 0x80 up fail whether char is signed or not: as negative values the first test, else
// the second.
bool PlainJsonByte(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void JsonText(Output& out, std::string_view bytes) {
    // Decided once for the whole string: a single bad byte makes every byte its own code point.
    const bool utf8 = IsUtf8(bytes);
    out.Put('"');
    for (size_t i = 0; i < bytes.size();) {
        size_t plain = i;
        while (plain < bytes.size() && PlainJsonByte(bytes[plain])) ++plain;
        out.Put(bytes.substr(i, plain - i));
        i = plain;
        if (i == bytes.size()) break;
        const auto b = static_cast<uint8_t>(bytes[i]);
        const size_t n = utf8 ? Utf8Length(bytes, i) : 1;
        // The mask strips the length bits of the lead byte. For C3 A9, n is 2, the mask 0x1F
        // leaves 3, and the next byte makes it 0xE9.
        uint32_t code = n == 1 ? b : b & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) code = code << 6 | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        JsonCodePoint(out, code);
        i += n;
    }
    out.Put('"');
}

void JsonString(Output& out, std::string_view text) {
    if (IsUtf8(text)) {
        JsonText(out, text);
    } else {
        out.Put(nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    }
}

void HexBytes(Output& out, std::string_view bytes) {
    for (const char c : bytes) {
        char* at = out.Room(2);
        at[0] = Output::kLowerHex[static_cast<uint8_t>(c) >> 4];
        at[1] = Output::kLowerHex[static_cast<uint8_t>(c) & 15];
        out.Commit(at + 2);
    }
}

void JsonFileText(Output& out, std::string_view key, std::string_view bytes) {
    out.Put('"');
    // The key is written unescaped, so it must hold no quotes, backslashes or control characters.
    out.Put(key);
    out.Put("\":");
    JsonText(out, bytes);
    if (!IsUtf8(bytes)) {
        out.Put(",\"");
        out.Put(key);
        out.Put("Bytes\":\"");
        HexBytes(out, bytes);
        out.Put('"');
    }
}

void JsonFloats(Output& out, const float* v, int n) {
    out.Put('[');
    for (int i = 0; i < n; ++i) {
        if (i > 0) out.Put(',');
        JsonFloat(out, v[i]);
    }
    out.Put(']');
}

}  // namespace inspect
