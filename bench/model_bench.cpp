// Model loading: ModelFile construction against a plain read of the same
// file, on the shipped models and on synthetic files of every shape the
// reader must stay linear on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "allocation_count.h"
#include "assets/model_file.h"
#include "benchmarks.h"
#include "figures.h"
#include "lean_walk.h"
#include "measure.h"
#include "model_writer.h"
#include "plain_read.h"

namespace {

struct ModelCase {
    std::string name;        // benchmark name
    std::string item;        // what the row shows
    std::string input;
    std::vector<std::string> paths;
    double nodes = 0;        // for the per-node curve
    std::function<std::vector<uint8_t>()> make = {};  // writes paths[0] when first run
    int sketchAgrees = -1;   // the lean walk converts exactly the reader's fields
};

std::vector<ModelCase>& Cases() {
    static std::vector<ModelCase> cases;
    return cases;
}

constexpr double kLoadGoal = 1.5;    // loading at most 1.5 times the plain read
constexpr double kFlatGoal = 1.5;    // per-node time at 1,000,000 nodes at most 1.5 times that at 1,000
const uint32_t kCurveNodes[] = {1000, 10000, 100000, 1000000};

// True when the lean walk accepts the file exactly when the reader does and
// converts exactly the fields the reader converts.
bool SketchAgrees(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    const ModelFile model(path.c_str());
    const LeanModel lean = LeanLoad(path, true);
    if ((model.root != nullptr) != lean.loaded) return false;
    if (!lean.loaded) return true;
    // Taking the block's address back out of the sketch's fields must give the
    // file's own bytes, in both blocks.
    const std::vector<uint8_t> original(bytes.begin() + 16, bytes.begin() + 16 + lean.block.size());
    auto restore = [&](const std::vector<uint8_t>& block) {
        std::vector<uint8_t> copy = block;
        const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.data())) - 16;
        for (const uint32_t field : lean.fields) {
            uint32_t value;
            std::memcpy(&value, &copy[field], 4);
            value -= base;
            std::memcpy(&copy[field], &value, 4);
        }
        return copy;
    };
    const std::vector<uint8_t>& readerBlock = model.buffers.front();
    return readerBlock.size() == original.size() && restore(readerBlock) == original &&
           restore(lean.block) == original;
}

// With `warm`, large blocks are reused from one load to the next: no page
// faults, so what remains is the reader's own work against a plain copy.
void LoadAgainstRead(benchmark::State& state, ModelCase& model, bool warm) {
    if (model.make) {
        WriteFile(model.paths.front(), model.make());
        model.make = nullptr;
    }
    SetBlockRecycling(warm);
    int rejected = 0;
    for (const std::string& path : model.paths) {
        ModelFile file(path.c_str());
        if (file.root == nullptr) ++rejected;
        PlainRead(path);
    }
    if (model.sketchAgrees < 0) {
        model.sketchAgrees = 1;
        for (const std::string& path : model.paths) {
            if (!SketchAgrees(path)) model.sketchAgrees = 0;
        }
    }
    if (rejected == static_cast<int>(model.paths.size())) {
        SetBlockRecycling(false);
        state.SkipWithError("the reader rejected every file");
        return;
    }
    MeasureSideBySide(state, {
        {"kartmod", [&] {
             for (const std::string& path : model.paths) {
                 ModelFile file(path.c_str());
                 benchmark::DoNotOptimize(file.root);
             }
         }, {}},
        {"fread", [&] {
             for (const std::string& path : model.paths) benchmark::DoNotOptimize(PlainRead(path));
         }, {}},
        {"sketch", [&] {
             for (const std::string& path : model.paths) {
                 const LeanModel lean = LeanLoad(path);
                 benchmark::DoNotOptimize(lean.root);
             }
         }, {}},
    });
    state.counters["sketchAgrees"] = model.sketchAgrees;
    SetBlockRecycling(false);
    state.counters["rejected"] = rejected;
}

std::vector<std::string> PathOf(const std::string& name) {
    return {Options().dataDir + "/models/" + name + ".hvnmdl"};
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

double TotalBytes(const std::vector<std::string>& paths) {
    double total = 0;
    for (const std::string& path : paths) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (!error) total += static_cast<double>(size);
    }
    return total;
}

std::string NameOf(const ModelCase& model, bool warm) {
    return warm ? "model-warm/" + model.name.substr(6) : model.name;
}

TableRow LoadRow(const std::map<std::string, Figure>& figures, const ModelCase& model, bool warm) {
    TableRow row{model.item, model.input, "", "", "", warm ? "" : "<= 1.5x fread", ""};
    std::string why;
    const Figure* figure = FindFigure(figures, NameOf(model, warm), &why);
    if (figure == nullptr) {
        row.verdict = "not measured: " + why;
        return row;
    }
    const Figure::Comparison c = figure->Compare("kartmod", "fread");
    const double per = model.nodes > 0 ? model.nodes : 1.0;
    const std::string unit = model.nodes > 0 ? "/node" : "";
    row.kartmod = FormatTime(c.a / per) + unit;
    row.baseline = "fread " + FormatTime(c.b / per) + unit;
    row.ratio = FormatRatio(c.ratio);
    if (!warm) row.verdict = Verdict(c.ratio, kLoadGoal);
    if (figure->Min("rejected") > 0) row.verdict += ", " + FormatCount(figure->Min("rejected")) + " rejected";
    return row;
}

std::vector<TableRow> LoadRows(const std::map<std::string, Figure>& figures, bool warm) {
    std::vector<TableRow> rows;
    for (const ModelCase& model : Cases()) {
        if (model.nodes == 0) rows.push_back(LoadRow(figures, model, warm));
    }
    return rows;
}

// The curve, and how much the time per node grows from its first point to its
// last.  Flatness is judged with the warm heap, where the walk alone counts;
// with fresh pages both contenders also pay the page faults of the larger
// blocks, which the growth of the plain read shows.
std::vector<TableRow> CurveRows(const std::map<std::string, Figure>& figures, bool warm) {
    std::vector<TableRow> rows;
    std::vector<double> perNode;
    std::vector<double> readPerNode;
    for (const ModelCase& model : Cases()) {
        if (model.nodes == 0) continue;
        rows.push_back(LoadRow(figures, model, warm));
        if (const Figure* figure = FindFigure(figures, NameOf(model, warm), nullptr)) {
            perNode.push_back(figure->Time("kartmod") / model.nodes);
            readPerNode.push_back(figure->Time("fread") / model.nodes);
        }
    }
    if (perNode.size() == std::size(kCurveNodes)) {
        const double growth = perNode.back() / perNode.front();
        rows.push_back({"per-node growth", "1,000 -> 1,000,000 nodes", FormatRatio(growth),
                        "fread " + FormatRatio(readPerNode.back() / readPerNode.front()), "",
                        warm ? "<= 1.5x (flat)" : "", warm ? Verdict(growth, kFlatGoal) : ""});
    }
    return rows;
}

std::vector<TableRow> SketchRows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (const ModelCase& model : Cases()) {
        if (model.name == "model/labelled") continue;  // the sketch does not read labels
        TableRow row{model.item, model.input, "", "", "", "<= 1.5x fread", ""};
        std::string why;
        const Figure* figure = FindFigure(figures, model.name, &why);
        if (figure == nullptr) {
            row.verdict = "not measured: " + why;
        } else if (figure->Min("sketchAgrees") != 1) {
            row.verdict = "not comparable: the sketch's fix-up differs from the reader's";
        } else {
            const Figure::Comparison c = figure->Compare("sketch", "fread");
            const double per = model.nodes > 0 ? model.nodes : 1.0;
            const std::string unit = model.nodes > 0 ? "/node" : "";
            row.kartmod = FormatTime(c.a / per) + unit;
            row.baseline = "fread " + FormatTime(c.b / per) + unit;
            row.ratio = FormatRatio(c.ratio);
            row.verdict = Verdict(c.ratio, kLoadGoal);
            if (const Figure* warm = FindFigure(figures, NameOf(model, true), nullptr)) {
                row.verdict += "; warm heap " + FormatRatio(warm->Compare("sketch", "fread").ratio);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

void RegisterModelBenchmarks() {
    std::filesystem::create_directories(Options().dataDir + "/models");
    auto& cases = Cases();

    const std::vector<std::string> shipped = ShippedModels();
    if (!shipped.empty()) {
        cases.push_back({"model/shipped", "shipped models, all",
                         std::to_string(shipped.size()) + " files, " + FormatBytes(TotalBytes(shipped)),
                         shipped, 0});
    }
    for (const uint32_t mib : {1u, 4u, 16u, 64u}) {
        const std::string name = "geometry_" + std::to_string(mib) + "mib";
        cases.push_back({"model/" + name, "geometry-heavy tree (Basic)", std::to_string(mib) + " MiB",
                         PathOf(name), 0, [mib] { return GeometryModel(mib << 20); }});
    }
    const Geometry own{0, 0, 0, 16, false};
    cases.push_back({"model/sibling_chain", "one sibling chain (Chunk)", "100,000 nodes",
                     PathOf("sibling_chain"), 0,
                     [own] { return TreeModel(ModelFormat::Chunk, 100000, 0, own); }});
    cases.push_back({"model/child_chain", "one chain of children (Chunk)", "100,000 deep",
                     PathOf("child_chain"), 0,
                     [own] { return TreeModel(ModelFormat::Chunk, 100000, 1, own); }});
    cases.push_back({"model/mesh_sets", "one model's mesh sets (Basic)", "65,535 sets", PathOf("mesh_sets"), 0,
                     [] { return MeshSetModel(65535); }});
    cases.push_back({"model/mesh_list", "tree of MeshList models", "10,000 nodes", PathOf("mesh_list"), 0, [] {
                         return TreeModel(ModelFormat::MeshList, 10000, 8, Geometry{16, 4, 64, 16, false});
                     }});
    cases.push_back({"model/labelled", "every node labelled (Chunk)", "10,000 nodes", PathOf("labelled"), 0,
                     [own] { return TreeModel(ModelFormat::Chunk, 10000, 8, own, true); }});
    const Geometry shared{0, 0, 0, 16, true};
    for (const uint32_t nodes : kCurveNodes) {
        const std::string name = "tree_" + std::to_string(nodes);
        cases.push_back({"model/" + name, "load per node", FormatCount(nodes) + " nodes", PathOf(name),
                         static_cast<double>(nodes),
                         [nodes, shared] { return TreeModel(ModelFormat::Chunk, nodes, 8, shared); }});
    }

    for (const bool warm : {false, true}) {
        for (ModelCase& model : cases) {
            AddBenchmark(NameOf(model, warm),
                         [&model, warm](benchmark::State& state) { LoadAgainstRead(state, model, warm); });
        }
    }
    AddTableSection({"Model loading: ModelFile construction against a plain fread of the same file, both "
                     "into fresh pages (as at game start)",
                     [](const auto& figures) { return LoadRows(figures, false); }});
    AddTableSection({"Model loading per node: a tree of fan-out 8, each node with its own model record "
                     "(60 bytes a node), fresh pages",
                     [](const auto& figures) { return CurveRows(figures, false); }});
    AddTableSection({"A leaner walk, measured beside the reader: bench/lean_walk.cpp (one bitmap over the "
                     "block's 4-byte words for each mark), fresh pages",
                     SketchRows});
    AddTableSection({"Model loading, warm heap (large blocks reused, no page faults): the reader's own work",
                     [](const auto& figures) { return LoadRows(figures, true); }});
    AddTableSection({"Model loading per node, warm heap",
                     [](const auto& figures) { return CurveRows(figures, true); }});
}
