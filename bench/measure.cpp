#include "measure.h"

#include <chrono>

void MeasureSideBySide(benchmark::State& state, const std::vector<Contender>& contenders,
                       double perRun) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = contenders.size();
    std::vector<double> seconds(n, 0.0);
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (first + k) % n;
            const Contender& contender = contenders[i];
            if (contender.reset) contender.reset();
            const auto start = Clock::now();
            contender.run();
            seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
        }
        first = (first + 1) % n;
    }
    const double runs = static_cast<double>(state.iterations()) * perRun;
    for (std::size_t i = 0; i < n; ++i) {
        state.counters["t:" + contenders[i].name] = seconds[i] / runs;
    }
}
