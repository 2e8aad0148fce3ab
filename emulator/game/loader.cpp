/*
 * Connects the mod library to the emulated host, in two steps that must run in this order.
 * LoadModLibrary opens the library, checks its exports and information record, and keeps the two
 * entry points; CallModInit then calls the first of them with freshly filled helper records.
 * Through those records the mod calls back into FindModById, which answers from host.loader, and
 * RedirectFile, which fills host.redirects. A library that fails a check ends the process, while a
 * bad call from the mod is a fault.
 */
#include "loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "exit_codes.h"
#include "fault.h"
#include "host_state.h"
#include "mod_call.h"
#include "operating_system.h"
#include "trace.h"

namespace {

using InitFn = void(KARTMOD_CDECL*)(const char* modFolder, const LoaderHelpers* helpers);

// Null until LoadModLibrary has run; CallModInit calls it without a test.
InitFn modInit = nullptr;
RfInitFn modRfInit = nullptr;

// The interface version the loader speaks.
constexpr int32_t kModInfoVersion = 15;

[[noreturn]] void RefuseLibrary(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "kartemu: %s: %s\n", path.c_str(), reason.c_str());
    std::exit(kExitLibrary);
}

// The mod is handed the addresses of these records, so they live as long as the process. Their
// folder texts point into the strings of host.loader and hold until those strings change.
ModRecord rendererRecord;
ModRecord companionRecord;
bool companionFolderNull = false;

// The id must match exactly, including case, and the mod must be marked as installed. A null or
// unknown id returns null and is traced as not found. The folder pointer is set again at each
// lookup, so it follows the current text.
const ModRecord* KARTMOD_CDECL FindModById(const char* id) {
    const ModRecord* found = nullptr;
    if (id != nullptr && host.loader.rendererInstalled && std::strcmp(id, "hvn-render-fix") == 0) {
        rendererRecord.folder = host.loader.rendererFolder.c_str();
        found = &rendererRecord;
    } else if (id != nullptr && host.loader.companionInstalled && std::strcmp(id, "kart-dlc") == 0) {
        companionRecord.folder = companionFolderNull ? nullptr : host.loader.companionFolder.c_str();
        found = &companionRecord;
    }
    Trace("FindModById", [&](TraceFields& line) {
        line.Text("id", id);
        line.Bool("found", found != nullptr);
    });
    return found;
}

void KARTMOD_CDECL RedirectFile(const char* source, const char* replacement) {
    if (source == nullptr || replacement == nullptr) Fault("RedirectFile given a null path");
    Trace("RedirectFile", [&](TraceFields& line) {
        line.Text("source", source);
        line.Text("replacement", replacement);
    });
    // A source given twice keeps its first place in the list and takes the newer replacement: A to
    // B, then A to C, leaves the single entry A to C.
    for (auto& [known, target] : host.redirects) {
        if (known == source) {
            target = replacement;
            return;
        }
    }
    host.redirects.emplace_back(source, replacement);
}

// Kept outside CallModInit so that pointers the mod holds on to stay valid after Init returns.
ModDirectory modDirectory;
LoaderHelpers loaderHelpers;

}  // namespace

void LoadModLibrary(const std::string& path) {
    std::string error;
    if (!OpenModLibrary(path, error)) RefuseLibrary(path, "cannot be loaded as the mod library: " + error);
    const auto* info = static_cast<const ModInfo*>(FindModExport("HVNModInfo"));
    modInit = reinterpret_cast<InitFn>(FindModExport("Init"));
    modRfInit = reinterpret_cast<RfInitFn>(FindModExport("RF_Init"));
    // All three exports are tested before info is read, since a missing one comes back as null.
    for (const auto& [name, address] : {std::pair<const char*, const void*>{"HVNModInfo", info},
                                        {"Init", reinterpret_cast<const void*>(modInit)},
                                        {"RF_Init", reinterpret_cast<const void*>(modRfInit)}}) {
        if (address == nullptr) RefuseLibrary(path, std::string("the library does not export ") + name);
    }
    if (info->version != kModInfoVersion) {
        RefuseLibrary(path, "HVNModInfo version is " + std::to_string(info->version) + ", expected " +
                                std::to_string(kModInfoVersion));
    }
    for (int word = 1; word < kModInfoWords; ++word) {
        // Words are counted from the version, which is word 0, so zero[] starts at word 1. A bad
        // zero[2] is reported as word 3, byte 12.
        const uint32_t value = info->zero[word - 1];
        if (value != 0) {
            RefuseLibrary(path, "HVNModInfo word " + std::to_string(word) + " (byte " + std::to_string(4 * word) +
                                    ") is " + Hex32(value) + ", expected 0");
        }
    }
    host.loader.libraryPath = path;
}

RfInitFn ModRfInit() { return modRfInit; }

void CallModInit(const InitCall& call) {
    // Both records start empty on each call, so a null asked for in one call does not linger into
    // the next. With nullHelpers set, the mod sees neither record, whatever the other switches
    // say.
    modDirectory = ModDirectory{};
    modDirectory.FindModById = call.nullFindMod ? nullptr : FindModById;
    loaderHelpers = LoaderHelpers{};
    loaderHelpers.RedirectFile = call.nullRedirect ? nullptr : RedirectFile;
    loaderHelpers.modDirectory = call.nullDirectory ? nullptr : &modDirectory;
    companionFolderNull = call.nullCompanionFolder;
    const char* folder = call.nullFolder ? nullptr : host.loader.modFolder.c_str();
    const LoaderHelpers* helpers = call.nullHelpers ? nullptr : &loaderHelpers;
    GuardModCall([folder, helpers] { modInit(folder, helpers); });
}

// Repeated separators at the end all go, but a lone one stays, so the root folder does not become
// an empty text: "/mods/kart//" gives "/mods/kart" and "/" stays "/".
std::string GameFolderText(std::string path) {
#ifdef _WIN32
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}
