// Fuzz target for kartemu scripts run against the mod.  The mod library of
// the staged mod folder is loaded once and started with `init`; every input
// is then read as a script and, when it reads, run from that state: races,
// the calls of the hooked routines, objects spawned and their slots run,
// acceptance answers, cameras, frame counters.  No command may fault the host
// (a fault ends the process, which libFuzzer keeps as a finding) and no
// sanitizer may report; a mistake that shows only while the script runs
// (an object that is not there) stops that input alone.
//
// Between inputs the host is put back: every object ended and forgotten,
// every race forgotten, the cells the script sets restored, a `watch` ended
// (else every later input would fault on each write to the cells).  `init` and `dump`
// lines are left out (the mod is started once; a dump writes files), and a
// race plays at most kMostFrames frames, so that one input stays short.
//
// The mod folder: KARTMOD_FUZZ_MOD, else the replay build's staged folder.
// Linux builds only (the Windows replay would need the game's drive paths).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cell_watch.h"
#include "fault.h"
#include "fuzz_target.h"
#include "kart_host_api.h"
#include "host_state.h"
#include "loader.h"
#include "objects.h"
#include "options.h"
#include "race.h"
#include "script.h"

namespace {

constexpr long kMostFrames = 16;
constexpr std::size_t kMostSteps = 64;

struct Stopped {
    std::string message;
};

[[noreturn]] void ThrowStop(const std::string& message) { throw Stopped{message}; }

std::string ModFolder() {
    if (const char* folder = std::getenv("KARTMOD_FUZZ_MOD")) return folder;
#ifdef KARTMOD_FUZZ_MOD_DIR
    return KARTMOD_FUZZ_MOD_DIR;
#else
    std::fprintf(stderr, "session fuzz target: set KARTMOD_FUZZ_MOD to the staged mod folder\n");
    std::exit(1);
#endif
}

// Starts the mod as kartemu does for `init`, once per process; gives the
// cells as they are after Init.
const HostCells& StartedHost() {
    static const HostCells started = [] {
        options.modFolder = ModFolder();
        ResetHostCells();
        host.cells.trackObjectListHeader = HostTrackObjectList();
        host.loader.modFolder = options.modFolder;
        PrepareHostApi({}, true);  // the mod binds through the exported record
        LoadModLibrary(options.modFolder + "/kartmod.so");
        SetScriptStop(ThrowStop);
        RunInit();
        return host.cells;
    }();
    return started;
}

// The input's lines without `init` and `dump`, and with every race's frames
// cut to kMostFrames.
std::string Playable(const std::string& text) {
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> word;
        for (std::string w; words >> w;) word.push_back(w);
        if (!word.empty() && (word[0] == "init" || word[0] == "dump")) {
            out += "\n";
            continue;
        }
        if (word.size() == 3 && word[0] == "race") {
            char* end = nullptr;
            const long frames = std::strtol(word[2].c_str(), &end, 10);
            if (*end == '\0' && frames > kMostFrames) line = "race " + word[1] + " " + std::to_string(kMostFrames);
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HostCells& started = StartedHost();
    std::istringstream input(Playable(std::string(reinterpret_cast<const char*>(data), size)));
    std::vector<ScriptStep> steps;
    std::string error;
    if (!ParseScriptLines(input, "fuzz", steps, error)) return 0;
    if (steps.size() > kMostSteps) steps.resize(kMostSteps);
    try {
        RunScript(steps);
    } catch (const Stopped& stop) {
        FUZZ_CHECK(!stop.message.empty());
    }
    SetScriptPlace("");
    StopWatchingCells();
    EndAllObjects();
    ForgetEndedObjects();
    ForgetRaces();
    host.cells = started;
    FUZZ_CHECK(host.matrixDepth == 0);
    return 0;
}
