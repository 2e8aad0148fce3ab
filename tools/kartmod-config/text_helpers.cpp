/*
 * Trims, compares and formats the small pieces of text that the checks and reports share. The
 * trimming functions return views into the caller's text, which must outlive them, while the
 * others build new strings. Printable makes bytes from a file fit to show: a table lookup settles
 * the common case of plain ASCII, and the loop after it escapes what remains.
 */
#include <algorithm>
#include <cstring>

#include "report_parts.h"

// Changes only A to Z, whatever the locale, and keeps the length; bytes past ASCII stay as they
// are.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

namespace {

std::string_view Trim(std::string_view text, const char* bytes) {
    const std::size_t first = text.find_first_not_of(bytes);
    // A text of nothing but trimmed bytes gives an empty view; going on with npos would break the
    // arithmetic below. For " ab " first is 1, last is 2 and the length 2.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(bytes);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) { return Trim(text, " \t"); }

std::string_view TrimWhiteSpace(std::string_view text) { return Trim(text, " \t\r\n\v\f"); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Lower keeps the length, so unequal sizes settle the answer before any copy is made.
    return a.size() == b.size() && Lower(a) == Lower(b);
}

std::string ValueText(const SettingDefinition& definition, int32_t value) {
    if (definition.kind == SettingKind::Switch) return value != 0 ? "true" : "false";
    return std::to_string(value);
}

namespace {

// 1 for the bytes Printable may change (control bytes, DEL, bytes past
// ASCII), 0 for printable ASCII.
struct ChangedBytes {
    unsigned char byte[256];
    constexpr ChangedBytes() : byte() {
        for (int b = 0; b < 256; ++b) byte[b] = b < 0x20 || b >= 0x7F;
    }
};
constexpr ChangedBytes kChanged;

}  // namespace

std::string Printable(std::string_view bytes) {
    // Most text is printable ASCII throughout, and stays as it is.
    unsigned char changed = 0;
    for (const char c : bytes) changed |= kChanged.byte[static_cast<unsigned char>(c)];
    if (changed == 0) return std::string(bytes);

    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A run of printable ASCII, the most of any text, goes in one piece.
        std::size_t plain = i;
        while (plain < bytes.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F) ++plain;
        if (plain != i) {
            out.append(bytes.data() + i, plain - i);
            i = plain;
            // A run may reach the end of the text, and then there is no byte left to examine.
            if (i == bytes.size()) break;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\t') { out += "\\t"; continue; }
        if (b == '\n') { out += "\\n"; continue; }
        if (b == '\r') { out += "\\r"; continue; }
        if (b < 0x20 || b == 0x7F) { escape(b); continue; }
        // Keep well-formed UTF-8 (but not the byte-order mark) as it is.
        std::size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        // Bytes from 0xF5 up start no UTF-8 sequence, but the line above gives them length 3
        // through its b >= 0xE0 branch.
        if (b >= 0xF5) length = 0;
        // A sequence cut off by the end of the text is not kept, and the test also stops the loop
        // from reading past the end.
        bool wellFormed = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        // Refusing the mark escapes its first byte here; the other two then stand alone and are
        // escaped in turn, giving \xEF\xBB\xBF.
        if (wellFormed && bytes.substr(i, length) == "\xEF\xBB\xBF") wellFormed = false;
        if (!wellFormed) { escape(b); continue; }
        out.append(bytes.substr(i, length));
        // One less than the length, because the loop's own ++i takes the last step.
        i += length - 1;
    }
    return out;
}
