// Per frame: the mod's work in one frame of a race (the background, then every
// object's update, display and secondary display) in host calls, time, heap
// allocations and call-throughs, on every course and variant, with and
// without the renderer extension.
#include <algorithm>
#include <cmath>

#include "allocation_count.h"
#include "bench_host.h"
#include "benchmarks.h"
#include "entry/mod_settings.h"
#include "figures.h"
#include "measure.h"

namespace {

constexpr int kBuildings = 32;        // buildings on the course, besides one six-part object
constexpr int kFramesPerRun = 10;     // per timed run, so the clock's own cost vanishes
constexpr int kCountedFrames = 1000;  // frames whose calls and allocations are counted
constexpr double kCallThroughGoal = 1e-6;  // all call-throughs of a frame: under 1 microsecond

struct FrameCase {
    std::string name;
    int course;   // 1 to 3
    int variant;  // 1 (A), 2 (B), 0 (the host's own course)
    bool renderer;
};

std::vector<FrameCase>& Cases() {
    static std::vector<FrameCase> cases;
    return cases;
}

std::string VariantName(int variant) {
    return variant == 1 ? "A" : variant == 2 ? "B" : "host's course";
}

void Frames(benchmark::State& state, const FrameCase& c) {
    StartMod(Options().modDir, c.renderer);
    modSettings.beginner = modSettings.standard = modSettings.expert = c.variant;
    Race race(c.course, kBuildings);
    race.Begin();
    race.Frame();  // the first frame settles the objects' routines

    const HostCounters before = hostCounters;
    const uint64_t allocationsBefore = AllocationCount();
    Repeat(kCountedFrames, [&] { race.Frame(); });
    const double calls = static_cast<double>(hostCounters.hostCalls - before.hostCalls) / kCountedFrames;
    const double callThroughs =
        static_cast<double>(hostCounters.callThroughs - before.callThroughs) / kCountedFrames;
    const double allocations = static_cast<double>(AllocationCount() - allocationsBefore) / kCountedFrames;
    const int callsPerFrame = static_cast<int>(std::lround(calls));

    MeasureSideBySide(state, {
        {"frame", [&] { Repeat(kFramesPerRun, [&] { race.Frame(); }); }, {}},
        {"calls", [&] { Repeat(kFramesPerRun * callsPerFrame, [] { emptyHostRoutine(); }); }, {}},
    }, kFramesPerRun);
    race.End();

    state.counters["hostCalls"] = calls;
    state.counters["callThroughs"] = callThroughs;
    state.counters["allocations"] = allocations;
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    double worstCallThroughs = 0;
    std::string worstCase = "none";
    double mostAllocations = 0;
    bool measured = false;
    for (const FrameCase& c : Cases()) {
        const std::string item = "course " + std::to_string(c.course) + ", " + VariantName(c.variant);
        const std::string input = c.renderer ? "extension 1.4" : "host draws";
        std::string why;
        const Figure* figure = FindFigure(figures, "frame/" + c.name, &why);
        if (figure == nullptr) {
            rows.push_back({item, input, "", "", "", "", "not measured: " + why});
            continue;
        }
        measured = true;
        const double calls = figure->Min("hostCalls");
        const double callThroughs = figure->Min("callThroughs");
        const double allocations = figure->Min("allocations");
        if (callThroughs > worstCallThroughs) {
            worstCallThroughs = callThroughs;
            worstCase = item;
        }
        mostAllocations = std::max(mostAllocations, allocations);
        std::string verdict = allocations == 0 ? "met" : "missed: " + FormatCount(allocations) + " allocations";
        verdict += ", " + FormatCount(callThroughs) + " call-through";
        rows.push_back({item, input, FormatTime(figure->Time("frame")),
                        FormatCount(calls) + " host calls alone " + FormatTime(figure->Time("calls")),
                        FormatRatio(figure->TimeRatio("frame", "calls")), "0 allocations", verdict});
    }
    if (!measured) return rows;

    const double perCall = HookedCallSeconds(figures);
    const double callThroughCost = worstCallThroughs * perCall;
    rows.push_back({"all call-throughs of a frame, worst case", worstCase,
                    FormatCount(worstCallThroughs) + " x " + FormatTime(perCall) + " = " +
                        FormatTime(callThroughCost),
                    "", "", "< 1 us a frame", Verdict(callThroughCost, kCallThroughGoal)});
    rows.push_back({"heap allocations per frame, most", FormatCount(kCountedFrames) + " frames counted",
                    FormatCount(mostAllocations), "", "", "0", mostAllocations == 0 ? "met" : "missed"});
    return rows;
}

}  // namespace

void RegisterFrameBenchmarks() {
    auto& cases = Cases();
    for (const bool renderer : {false, true}) {
        for (int course = 1; course <= 3; ++course) {
            for (const int variant : {1, 2, 0}) {
                cases.push_back({std::to_string(course) + (variant == 1 ? "a" : variant == 2 ? "b" : "host") +
                                     (renderer ? "_extension" : ""),
                                 course, variant, renderer});
            }
        }
    }
    for (const FrameCase& c : cases) {
        Configure(benchmark::RegisterBenchmark(("frame/" + c.name).c_str(),
                                               [&c](benchmark::State& state) { Frames(state, c); }));
    }
    AddTableSection({"Per frame: background and every object's routines, " + std::to_string(kBuildings) +
                         " buildings and one six-part object; baseline: the same number of calls of an "
                         "empty host routine",
                     Rows});
}
