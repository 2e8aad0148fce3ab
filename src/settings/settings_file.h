// The reader of the mod's settings files: sections of keys and values, read
// in pieces of at most 1023 bytes with ";" comments and backslash escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

// Lets the maps be searched with a string_view without building a string.
struct SettingsNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

template <typename Value>
using SettingsMap = std::unordered_map<std::string, Value, SettingsNameHash, std::equal_to<>>;

struct SettingsSection {
    SettingsMap<std::string> values;

    // The value of exactly that key, or null.
    const std::string* Find(std::string_view key) const;
};

struct SettingsFile {
    SettingsMap<SettingsSection> sections;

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
// GetInt's conversion of a present value: signed 64-bit decimal, low 32 bits
// kept; 1 when no digit is found or the number is out of 64-bit range.
int32_t ConvertSettingsInt(std::string_view value);
bool GetBool(const SettingsFile& file, std::string_view section, std::string_view key);
std::string GetString(const SettingsFile& file, std::string_view section, std::string_view key,
                      std::string_view fallback);

// The longest piece the reader takes at once; a longer line is read as
// several pieces, each parsed as a line of its own.
inline constexpr std::size_t kMaxPieceLength = 1023;

// One piece of a settings file, as the reader cuts it.
struct SettingsPiece {
    // The piece's bytes after carriage return + line feed became a line feed,
    // its line feed included; a NUL inside has not been cut off yet.
    std::string_view bytes;
    int line;          // 1 for the file's first line
    int indexInLine;   // 0 for a line's first piece; more when a long line was cut
};

using SettingsPieceVisitor = std::function<void(const SettingsPiece&)>;

// Cuts text into pieces exactly as Parse does and hands each to `visit`.
void ForEachPiece(std::string_view text, const SettingsPieceVisitor& visit);
// The same over a stream from its current position to its end; false when
// reading failed (the pieces before the failure have been visited).
bool ForEachPiece(std::FILE* stream, const SettingsPieceVisitor& visit);

enum class PieceKind { None, Header, Key };

// What one piece defines. The views point into the content buffer given to
// ScanPiece and stay valid until that buffer changes.
struct ScannedPiece {
    PieceKind kind = PieceKind::None;
    std::string_view name;    // section name of a header, key of a key line
    std::string_view value;   // value of a key line
    bool hasEquals = false;   // a key line with an unescaped "="
    std::size_t nulOffset = std::string_view::npos;  // where a NUL cut the piece
    std::size_t contentEnd = 0;  // offset of the byte that ended the content, or the cut length
};

// Scans one piece: comments, escapes, the header rule and the key split.
// `content` is working space, reused from piece to piece.
ScannedPiece ScanPiece(std::string_view piece, std::string& content);
