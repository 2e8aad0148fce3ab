// Starts a program and waits for it: the emulator and tool figures time whole
// processes.  A process whose CPU time and peak memory are asked for is
// started through kartmod_bench_run (bench/run_measured.c), so that both are
// its own and not the benchmark program's.
#pragma once

#include <string>
#include <vector>

#include "benchmarks.h"

struct ProgramRun {
    int status = -1;            // as RunQuietly gives it; kTimedOut when stopped at the deadline
    double outputBytes = 0;     // what it wrote to its standard output
    double peakMemoryBytes = 0; // its largest resident set, as /usr/bin/time counts it
    double cpuSeconds = 0;      // its own CPU time, user and system: no wait for a CPU in it
};

// The program's exit status, or -1 when it could not be started or did not
// exit; its output is discarded.  `run`, if given, gets its CPU time and
// peak memory too.
int RunQuietly(const std::vector<std::string>& command, ProgramRun* run = nullptr);

constexpr int kTimedOut = -2;

// Runs the program with its standard output read (and counted) through a
// pipe, its standard error discarded; kills it once it has run `deadline`
// seconds.
ProgramRun RunCounted(const std::vector<std::string>& command, double deadline);
