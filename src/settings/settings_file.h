// The reader of the mod's settings files: sections of keys and values, read
// in pieces of at most 1023 bytes with ";" comments and backslash escapes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

struct SettingsSection {
    std::unordered_map<std::string, std::string> values;

    // The value of exactly that key, or null.
    const std::string* Find(std::string_view key) const;
};

struct SettingsFile {
    std::unordered_map<std::string, SettingsSection> sections;

    // Clears, then reads the file at `path`; a file that cannot be opened
    // leaves it empty.
    SettingsFile& Load(const char* path);
    // Clears, rewinds the stream and reads it to its end.
    void Parse(std::FILE* stream);
    // The same over bytes already in memory, as if read from a file.
    void Parse(std::string_view text);
    void Clear();
    const SettingsSection* FindSection(std::string_view name) const;
};

int32_t GetInt(const SettingsFile& file, std::string_view section, std::string_view key);
bool GetBool(const SettingsFile& file, std::string_view section, std::string_view key);
std::string GetString(const SettingsFile& file, std::string_view section, std::string_view key,
                      std::string_view fallback);
