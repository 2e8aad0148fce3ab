// Side-by-side timing: every iteration of a benchmark runs each contender
// once, in an order shuffled anew for that iteration, so that a contender and
// its baseline see the same machine at nearly the same moment and none is
// always first or always after the same one.  A shared, noisy machine then
// shifts them all, and their ratio within a repetition holds.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

struct Contender {
    std::string name;
    std::function<void()> run;    // timed
    std::function<void()> reset;  // untimed, before each run; may be empty
};

// What a run's time is.  Wall: the time that passes.  Thread CPU: the time the
// measuring thread runs, in the program and in the kernel for it (its page
// faults and reads included), without the time it waits for a CPU: on a busy
// machine a run of milliseconds is often set aside for as long, which says
// nothing of its own cost.
enum class Timing { Wall, ThreadCpu };

// Runs the contenders inside the benchmark's loop and leaves, for each, a
// counter "t:<name>" with its seconds per run divided by `perRun` (the number
// of operations one run makes, e.g. 1000 calls or one file); timed by the
// thread's CPU time, also "f:<name>", its page faults the same way.
void MeasureSideBySide(benchmark::State& state, const std::vector<Contender>& contenders,
                       double perRun = 1.0, Timing timing = Timing::Wall);

// Runs `run` `count` times; the loop the hook and frame figures use.
template <typename Run>
inline void Repeat(int count, Run run) {
    for (int i = 0; i < count; ++i) run();
}
