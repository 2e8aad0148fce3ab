// Start-up: the whole Init and its four parts (settings, models, tables,
// hooks) with the shipped content and with a content set 100 times larger,
// each against a plain read of the files it reads; and Init as the emulator
// runs it, a kartemu process with "init" against one without.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "allocation_count.h"
#include "assets/asset_catalogue.h"
#include "assets/model_file.h"
#include "bench_host.h"
#include "benchmarks.h"
#include "course/backgrounds.h"
#include "course/course_hooks.h"
#include "course/course_layouts.h"
#include "course/rival_tuning.h"
#include "course/track_object_list.h"
#include "state/mod_settings.h"
#include "entry/start_up.h"
#include "figures.h"
#include "host/code_hook.h"
#include "host/host.h"
#include "measure.h"
#include "synthetic_models.h"
#include "plain_read.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLargerFactor = 100;
constexpr int kCatalogueFiles = 18;

struct ContentSet {
    std::string name;   // "shipped", "x100"
    std::string label;
    std::string folder;
    std::vector<std::string> models;  // every model file of the set
    double modelBytes = 0;
    double configBytes = 0;
    int rejected = 0;  // model files the reader refuses
};

std::vector<ContentSet>& Sets() {
    static std::vector<ContentSet> sets;
    return sets;
}

std::vector<std::string> ModelsUnder(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(fs::path(folder) / "asset", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".hvnmdl") paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

double SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0.0 : static_cast<double>(size);
}

void Describe(ContentSet& set) {
    set.models = ModelsUnder(set.folder);
    set.modelBytes = 0;
    set.rejected = 0;
    for (const std::string& path : set.models) {
        set.modelBytes += SizeOf(path);
        if (ModelFile(path.c_str()).root == nullptr) ++set.rejected;
    }
    set.configBytes = SizeOf(set.folder + "/config.ini");
    set.label = std::to_string(set.models.size()) + " models " + FormatBytes(set.modelBytes) +
                ", config.ini " + FormatBytes(set.configBytes);
}

// The shipped config.ini with notes and a section the mod never reads after
// it, and every shipped model with a tree 99 times its size hung on its root's
// sibling chain: the same settings and catalogue, 100 times the bytes.
ContentSet LargerSet(const ContentSet& shipped) {
    ContentSet set{"x100", "", Options().dataDir + "/content_x100", {}, 0, 0, 0};
    fs::remove_all(set.folder);
    fs::create_directories(set.folder);

    std::ifstream in(shipped.folder + "/config.ini", std::ios::binary);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t target = std::max<std::size_t>(config.size(), 64) * kLargerFactor;
    config += "\n; Notes of the course makers, kept beside the settings.\n[notes]\n";
    for (int n = 0; config.size() < target; ++n) {
        config += n % 3 == 0 ? "; what the lap record was on course " + std::to_string(n % 3 + 1) + "\n"
                             : "note_" + std::to_string(n) + "=kept for the players, never read\n";
    }
    std::ofstream(set.folder + "/config.ini", std::ios::binary) << config;

    for (const std::string& path : shipped.models) {
        const fs::path relative = fs::relative(path, shipped.folder);
        const fs::path out = fs::path(set.folder) / relative;
        fs::create_directories(out.parent_path());
        const std::vector<uint8_t> original = ReadFile(path);
        std::vector<uint8_t> larger = EnlargedModel(original, kLargerFactor);
        WriteFile(out.string(), larger.empty() ? original : larger);
    }
    Describe(set);
    return set;
}

void ApplyHooksAsInitDoes() {
    hostApi.HostLog("Hooking Kart functions.");
    loadHook.Apply(reinterpret_cast<void*>(OnCourseLoad));
    unloadHook.Apply(reinterpret_cast<void*>(OnCourseUnload));
    backgroundHook.Apply(reinterpret_cast<void*>(OnCourseBackgroundDraw));
    if (modSettings.ai) rivalsHook.Apply(reinterpret_cast<void*>(OnCourseRivalSetUp));
    if (modSettings.music) InstallMusicHook();
}

void InstallTablesAsInitDoes() {
    InstallTrackObjectList();
    InstallCourseVariants(modSettings);
    if (modSettings.shc) ApplyRecordPatch();
}

// Fresh pages for every contender, as the game meets them at start-up: every
// block of a page or more is mapped anew (as in the loading figures), and the
// plain reads keep their blocks until the next run begins (freed then,
// untimed), as Init keeps the catalogue it loads.  Freed at once, a block
// under 64 KiB took back the pages of the read before it, still in the CPU's
// caches, while Init's catalogue, which stays, met new ones: the baseline read
// warm pages and Init fresh ones.  Timed by the thread's CPU time, as the
// loading figures are: a run of a few hundred microseconds is often set aside
// for longer than it lasts on a busy machine.  But only where a repetition
// holds many runs: around a pause of the virtual CPU that clock is off by up
// to milliseconds, and the larger content's repetitions hold one run each (its
// catalogue stays in memory): those are timed by the wall time, which can show
// a run above its cost on a busy machine but never below it.
constexpr int kCpuTimedIterations = 20;
int IterationsFor(const ContentSet& set);
void StartUpParts(benchmark::State& state, const ContentSet& set) {
    const std::string folder = set.folder;
    const std::string config = folder + "/config.ini";
    StartMod(folder, false);
    SetHeap(Heap::Fresh);
    PlainBlocks readModels, readAll;
    const auto freeReads = [&] {
        readModels.Free();
        readAll.Free();
        GiveBackFreePages();
    };
    MeasureSideBySide(state, {
        {"init", [&] { StartUp(folder.c_str(), BenchLoaderHelpers()); }, [&] { UndoHooks(); freeReads(); }},
        {"settings", [&] { modSettings = ReadModSettings(folder.c_str()); }, freeReads},
        {"models", [&] { LoadAssetCatalogue(folder.c_str()); }, freeReads},
        {"tables", InstallTablesAsInitDoes, freeReads},
        {"hooks", ApplyHooksAsInitDoes, [&] { UndoHooks(); freeReads(); }},
        {"read-config", [&] { benchmark::DoNotOptimize(PlainRead(config)); }, freeReads},
        {"read-models", [&] {
             for (const std::string& path : set.models) benchmark::DoNotOptimize(PlainModelRead(path, &readModels));
         }, freeReads},
        {"read-all", [&] {
             benchmark::DoNotOptimize(PlainRead(config));
             for (const std::string& path : set.models) benchmark::DoNotOptimize(PlainModelRead(path, &readAll));
         }, freeReads},
    }, 1.0, IterationsFor(set) >= kCpuTimedIterations ? Timing::ThreadCpu : Timing::Wall);
    freeReads();
    SetHeap(Heap::Default);
    UndoHooks();
}

// Init through the emulator: a kartemu process that runs "init" against one
// that runs an empty script, both on the same content.
void EmulatorInit(benchmark::State& state, const ContentSet& set) {
    const std::string emulator = Options().emulator;
    if (access(emulator.c_str(), X_OK) != 0) {
        state.SkipWithError(("no emulator at " + emulator).c_str());
        return;
    }
    const std::string library = Options().modDir + "/kartmod.so";
    const std::string withInit = Options().dataDir + "/init.kartemu";
    const std::string without = Options().dataDir + "/empty.kartemu";
    std::ofstream(withInit) << "# the loader calls Init\ninit\n";
    std::ofstream(without) << "# nothing: the emulator starts and ends\n";
    auto command = [&](const std::string& script) {
        return std::vector<std::string>{emulator, "--quiet", "--mod", set.folder, "--library", library, script};
    };
    for (const std::string& script : {withInit, without}) {
        const int status = RunQuietly(command(script));
        if (status != 0) {
            const std::string name = script.substr(script.rfind('/') + 1);
            state.SkipWithError(("kartemu exited with " + std::to_string(status) + " on " + name).c_str());
            return;
        }
    }
    MeasureSideBySide(state, {
        {"emulator-init", [&] { RunQuietly(command(withInit)); }, {}},
        {"emulator-bare", [&] { RunQuietly(command(without)); }, {}},
    });
}

// Every Init loads the catalogue for good (the game never frees it), so the
// repeated runs are counted out to keep the memory they leave bounded: an
// iteration loads it four times (Init and the models part, twice each).
int IterationsFor(const ContentSet& set) {
    const double perIteration = std::max(4.0 * set.modelBytes, 4096.0);
    return static_cast<int>(std::clamp(32.0 * 1024 * 1024 / perIteration, 1.0, 200.0));
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (const ContentSet& set : Sets()) {
        const std::string input = set.name == "shipped" ? "shipped content" : "content x100";
        std::string why;
        const Figure* figure = FindFigure(figures, "startup/" + set.name, &why);
        if (figure == nullptr) {
            rows.push_back({"Init", input, "", "", "", "", "not measured: " + why});
            continue;
        }
        auto share = [&](const std::string& part) {
            const Range of = figure->Compare(part, "init").ratio * 100.0;
            char text[48];
            if (std::lround(of.lo) == std::lround(of.hi)) {
                std::snprintf(text, sizeof text, "%.0f %% of Init", of.hi);
            } else {
                std::snprintf(text, sizeof text, "%.0f–%.0f %% of Init", of.lo, of.hi);
            }
            return std::string(text);
        };
        std::string note = set.label;
        if (static_cast<int>(set.models.size()) != kCatalogueFiles) {
            note += " (the catalogue names " + std::to_string(kCatalogueFiles) + ")";
        }
        if (set.rejected > 0) note += ", " + std::to_string(set.rejected) + " rejected";
        auto compared = [&](const std::string& item, const std::string& part, const std::string& read,
                            const std::string& readName, const std::string& goal, const std::string& verdict) {
            const Figure::Comparison c = figure->Compare(part, read);
            rows.push_back({item, input, FormatTime(c.a), readName + " " + FormatTime(c.b), FormatRatio(c.ratio),
                            goal, verdict});
        };
        compared("Init, whole", "init", "read-all", "read files",
                 set.name == "shipped" ? "<= 1.5x read" : "< 2 ms", note);
        compared("  settings (config.ini)", "settings", "read-config", "read config.ini", "", share("settings"));
        compared("  models (catalogue)", "models", "read-models", "read models", "<= 1.5x read", share("models"));
        rows.push_back({"  tables (objects, layouts, records)", input, FormatTime(figure->Time("tables")), "", "",
                        "", share("tables")});
        rows.push_back({"  hooks (5 routines patched)", input, FormatTime(figure->Time("hooks")), "", "", "",
                        share("hooks")});

        const Figure* emulated = FindFigure(figures, "startup/emulator_" + set.name, &why);
        if (emulated == nullptr) {
            rows.push_back({"Init in kartemu", input, "", "", "", "", "not measured: " + why});
            continue;
        }
        const Figure::Comparison c = emulated->Compare("emulator-init", "emulator-bare");
        rows.push_back({"Init in kartemu (process with init - without)", input,
                        FormatTime(emulated->Difference("emulator-init", "emulator-bare")),
                        "kartemu without init " + FormatTime(c.b), FormatRatio(c.ratio), "", ""});
    }
    return rows;
}

constexpr double kInitReadGoal = 1.5;      // Init with the shipped content, against reading its files
constexpr double kLargerInitGoal = 2e-3;   // Init with 100 times the content, seconds

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    for (const ContentSet& set : Sets()) {
        const bool shipped = set.name == "shipped";
        const std::string goal = shipped ? "Init, shipped content: <= 1.5x reading its files"
                                         : "Init, content x100: under 2 ms";
        std::string why;
        const Figure* figure = FindFigure(figures, "startup/" + set.name, &why);
        if (figure == nullptr) {
            goals.push_back({goal, "", "not measured: " + why});
        } else if (shipped) {
            const Figure::Comparison c = figure->Compare("init", "read-all");
            GoalLine line = LimitGoal(goal, c.ratio, kInitReadGoal);
            line.figure += " (" + FormatTime(c.a) + ")";
            goals.push_back(line);
        } else {
            // Reading the files alone, in the same repetitions: what no Init
            // can go below.
            GoalLine line = LimitGoal(goal, figure->Time("init"), kLargerInitGoal, FormatTime);
            line.figure += " (reading its files alone " + FormatTime(figure->Time("read-all")) + ")";
            goals.push_back(line);
        }
    }
    return goals;
}

}  // namespace

void RegisterStartUpBenchmarks() {
    auto& sets = Sets();
    ContentSet shipped{"shipped", "", Options().modDir, {}, 0, 0, 0};
    Describe(shipped);
    sets.push_back(shipped);
    sets.push_back(LargerSet(shipped));

    for (const ContentSet& set : sets) {
        AddBenchmark("startup/" + set.name, [&set](benchmark::State& state) { StartUpParts(state, set); },
                     IterationsFor(set));
        AddBenchmark("startup/emulator_" + set.name,
                     [&set](benchmark::State& state) { EmulatorInit(state, set); });
    }
    AddTableSection({"Start-up: Init split into its parts, against a plain read of the files each reads, fresh "
                     "pages",
                     Rows});
    AddGoals(Goals);
}
