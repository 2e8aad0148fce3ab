#include "binding_tools.h"

#include <algorithm>
#include <cstdio>

#include "atomic_output.h"
#include "command_line.h"
#include "entry_notes.h"
#include "host/binding_file.h"
#include "settings/settings_file.h"

namespace {

constexpr int kAllResolve = 0;
constexpr int kSomeDoNotResolve = 1;
// The longest byte list a binding value takes.
constexpr std::size_t kLongestPattern = 256;

bool KnownKey(const std::string& key) {
    if (key == kImageSizeKey || key == kTimestampKey) return true;
    for (const BindingEntry& entry : kBindingEntries) {
        if (key == entry.name) return true;
    }
    return false;
}

void DescribeSections(const SettingsFile& file) {
    for (const auto& [name, section] : file.sections) {
        if (section.values.empty()) continue;
        const std::string* size = section.Find(kImageSizeKey);
        const std::string* stamp = section.Find(kTimestampKey);
        std::printf("  [%s]: %s%s%s%s\n", name.c_str(), size ? "imagesize=" : "", size ? size->c_str() : "",
                    size && stamp ? ", " : "", stamp ? ("timestamp=" + *stamp).c_str() : "");
        if (!size && !stamp) std::printf("    (names no build: it fits any)\n");
    }
}

const char* ReadProblem(BindingRead read) {
    switch (read) {
        case BindingRead::Read:
            return "";
        case BindingRead::Missing:
            return "cannot be opened";
        case BindingRead::NotRegular:
            return "not a regular file";
        case BindingRead::TooLarge:
            return "larger than 1 MiB: no binding file is that long";
        case BindingRead::Failed:
            return "reading failed";
    }
    return "cannot be read";
}

void PrintProgram(const ExecutableFile& game) {
    std::printf("%s: %s, image size %s", game.path.c_str(), game.isPe ? "32-bit PE program" : "32-bit ELF program",
                Hex32Text(game.image.imageSize).c_str());
    if (game.image.hasTimestamp) std::printf(", timestamp %s", Hex32Text(game.image.timestamp).c_str());
    std::printf(", preferred load address %s\n", Hex32Text(game.preferredBase).c_str());
}


}  // namespace

int CheckBinding(const CLI::App& app, const ExecutableFile& game, const std::string& bindingPath) {
    std::string text;
    if (const BindingRead read = ReadBindingText(bindingPath.c_str(), text); read != BindingRead::Read) {
        ReportError(app, bindingPath + ": " + ReadProblem(read));
        return kExitUsage;
    }
    PrintProgram(game);
    std::string_view body = text;
    const std::string problem = BindingTextProblem(body);
    if (!problem.empty()) {
        std::printf("%s: %s\nThe mod reads no entry of such a file: it would change nothing, and log nothing.\n",
                    bindingPath.c_str(), problem.c_str());
        return kSomeDoNotResolve;
    }
    SettingsFile binding;
    binding.Parse(body);
    const BindingOutcome outcome = CheckBindingFile(binding, game.image);
    if (!outcome.failure.empty()) {
        std::printf("%s: %s\nSections of the file:\n", bindingPath.c_str(), outcome.failure.c_str());
        DescribeSections(binding);
        std::printf("The mod would change nothing, and could log nothing (HostLog is not bound).\n");
        return kSomeDoNotResolve;
    }
    std::printf("%s: %s fits this build%s\n", bindingPath.c_str(),
                outcome.sectionName->empty() ? "the part before the first section"
                                             : ("section [" + *outcome.sectionName + "]").c_str(),
                outcome.chosenBySelector ? " (it names it)" : " (it names no build: it fits any)");

    std::size_t failed = 0;
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const EntryOutcome& entry = outcome.entries[index];
        std::string what;
        if (entry.bound) {
            what = "rva " + Hex32Text(entry.rva) + " (" + Hex32Text(game.preferredBase + entry.rva) +
                   " at the preferred load address): " + entry.how;
        } else {
            ++failed;
            what = "DOES NOT RESOLVE: " + entry.reason;
        }
        std::printf("  %-22s %s\n", kBindingEntries[index].name, what.c_str());
    }
    for (const auto& [key, value] : binding.FindSection(*outcome.sectionName)->values) {
        if (!KnownKey(key)) {
            std::printf("  unknown key '%s': no entry of that name (the mod ignores it; mind spaces around '=')\n",
                        key.c_str());
        }
    }

    if (failed == 0) {
        std::printf("Every entry resolves: the mod binds to this build.\n");
        return kAllResolve;
    }
    std::printf("%zu of %zu entries do not resolve: the mod would change nothing", failed, kBindingEntryCount);
    if (outcome.CanLog()) {
        std::printf(" and log:\n  %s\n", outcome.FailureLine().c_str());
    } else {
        std::printf(", and could log nothing (HostLog is not bound, or not confirmed by its bytes).\n");
    }
    return kSomeDoNotResolve;
}

int ListParts(const ExecutableFile& game) {
    PrintProgram(game);
    for (const ImagePart& part : game.image.parts) {
        std::printf("  rva %s to %s  %-20s %s\n", Hex32Text(part.start).c_str(),
                    Hex32Text(static_cast<uint32_t>(part.start + part.size)).c_str(), ImageAccessText(part.access).c_str(),
                    (part.access & kImageExecute) ? "routines" : (part.access & kImageWrite) ? "written and read cells"
                                                                                             : "read cells");
    }
    return 0;
}

std::vector<int> BytesAtRva(const ExecutableFile& game, uint32_t rva, std::size_t count) {
    std::vector<int> bytes;
    for (const ImagePart& part : game.image.parts) {
        if (rva < part.start || rva - part.start >= part.size) continue;
        const uint32_t offset = rva - part.start;
        for (std::size_t i = 0; i < count && offset + i < part.size; ++i) {
            const auto at = static_cast<uint32_t>(rva + i);
            const int byte = offset + i < part.stored ? part.bytes[offset + i] : 0;
            bytes.push_back(game.Relocated(at) ? -1 : byte);
        }
    }
    return bytes;
}

bool EnoughForRoutine(const std::vector<int>& bytes) {
    const auto fixed = static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](int b) { return b >= 0; }));
    return bytes.size() >= kLeastRoutineBytes && fixed >= kLeastFixedRoutineBytes;
}

std::vector<int> RoutineExpect(const ExecutableFile& game, uint32_t rva) {
    const std::vector<int> bytes = BytesAtRva(game, rva, kLongestPattern);
    std::vector<int> expect;
    for (int byte : bytes) {
        expect.push_back(byte);
        if (EnoughForRoutine(expect)) return expect;
    }
    return {};
}

std::vector<int> ShortestUniquePattern(const ExecutableFile& game, uint32_t rva) {
    const std::vector<int> bytes = BytesAtRva(game, rva, kLongestPattern);
    auto unique = [&](std::size_t length) {
        const std::vector<int> pattern(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        return EnoughForRoutine(pattern) && FindPattern(game.image, pattern, 2).size() == 1;
    };
    // A longer run is found in no more places than its beginning: the shortest
    // unique length is found by halving.
    std::size_t low = kLeastRoutineBytes, high = bytes.size();
    if (high < low || !unique(high)) return {};
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (unique(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return std::vector<int>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(low));
}

int PrintBytes(const CLI::App& app, const ExecutableFile& game, uint32_t rva, std::optional<std::size_t> count) {
    std::vector<int> bytes = count ? BytesAtRva(game, rva, *count) : RoutineExpect(game, rva);
    if (!count && bytes.empty()) bytes = BytesAtRva(game, rva, kLeastRoutineBytes);
    if (bytes.empty()) {
        ReportError(app, game.path + ": rva " + Hex32Text(rva) + " lies in no part of the program (see kartmod-bind parts)");
        return kExitUsage;
    }
    std::printf("expect:%s\n", BytesText(bytes).c_str());
    return 0;
}

int PrintPattern(const CLI::App& app, const ExecutableFile& game, uint32_t rva) {
    const std::vector<int> pattern = ShortestUniquePattern(game, rva);
    if (pattern.empty()) {
        ReportError(app, game.path + ": no run of the bytes at rva " + Hex32Text(rva) + " up to " +
                             std::to_string(kLongestPattern) + " bytes long is found only there" +
                             " (give it by rva:, with expect: bytes)");
        return 1;
    }
    std::printf("pattern:%s\n", BytesText(pattern).c_str());
    return 0;
}

namespace {

const char* KindText(BindingKind kind) {
    switch (kind) {
        case BindingKind::Routine:
            return "routine the mod calls or stores";
        case BindingKind::HookedRoutine:
            return "routine the mod hooks (its first 5 bytes)";
        case BindingKind::ReadCell:
            return "cell the mod reads";
        case BindingKind::WrittenCell:
            return "cell the mod writes";
    }
    return "";
}

bool IsRoutineKind(BindingKind kind) { return kind == BindingKind::Routine || kind == BindingKind::HookedRoutine; }

// The section's lines that name a game's build.
std::string BuildKeys(const ExecutableFile& game) {
    std::string text = std::string(kImageSizeKey) + "=" + Hex32Text(game.image.imageSize) + "\n";
    if (game.image.hasTimestamp) text += std::string(kTimestampKey) + "=" + Hex32Text(game.image.timestamp) + "\n";
    return text;
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteOut(const CLI::App& app, const std::string& outPath, const std::string& text) {
    if (outPath.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::string error;
    if (!WriteFileAtomically(outPath, text.data(), text.size(), error)) {
        ReportError(app, error);
        return kExitUsage;
    }
    return 0;
}

uint32_t Read32(const ImagePart& part, uint32_t offset) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = offset + i;
        value |= static_cast<uint32_t>(at < part.stored ? part.bytes[at] : 0) << (8 * i);
    }
    return value;
}

// Where a carried entry lies in the new build, and how it was found.
struct Carried {
    bool found = false;
    uint32_t rva = 0;
    std::string value;  // the new entry's value
    std::string how;    // or why it was not found
};

// The routine at `rva` of the old build, found in the new one by the shortest
// run of its old bytes that stands there once (all lengths in one search).
// Compilers repeat a statement's code in many routines, addresses aside: a
// routine of such statements is told apart only after several of them.
constexpr std::size_t kLongestCarriedRun = 128;
bool FindByOldBytes(const ExecutableFile& oldGame, const ExecutableFile& newGame, uint32_t rva, uint32_t& found) {
    const std::vector<int> bytes = BytesAtRva(oldGame, rva, kLongestCarriedRun);
    std::vector<std::vector<int>> runs;
    for (std::size_t length = kLeastRoutineBytes; length <= bytes.size(); ++length) {
        std::vector<int> run(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        if (EnoughForRoutine(run)) runs.push_back(std::move(run));
    }
    std::vector<const std::vector<int>*> patterns;
    for (const std::vector<int>& run : runs) patterns.push_back(&run);
    const std::vector<std::vector<uint32_t>> places = FindPatterns(newGame.image, patterns, 2);
    for (const std::vector<uint32_t>& at : places) {
        if (at.size() == 1) {
            found = at[0];
            return true;
        }
        if (at.empty()) return false;  // longer runs are found no more
    }
    return false;
}

// "1C": an offset in a value, as makers write it.
std::string ShortHex(uint32_t number) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[number & 15]);
        number >>= 4;
    } while (number != 0);
    return text;
}

// What code that uses an entry holds: a cell's address (its four bytes), or
// a call or jump (E8 or E9) whose four bytes of distance lead to a routine.
enum class Use { Address, Call };

// The rvas of the four bytes in the build's code that use the entry at `rva`.
std::vector<uint32_t> UsesInCode(const ExecutableFile& game, uint32_t rva, Use use) {
    constexpr std::size_t kMostUses = 16;
    std::vector<uint32_t> uses;
    for (const ImagePart& part : game.image.parts) {
        if ((part.access & kImageExecute) == 0 || part.bytes == nullptr) continue;
        for (uint32_t at = 1; at + 4 <= part.stored && uses.size() < kMostUses; ++at) {
            const uint32_t value = Read32(part, at);
            if (use == Use::Call) {
                const uint8_t op = part.bytes[at - 1];
                if ((op != 0xE8 && op != 0xE9) || part.start + at + 4 + value != rva) continue;
            } else {
                if (value != game.preferredBase + rva) continue;
                // In a program the loader moves, a use of an address is relocated.
                if (!game.image.relocated.empty() && !game.Relocated(part.start + at)) continue;
            }
            uses.push_back(part.start + at);
        }
    }
    return uses;
}

// Code of the new build that uses an entry as the old build's code did.
struct FoundUse {
    uint32_t oldUse = 0;  // rva of the four bytes in the old build
    uint32_t rva = 0;     // the entry in the new build
    uint32_t code = 0;    // rva of the code's first byte in the new build
    uint32_t offset = 0;  // of the four bytes (ref:) or of E8/E9 (call:) in the code
    std::vector<int> bytes;  // the new build's code, ?? where it differs between builds
};

// An entry of the old build found in the new one through the code that uses
// it: windows of the old code around each use (the four bytes, every byte the
// loader moves and, in a second try, every call's distance as ??), placed
// before, around and after the use; the first found once in the new build
// holds the new address or distance at the same offset.
bool FindThroughCode(const ExecutableFile& oldGame, const ExecutableFile& newGame, uint32_t rva, Use use,
                     FoundUse& found) {
    constexpr uint32_t kWindow = 28;
    constexpr uint32_t kBefore[] = {12, 1, 24};
    struct Window {
        uint32_t use;
        uint32_t before;
        std::vector<int> bytes;
    };
    std::vector<Window> windows;
    for (const bool maskCalls : {false, true}) {
        for (uint32_t at : UsesInCode(oldGame, rva, use)) {
            for (uint32_t before : kBefore) {
                if (at < before) continue;
                std::vector<int> bytes = BytesAtRva(oldGame, at - before, kWindow);
                if (bytes.size() != kWindow) continue;
                for (uint32_t i = before; i < before + 4; ++i) bytes[i] = -1;
                for (uint32_t i = 0; maskCalls && i + 5 <= kWindow; ++i) {
                    if (bytes[i] != 0xE8 && bytes[i] != 0xE9) continue;
                    if (i + 1 <= before && before <= i + 5) continue;  // the use's own bytes, its E8 or E9 kept
                    std::fill(bytes.begin() + i + 1, bytes.begin() + i + 5, -1);
                }
                if (EnoughForRoutine(bytes)) windows.push_back({at, before, std::move(bytes)});
            }
        }
    }
    std::vector<const std::vector<int>*> patterns;
    for (const Window& window : windows) patterns.push_back(&window.bytes);
    const std::vector<std::vector<uint32_t>> places = FindPatterns(newGame.image, patterns, 2);
    for (std::size_t index = 0; index < places.size(); ++index) {
        if (places[index].size() != 1) continue;
        const Window& window = windows[index];
        const uint32_t code = places[index][0];
        const uint32_t at = code + window.before;
        for (const ImagePart& part : newGame.image.parts) {
            if (at < part.start || at - part.start + 4 > part.size) continue;
            const uint32_t value = Read32(part, at - part.start);
            const uint32_t newRva = use == Use::Call ? at + 4 + value : value - newGame.preferredBase;
            if (use == Use::Address && value < newGame.preferredBase) break;
            if (newRva >= newGame.image.imageSize) break;
            found.oldUse = window.use;
            found.rva = newRva;
            found.code = code;
            found.offset = use == Use::Call ? window.before - 1 : window.before;
            found.bytes = BytesAtRva(newGame, code, kWindow);
            for (std::size_t i = 0; i < window.bytes.size() && i < found.bytes.size(); ++i) {
                if (window.bytes[i] < 0) found.bytes[i] = -1;
            }
            return true;
        }
    }
    return false;
}

// The value of an entry found through code, as ref: or call: with the new
// build's bytes, when those are enough and stand once in the new build.
std::string ThroughCodeValue(const ExecutableFile& newGame, const FoundUse& found, Use use) {
    if (!EnoughForRoutine(found.bytes)) return "";
    const std::vector<uint32_t> places = FindPattern(newGame.image, found.bytes, 2);
    if (places.size() != 1 || places[0] != found.code) return "";
    return std::string(use == Use::Call ? "call:" : "ref:") + BytesText(found.bytes) + " @" + ShortHex(found.offset);
}

// " expect:BYTES" of the new build where the old value had expect bytes: as
// many bytes, at the entry's new place.
std::string ExpectLike(const ExecutableFile& newGame, const BindingValue& old, uint32_t rva) {
    if (old.expect.empty()) return "";
    return " expect:" + BytesText(BytesAtRva(newGame, rva, old.expect.size()));
}

}  // namespace

int WriteSkeleton(const CLI::App& app, const ExecutableFile* game, const std::string& outPath) {
    std::string text =
        "; binding.ini: where the mod finds each game routine and data cell in one game build.\n"
        "; Fill in every entry (docs/binding.md):\n"
        ";   a routine: ENTRY=pattern:BYTES, or ENTRY=rva:ADDRESS expect:BYTES, 16 bytes or more, 12 of them\n"
        ";   not ?" "?; kartmod-bind pattern GAME.EXE RVA and kartmod-bind bytes GAME.EXE RVA print them;\n"
        ";   a cell: ENTRY=rva:ADDRESS.\n"
        "; Then check it: kartmod-bind check GAME.EXE binding.ini\n";
    if (game != nullptr) {
        text += "[" + FileName(game->path) + "]\n" + BuildKeys(*game);
    } else {
        text += "[my game build]\n; imagesize=, timestamp= (kartmod-bind parts GAME.EXE prints both)\n";
    }
    for (const BindingEntry& entry : kBindingEntries) {
        text += "\n; " + std::string(KindText(entry.kind)) + ": " + EntryNote(entry.name) + "\n";
        text += std::string(entry.name) + "=\n";
    }
    const int status = WriteOut(app, outPath, text);
    if (status == 0 && !outPath.empty()) ReportDone(false, "wrote " + outPath);
    return status;
}

int CarryBinding(const CLI::App& app, const ExecutableFile& oldGame, const ExecutableFile& newGame,
                 const std::string& bindingPath, const std::string& outPath,
                 const std::optional<std::string>& sectionName) {
    if (const std::string problem = OutputIsInputProblem(bindingPath, outPath); !problem.empty()) {
        ReportError(app, problem);
        return kExitUsage;
    }
    std::string text;
    if (const BindingRead read = ReadBindingText(bindingPath.c_str(), text); read != BindingRead::Read) {
        ReportError(app, bindingPath + ": " + ReadProblem(read));
        return kExitUsage;
    }
    std::string_view body = text;
    if (const std::string problem = BindingTextProblem(body); !problem.empty()) {
        ReportError(app, bindingPath + ": " + problem);
        return kSomeDoNotResolve;
    }
    SettingsFile binding;
    binding.Parse(body);
    const BindingOutcome old = CheckBindingFile(binding, oldGame.image);
    if (!old.failure.empty()) {
        ReportError(app, bindingPath + " for " + oldGame.path + ": " + old.failure);
        return kSomeDoNotResolve;
    }
    const std::string name = sectionName ? *sectionName
                                         : FileName(newGame.path) + " (image size " +
                                               Hex32Text(newGame.image.imageSize) + ")";
    if (binding.FindSection(name) != nullptr) {
        ReportError(app, bindingPath + ": it has a section [" + name + "] already (name the new one with --section)");
        return kExitUsage;
    }
    const SettingsSection& section = *binding.FindSection(*old.sectionName);
    // The old section's entries as they stand in the new build: a value that
    // finds its entry by bytes (a pattern, ref:, call:) and still resolves
    // there is kept as it is written.
    SettingsFile entriesOnly;
    for (const auto& [key, written] : section.values) {
        if (key != kImageSizeKey && key != kTimestampKey) entriesOnly.sections[""].values.emplace(key, written);
    }
    const BindingOutcome inNew = CheckBindingFile(entriesOnly, newGame.image);

    std::vector<Carried> carried(kBindingEntryCount);
    std::size_t missing = 0;
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const BindingEntry& entry = kBindingEntries[index];
        const EntryOutcome& was = old.entries[index];
        Carried& now = carried[index];
        BindingValue value;
        std::string error;
        const std::string* written = section.Find(entry.name);
        const bool byBytes = written != nullptr && ParseBindingValue(*written, value, error) && value.Searched();
        if (!was.located) {
            now.how = "it does not resolve in " + FileName(oldGame.path) + " either: " + was.reason;
        } else if (byBytes && inNew.failure.empty() && inNew.entries[index].bound) {
            now = {true, inNew.entries[index].rva, *written, "as written: " + inNew.entries[index].how};
        } else if (byBytes && value.through != FoundThrough::Nothing) {
            // Found through code before: through code again, by its new bytes.
            const Use use = value.through == FoundThrough::Call ? Use::Call : Use::Address;
            FoundUse found;
            std::string through;
            if (FindThroughCode(oldGame, newGame, was.rva, use, found)) through = ThroughCodeValue(newGame, found, use);
            if (!through.empty()) {
                now = {true, found.rva, through + ExpectLike(newGame, value, found.rva),
                       std::string(use == Use::Call ? "through a call of it" : "through the code that uses it") +
                           " (at the old rva " + Hex32Text(found.oldUse) + ")"};
            } else {
                now.how = std::string("no code found that ") + (use == Use::Call ? "calls it" : "uses its old address") +
                          " and stands once in " + FileName(newGame.path);
            }
        } else if (IsRoutineKind(entry.kind)) {
            uint32_t rva = 0;
            if (FindByOldBytes(oldGame, newGame, was.rva, rva)) {
                const std::vector<int> pattern = byBytes ? ShortestUniquePattern(newGame, rva) : std::vector<int>{};
                if (!pattern.empty()) {
                    now = {true, rva, "pattern:" + BytesText(pattern) + ExpectLike(newGame, value, rva),
                           "by its bytes at the old rva " + Hex32Text(was.rva) + ", a new pattern"};
                } else {
                    now = {true, rva, "rva:" + Hex32Text(rva) + " expect:" + BytesText(RoutineExpect(newGame, rva)),
                           "by its bytes at the old rva " + Hex32Text(was.rva)};
                }
            } else {
                now.how = "neither its pattern nor its old bytes stand once in " + FileName(newGame.path);
            }
        } else {
            FoundUse found;
            if (FindThroughCode(oldGame, newGame, was.rva, Use::Address, found)) {
                now = {true, found.rva, "rva:" + Hex32Text(found.rva) + ExpectLike(newGame, value, found.rva),
                       "through the code that uses it (at the old rva " + Hex32Text(found.oldUse) + ")"};
            } else {
                now.how = "no code found that uses its old address and stands once in " + FileName(newGame.path);
            }
        }
        if (!now.found) ++missing;
    }

    std::string section_text = "\n; Carried by kartmod-bind carry from [" + *old.sectionName + "] (" +
                               FileName(oldGame.path) + ") to " + FileName(newGame.path) + ": " +
                               std::to_string(kBindingEntryCount - missing) + " of " +
                               std::to_string(kBindingEntryCount) + " entries found.\n[" + name + "]\n" +
                               BuildKeys(newGame);
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const char* entryName = kBindingEntries[index].name;
        if (carried[index].found) {
            section_text += std::string(entryName) + "=" + carried[index].value + "\n";
        } else {
            section_text += "; " + std::string(entryName) + ": not found: " + carried[index].how + "\n";
        }
    }
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += section_text;

    std::printf("%s: [%s] carried to %s:\n", bindingPath.c_str(), old.sectionName->c_str(), newGame.path.c_str());
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const Carried& now = carried[index];
        if (now.found) {
            std::printf("  %-22s rva %s -> %s: %s\n", kBindingEntries[index].name,
                        Hex32Text(old.entries[index].rva).c_str(), Hex32Text(now.rva).c_str(), now.how.c_str());
        } else {
            std::printf("  %-22s NOT FOUND: %s\n", kBindingEntries[index].name, now.how.c_str());
        }
    }
    if (const int status = WriteOut(app, outPath, out); status != 0) return status;
    // The new section, checked as the mod will check it in the new build.
    const BindingOutcome check = CheckBindingText(out, newGame.image);
    std::size_t unbound = 0;
    for (const EntryOutcome& entry : check.entries) unbound += entry.bound ? 0 : 1;
    if (!check.failure.empty()) unbound = kBindingEntryCount;
    std::printf("wrote %s: section [%s], %zu of %zu entries found; in %s %s\n", outPath.c_str(), name.c_str(),
                kBindingEntryCount - missing, kBindingEntryCount, FileName(newGame.path).c_str(),
                check.Bound() ? "every entry resolves"
                              : ("the mod would bind nothing: " + check.FailureLine()).c_str());
    return check.Bound() ? 0 : kSomeDoNotResolve;
}
