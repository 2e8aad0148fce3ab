// `hvnmdl build` as a whole process, of a JSON source of a million nodes and
// of one of a million vertices and triangles: its peak memory against the
// bound of twice the file it writes plus 64 MiB, with the output's size and
// its CPU time, over every repetition.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "run_program.h"

namespace {

// With kFanOut 8 the tree is eight levels deep. Nodes 0 to 124,999 have children and the other
// 875,000 are leaves; the last parent, 124,999, gets only seven children, 999,993 to 999,999.
constexpr uint32_t kNodes = 1000000;
constexpr uint32_t kFanOut = 8;
// 200 x 5,000 gives the million vertices and the million triangles of the second source.
constexpr uint32_t kModels = 200;
constexpr uint32_t kModelVertices = 5000;  // and as many triangles
// An output of 100 MiB, for example, allows a peak of 2 x 100 + 64 = 264 MiB.
constexpr double kMemoryFactor = 2.0;                   // peak memory at most twice the output...
constexpr double kMemoryConstant = 64.0 * 1024 * 1024;  // ...plus this
constexpr double kDeadline = 60.0;
constexpr int kRepetitions = 3;

// The two sources: a tree of nodes and a file of large models.
struct Source {
    // Part of the source's file names and of its figure's name, and its key in sourceBytes, so it
    // must be unique and fit for a file name.
    const char* name;
    const char* input;  // what the table says of it
    void (*write)(std::FILE* out);
};

// Source and output lie side by side in one directory and differ only in their extension.
std::string PathOf(const Source& source, const char* extension) {
    return Options().dataDir + "/sources/" + source.name + extension;
}

// Node `i` of a tree in which node i's children are 8i+1 to 8i+8: every node
// named and placed, each leaf drawing one of two models.
void WriteNode(std::FILE* out, uint32_t i) {
    // The caller has already written whatever comes before this object. The remainders keep the
    // numbers small but varied, and the positions are multiples of 0.5, so one decimal prints them
    // exactly.
    std::fprintf(out, "{\"name\":\"n%u\",\"position\":[%.1f,0.25,%.1f],\"rotation\":[0,%u,0],\"scale\":[1,1,1]", i,
                 (i % 97) * 1.5, (i % 89) * 0.5, (i * 37) % 65536);
    // A node whose first child would fall past the last node is a leaf: node 125,000 would start
    // at 1,000,001. The sum is taken in 64 bits so that it cannot wrap if kNodes is raised.
    const uint64_t first = uint64_t{kFanOut} * i + 1;
    if (first >= kNodes) {
        std::fprintf(out, ",\"model\":\"%s\"}", i % 2 != 0 ? "box" : "post");
        return;
    }
    std::fputs(",\"children\":[", out);
    for (uint64_t c = first; c < first + kFanOut && c < kNodes; ++c) {
        if (c != first) std::fputc(',', out);
        // Each call descends one level, so the recursion is never more than eight calls deep.
        WriteNode(out, static_cast<uint32_t>(c));
    }
    std::fputs("]}", out);
}

void WriteTree(std::FILE* out) {
    // WriteNode refers to these two models by name, so "box" and "post" must stay the same in both
    // places.
    std::fputs("{\"format\":\"chunk\",\"models\":{"
               "\"box\":{\"meshes\":[{\"texture\":3,\"vertices\":[[0,0,0],[1,0,0],[0,1,0],[1,1,0]],"
               "\"triangles\":[[0,1,2],[1,3,2]]}]},"
               "\"post\":{\"meshes\":[{\"vertices\":[[0,0,0],[0,0,1],[0,1,0]],\"triangles\":[[0,1,2]]}]}},"
               "\"nodes\":[",
               out);
    WriteNode(out, 0);
    std::fputs("]}\n", out);
}

// 200 models of 5,000 vertices and 5,000 triangles each, one node each.
void WriteMeshes(std::FILE* out) {
    // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same sequence on every
    // call, with no random device involved.
    uint32_t seed = 1;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::fputs("{\"format\":\"chunk\",\"models\":{", out);
    for (uint32_t m = 0; m < kModels; ++m) {
        std::fprintf(out, "%s\"m%u\":{\"meshes\":[{\"texture\":1,\"vertices\":[", m == 0 ? "" : ",", m);
        for (uint32_t v = 0; v < kModelVertices; ++v) {
            // Dropping the low 8 bits, the weakest of such a generator, leaves 24; divided by 2^24
            // they give a value from 0 to just under 1, which three decimals may still print as
            // 1.000.
            std::fprintf(out, "%s[%.3f,%.3f,%.3f]", v == 0 ? "" : ",", (next() >> 8) / 16777216.0,
                         (next() >> 8) / 16777216.0, (next() >> 8) / 16777216.0);
        }
        std::fputs("],\"triangles\":[", out);
        for (uint32_t t = 0; t < kModelVertices; ++t) {
            // The remainder keeps each index within the model's own vertices, 0 to 4,999. A
            // triangle may name the same vertex twice.
            std::fprintf(out, "%s[%u,%u,%u]", t == 0 ? "" : ",", next() % kModelVertices, next() % kModelVertices,
                         next() % kModelVertices);
        }
        std::fputs("]}]}", out);
    }
    std::fputs("},\"nodes\":[{\"name\":\"root\",\"children\":[", out);
    for (uint32_t m = 0; m < kModels; ++m) std::fprintf(out, "%s{\"name\":\"n%u\",\"model\":\"m%u\"}", m == 0 ? "" : ",", m, m);
    std::fputs("]}]}\n", out);
}

// The names and descriptions repeat the constants above as plain text, so a changed count has to
// be changed here too.
const Source kSources[] = {
    {"tree_1000000", "1,000,000 nodes (a Chunk tree of fan-out 8, each named and placed, a model on each leaf)", WriteTree},
    {"meshes_200x5000", "200 models of 5,000 vertices and 5,000 triangles (Chunk), one node each", WriteMeshes},
};

bool WriteSource(const Source& source) {
    const std::string path = PathOf(source, ".json");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string partial = path + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return false;
    source.write(out);
    const bool written = std::ferror(out) == 0;
    // fclose comes first in the test so that the file is closed even after a write error; it also
    // flushes the last buffered bytes, so its own result counts.
    if (std::fclose(out) != 0 || !written) return false;
    std::filesystem::rename(partial, path);
    return true;
}

// Size of each JSON source, set by RunBuild and read by Input when the table is made; a source
// that never got that far reads as 0.
std::map<std::string, double> sourceBytes;

void RunBuild(benchmark::State& state, const Source& source) {
    const std::string hvnmdl = Options().hvnmdl;
    if (access(hvnmdl.c_str(), X_OK) != 0) {
        state.SkipWithError(("no hvnmdl at " + hvnmdl).c_str());
        return;
    }
    const std::string input = PathOf(source, ".json"), output = PathOf(source, ".hvnmdl");
    // An existing source is reused, by later repetitions and later runs alike. After a change to a
    // writer, the old file must be deleted or the source renamed for the change to show.
    if (!std::filesystem::exists(input) && !WriteSource(source)) {
        state.SkipWithError(("cannot write " + input).c_str());
        return;
    }
    std::error_code error;
    sourceBytes[source.name] = static_cast<double>(std::filesystem::file_size(input, error));
    ProgramRun last;
    MeasureSideBySide(state, {{"build",
                               [&] { last = RunCounted({hvnmdl, "build", "--quiet", input, output}, kDeadline); },
                               {}}});
    // A failed build is reported as a counter, not as a skipped benchmark, so its figures still
    // reach the table and Goals can count it as missed.
    state.counters["status"] = last.status;
    state.counters["peak"] = last.peakMemoryBytes;
    state.counters["cpu"] = last.cpuSeconds;
    state.counters["output"] = static_cast<double>(std::filesystem::file_size(output, error));
    // file_size clears the error when it succeeds, so this tests the output's size alone. It has
    // to come before the remove below, which sets the error again.
    if (error) state.counters["output"] = NAN;
    std::filesystem::remove(output, error);
}

std::string FigureName(const Source& source) { return std::string("tools/hvnmdl-build/") + source.name; }

std::string Input(const Source& source) {
    return std::string(source.input) + ", " + FormatBytes(sourceBytes[source.name]) + " of JSON";
}

// The bound of each repetition: twice its output plus the constant.
Range Bound(const Figure& figure) {
    const Range output = figure.Counter("output");
    return {kMemoryFactor * output.lo + kMemoryConstant, kMemoryFactor * output.hi + kMemoryConstant};
}

// Peak memory over the bound, within each repetition.
Range PeakOverBound(const Figure& figure) {
    // Entry i of both lists belongs to the same repetition, so each peak is held against its own
    // output: 198 MiB for an output of 100 MiB gives 198 / 264 = 0.75. Without either counter the
    // range is NaN.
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
    std::vector<TableRow> rows;
    for (const Source& source : kSources) {
        std::string why;
        const Figure* figure = FindFigure(figures, FigureName(source), &why);
        if (figure == nullptr) {
            rows.push_back({"hvnmdl build", Input(source), "", "", "", "", "not measured: " + why});
            continue;
        }
        const std::string status = figure->Max("status") == 0 && figure->Min("status") == 0
                                       ? ""
                                       : "exit status " + FormatCount(figure->Max("status")) + ", ";
        rows.push_back({"hvnmdl build, peak memory", Input(source), BytesRange(figure->Counter("peak")),
                        "bound " + BytesRange(Bound(*figure)), FormatRatio(PeakOverBound(*figure)), "<= 1",
                        status + "output " + BytesRange(figure->Counter("output")) + ", " +
                            FormatTime(figure->Counter("cpu")) + " CPU, " + FormatTime(figure->Time("build")) +
                            " wall-clock"});
    }
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    for (const Source& source : kSources) {
        std::string why;
        const Figure* figure = FindFigure(figures, FigureName(source), &why);
        const std::string name = std::string("hvnmdl build of ") + source.name;
        if (figure == nullptr) {
            goals.push_back({name, "", "not measured: " + why});
            continue;
        }
        // Both ends must be 0 for every repetition to have succeeded. This is a goal apart from
        // memory, since a build that stops early could have a low peak.
        const bool worked = figure->Max("status") == 0 && figure->Min("status") == 0;
        goals.push_back({name + " works", worked ? "exit status 0" : "exit status " + FormatCount(figure->Max("status")),
                         worked ? "met" : "missed"});
        goals.push_back(LimitGoal(name + ": peak memory <= 2 x output + 64 MiB (peak / bound)",
                                  PeakOverBound(*figure), 1.0));
    }
    return goals;
}

}  // namespace

void RegisterBuildBenchmarks() {
    for (const Source& source : kSources) {
        // The lambda may keep a reference because kSources lives as long as the program. One
        // iteration is asked for, as each is a whole process.
        AddBenchmark(FigureName(source), [&source](benchmark::State& state) { RunBuild(state, source); }, 1,
                     kRepetitions);
    }
    AddTableSection({"hvnmdl build of a JSON source, a whole process; " + std::to_string(kRepetitions) +
                         " repetitions, each stopped after " + FormatTime(kDeadline),
                     Rows});
    AddGoals(Goals);
}
