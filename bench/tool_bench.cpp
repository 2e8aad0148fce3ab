// hvnmdl on a large model file: `info --json`, `info` (text) and `check`
// against `cat` of the same file, as whole processes side by side, with each
// one's exit status, peak memory and output; beside them, for scale, one read
// of the whole file into one fresh block (dd), which is how the mod's reader
// takes a file.  The goals are judged on each
// process's own CPU time (user and system, from the kernel), which holds on
// a busy machine; the wall-clock times, which also hold the waits for a CPU,
// are shown beside them.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "synthetic_models.h"
#include "run_program.h"

namespace {

constexpr uint32_t kNodes = 2000000;
constexpr double kMemoryFactor = 2.0;                   // peak memory at most twice the file...
constexpr double kMemoryConstant = 32.0 * 1024 * 1024;  // ...plus this
constexpr double kJsonRateGoal = 100e6;                 // bytes of JSON a second, at least
constexpr double kCheckGoal = 3.0;                      // check at most 3 times cat
// A run that meets the goals takes a few seconds; one still running after
// this is stopped, so that the whole benchmark stays bounded in time.
constexpr double kDeadline = 15.0;
constexpr int kRepetitions = 3;

std::string FilePath() { return Options().dataDir + "/models/tree_2000000.hvnmdl"; }

double fileBytes = 0;

struct Tool {
    const char* name;  // contender
    std::vector<std::string> arguments;
};

const std::vector<Tool>& Tools() {
    static const std::vector<Tool> tools = {
        {"info-json", {"info", "--json"}},
        {"info-text", {"info"}},
        {"check", {"check"}},
    };
    return tools;
}

void RunTools(benchmark::State& state) {
    const std::string hvnmdl = Options().hvnmdl;
    if (access(hvnmdl.c_str(), X_OK) != 0) {
        state.SkipWithError(("no hvnmdl at " + hvnmdl).c_str());
        return;
    }
    const std::string path = FilePath();
    if (!std::filesystem::exists(path)) {
        WriteFile(path, TreeModel(ModelFormat::Chunk, kNodes, 8, Geometry{0, 0, 0, 16, true}));
    }
    std::error_code error;
    fileBytes = static_cast<double>(std::filesystem::file_size(path, error));

    std::vector<ProgramRun> last(Tools().size());
    std::vector<Contender> contenders;
    for (std::size_t i = 0; i < Tools().size(); ++i) {
        std::vector<std::string> command{hvnmdl};
        for (const std::string& argument : Tools()[i].arguments) command.push_back(argument);
        command.push_back(path);
        contenders.push_back({Tools()[i].name, [command, &last, i] { last[i] = RunCounted(command, kDeadline); }, {}});
    }
    ProgramRun cat, read;
    contenders.push_back({"cat", [path, &cat] { RunQuietly({"/bin/cat", path}, &cat); }, {}});
    // The whole file in one read into one fresh block of its size, as the
    // mod's reader takes it: what check cannot go below.
    const std::string block = std::to_string(static_cast<uint64_t>(fileBytes));
    contenders.push_back({"read",
                          [path, block, &read] {
                              RunQuietly({"/bin/dd", "if=" + path, "of=/dev/null", "bs=" + block, "count=1",
                                          "iflag=fullblock", "status=none"},
                                         &read);
                          },
                          {}});
    MeasureSideBySide(state, contenders);
    for (std::size_t i = 0; i < Tools().size(); ++i) {
        const std::string name = Tools()[i].name;
        state.counters["status:" + name] = last[i].status;
        state.counters["output:" + name] = last[i].outputBytes;
        state.counters["peak:" + name] = last[i].peakMemoryBytes;
        state.counters["cpu:" + name] = last[i].cpuSeconds;
    }
    state.counters["cpu:cat"] = cat.cpuSeconds;
    state.counters["cpu:read"] = read.cpuSeconds;
    state.counters["status:read"] = read.status;
}

std::string StatusNote(const Figure& figure, const std::string& name) {
    const double worst = figure.Max("status:" + name);
    const double best = figure.Min("status:" + name);
    if (best == 0 && worst == 0) return "";
    if (best == kTimedOut) return "stopped after " + FormatTime(kDeadline);
    if (best == -1) return "ended by a signal";
    return "exit status " + FormatCount(worst == 0 ? best : worst);
}

// Decimal megabytes a second, as the goal is set.
std::string FormatRate(double bytesPerSecond) {
    if (!std::isfinite(bytesPerSecond)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB/s", bytesPerSecond / 1e6);
    return text;
}

// Bytes of output a second of `clock` ("t" wall-clock, "cpu" the process's
// own), within each repetition.
Range Rate(const Figure& figure, const std::string& name, const std::string& clock = "cpu") {
    const auto seconds = figure.counters.find(clock + ":" + name);
    const auto output = figure.counters.find("output:" + name);
    if (seconds == figure.counters.end() || output == figure.counters.end()) return {};
    std::vector<double> rates;
    for (std::size_t i = 0; i < seconds->second.size() && i < output->second.size(); ++i) {
        rates.push_back(seconds->second[i] > 0 ? output->second[i] / seconds->second[i] : NAN);
    }
    return RangeOf(rates);
}

// The ratio of two processes' CPU times, within each repetition.
Range CpuRatio(const Figure& figure, const std::string& a, const std::string& b) {
    const auto x = figure.counters.find("cpu:" + a);
    const auto y = figure.counters.find("cpu:" + b);
    if (x == figure.counters.end() || y == figure.counters.end()) return {};
    std::vector<double> ratios;
    for (std::size_t i = 0; i < x->second.size() && i < y->second.size(); ++i) {
        ratios.push_back(y->second[i] > 0 ? x->second[i] / y->second[i] : NAN);
    }
    return RangeOf(ratios);
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    const std::string input = FormatCount(kNodes) + " nodes, " + FormatBytes(fileBytes);
    std::string why;
    const Figure* figure = FindFigure(figures, "tools/hvnmdl", &why);
    if (figure == nullptr) return {{"hvnmdl", input, "", "", "", "", "not measured: " + why}};
    std::vector<TableRow> rows;
    for (const Tool& tool : Tools()) {
        const std::string name = tool.name;
        const Figure::Comparison c = figure->Compare(name, "cat");
        std::string note = StatusNote(*figure, name);
        const Range peak = figure->Counter("peak:" + name);
        note += (note.empty() ? "" : ", ") + std::string("peak ") + FormatBytes(peak.hi);
        const Range output = figure->Counter("output:" + name);
        if (output.hi > 1e6) {
            const Range rate = Rate(*figure, name), wall = Rate(*figure, name, "t");
            note += ", " + FormatBytes(output.hi) + " out at " + FormatRate(rate.lo) + "–" + FormatRate(rate.hi) +
                    " of CPU time (" + FormatRate(wall.lo) + "–" + FormatRate(wall.hi) + " wall-clock)";
        }
        const std::string shown = name == "info-json" ? "info --json" : name == "info-text" ? "info" : "check";
        rows.push_back({"hvnmdl " + shown, input, FormatTime(figure->Counter("cpu:" + name)) + " CPU",
                        "cat " + FormatTime(figure->Counter("cpu:cat")) + " CPU",
                        FormatRatio(CpuRatio(*figure, name, "cat")), "", note});
        rows.push_back({"  the same, wall-clock", input, FormatTime(c.a), "cat " + FormatTime(c.b),
                        FormatRatio(c.ratio), "", ""});
    }
    rows.push_back({"(read into one fresh block, dd)", input, FormatTime(figure->Counter("cpu:read")) + " CPU",
                    "cat " + FormatTime(figure->Counter("cpu:cat")) + " CPU", FormatRatio(CpuRatio(*figure, "read", "cat")),
                    "for scale", "check / read " + FormatRatio(CpuRatio(*figure, "check", "read"))});
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::string why;
    const Figure* figure = FindFigure(figures, "tools/hvnmdl", &why);
    const std::string file = FormatCount(kNodes) + "-node file";
    if (figure == nullptr) return {{"hvnmdl on the " + file, "", "not measured: " + why}};
    std::vector<GoalLine> goals;
    for (const Tool& tool : Tools()) {
        const std::string name = tool.name;
        const std::string shown = name == "info-json" ? "info --json" : name == "info-text" ? "info" : "check";
        const std::string status = StatusNote(*figure, name);
        goals.push_back({"hvnmdl " + shown + " works on the " + file, status.empty() ? "exit status 0" : status,
                         status.empty() ? "met" : "missed"});
        goals.push_back(LimitGoal("hvnmdl " + shown + ": peak memory <= 2 x file + 32 MiB",
                                  figure->Counter("peak:" + name), kMemoryFactor * fileBytes + kMemoryConstant,
                                  [](Range bytes) {
                                      return bytes.Valid() ? FormatBytes(bytes.lo) + "–" + FormatBytes(bytes.hi)
                                                           : std::string("-");
                                  }));
    }
    const Range rate = Rate(*figure, "info-json");
    goals.push_back({"hvnmdl info --json: at least 100 MB/s of JSON (of its CPU time)",
                     rate.Valid() ? FormatRate(rate.lo) + "–" + FormatRate(rate.hi) : "-",
                     !rate.Valid() ? "not measured" : rate.lo >= kJsonRateGoal ? "met" : "missed"});
    GoalLine check = LimitGoal("hvnmdl check: <= 3x cat of the file (CPU time)", CpuRatio(*figure, "check", "cat"),
                               kCheckGoal);
    check.figure += " (one read into a fresh block alone " + FormatRatio(CpuRatio(*figure, "read", "cat")) + ")";
    goals.push_back(check);
    return goals;
}

}  // namespace

void RegisterToolBenchmarks() {
    AddBenchmark("tools/hvnmdl", RunTools, 1, kRepetitions);
    AddTableSection({"hvnmdl on a large file (a Chunk tree of fan-out 8), whole processes against cat of the file, "
                     "output read through a pipe; " + std::to_string(kRepetitions) + " repetitions, each run stopped after " +
                         FormatTime(kDeadline),
                     Rows});
    AddGoals(Goals);
}
