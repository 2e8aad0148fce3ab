// A small host for the mod's core linked into this program: it exports the
// "KartHostApi" record the mod binds to, answers every host and loader call
// with a routine that only counts, and drives start-up and races the way the
// game does.  Its routines cost next to nothing, so what is timed is the mod.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"

struct HostCounters {
    uint64_t hostCalls = 0;     // calls the mod made to the host, the loader or the extension
    uint64_t callThroughs = 0;  // runs of a hooked routine's own body
};
extern HostCounters hostCounters;

// Whether the loader's mod directory holds the renderer extension.
void SetRendererInstalled(bool installed);
const LoaderHelpers* BenchLoaderHelpers();

// Puts the host's own bytes back into every routine the mod hooked and marks
// the five hooks unapplied, so that start-up can run again in this process.
void UndoHooks();

// Start-up as the loader runs it: the hooks undone, then Init's sequence on
// `folder`; with the renderer, the extension's RF_Init (version 1.4) after it.
void StartMod(const std::string& folder, bool renderer);

// One race on course 1 to 3 with a fixed set of objects: `buildings` buildings
// (their kinds in turn) and one six-part object.
class Race {
public:
    Race(int course, int buildings);
    void Begin();  // load, rivals, music, the objects started
    void Frame();  // background, then each object's update, display and secondary display
    void End();    // unload
    std::size_t objectCount() const { return objects_.size(); }

private:
    int course_;
    std::vector<EntityState> states_;
    std::vector<TaskObject> objects_;
};

// An empty host routine, called through a pointer as the host would; the
// per-frame baseline of the host calls alone.
extern void(KARTMOD_CDECL* volatile emptyHostRoutine)();
