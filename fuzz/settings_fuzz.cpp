// Fuzz target for the settings reader.  Any bytes must parse; beyond not
// crashing, the parse must agree with a plain reading of the file format
// written here from its rules, the stream path must agree with the memory
// path, and the three lookups must give, for every key the file defines and
// for the keys the mod asks for, what the stored values say.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "settings/settings_file.h"

namespace {

using PlainSections = std::map<std::string, std::map<std::string, std::string>>;

// The format read byte by byte: carriage return + line feed becomes a line
// feed, pieces end after a line feed or 1023 bytes, a NUL ends a piece's
// content, ";" and line ends end it too, a backslash escapes the next byte.
PlainSections ReadPlainly(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }

    PlainSections sections;
    std::string current;
    sections[current];
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        while (at + length < text.size() && length < 1023) {
            ++length;
            if (text[at + length - 1] == '\n') break;
        }
        std::string_view piece(text.data() + at, length);
        at += length;
        piece = piece.substr(0, piece.find('\0'));

        std::string content;
        std::size_t equals = std::string::npos;
        std::size_t close = std::string::npos;
        const bool header = !piece.empty() && piece[0] == '[';
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const char b = piece[i];
            if (b == '\n' || b == '\r' || b == ';') break;
            if (b == '=' && equals == std::string::npos) equals = content.size();
            if (b == ']') close = content.size();
            if (b == '\\') {
                if (i + 1 == piece.size()) {
                    content.push_back('\\');
                } else {
                    const char x = piece[++i];
                    content.push_back(x == 'n' ? '\n' : x == 'r' ? '\r' : x);
                }
                continue;
            }
            content.push_back(b);
        }

        if (header && close != std::string::npos) {
            current = content.substr(1, close - 1);
            sections[current];
        } else if (!content.empty()) {
            const std::string key = content.substr(0, equals);
            sections[current][key] = equals == std::string::npos ? "" : content.substr(equals + 1);
        }
    }
    return sections;
}

bool SameAsPlain(const SettingsFile& file, const PlainSections& plain) {
    if (file.sections.size() != plain.size()) return false;
    for (const auto& [name, values] : plain) {
        const SettingsSection* section = file.FindSection(name);
        if (section == nullptr || section->values.size() != values.size()) return false;
        for (const auto& [key, value] : values) {
            const std::string* found = section->Find(key);
            if (found == nullptr || *found != value) return false;
        }
    }
    return true;
}

// strtoll reads the same signed 64-bit decimal as the reader's conversion.
int32_t PlainInt(const std::string& value) {
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return 1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(number)));
}

bool PlainBool(std::string_view value) {
    if (value.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "true"[i]) return false;
    }
    return true;
}

// No settings file can hold it: a NUL ends a piece's content.
constexpr std::string_view kFallback("\0fallback", 9);

void CheckLookups(const SettingsFile& file, std::string_view section, std::string_view key) {
    const SettingsSection* found = file.FindSection(section);
    const std::string* value = found != nullptr ? found->Find(key) : nullptr;
    if (value == nullptr) {
        FUZZ_CHECK(GetInt(file, section, key) == 1);
        FUZZ_CHECK(GetBool(file, section, key));
        FUZZ_CHECK(GetString(file, section, key, kFallback) == kFallback);
        return;
    }
    FUZZ_CHECK(GetInt(file, section, key) == PlainInt(*value));
    FUZZ_CHECK(GetBool(file, section, key) == PlainBool(*value));
    FUZZ_CHECK(GetString(file, section, key, kFallback) == *value);
}

// What the mod itself and the companion arbitration ask for.
constexpr std::string_view kAskedFor[][2] = {
    {"tracks", "beginner"}, {"tracks", "standard"}, {"tracks", "expert"},
    {"extra", "buff3a"},    {"system", "shc"},      {"system", "ai"},
    {"system", "music"},    {"KartCourses", "Beginner"}, {"KartCourses", "Standard"},
    {"KartCourses", "Expert"}, {"", ""},
};

SettingsFile ParsedFromStream(const uint8_t* data, size_t size) {
    SettingsFile file;
#ifdef _WIN32
    // tmpfile() makes its file in the drive's root under a name other
    // processes may pick at the same time; this process's own input file
    // cannot collide.
    std::FILE* stream = std::fopen(WriteInputFile(data, size, "stream").c_str(), "rb");
    FUZZ_CHECK(stream != nullptr);
#else
    // A stream over the bytes themselves, which needs no file.
    static const uint8_t kNothing = 0;
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(size != 0 ? data : &kNothing), size, "rb");
    FUZZ_CHECK(stream != nullptr);
#endif
    file.Parse(stream);  // rewinds first
    std::fclose(stream);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SettingsFile file;
    file.Parse(text);

    FUZZ_CHECK(file.FindSection("") != nullptr);
    FUZZ_CHECK(SameAsPlain(file, ReadPlainly(text)));

    for (const auto& [name, section] : file.sections) {
        for (const auto& [key, value] : section.values) CheckLookups(file, name, key);
    }
    for (const auto& asked : kAskedFor) CheckLookups(file, asked[0], asked[1]);

    // The same bytes through a stream, as Load reads config.ini.
    const SettingsFile streamed = ParsedFromStream(data, size);
    FUZZ_CHECK(streamed.sections.size() == file.sections.size());
    for (const auto& [name, section] : file.sections) {
        const SettingsSection* other = streamed.FindSection(name);
        FUZZ_CHECK(other != nullptr && other->values == section.values);
    }
    return 0;
}
