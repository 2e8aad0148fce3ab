// Model loading: ModelFile construction against a plain read of the same
// file (the reader's own allocations, filled by fread and nothing more), on
// the shipped models and on synthetic files of every shape the reader must
// stay linear on, with fresh pages (as at game start) and with a warm heap.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "allocation_count.h"
#include "assets/model_file.h"
#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "synthetic_models.h"
#include "plain_read.h"

namespace {

struct ModelCase {
    std::string name;  // benchmark name, after "model/" or "model-warm/"
    std::string item;  // what the row shows
    std::string input;
    std::vector<std::string> paths;
    double goal;                                      // at most this times the plain read, fresh pages
    std::function<std::vector<uint8_t>()> make = {};  // writes paths[0] when first run
};

std::vector<ModelCase>& Cases() {
    static std::vector<ModelCase> cases;
    return cases;
}

constexpr double kStructureGoal = 1.5;  // structure-only files and the shipped set
constexpr double kGeometryGoal = 1.2;   // geometry-heavy files of 1 to 64 MiB
constexpr double kLabelGoal = 5.0;      // every node and record labelled
constexpr double kFlatGoal = 1.2;       // time per node at 1,000,000 nodes against 1,000, fresh pages
const uint32_t kCurveNodes[] = {1000, 10000, 100000, 1000000};
constexpr double kCurveNodesPerRun = 1000000;  // each point of the curve loads this many nodes a run
// A run of a loading figure loads its files as often as makes this many bytes
// (at least once), and each repetition runs at least this many times the
// run's minimum time: so that one pause of the virtual machine (the kernel
// then counts the thread's CPU time wrong by up to some milliseconds either
// way) or one costly fault weighs little against what a repetition measures.
constexpr double kSampleBytes = 8 << 20;
constexpr double kLoadMinTimeFactor = 5;

std::string PathOf(const std::string& name) { return Options().dataDir + "/models/" + name + ".hvnmdl"; }

std::string BenchmarkName(const std::string& name, bool warm) {
    return (warm ? "model-warm/" : "model/") + name;
}

double TotalBytes(const std::vector<std::string>& paths) {
    double total = 0;
    for (const std::string& path : paths) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (!error) total += static_cast<double>(size);
    }
    return total;
}

std::string CurvePath(uint32_t nodes) { return PathOf("tree_" + std::to_string(nodes)); }

// The bytes of the curve's file of `nodes` nodes, per node (its counters are per node).
double CurveBytesPerNode(uint32_t nodes) { return TotalBytes({CurvePath(nodes)}) / nodes; }

// The loads of one run, of the reader or of the plain read.  With fresh
// pages, what a run loaded stays until the next run of any contender begins
// (freed then, untimed), so that every load meets pages no load before it
// gave back, as the game's models do at start-up: freed at once, the next
// load of a small file takes back the pages just given back, still in the
// CPU's caches, and reads several times faster per byte than a large file.
// With a warm heap every load is freed at once, for the next to reuse.
class Loads {
public:
    Loads(std::vector<std::string> paths, int copies, bool keep)
        : paths_(std::move(paths)), copies_(copies), keep_(keep), models_(keep ? paths_.size() * copies : 0) {
        blocks_.blocks.reserve(keep ? 2 * paths_.size() * copies : 0);
    }

    void Models() {
        size_t next = 0;
        for (int copy = 0; copy < copies_; ++copy) {
            for (const std::string& path : paths_) {
                if (keep_) {
                    benchmark::DoNotOptimize(models_[next++].emplace(path.c_str()).root);
                } else {
                    ModelFile file(path.c_str());
                    benchmark::DoNotOptimize(file.root);
                }
            }
        }
    }
    void Reads() {
        for (int copy = 0; copy < copies_; ++copy) {
            for (const std::string& path : paths_) {
                benchmark::DoNotOptimize(PlainModelRead(path, keep_ ? &blocks_ : nullptr));
            }
        }
    }
    void Free() {
        for (std::optional<ModelFile>& model : models_) model.reset();
        blocks_.Free();
    }

private:
    std::vector<std::string> paths_;
    int copies_;
    bool keep_;
    std::vector<std::optional<ModelFile>> models_;
    PlainBlocks blocks_;
};

// Side by side, each contender a run of Loads; before every run (untimed)
// what any run kept is freed, and each contender runs once before the timed
// runs so that a warm heap holds its blocks from the first timed run on.
void MeasureLoads(benchmark::State& state, std::vector<std::pair<std::string, std::function<void()>>> runs,
                  std::vector<std::unique_ptr<Loads>> loads, double perRun) {
    const auto freeAll = [&loads] {
        for (const auto& load : loads) load->Free();
        GiveBackFreePages();
    };
    std::vector<Contender> contenders;
    for (auto& [name, run] : runs) {
        run();
        freeAll();
        contenders.push_back({name, run, freeAll});
    }
    MeasureSideBySide(state, contenders, perRun, Timing::ThreadCpu);
    freeAll();
}

void WriteOnce(ModelCase& model) {
    if (!model.make) return;
    WriteFile(model.paths.front(), model.make());
    model.make = nullptr;
}

void LoadAgainstRead(benchmark::State& state, ModelCase& model, bool warm) {
    WriteOnce(model);
    int rejected = 0;
    for (const std::string& path : model.paths) {
        if (ModelFile(path.c_str()).root == nullptr) ++rejected;
    }
    if (rejected == static_cast<int>(model.paths.size())) {
        state.SkipWithError("the reader rejected every file");
        return;
    }
    const int copies = static_cast<int>(std::ceil(kSampleBytes / TotalBytes(model.paths)));
    SetHeap(warm ? Heap::Warm : Heap::Fresh);
    {
        auto models = std::make_unique<Loads>(model.paths, copies, !warm);
        auto reads = std::make_unique<Loads>(model.paths, copies, !warm);
        std::vector<std::pair<std::string, std::function<void()>>> runs{{"kartmod", [&m = *models] { m.Models(); }},
                                                                        {"fread", [&r = *reads] { r.Reads(); }}};
        std::vector<std::unique_ptr<Loads>> loads;
        loads.push_back(std::move(models));
        loads.push_back(std::move(reads));
        MeasureLoads(state, std::move(runs), std::move(loads), copies);
    }
    SetHeap(Heap::Default);
    state.counters["rejected"] = rejected;
}

// Every point of the per-node curve side by side in one benchmark, so that
// the growth from the first point to the last is a ratio within a
// repetition.  Each point loads its file as often as makes a million nodes.
void Curve(benchmark::State& state, bool warm) {
    std::vector<std::pair<std::string, std::function<void()>>> runs;
    std::vector<std::unique_ptr<Loads>> loads;
    for (const uint32_t nodes : kCurveNodes) {
        const std::string path = CurvePath(nodes);
        if (!std::filesystem::exists(path)) {
            WriteFile(path, TreeModel(ModelFormat::Chunk, nodes, 8, Geometry{0, 0, 0, 16, true}));
        }
        if (ModelFile(path.c_str()).root == nullptr) {
            state.SkipWithError(("the reader rejected " + path).c_str());
            return;
        }
        const int copies = static_cast<int>(kCurveNodesPerRun / nodes);
        loads.push_back(std::make_unique<Loads>(std::vector<std::string>{path}, copies, !warm));
        runs.emplace_back("kartmod:" + std::to_string(nodes), [&m = *loads.back()] { m.Models(); });
        loads.push_back(std::make_unique<Loads>(std::vector<std::string>{path}, copies, !warm));
        runs.emplace_back("fread:" + std::to_string(nodes), [&r = *loads.back()] { r.Reads(); });
    }
    SetHeap(warm ? Heap::Warm : Heap::Fresh);
    MeasureLoads(state, std::move(runs), std::move(loads), kCurveNodesPerRun);
    SetHeap(Heap::Default);
}

std::vector<std::string> ShippedModels() {
    std::vector<std::string> paths;
    std::error_code error;
    const std::filesystem::path asset = std::filesystem::path(Options().modDir) / "asset";
    for (auto it = std::filesystem::recursive_directory_iterator(asset, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".hvnmdl") paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string GoalText(double goal) { return "<= " + FormatRatio(goal) + " fread"; }

// A contender's page faults over the pages of what it loads (`bytes` a unit
// of its counters): 1 for fresh pages, 0 for pages that were already there.
Range FaultsPerPage(const Figure& figure, const std::string& contender, double bytes) {
    return figure.Counter("f:" + contender) / (bytes / 4096);
}

std::string FormatFaults(Range faults) {
    if (!faults.Valid()) return "-";
    char lo[16], hi[16];
    std::snprintf(lo, sizeof lo, "%.2f", faults.lo);
    std::snprintf(hi, sizeof hi, "%.2f", faults.hi);
    return (std::string(lo) == hi ? std::string(lo) : std::string(lo) + "–" + hi) + " faults a page";
}

// The plain read's page faults, said in a goal's figure when some repetition
// met pages that were not fresh (then the figure is not the one asked for).
void SayStalePages(GoalLine& line, Range faults) {
    if (faults.Valid() && faults.lo < 0.9) line.figure += " (pages not all fresh: fread " + FormatFaults(faults) + ")";
}

TableRow LoadRow(const std::map<std::string, Figure>& figures, const ModelCase& model, bool warm) {
    TableRow row{model.item, model.input, "", "", "", warm ? "" : GoalText(model.goal), ""};
    std::string why;
    const Figure* figure = FindFigure(figures, BenchmarkName(model.name, warm), &why);
    if (figure == nullptr) {
        row.verdict = "not measured: " + why;
        return row;
    }
    const Figure::Comparison c = figure->Compare("kartmod", "fread");
    row.kartmod = FormatTime(c.a);
    row.baseline = "fread " + FormatTime(c.b);
    if (!warm) row.baseline += ", " + FormatFaults(FaultsPerPage(*figure, "fread", TotalBytes(model.paths)));
    row.ratio = FormatRatio(c.ratio);
    if (!warm) row.verdict = Verdict(c.ratio, model.goal);
    if (figure->Max("rejected") > 0) row.verdict += ", " + FormatCount(figure->Max("rejected")) + " rejected";
    return row;
}

std::vector<TableRow> LoadRows(const std::map<std::string, Figure>& figures, bool warm) {
    std::vector<TableRow> rows;
    for (const ModelCase& model : Cases()) rows.push_back(LoadRow(figures, model, warm));
    return rows;
}

// The reader's own time per node (its load less the plain read of the same
// file, within a repetition) at the last point of the curve over the first.
Range OwnGrowth(const Figure& figure) {
    const std::string first = std::to_string(kCurveNodes[0]);
    const std::string last = std::to_string(kCurveNodes[std::size(kCurveNodes) - 1]);
    const auto& loadFirst = figure.counters.at("t:kartmod:" + first);
    const auto& readFirst = figure.counters.at("t:fread:" + first);
    const auto& loadLast = figure.counters.at("t:kartmod:" + last);
    const auto& readLast = figure.counters.at("t:fread:" + last);
    std::vector<double> growth;
    for (size_t r = 0; r < loadFirst.size() && r < readFirst.size() && r < loadLast.size() && r < readLast.size();
         ++r) {
        growth.push_back((loadLast[r] - readLast[r]) / (loadFirst[r] - readFirst[r]));
    }
    return RangeOf(growth);
}

std::vector<TableRow> CurveRows(const std::map<std::string, Figure>& figures, bool warm) {
    std::string why;
    const Figure* figure = FindFigure(figures, BenchmarkName("curve", warm), &why);
    if (figure == nullptr) return {{"load per node", "", "", "", "", "", "not measured: " + why}};
    std::vector<TableRow> rows;
    for (const uint32_t nodes : kCurveNodes) {
        const std::string n = std::to_string(nodes);
        const Figure::Comparison c = figure->Compare("kartmod:" + n, "fread:" + n);
        std::string baseline = "fread " + FormatTime(c.b) + "/node";
        if (!warm) baseline += ", " + FormatFaults(FaultsPerPage(*figure, "fread:" + n, CurveBytesPerNode(nodes)));
        rows.push_back({"load per node", FormatCount(nodes) + " nodes", FormatTime(c.a) + "/node", baseline,
                        FormatRatio(c.ratio), "", ""});
    }
    const std::string first = std::to_string(kCurveNodes[0]);
    const std::string last = std::to_string(kCurveNodes[std::size(kCurveNodes) - 1]);
    const Range growth = figure->Compare("kartmod:" + last, "kartmod:" + first).ratio;
    const Range readGrowth = figure->Compare("fread:" + last, "fread:" + first).ratio;
    rows.push_back({"per-node growth", "1,000 -> 1,000,000 nodes", FormatRatio(growth),
                    "fread " + FormatRatio(readGrowth), "", warm ? "" : "<= 1.2x (flat)",
                    warm ? "" : Verdict(growth, kFlatGoal)});
    const Range own = OwnGrowth(*figure);
    rows.push_back({"per-node growth, load - fread", "1,000 -> 1,000,000 nodes", FormatRatio(own), "", "",
                    warm ? "" : "<= 1.2x (flat)", warm ? "" : Verdict(own, kFlatGoal)});
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    for (const ModelCase& model : Cases()) {
        const std::string goal = "load " + model.item + ", " + model.input + ": " + GoalText(model.goal);
        std::string why;
        const Figure* figure = FindFigure(figures, BenchmarkName(model.name, false), &why);
        if (figure == nullptr) {
            goals.push_back({goal, "", "not measured: " + why});
            continue;
        }
        GoalLine line = LimitGoal(goal, figure->Compare("kartmod", "fread").ratio, model.goal);
        if (const Figure* warm = FindFigure(figures, BenchmarkName(model.name, true), nullptr)) {
            line.figure += " (warm heap " + FormatRatio(warm->Compare("kartmod", "fread").ratio) + ")";
        }
        SayStalePages(line, FaultsPerPage(*figure, "fread", TotalBytes(model.paths)));
        goals.push_back(line);
    }
    const std::string goal = "time per node, 1,000 -> 1,000,000 nodes: growth <= 1.2x";
    std::string why;
    const Figure* figure = FindFigure(figures, BenchmarkName("curve", false), &why);
    if (figure == nullptr) {
        goals.push_back({goal, "", "not measured: " + why});
        return goals;
    }
    GoalLine line = LimitGoal(goal, figure->Compare("kartmod:1000000", "kartmod:1000").ratio, kFlatGoal);
    GoalLine own = LimitGoal("the reader's own time per node (load - plain read), the same: growth <= 1.2x",
                             OwnGrowth(*figure), kFlatGoal);
    if (const Figure* warm = FindFigure(figures, BenchmarkName("curve", true), nullptr)) {
        line.figure += " (warm heap " + FormatRatio(warm->Compare("kartmod:1000000", "kartmod:1000").ratio) + ")";
        own.figure += " (warm heap " + FormatRatio(OwnGrowth(*warm)) + ")";
    }
    line.figure += ", the plain read " + FormatRatio(figure->Compare("fread:1000000", "fread:1000").ratio);
    for (const uint32_t nodes : kCurveNodes) {
        SayStalePages(line, FaultsPerPage(*figure, "fread:" + std::to_string(nodes), CurveBytesPerNode(nodes)));
    }
    goals.push_back(line);
    goals.push_back(own);
    return goals;
}

}  // namespace

void RegisterModelBenchmarks() {
    std::filesystem::create_directories(Options().dataDir + "/models");
    auto& cases = Cases();

    const std::vector<std::string> shipped = ShippedModels();
    if (!shipped.empty()) {
        cases.push_back({"shipped", "shipped models, all",
                         std::to_string(shipped.size()) + " files, " + FormatBytes(TotalBytes(shipped)), shipped,
                         kStructureGoal});
    }
    for (const uint32_t mib : {1u, 4u, 16u, 64u}) {
        const std::string name = "geometry_" + std::to_string(mib) + "mib";
        cases.push_back({name, "geometry-heavy tree (Basic)", std::to_string(mib) + " MiB", {PathOf(name)},
                         kGeometryGoal, [mib] { return GeometryModel(mib << 20); }});
    }
    const Geometry own{0, 0, 0, 16, false};
    cases.push_back({"sibling_chain", "one sibling chain (Chunk)", "100,000 nodes", {PathOf("sibling_chain")},
                     kStructureGoal, [own] { return TreeModel(ModelFormat::Chunk, 100000, 0, own); }});
    cases.push_back({"child_chain", "one chain of children (Chunk)", "100,000 deep", {PathOf("child_chain")},
                     kStructureGoal, [own] { return TreeModel(ModelFormat::Chunk, 100000, 1, own); }});
    cases.push_back({"mesh_sets", "one model's mesh sets (Basic)", "65,535 sets", {PathOf("mesh_sets")},
                     kStructureGoal, [] { return MeshSetModel(65535); }});
    cases.push_back({"mesh_list", "tree of MeshList models", "10,000 nodes", {PathOf("mesh_list")}, kStructureGoal,
                     [] { return TreeModel(ModelFormat::MeshList, 10000, 8, Geometry{16, 4, 64, 16, false}); }});
    cases.push_back({"labelled", "every node labelled (Chunk)", "10,000 nodes", {PathOf("labelled")}, kLabelGoal,
                     [own] { return TreeModel(ModelFormat::Chunk, 10000, 8, own, true); }});

    for (const bool warm : {false, true}) {
        for (ModelCase& model : cases) {
            AddBenchmark(BenchmarkName(model.name, warm),
                         [&model, warm](benchmark::State& state) { LoadAgainstRead(state, model, warm); }, 0, 0,
                         kLoadMinTimeFactor);
        }
        AddBenchmark(BenchmarkName("curve", warm), [warm](benchmark::State& state) { Curve(state, warm); }, 3);
    }
    AddTableSection({"Model loading: ModelFile construction against a plain read of the same file (fread into "
                     "the reader's own allocations, not zero-filled), fresh pages as at game start",
                     [](const auto& figures) { return LoadRows(figures, false); }});
    AddTableSection({"Model loading per node: a tree of fan-out 8, each node with its own model record "
                     "(60 bytes a node), every size side by side, fresh pages",
                     [](const auto& figures) { return CurveRows(figures, false); }});
    AddTableSection({"Model loading, warm heap (blocks reused, no page faults): the reader's own work",
                     [](const auto& figures) { return LoadRows(figures, true); }});
    AddTableSection({"Model loading per node, warm heap",
                     [](const auto& figures) { return CurveRows(figures, true); }});
    AddGoals(Goals);
}
