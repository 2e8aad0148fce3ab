// kartmod-bind GAME.EXE [binding.ini]: tells a course maker, entry by entry,
// whether a binding file resolves in a game file, with the mod's own checks,
// without starting the game.
#include <cstdio>
#include <cstring>
#include <string>

#include "executable_file.h"
#include "host/binding_file.h"
#include "platform/platform.h"
#include "settings/settings_file.h"

namespace {

constexpr int kAllResolve = 0;
constexpr int kSomeDoNotResolve = 1;
constexpr int kCannotRead = 2;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "usage: kartmod-bind GAME.EXE [binding.ini]\n"
                     "Checks each entry of the binding file (default: binding.ini in the current folder)\n"
                     "against the game file, as the mod checks it against the running game.\n"
                     "Exit status: 0 every entry resolves; 1 some do not; 2 a file cannot be read.\n");
        return argc == 2 ? kAllResolve : kCannotRead;
    }
    const std::string gamePath = argv[1];
    const std::string bindingPath = argc == 3 ? argv[2] : kBindingFileName;

    ExecutableFile game;
    std::string error;
    if (!ReadExecutableFile(gamePath, game, error)) {
        std::fprintf(stderr, "kartmod-bind: %s\n", error.c_str());
        return kCannotRead;
    }
    // Only a regular file, opened without blocking, as the mod opens it.
    bool notRegular = false;
    std::FILE* stream = OpenForReading(bindingPath.c_str(), &notRegular);
    if (stream == nullptr) {
        std::fprintf(stderr, "kartmod-bind: %s: %s\n", bindingPath.c_str(),
                     notRegular ? "not a regular file" : "cannot be opened");
        return kCannotRead;
    }
    SettingsFile binding;
    binding.Parse(stream);
    std::fclose(stream);

    std::printf("%s: %s, image size %s", gamePath.c_str(), game.isPe ? "32-bit PE program" : "32-bit ELF program",
                Hex32Text(game.image.imageSize).c_str());
    if (game.image.hasTimestamp) std::printf(", timestamp %s", Hex32Text(game.image.timestamp).c_str());
    std::printf(", preferred load address %s\n", Hex32Text(game.preferredBase).c_str());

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
        std::printf(", and could log nothing (HostLog is not bound, or not confirmed by its bytes or by a section "
                    "naming the build).\n");
    }
    return kSomeDoNotResolve;
}
