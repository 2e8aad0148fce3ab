#include "measure.h"

#include <chrono>

void MeasureSideBySide(benchmark::State& state, const std::vector<Contender>& contenders,
                       double perRun) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = contenders.size();
    std::vector<double> seconds(n, 0.0);
    auto run = [&](std::size_t i) {
        const Contender& contender = contenders[i];
        if (contender.reset) contender.reset();
        const auto start = Clock::now();
        contender.run();
        seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Each iteration runs every contender twice, in one order and then in the
    // reverse order, so that none is always first (or always after the same one),
    // even when a repetition makes a single iteration.
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) run(i);
        for (std::size_t i = n; i-- > 0;) run(i);
    }
    const double runs = 2.0 * static_cast<double>(state.iterations()) * perRun;
    for (std::size_t i = 0; i < n; ++i) {
        state.counters["t:" + contenders[i].name] = seconds[i] / runs;
    }
}
