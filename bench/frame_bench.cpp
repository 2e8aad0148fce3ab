// Per frame: the mod's work in one frame of a race (the background, then every
// object's update, display and secondary display) in host calls, time, heap
// allocations and call-throughs, on every course and variant, with and
// without the renderer extension.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "allocation_count.h"
#include "bench_host.h"
#include "benchmarks.h"
#include "state/mod_settings.h"
#include "figures.h"
#include "measure.h"
#include "run_program.h"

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

    // The same course with no building: the difference is what the buildings cost.
    Race bare(c.course, 0);
    bare.Begin();
    MeasureSideBySide(state, {
        {"frame", [&] { Repeat(kFramesPerRun, [&] { race.Frame(); }); }, {}},
        {"calls", [&] { Repeat(kFramesPerRun * callsPerFrame, [] { emptyHostRoutine(); }); }, {}},
        {"bare", [&] { Repeat(kFramesPerRun, [&] { bare.Frame(); }); }, {}},
    }, kFramesPerRun);
    bare.End();
    race.End();

    state.counters["hostCalls"] = calls;
    state.counters["callThroughs"] = callThroughs;
    state.counters["allocations"] = allocations;
}

// The same through the emulator, on the shipped content and its object-set
// files: a kartemu process whose race runs 10,001 frames against one whose
// race runs 1, the difference spread over the 10,000 frames (the emulator's
// own cost a frame, the mod's included); and with --trace FILE, races of
// 1,001 frames against 1, whose extra time over the untraced races' (for as
// many frames) spread over the lines they add gives the cost of a trace line.
// The untraced races are long so that the differences of two processes'
// start-ups (a millisecond or so on a busy machine) weigh little against the
// frames; a traced frame writes some 75 lines, so 1,000 frames outweigh them.
// The goals are judged on each process's own CPU time (user and system, from
// kartmod_bench_run), which holds on a busy machine; the wall-clock times,
// which also hold the waits for a CPU, are shown beside them.
constexpr int kEmulatedFrames = 10000;
constexpr int kTracedFrames = 1000;
constexpr double kEmulatorFrameGoal = 10e-6;  // a frame with no trace, at most
constexpr double kTraceLineGoal = 2e-6;       // a trace line written, at most

std::size_t LinesOf(const std::string& path) {
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void EmulatedFrames(benchmark::State& state, int courseCell) {
    const std::string emulator = Options().emulator;
    if (access(emulator.c_str(), X_OK) != 0) {
        state.SkipWithError(("no emulator at " + emulator).c_str());
        return;
    }
    const std::string stem = Options().dataDir + "/race" + std::to_string(courseCell);
    const std::string longRace = stem + "_long.kartemu";
    const std::string tracedRace = stem + "_traced.kartemu";
    const std::string shortRace = stem + "_short.kartemu";
    std::ofstream(longRace) << "init\nrace " << courseCell << ' ' << kEmulatedFrames + 1 << '\n';
    std::ofstream(tracedRace) << "init\nrace " << courseCell << ' ' << kTracedFrames + 1 << '\n';
    std::ofstream(shortRace) << "init\nrace " << courseCell << " 1\n";
    auto command = [&](const std::string& script, const std::string& trace) {
        std::vector<std::string> args{emulator, "--quiet", "--mod", Options().modDir};
        if (!trace.empty()) {
            args.push_back("--trace");
            args.push_back(trace);
        }
        args.push_back(script);
        return args;
    };
    const std::string longTrace = stem + "_long.jsonl";
    const std::string shortTrace = stem + "_short.jsonl";
    for (const auto& [script, trace] :
         {std::pair{longRace, std::string()}, std::pair{tracedRace, longTrace}, std::pair{shortRace, shortTrace}}) {
        const int status = RunQuietly(command(script, trace));
        if (status != 0) {
            const std::string name = script.substr(script.rfind('/') + 1);
            state.SkipWithError(("kartemu exited with " + std::to_string(status) + " on " + name).c_str());
            return;
        }
    }
    const double extraLines = static_cast<double>(LinesOf(longTrace)) - static_cast<double>(LinesOf(shortTrace));
    state.counters["traceLinesPerFrame"] = extraLines / kTracedFrames;
    const char* const names[] = {"long", "short", "long-traced", "short-traced"};
    double cpu[4] = {0, 0, 0, 0};
    auto measured = [&](int contender, const std::string& script, const std::string& trace) {
        ProgramRun run;
        RunQuietly(command(script, trace), &run);
        cpu[contender] += run.cpuSeconds;
    };
    MeasureSideBySide(state, {
        {names[0], [&] { measured(0, longRace, ""); }, {}},
        {names[1], [&] { measured(1, shortRace, ""); }, {}},
        {names[2], [&] { measured(2, tracedRace, longTrace); }, {}},
        {names[3], [&] { measured(3, shortRace, shortTrace); }, {}},
    });
    for (int i = 0; i < 4; ++i) {
        state.counters[std::string("cpu:") + names[i]] = cpu[i] / static_cast<double>(state.iterations());
    }
    state.counters["traceLines"] = extraLines;
}

// Per repetition, by `clock` ("cpu" the processes' own CPU time, "t" the
// wall-clock): the emulator's time a frame with no trace, and the time a trace
// line adds.
struct EmulatorFigures {
    Range frame;
    Range line;
};

EmulatorFigures EmulatorCosts(const Figure& figure, const std::string& clock) {
    const auto& c = figure.counters;
    const auto at = [&](const char* name) { return c.find(clock + ":" + name); };
    if (at("long") == c.end() || at("short") == c.end() || at("long-traced") == c.end() ||
        at("short-traced") == c.end() || !figure.Has("traceLines")) {
        return {};
    }
    const double lines = figure.Max("traceLines");
    std::vector<double> perFrame, perLine;
    for (std::size_t i = 0; i < at("long")->second.size(); ++i) {
        const double bare = at("long")->second[i] - at("short")->second[i];
        const double traced = at("long-traced")->second[i] - at("short-traced")->second[i];
        perFrame.push_back(bare / kEmulatedFrames);
        perLine.push_back((traced - bare * kTracedFrames / kEmulatedFrames) / lines);
    }
    return {RangeOf(perFrame), RangeOf(perLine)};
}

// The mod's own work a frame in process, on the same course with the host
// drawing and variant A (32 buildings there, fewer on the shipped courses).
Range ModFrame(const std::map<std::string, Figure>& figures, int course) {
    const Figure* figure = FindFigure(figures, "frame/" + std::to_string(course) + "a", nullptr);
    return figure != nullptr ? figure->Time("frame") : Range{};
}

std::vector<TableRow> EmulatorRows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (int cell = 2; cell <= 4; ++cell) {
        const std::string item = "course " + std::to_string(cell - 1) + ", shipped content";
        std::string why;
        const Figure* figure = FindFigure(figures, "frame/emulator_" + std::to_string(cell), &why);
        if (figure == nullptr) {
            rows.push_back({item, "kartemu race", "", "", "", "", "not measured: " + why});
            continue;
        }
        const EmulatorFigures cpu = EmulatorCosts(*figure, "cpu");
        const EmulatorFigures wall = EmulatorCosts(*figure, "t");
        rows.push_back({item, "kartemu, no trace", FormatTime(cpu.frame) + "/frame",
                        "mod alone " + FormatTime(ModFrame(figures, cell - 1)) + "/frame", "", "<= 10 us a frame",
                        Verdict(cpu.frame, kEmulatorFrameGoal)});
        rows.push_back({"  the same, wall-clock", "", FormatTime(wall.frame) + "/frame", "", "", "", ""});
        rows.push_back({item, "kartemu --trace FILE", FormatTime(cpu.line) + "/line",
                        FormatCount(figure->Max("traceLinesPerFrame")) + " trace lines a frame", "",
                        "<= 2 us a line", Verdict(cpu.line, kTraceLineGoal)});
        rows.push_back({"  the same, wall-clock", "", FormatTime(wall.line) + "/line", "", "", "", ""});
    }
    return rows;
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    double worstCallThroughs = 0;
    std::string worstCase = "none";
    double mostAllocations = 0;
    double mostPerBuilding[2] = {0, 0};  // host draws, extension; the highest repetition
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
        const double calls = figure->Max("hostCalls");
        const double callThroughs = figure->Max("callThroughs");
        const double allocations = figure->Max("allocations");
        if (callThroughs > worstCallThroughs) {
            worstCallThroughs = callThroughs;
            worstCase = item;
        }
        mostAllocations = std::max(mostAllocations, allocations);
        double& most = mostPerBuilding[c.renderer ? 1 : 0];
        most = std::max(most, figure->Difference("frame", "bare").hi / kBuildings);
        std::string verdict = allocations == 0 ? "met" : "missed: " + FormatCount(allocations) + " allocations";
        verdict += ", " + FormatCount(callThroughs) + " call-through";
        const Figure::Comparison frame = figure->Compare("frame", "calls");
        rows.push_back({item, input, FormatTime(frame.a),
                        FormatCount(calls) + " host calls alone " + FormatTime(frame.b), FormatRatio(frame.ratio),
                        "0 allocations", verdict});
    }
    if (!measured) return rows;

    const Range perCall = HookedCallSeconds(figures);
    const Range callThroughCost = worstCallThroughs == 0 ? Range{0.0, 0.0} : perCall * worstCallThroughs;
    rows.push_back({"all call-throughs of a frame, worst case", worstCase,
                    FormatCount(worstCallThroughs) + " x " + FormatTime(perCall) + " = " +
                        FormatTime(callThroughCost),
                    "", "", "< 1 us a frame", Verdict(callThroughCost, kCallThroughGoal)});
    rows.push_back({"each building, most (frame - frame without)", "host draws / extension 1.4",
                    FormatTime(mostPerBuilding[0]) + " / " + FormatTime(mostPerBuilding[1]), "", "", "", ""});
    rows.push_back({"heap allocations per frame, most", FormatCount(kCountedFrames) + " frames counted",
                    FormatCount(mostAllocations), "", "", "0", mostAllocations == 0 ? "met" : "missed"});
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    const std::vector<TableRow> rows = Rows(figures);
    std::vector<GoalLine> goals;
    for (int cell = 2; cell <= 4; ++cell) {
        const std::string course = "course " + std::to_string(cell - 1);
        std::string why;
        const Figure* figure = FindFigure(figures, "frame/emulator_" + std::to_string(cell), &why);
        if (figure == nullptr) {
            goals.push_back({"kartemu per frame, " + course, "", "not measured: " + why});
            continue;
        }
        const EmulatorFigures cpu = EmulatorCosts(*figure, "cpu");
        const EmulatorFigures wall = EmulatorCosts(*figure, "t");
        GoalLine frame = LimitGoal("kartemu per race frame, no trace, " + course + ": <= 10 us (CPU time)",
                                   cpu.frame, kEmulatorFrameGoal, FormatTime);
        frame.figure += " (mod alone " + FormatTime(ModFrame(figures, cell - 1)) + "; wall-clock " +
                        FormatTime(wall.frame) + ")";
        goals.push_back(frame);
        GoalLine line = LimitGoal("kartemu --trace FILE, " + course + ": <= 2 us a trace line (CPU time)", cpu.line,
                                  kTraceLineGoal, FormatTime);
        line.figure += " (wall-clock " + FormatTime(wall.line) + ")";
        goals.push_back(line);
    }
    for (const TableRow& row : rows) {
        if (row.item == "all call-throughs of a frame, worst case") {
            goals.push_back({"per frame: all call-throughs under 1 us", row.kartmod, row.verdict});
        } else if (row.item == "heap allocations per frame, most") {
            goals.push_back({"per frame: no heap allocation", row.kartmod + " a frame, most", row.verdict});
        }
    }
    return goals;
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
        AddBenchmark("frame/" + c.name, [&c](benchmark::State& state) { Frames(state, c); });
    }
    for (int cell = 2; cell <= 4; ++cell) {
        AddBenchmark("frame/emulator_" + std::to_string(cell),
                     [cell](benchmark::State& state) { EmulatedFrames(state, cell); });
    }
    AddTableSection({"Per frame: background and every object's routines, " + std::to_string(kBuildings) +
                         " buildings and one six-part object; baseline: the same number of calls of an "
                         "empty host routine",
                     Rows});
    AddTableSection({"Per frame through the emulator: a race of 10,001 frames against one of 1, whole kartemu "
                     "processes; with a trace (races of 1,001 frames), its extra time over the lines it adds",
                     EmulatorRows});
    AddGoals(Goals);
}
