/*
 * Turns raw bytes into text fit to show: escaped for a terminal, cut to a length, or made valid
 * UTF-8 for JSON. Utf8Length decides what counts as a character; the escaping and the UTF-8 check
 * step through the bytes by its result and take 0 as no valid character. The cut looks at lead
 * bytes by itself instead.
 */
#include "byte_text.h"

#include <cstdint>
#include <sstream>

namespace inspect {

// Gives the sequence's length, 1 to 4, or 0 if it is malformed. Bytes past the end read as 0,
// which is no continuation byte, so a sequence cut short gives 0.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    const uint8_t b = byte(i);
    const auto tail = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uint8_t b1 = byte(i + 1);
        // After E0 a low second byte would be an overlong form; after ED a high one would be a
        // surrogate.
        if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return 0;
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uint8_t b1 = byte(i + 1);
        // Rules out overlong forms after F0 and code points above U+10FFFF after F4.
        if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return 0;
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

void TerminalTextTo(Output& out, std::string_view bytes, char quote, Backslash backslash) {
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        size_t n = Utf8Length(bytes, i);
        // C1 controls (U+0080 to U+009F) act on terminals too.
        if (n == 2 && b == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0) n = 0;
        // One byte is escaped at a time and the next is judged afresh, so C2 9B comes out as
        // \xC2\x9B.
        if (n == 0 || b < 0x20 || b == 0x7F) {
            char* at = out.Room(4);
            at[0] = '\\';
            at[1] = 'x';
            at[2] = Output::kUpperHex[b >> 4];
            at[3] = Output::kUpperHex[b & 15];
            out.Commit(at + 4);
            i += 1;
        } else if ((b == '\\' && backslash == Backslash::Escaped) || (quote != 0 && b == static_cast<uint8_t>(quote))) {
            out.Put('\\');
            out.Put(static_cast<char>(b));
            i += 1;
        } else {
            out.Put(bytes.substr(i, n));
            i += n;
        }
    }
}

}  // namespace inspect

using inspect::Utf8Length;
using inspect::Output;
using inspect::TerminalTextTo;

std::string_view ShownName(std::string_view name) {
    if (name.size() <= kMostShownNameBytes) return name;
    // Only the bytes at the cut are looked at, so that names running on to
    // the file's end cost no more than their shown part: a character the cut
    // would split (a lead byte in the last three whose sequence runs past the
    // cut) is left out whole.
    std::size_t end = kMostShownNameBytes;
    for (std::size_t back = 1; back <= 3; ++back) {
        const auto byte = static_cast<uint8_t>(name[end - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // A three-byte lead two bytes before the cut has lost its last byte, so both go; three
        // bytes before, it is complete and stays.
        if (length > back) end -= back;
        break;
    }
    return name.substr(0, end);
}

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string JsonTextOf(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            text += c;
        } else {
            // Takes the byte as the code point of the same number: E9 becomes C3 A9. Once one byte
            // is invalid, this applies to the whole text, including sequences that were valid.
            text += static_cast<char>(0xC0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string TerminalText(std::string_view bytes, char quote) {
    std::ostringstream stream;
    {
        // The inner block ends the Output, whose destructor flushes into the stream; without it
        // str() would miss the buffered text.
        Output out(stream);
        TerminalTextTo(out, bytes, quote);
    }
    return stream.str();
}
