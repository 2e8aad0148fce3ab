// Model loading: ModelFile construction against a plain read of the same
// file, on the shipped models and on synthetic files of every shape the
// reader must stay linear on.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "assets/model_file.h"
#include "benchmarks.h"
#include "figures.h"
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
};

std::vector<ModelCase>& Cases() {
    static std::vector<ModelCase> cases;
    return cases;
}

constexpr double kLoadGoal = 1.5;    // loading at most 1.5 times the plain read
constexpr double kFlatGoal = 1.5;    // per-node time at 1,000,000 nodes at most 1.5 times that at 1,000
const uint32_t kCurveNodes[] = {1000, 10000, 100000, 1000000};

void LoadAgainstRead(benchmark::State& state, ModelCase& model) {
    if (model.make) {
        WriteFile(model.paths.front(), model.make());
        model.make = nullptr;
    }
    int rejected = 0;
    for (const std::string& path : model.paths) {
        ModelFile file(path.c_str());
        if (file.root == nullptr) ++rejected;
    }
    if (rejected == static_cast<int>(model.paths.size())) {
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
    });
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

TableRow LoadRow(const std::map<std::string, Figure>& figures, const ModelCase& model) {
    TableRow row{model.item, model.input, "", "", "", "<= 1.5x fread", ""};
    std::string why;
    const Figure* figure = FindFigure(figures, model.name, &why);
    if (figure == nullptr) {
        row.verdict = "not measured: " + why;
        return row;
    }
    const double ratio = figure->TimeRatio("kartmod", "fread");
    row.kartmod = FormatTime(figure->Time("kartmod"));
    row.baseline = "fread " + FormatTime(figure->Time("fread"));
    row.ratio = FormatRatio(ratio);
    row.verdict = Verdict(ratio, kLoadGoal);
    if (figure->Min("rejected") > 0) row.verdict += ", " + FormatCount(figure->Min("rejected")) + " rejected";
    return row;
}

std::vector<TableRow> LoadRows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (const ModelCase& model : Cases()) {
        if (model.nodes == 0) rows.push_back(LoadRow(figures, model));
    }
    return rows;
}

std::vector<TableRow> CurveRows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    std::vector<double> perNode;
    for (const ModelCase& model : Cases()) {
        if (model.nodes == 0) continue;
        TableRow row = LoadRow(figures, model);
        row.item = "load per node";
        if (const Figure* figure = FindFigure(figures, model.name, nullptr)) {
            const double each = figure->Time("kartmod") / model.nodes;
            perNode.push_back(each);
            row.kartmod = FormatTime(each) + "/node";
            row.baseline = "fread " + FormatTime(figure->Time("fread") / model.nodes) + "/node";
        }
        rows.push_back(row);
    }
    if (perNode.size() == std::size(kCurveNodes)) {
        const double growth = perNode.back() / perNode.front();
        rows.push_back({"per-node growth", "1,000 -> 1,000,000 nodes", "", "", FormatRatio(growth),
                        "<= 1.5x (flat)", Verdict(growth, kFlatGoal)});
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

    for (ModelCase& model : cases) {
        Configure(benchmark::RegisterBenchmark(model.name.c_str(), [&model](benchmark::State& state) {
            LoadAgainstRead(state, model);
        }));
    }
    AddTableSection({"Model loading: ModelFile construction against a plain fread of the same file",
                     LoadRows});
    AddTableSection({"Model loading per node: a tree of fan-out 8, each node with its own model record "
                     "(60 bytes a node)",
                     CurveRows});
}
