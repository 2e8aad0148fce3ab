// Hooks: a call through a hooked routine against a direct call of the same
// routine.  The routines are real functions of this program, patched in
// place as the game's are; CallThrough writes the routine's first five bytes
// twice per call (the host's bytes, then the jump again).
#include <cmath>
#include <cstdint>

#include "benchmarks.h"
#include "figures.h"
#include "host/code_hook.h"
#include "host/host_api.h"
#include "measure.h"

namespace {

volatile uint32_t routineSum = 0;

// Two copies of one host routine, each on a page of its own: one stays as it
// is for the direct calls, the other is hooked.
#define HOST_ROUTINE __attribute__((noipa, aligned(4096)))
HOST_ROUTINE void KARTMOD_CDECL PlainRoutine(uint32_t arg) { routineSum = routineSum + arg; }
HOST_ROUTINE void KARTMOD_CDECL HookedRoutine(uint32_t arg) { routineSum = routineSum + arg; }
HOST_ROUTINE void KARTMOD_CDECL UnhookedRoutine(uint32_t arg) { routineSum = routineSum + arg; }

CodeHook hook;
CodeHook unapplied;

// The mod's side: a replacement that runs the host's routine through the hook,
// as every replacement of the mod that keeps the host's behaviour does.
__attribute__((noipa)) void KARTMOD_CDECL Replacement(uint32_t arg) { hook.CallThrough(arg); }

using Routine = void(KARTMOD_CDECL*)(uint32_t);
Routine volatile plain = PlainRoutine;
Routine volatile hooked = HookedRoutine;

constexpr int kCalls = 1000;  // per timed run, so the clock's own cost vanishes

void Hooks(benchmark::State& state) {
    if (hook.replacement == nullptr) {
        hook.target = reinterpret_cast<void*>(&HookedRoutine);
        hook.Apply(reinterpret_cast<void*>(&Replacement));
        unapplied.target = reinterpret_cast<void*>(&UnhookedRoutine);
    }
    if (hook.replacement == nullptr) {
        state.SkipWithError("the routine's code could not be made writable");
        return;
    }
    MeasureSideBySide(state, {
        {"direct", [] { Repeat(kCalls, [] { plain(1); }); }, {}},
        {"hooked", [] { Repeat(kCalls, [] { hooked(1); }); }, {}},
        {"callthrough", [] { Repeat(kCalls, [] { hook.CallThrough(1); }); }, {}},
        {"unapplied", [] { Repeat(kCalls, [] { unapplied.CallThrough(1); }); }, {}},
    }, kCalls);
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::string why;
    const Figure* figure = FindFigure(figures, "hooks/calls", &why);
    if (figure == nullptr) return {{"CallThrough", "", "", "", "", "", "not measured: " + why}};
    auto row = [&](const char* item, const char* contender, const char* goal, const char* note) {
        const Figure::Comparison c = figure->Compare(contender, "direct");
        return TableRow{item, "1 call", FormatTime(c.a), "direct " + FormatTime(c.b), FormatRatio(c.ratio),
                        goal, note};
    };
    return {
        row("host calls its hooked routine", "hooked", "accepted price", "jump + CallThrough"),
        row("CallThrough, hook applied", "callthrough", "accepted price", "two 5-byte code writes"),
        row("CallThrough, hook not applied", "unapplied", "", ""),
    };
}

}  // namespace

void RegisterHookBenchmarks() {
    AddBenchmark("hooks/calls", Hooks);
    AddTableSection({"Hooks: one call of a host routine, single-threaded (main thread only, no trampoline)",
                     Rows});
}

// The cost of one call through a hooked routine, for the per-frame figures.
Range HookedCallSeconds(const std::map<std::string, Figure>& figures) {
    const Figure* figure = FindFigure(figures, "hooks/calls", nullptr);
    return figure != nullptr ? figure->Difference("hooked", "direct") : Range{};
}
