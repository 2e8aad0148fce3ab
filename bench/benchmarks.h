// What every part of the benchmark program registers: its benchmarks and the
// section of the table that shows their figures.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

struct Figure;

struct BenchOptions {
    std::string modDir;    // the staged mod folder: the shipped content
    std::string dataDir;   // where the synthetic files are written
    std::string emulator;  // kartemu, for the figures taken through it
    std::string hvnmdl;    // the model tool
    std::string runner;    // kartmod_bench_run, which measures a process's own CPU time and peak memory
    double minTime = 0.05; // seconds each repetition of a benchmark runs at least
    int repetitions = 5;
};

// Registers one copy of the benchmark per repetition, named "<name>#<k>"; the
// program runs all copies of all benchmarks in one random order, so that a
// slow moment of the machine falls on different benchmarks' repetitions.
// `iterations` fixes the iterations of each copy (0: as many as fit the
// minimum time).
// `repetitions` (0: the run's count) lowers the count for a benchmark too slow
// for five.  `minTimeFactor` scales the run's minimum time for this benchmark.
void AddBenchmark(const std::string& name, std::function<void(benchmark::State&)> run, int iterations = 0,
                  int repetitions = 0, double minTimeFactor = 1);
const BenchOptions& Options();

void RegisterModelBenchmarks();
void RegisterSettingsBenchmarks();
void RegisterHookBenchmarks();
void RegisterStartUpBenchmarks();
void RegisterFrameBenchmarks();
void RegisterToolBenchmarks();
void RegisterBuildBenchmarks();
void RegisterPictureBenchmarks();
void RegisterBindingBenchmarks();
void RegisterStudioBenchmarks();
void RegisterSessionBenchmarks();

// Seconds one call of a hooked routine adds to a direct call (the jump and
// CallThrough), over the hook figures' repetitions; NaN when not measured.
struct Range;
Range HookedCallSeconds(const std::map<std::string, Figure>& figures);
