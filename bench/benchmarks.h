// What every part of the benchmark program registers: its benchmarks and the
// section of the table that shows their figures.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

struct Figure;

struct BenchOptions {
    std::string modDir;    // the staged mod folder: the shipped content
    std::string dataDir;   // where the synthetic files are written
    std::string emulator;  // kartemu, for the figures taken through it
    double minTime = 0.05; // seconds each repetition of a benchmark runs at least
};

// Real time, the program's minimum time per repetition.
benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* benchmark);
const BenchOptions& Options();

void RegisterModelBenchmarks();
void RegisterSettingsBenchmarks();
void RegisterHookBenchmarks();
void RegisterStartUpBenchmarks();
void RegisterFrameBenchmarks();

// Seconds one call of a hooked routine adds to a direct call (the jump and
// CallThrough), from the hook figures; NaN when they were not measured.
double HookedCallSeconds(const std::map<std::string, Figure>& figures);
