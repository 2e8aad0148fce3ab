// kartmod_bench: every figure of the mod's performance in one table.
//
//   kartmod_bench [--mod DIR] [--data DIR] [--emulator FILE] [--hvnmdl FILE] [--quick]
//                 [Google Benchmark flags]
//
// Each benchmark runs its contenders side by side in a shuffled order (see
// measure.h), five times (three with --quick), all benchmarks' repetitions in
// one random order.  Every figure of the table is the range over all
// repetitions, a ratio taken within each; the table ends with every goal, its
// figure and whether it was met.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "figures.h"

namespace {

BenchOptions options{KARTMOD_BENCH_MOD_DIR, KARTMOD_BENCH_DATA_DIR, KARTMOD_BENCH_EMULATOR,
                     KARTMOD_BENCH_HVNMDL, KARTMOD_BENCH_RUNNER, 0.05};

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return "unknown CPU";
}

bool HasFlag(const std::vector<char*>& args, const char* prefix) {
    for (const char* arg : args) {
        if (std::strncmp(arg, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

}  // namespace

void AddBenchmark(const std::string& name, std::function<void(benchmark::State&)> run, int iterations,
                  int repetitions, double minTimeFactor) {
    const int count = repetitions > 0 ? std::min(repetitions, options.repetitions) : options.repetitions;
    for (int k = 0; k < count; ++k) {
        auto* benchmark = benchmark::RegisterBenchmark((name + "#" + std::to_string(k)).c_str(),
                                                       [run](benchmark::State& state) { run(state); });
        benchmark->UseRealTime();
        if (iterations > 0) {
            benchmark->Iterations(iterations);
        } else {
            benchmark->MinTime(options.minTime * minTimeFactor);
        }
    }
}

const BenchOptions& Options() { return options; }

int main(int argc, char** argv) {
    // Every block of 128 KiB or more gets fresh pages and gives them back when
    // freed, whatever was allocated before: as the game's heap does for large
    // blocks, and the same for every contender.  Without this, glibc's moving
    // threshold makes a block's page faults depend on the program's history.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    // Our own options first; the rest goes to Google Benchmark.
    std::vector<char*> args{argv[0]};
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--mod" || arg == "--data" || arg == "--emulator" || arg == "--hvnmdl") && i + 1 < argc) {
            (arg == "--mod"        ? options.modDir
             : arg == "--data"     ? options.dataDir
             : arg == "--emulator" ? options.emulator
                                   : options.hvnmdl) = argv[++i];
        } else if (arg == "--quick") {
            quick = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (quick) {
        options.minTime = 0.01;
        options.repetitions = 3;
    }
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!HasFlag(args, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    std::cerr << "kartmod_bench: writing the synthetic files to " << options.dataDir << '\n';
    RegisterModelBenchmarks();
    RegisterSettingsBenchmarks();
    RegisterHookBenchmarks();
    RegisterStartUpBenchmarks();
    RegisterFrameBenchmarks();
    RegisterToolBenchmarks();
    RegisterBuildBenchmarks();
    RegisterPictureBenchmarks();
    RegisterBindingBenchmarks();
    RegisterStudioBenchmarks();
    RegisterSessionBenchmarks();

    std::cerr << "kartmod_bench: measuring (one dot every ten runs)";
    FigureCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::size_t repetitionCount = 0;
    for (const auto& [name, figure] : collector.figures) {
        for (const auto& [counter, values] : figure.counters) {
            repetitionCount = std::max(repetitionCount, values.size());
        }
    }
    const std::string heading =
        "kartmod benchmarks on " + std::to_string(std::thread::hardware_concurrency()) + " CPUs (" +
        CpuModel() + "), " + std::to_string(repetitionCount) +
        " interleaved repetitions; every figure is the range over all of them, ratios taken within one";
    PrintTable(collector.figures, heading);
    benchmark::Shutdown();
    return 0;
}
