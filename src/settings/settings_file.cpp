#include "settings/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "regular_file.h"

namespace {

// Cuts translated bytes into pieces the way fgets into a 1024-byte buffer
// does: up to and including a line feed, or 1023 bytes, or the end of input.
// A carriage return directly followed by a line feed reads as the line feed,
// as a Windows text-mode stream gives it, so every build reads alike.
class PieceSplitter {
public:
    explicit PieceSplitter(const SettingsPieceVisitor& visit) : visit_(visit) {}

    // The translated bytes go on to Take line by line, each stretch between
    // carriage returns as it lies in `raw`: only an unfinished piece is ever
    // copied, so a CR LF file costs a line's copy, not a copy of the whole.
    void Feed(std::string_view raw) {
        if (raw.empty()) return;
        if (heldCr_) {
            heldCr_ = false;
            if (raw.front() != '\n') Take("\r");
        }
        for (;;) {
            const void* found = std::memchr(raw.data(), '\r', raw.size());
            if (found == nullptr) {
                Take(raw);
                return;
            }
            const auto cr = static_cast<std::size_t>(static_cast<const char*>(found) - raw.data());
            Take(raw.substr(0, cr));
            if (cr + 1 == raw.size()) {
                heldCr_ = true;  // the next block decides what it is
                return;
            }
            if (raw[cr + 1] != '\n') Take("\r");  // a carriage return that ends no line
            raw.remove_prefix(cr + 1);
        }
    }

    void Finish() {
        if (heldCr_) {
            heldCr_ = false;
            Take("\r");
        }
        const std::string_view rest = EmitComplete(pending_);
        if (!rest.empty()) Emit(rest);
        pending_.clear();
    }

private:
    // Emits the pieces that the unfinished one and `bytes` complete, cut in
    // place where no piece is unfinished; keeps what is left unfinished,
    // always shorter than a whole piece.
    void Take(std::string_view bytes) {
        if (!pending_.empty()) {
            const std::size_t limit = std::min(bytes.size(), kMaxPieceLength - pending_.size());
            const void* lineFeed = std::memchr(bytes.data(), '\n', limit);
            const std::size_t taken =
                lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes.data()) + 1
                                    : limit;
            pending_.append(bytes.data(), taken);
            bytes.remove_prefix(taken);
            if (lineFeed == nullptr && pending_.size() < kMaxPieceLength) return;
            Emit(pending_);
            pending_.clear();
        }
        pending_.assign(EmitComplete(bytes));
    }

    // Emits every complete piece at the front of `bytes`; gives back the rest.
    std::string_view EmitComplete(std::string_view bytes) {
        for (;;) {
            const std::size_t limit = std::min(bytes.size(), kMaxPieceLength);
            const void* lineFeed = std::memchr(bytes.data(), '\n', limit);
            std::size_t length;
            if (lineFeed != nullptr) {
                length = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes.data()) + 1;
            } else if (bytes.size() >= kMaxPieceLength) {
                length = kMaxPieceLength;
            } else {
                return bytes;
            }
            Emit(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }

    void Emit(std::string_view piece) {
        visit_(SettingsPiece{piece, line_, indexInLine_});
        if (piece.back() == '\n') {
            ++line_;
            indexInLine_ = 0;
        } else {
            ++indexInLine_;
        }
    }

    const SettingsPieceVisitor& visit_;
    std::string pending_;
    bool heldCr_ = false;
    int line_ = 1;
    int indexInLine_ = 0;
};

// Bytes that end the content or set a mark; everything else is copied as is.
constexpr bool IsSpecial(unsigned char b) {
    return b == '\n' || b == '\r' || b == ';' || b == '=' || b == '[' || b == ']' || b == '\\';
}

struct SpecialTable {
    bool special[256];
    constexpr SpecialTable() : special() {
        for (int b = 0; b < 256; ++b) special[b] = IsSpecial(static_cast<unsigned char>(b));
    }
};
constexpr SpecialTable kSpecial;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsConversionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const std::string* FindValue(const SettingsFile& file, std::string_view section,
                             std::string_view key) {
    const SettingsSection* found = file.FindSection(section);
    return found != nullptr ? found->Find(key) : nullptr;
}

}  // namespace

void ForEachPiece(std::string_view text, const SettingsPieceVisitor& visit) {
    PieceSplitter splitter(visit);
    splitter.Feed(text);
    splitter.Finish();
}

namespace {

// Feeds the splitter block by block from `read(block, size, failed)`, which
// gives the bytes it read, fewer than asked only at the end or when a read
// failed (`failed` then set).  A block is one byte larger than the `left`
// bytes expected (at most 64 KiB), left unfilled: a settings file is read in
// one call, and a small one touches no more memory than it needs.
template <class Read>
bool FeedBlocks(std::size_t left, Read read, const SettingsPieceVisitor& visit) {
    PieceSplitter splitter(visit);
    constexpr std::size_t kMostBlock = 64 * 1024;
    const std::size_t blockSize = std::min(kMostBlock, left + 1);
    const std::unique_ptr<char[]> block(new char[blockSize]);
    for (;;) {
        bool failed = false;
        const std::size_t got = read(block.get(), blockSize, failed);
        splitter.Feed(std::string_view(block.get(), got));
        if (got < blockSize) {
            // A failed read ends the parse; its unfinished piece is dropped.
            if (failed) return false;
            break;
        }
    }
    splitter.Finish();
    return true;
}

// Every piece of a regular file, read at its positions with no stream.
bool ForEachPiece(const RegularFile& file, const SettingsPieceVisitor& visit) {
    uint64_t position = 0;
    const std::size_t left = file.Size() < SIZE_MAX ? static_cast<std::size_t>(file.Size()) : SIZE_MAX - 1;
    return FeedBlocks(
        left,
        [&](char* block, std::size_t size, bool& failed) -> std::size_t {
            const int64_t got = file.ReadAt(position, block, size);
            failed = got < 0;
            if (got <= 0) return 0;
            position += static_cast<uint64_t>(got);
            return static_cast<std::size_t>(got);
        },
        visit);
}

}  // namespace

bool ForEachPiece(std::FILE* stream, const SettingsPieceVisitor& visit) {
    std::size_t left = SIZE_MAX - 1;
    const long at = std::ftell(stream);
    if (at >= 0 && std::fseek(stream, 0, SEEK_END) == 0) {
        const long end = std::ftell(stream);
        if (end >= at) left = static_cast<std::size_t>(end - at);
        if (std::fseek(stream, at, SEEK_SET) != 0) return false;
    }
    return FeedBlocks(
        left,
        [stream](char* block, std::size_t size, bool& failed) {
            const std::size_t got = std::fread(block, 1, size, stream);
            failed = got < size && std::ferror(stream) != 0;
            return got;
        },
        visit);
}

ScannedPiece ScanPiece(std::string_view piece, std::string& content) {
    ScannedPiece result;
    content.clear();
    if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
        result.nulOffset = static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data());
        piece = piece.substr(0, result.nulOffset);
    }

    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t equals = kNone;  // E: length of the content at the first unescaped "="
    std::size_t close = kNone;   // K: length of the content at the last unescaped "]"
    bool header = false;         // H: the piece begins with "["
    const std::size_t n = piece.size();
    std::size_t i = 0;
    while (i < n) {
        // Copy the run of ordinary bytes in one go.
        std::size_t run = i;
        while (run < n && !kSpecial.special[static_cast<unsigned char>(piece[run])]) ++run;
        content.append(piece.data() + i, run - i);
        i = run;
        if (i == n) break;

        const char b = piece[i];
        if (b == '\n' || b == '\r' || b == ';') break;
        switch (b) {
        case '=':
            if (equals == kNone) equals = content.size();
            content.push_back('=');
            break;
        case '[':
            if (i == 0) header = true;
            content.push_back('[');
            break;
        case ']':
            close = content.size();
            content.push_back(']');
            break;
        default:  // backslash
            if (i + 1 == n) {
                content.push_back('\\');
            } else {
                const char x = piece[++i];
                content.push_back(x == 'n' ? '\n' : x == 'r' ? '\r' : x);
            }
            break;
        }
        ++i;
    }

    result.contentEnd = std::min(i, n);
    const std::string_view c(content);
    if (header && close != kNone) {
        result.kind = PieceKind::Header;
        result.name = c.substr(1, close - 1);
    } else if (!c.empty()) {
        result.kind = PieceKind::Key;
        result.hasEquals = equals != kNone;
        if (equals == kNone) {
            result.name = c;
        } else {
            result.name = c.substr(0, equals);
            result.value = c.substr(equals + 1);
        }
    }
    return result;
}

const std::string* SettingsSection::Find(std::string_view key) const {
    const auto it = values.find(key);
    return it != values.end() ? &it->second : nullptr;
}

namespace {

// Builds the sections from the pieces, the one place where lines become keys.
class SectionBuilder {
public:
    explicit SectionBuilder(SettingsFile& file)
        : file_(file), current_(&file.sections.try_emplace(std::string()).first->second) {}

    void Add(const SettingsPiece& piece) {
        const ScannedPiece scanned = ScanPiece(piece.bytes, content_);
        if (scanned.kind == PieceKind::Header) {
            auto it = file_.sections.find(scanned.name);
            if (it == file_.sections.end()) {
                it = file_.sections.emplace(std::string(scanned.name), SettingsSection{}).first;
            }
            current_ = &it->second;
        } else if (scanned.kind == PieceKind::Key) {
            auto& values = current_->values;
            const auto it = values.find(scanned.name);
            if (it == values.end()) {
                values.emplace(std::string(scanned.name), std::string(scanned.value));
            } else {
                it->second.assign(scanned.value);
            }
        }
    }

    SettingsPieceVisitor Visitor() {
        return [this](const SettingsPiece& piece) { Add(piece); };
    }

private:
    SettingsFile& file_;
    SettingsSection* current_;  // map nodes stay put when the map grows
    std::string content_;
};

}  // namespace

SettingsFile& SettingsFile::Load(const char* path) {
    Clear();
    RegularFile file;
    if (!OpenForReading(path, file)) return *this;
    SectionBuilder builder(*this);
    ForEachPiece(file, builder.Visitor());
    return *this;
}

void SettingsFile::Parse(std::FILE* stream) {
    Clear();
    std::rewind(stream);
    SectionBuilder builder(*this);
    ForEachPiece(stream, builder.Visitor());
}

void SettingsFile::Parse(std::string_view text) {
    Clear();
    SectionBuilder builder(*this);
    ForEachPiece(text, builder.Visitor());
}

void SettingsFile::Clear() { sections.clear(); }

const SettingsSection* SettingsFile::FindSection(std::string_view name) const {
    const auto it = sections.find(name);
    return it != sections.end() ? &it->second : nullptr;
}

int32_t GetInt(const SettingsFile& file, std::string_view section, std::string_view key) {
    const std::string* value = FindValue(file, section, key);
    return value != nullptr ? ConvertSettingsInt(*value) : 1;
}

int32_t ConvertSettingsInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsConversionSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude may reach 2^63 only for a negative number.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    bool anyDigit = false;
    bool outOfRange = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            outOfRange = true;  // keep taking digits; the value is lost either way
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (!anyDigit || outOfRange) return 1;
    const uint64_t bits = negative ? uint64_t{0} - magnitude : magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

bool GetBool(const SettingsFile& file, std::string_view section, std::string_view key) {
    const std::string* value = FindValue(file, section, key);
    if (value == nullptr) return true;
    constexpr std::string_view kTrue = "true";
    if (value->size() != kTrue.size()) return false;
    for (std::size_t i = 0; i < kTrue.size(); ++i) {
        if (AsciiLower((*value)[i]) != kTrue[i]) return false;
    }
    return true;
}

std::string GetString(const SettingsFile& file, std::string_view section, std::string_view key,
                      std::string_view fallback) {
    const std::string* value = FindValue(file, section, key);
    return value != nullptr ? *value : std::string(fallback);
}
