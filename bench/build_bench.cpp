// `hvnmdl build` of a JSON source of a million nodes, as a whole process:
// its peak memory against the bound of twice the file it writes plus
// 64 MiB, with the output's size and its CPU time, over every repetition.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "run_program.h"

namespace {

constexpr uint32_t kNodes = 1000000;
constexpr uint32_t kFanOut = 8;
constexpr double kMemoryFactor = 2.0;                   // peak memory at most twice the output...
constexpr double kMemoryConstant = 64.0 * 1024 * 1024;  // ...plus this
constexpr double kDeadline = 60.0;
constexpr int kRepetitions = 3;

std::string SourcePath() { return Options().dataDir + "/sources/tree_" + std::to_string(kNodes) + ".json"; }
std::string OutputPath() { return Options().dataDir + "/sources/tree_" + std::to_string(kNodes) + ".hvnmdl"; }

// Node `i` of a tree in which node i's children are 8i+1 to 8i+8: every node
// named and placed, each leaf drawing one of two models.
void WriteNode(std::FILE* out, uint32_t i) {
    std::fprintf(out, "{\"name\":\"n%u\",\"position\":[%.1f,0.25,%.1f],\"rotation\":[0,%u,0],\"scale\":[1,1,1]", i,
                 (i % 97) * 1.5, (i % 89) * 0.5, (i * 37) % 65536);
    const uint64_t first = uint64_t{kFanOut} * i + 1;
    if (first >= kNodes) {
        std::fprintf(out, ",\"model\":\"%s\"}", i % 2 != 0 ? "box" : "post");
        return;
    }
    std::fputs(",\"children\":[", out);
    for (uint64_t c = first; c < first + kFanOut && c < kNodes; ++c) {
        if (c != first) std::fputc(',', out);
        WriteNode(out, static_cast<uint32_t>(c));
    }
    std::fputs("]}", out);
}

bool WriteSource(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string partial = path + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return false;
    std::fputs("{\"format\":\"chunk\",\"models\":{"
               "\"box\":{\"meshes\":[{\"texture\":3,\"vertices\":[[0,0,0],[1,0,0],[0,1,0],[1,1,0]],"
               "\"triangles\":[[0,1,2],[1,3,2]]}]},"
               "\"post\":{\"meshes\":[{\"vertices\":[[0,0,0],[0,0,1],[0,1,0]],\"triangles\":[[0,1,2]]}]}},"
               "\"nodes\":[",
               out);
    WriteNode(out, 0);
    std::fputs("]}\n", out);
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written) return false;
    std::filesystem::rename(partial, path);
    return true;
}

double sourceBytes = 0;

void RunBuild(benchmark::State& state) {
    const std::string hvnmdl = Options().hvnmdl;
    if (access(hvnmdl.c_str(), X_OK) != 0) {
        state.SkipWithError(("no hvnmdl at " + hvnmdl).c_str());
        return;
    }
    const std::string source = SourcePath();
    if (!std::filesystem::exists(source) && !WriteSource(source)) {
        state.SkipWithError(("cannot write " + source).c_str());
        return;
    }
    std::error_code error;
    sourceBytes = static_cast<double>(std::filesystem::file_size(source, error));
    ProgramRun last;
    MeasureSideBySide(state, {{"build",
                               [&] {
                                   last = RunCounted({hvnmdl, "build", "--quiet", source, OutputPath()}, kDeadline);
                               },
                               {}}});
    state.counters["status"] = last.status;
    state.counters["peak"] = last.peakMemoryBytes;
    state.counters["cpu"] = last.cpuSeconds;
    state.counters["output"] = static_cast<double>(std::filesystem::file_size(OutputPath(), error));
    if (error) state.counters["output"] = NAN;
    std::filesystem::remove(OutputPath(), error);
}

std::string Input() { return FormatCount(kNodes) + " nodes, " + FormatBytes(sourceBytes) + " of JSON"; }

// The bound of each repetition: twice its output plus the constant.
Range Bound(const Figure& figure) {
    const Range output = figure.Counter("output");
    return {kMemoryFactor * output.lo + kMemoryConstant, kMemoryFactor * output.hi + kMemoryConstant};
}

// Peak memory over the bound, within each repetition.
Range PeakOverBound(const Figure& figure) {
    const auto peak = figure.counters.find("peak");
    const auto output = figure.counters.find("output");
    if (peak == figure.counters.end() || output == figure.counters.end()) return {};
    std::vector<double> ratios;
    for (std::size_t i = 0; i < peak->second.size() && i < output->second.size(); ++i) {
        ratios.push_back(peak->second[i] / (kMemoryFactor * output->second[i] + kMemoryConstant));
    }
    return RangeOf(ratios);
}

std::string BytesRange(Range bytes) {
    return bytes.Valid() ? FormatBytes(bytes.lo) + "–" + FormatBytes(bytes.hi) : std::string("-");
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::string why;
    const Figure* figure = FindFigure(figures, "tools/hvnmdl-build", &why);
    if (figure == nullptr) return {{"hvnmdl build", Input(), "", "", "", "", "not measured: " + why}};
    const std::string status = figure->Max("status") == 0 && figure->Min("status") == 0
                                   ? ""
                                   : "exit status " + FormatCount(figure->Max("status")) + ", ";
    return {{"hvnmdl build, peak memory", Input(), BytesRange(figure->Counter("peak")),
             "bound " + BytesRange(Bound(*figure)), FormatRatio(PeakOverBound(*figure)), "<= 1",
             status + "output " + BytesRange(figure->Counter("output")) + ", " +
                 FormatTime(figure->Counter("cpu")) + " CPU, " + FormatTime(figure->Time("build")) + " wall-clock"}};
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::string why;
    const Figure* figure = FindFigure(figures, "tools/hvnmdl-build", &why);
    const std::string source = "the " + FormatCount(kNodes) + "-node source";
    if (figure == nullptr) return {{"hvnmdl build of " + source, "", "not measured: " + why}};
    const bool worked = figure->Max("status") == 0 && figure->Min("status") == 0;
    return {{"hvnmdl build works on " + source, worked ? "exit status 0" : "exit status " + FormatCount(figure->Max("status")),
             worked ? "met" : "missed"},
            LimitGoal("hvnmdl build: peak memory <= 2 x output + 64 MiB (peak / bound)", PeakOverBound(*figure), 1.0)};
}

}  // namespace

void RegisterBuildBenchmarks() {
    AddBenchmark("tools/hvnmdl-build", RunBuild, 1, kRepetitions);
    AddTableSection({"hvnmdl build of a JSON source (a Chunk tree of fan-out 8, every node named and placed, a model on "
                     "each leaf), a whole process; " + std::to_string(kRepetitions) + " repetitions, each stopped after " +
                         FormatTime(kDeadline),
                     Rows});
    AddGoals(Goals);
}
