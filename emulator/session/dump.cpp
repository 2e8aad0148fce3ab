#include "dump.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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
        // Null marks a routine with no replacement, so each routine in the table has a key either
        // way.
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
    // FloatValue keeps the single-precision form: a plain 0.1f would widen to double and print as
    // 0.10000000149011612.
    for (float value : host.cells.rivalTuning) tuning.push_back(FloatValue(value));
    return tuning;
}

Json DumpRefusedModels() {
    Json refusedModels = Json::array();
    for (const RefusedAssetFile& refused : ModAssetIndex().refused) {
        refusedModels.push_back({{"file", refused.file}, {"reason", refused.reason}});
    }
    return refusedModels;
}

// The dump files written so far, each taking its name's place at the end.
std::map<std::string, std::unique_ptr<AtomicOutput>> dumpFiles;

using TextSink = std::function<void(std::string_view)>;
using EntrySink = std::function<void(const Json&)>;

// Every line after the first moved right by `by` spaces: a value laid out
// alone, then put where nlohmann::json would have nested it (a string holds
// no line end of its own: it is escaped).
std::string Nested(const std::string& text, std::size_t by) {
    std::string nested;
    nested.reserve(text.size());
    for (const char c : text) {
        nested += c;
        if (c == '\n') nested.append(by, ' ');
    }
    return nested;
}

std::string Laid(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// The dump as nlohmann::json lays out one object at indent 2, byte for byte,
// written member by member and the session's two lists entry by entry, so
// that no part of it is held whole.
class DumpText {
public:
    explicit DumpText(const TextSink& write) : write_(write) {}

    void Member(const char* key, const Json& value) {
        Key(key);
        write_(Nested(Laid(value), 2));
    }

    // False when `forEach` says entries were lost.
    bool List(const char* key, bool (*forEach)(const EntrySink&)) {
        Key(key);
        bool any = false;
        const bool whole = forEach([&](const Json& entry) {
            write_(any ? ",\n    " : "[\n    ");
            any = true;
            write_(Nested(Laid(entry), 4));
        });
        write_(any ? "\n  ]" : "[]");
        return whole;
    }

    void End() { write_("\n}\n"); }

private:
    void Key(const char* key) {
        write_(members_++ == 0 ? "{\n  \"" : ",\n  \"");
        write_(key);
        write_("\": ");
    }

    const TextSink& write_;
    int members_ = 0;
};

// The dump's text; false when the session's records could not all be read back.
bool WriteDumpText(const TextSink& write) {
    const Json state = DumpHostState();
    DumpText text(write);
    bool whole = true;
    for (const auto& [key, value] : state.items()) {
        if (key == "refusedModels") {
            whole = text.List("objects", ForEachDumpedObject) && whole;
            whole = text.List("races", ForEachDumpedRace) && whole;
        }
        text.Member(key.c_str(), value);
    }
    text.End();
    return whole;
}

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
    // `objects` and `races` go here, given one by one.
    dump["refusedModels"] = DumpRefusedModels();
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
    const char* const lost = "the dump's objects and races could not be read back from the emulator's scratch file";
    if (destination == "-") {
        const bool whole = WriteDumpText([](std::string_view part) { std::fwrite(part.data(), 1, part.size(), stdout); });
        std::fflush(stdout);
        if (!whole) error = lost;
        return whole;
    }
    if (!OpenDump(destination, error)) return false;
    AtomicOutput& file = *dumpFiles[destination];
    const bool whole = WriteDumpText([&file](std::string_view part) { file.Write(part.data(), part.size()); });
    // Handed to the system at once: a crash that follows keeps it.
    file.Flush();
    if (!whole) error = lost;
    return whole;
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
