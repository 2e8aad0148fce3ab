#include "dump.h"

#include <cstdio>
#include <map>
#include <memory>

#include "atomic_output.h"
#include "hooked_routines.h"
#include "model_walk.h"
#include "host_state.h"
#include "objects.h"
#include "operating_system.h"
#include "pieces_dump.h"
#include "race.h"
#include "trace.h"

using Json = nlohmann::ordered_json;

namespace {

Json DumpHooked() {
    Json hooked = Json::object();
    for (const HookedRoutine& routine : kHookedRoutines) hooked[routine.name] = IsHooked(routine);
    return hooked;
}

Json DumpHookedTo() {
    Json replacements = Json::object();
    for (const HookedRoutine& routine : kHookedRoutines) {
        const std::string replacement = HookedReplacement(routine);
        replacements[routine.name] = replacement.empty() ? Json(nullptr) : Json(replacement);
    }
    return replacements;
}

Json DumpRedirects() {
    Json redirects = Json::object();
    for (const auto& [source, replacement] : host.redirects) redirects[source] = replacement;
    return redirects;
}

Json DumpRecords() {
    Json records;
    records["PatchRecordA"] = HexBytes(host.cells.patchRecordA, kRecordSize);
    records["PatchRecordB"] = HexBytes(host.cells.patchRecordB, kRecordSize);
    return records;
}

Json DumpTextureSets() {
    Json sets = Json::object();
    for (const TextureSetState& set : host.textureSets) sets[set.name] = set.loaded ? "loaded" : "released";
    return sets;
}

Json DumpRivalTuning() {
    Json tuning = Json::array();
    for (float value : host.cells.rivalTuning) tuning.push_back(FloatValue(value));
    return tuning;
}

// The dump files written so far, each taking its name's place at the end.
std::map<std::string, std::unique_ptr<AtomicOutput>> dumpFiles;

}  // namespace

Json DumpHostState() {
    Json dump;
    dump["log"] = host.log;
    dump["hooked"] = DumpHooked();
    dump["hookedTo"] = DumpHookedTo();
    dump["pieces"] = DumpPieces();
    dump["redirects"] = DumpRedirects();
    dump["objectList"] = DumpObjectList();
    dump["records"] = DumpRecords();
    dump["rivalTuning"] = DumpRivalTuning();
    dump["fogSwitch"] = host.cells.fogSwitch;
    dump["textureSets"] = DumpTextureSets();
    dump["objects"] = DumpObjects();
    dump["races"] = DumpRaces();
    dump["refusedModels"] = Json::array();
    for (const RefusedAssetFile& refused : ModAssetIndex().refused) {
        dump["refusedModels"].push_back({{"file", refused.file}, {"reason", refused.reason}});
    }
    return dump;
}

bool OpenDump(const std::string& destination, std::string& error) {
    if (destination == "-" || dumpFiles.count(destination) != 0) return true;
    auto file = std::make_unique<AtomicOutput>();
    if (!file->Open(destination, error)) return false;
    dumpFiles[destination] = std::move(file);
    return true;
}

bool WriteDump(const std::string& destination, std::string& error) {
    const std::string text = DumpHostState().dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (destination == "-") {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return true;
    }
    if (!OpenDump(destination, error)) return false;
    AtomicOutput& file = *dumpFiles[destination];
    // Handed to the system at once: a crash that follows keeps it.
    file.Write(text);
    file.Flush();
    return true;
}

bool FinishDumps(std::string& error) {
    bool whole = true;
    for (auto& [destination, file] : dumpFiles) {
        std::string cause;
        if (file->IsOpen() && !file->Commit(cause)) {
            error += (error.empty() ? "" : "\n") + cause;
            whole = false;
        }
    }
    return whole;
}

bool WriteFinalDump(const std::string& destination) {
    if (destination.empty()) return true;
    std::string error;
    if (WriteDump(destination, error)) return true;
    std::fprintf(stderr, "kartemu: %s\n", error.c_str());
    return false;
}
