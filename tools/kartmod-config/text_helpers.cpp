#include <algorithm>
#include <cstring>

#include "report_parts.h"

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
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(bytes);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) { return Trim(text, " \t"); }

std::string_view TrimWhiteSpace(std::string_view text) { return Trim(text, " \t\r\n\v\f"); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

std::string ValueText(const SettingDefinition& definition, int32_t value) {
    if (definition.kind == SettingKind::Switch) return value != 0 ? "true" : "false";
    return std::to_string(value);
}

std::string Printable(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\t') { out += "\\t"; continue; }
        if (b == '\n') { out += "\\n"; continue; }
        if (b == '\r') { out += "\\r"; continue; }
        if (b < 0x20 || b == 0x7F) { escape(b); continue; }
        if (b < 0x80) { out += static_cast<char>(b); continue; }
        // Keep well-formed UTF-8 (but not the byte-order mark) as it is.
        std::size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        if (b >= 0xF5) length = 0;
        bool wellFormed = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (wellFormed && bytes.substr(i, length) == "\xEF\xBB\xBF") wellFormed = false;
        if (!wellFormed) { escape(b); continue; }
        out.append(bytes.substr(i, length));
        i += length - 1;
    }
    return out;
}
