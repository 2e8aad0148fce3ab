#include "binding_tools.h"

#include <algorithm>
#include <cstdio>

#include "command_line.h"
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
