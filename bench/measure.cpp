/*
 * Sums each contender's time over the benchmark's loop, with its page faults too under thread CPU
 * timing, then turns the sums into averages per operation. The helpers read the calling thread
 * alone, so work done in other threads or child processes escapes them. Sums are indexed by place
 * in the caller's list, whatever the shuffled order.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

#include <sys/resource.h>
#include <time.h>

namespace {

double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The page faults the measuring thread has taken so far (minor and major).
double ThreadFaults() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

}  // namespace

void MeasureSideBySide(benchmark::State& state, const std::vector<Contender>& contenders,
                       double perRun, Timing timing) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = contenders.size();
    std::vector<double> seconds(n, 0.0);
    std::vector<double> faults(n, 0.0);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Seeded once per process; later calls carry the sequence on.
    static std::mt19937 shuffle{std::random_device{}()};
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t i : order) {
            const Contender& contender = contenders[i];
            if (contender.reset) contender.reset();
            if (timing == Timing::ThreadCpu) {
                // The faults are read outside the two clock readings, so that reading them adds
                // nothing to the measured time.
                const double faultsBefore = ThreadFaults();
                const double start = ThreadSeconds();
                contender.run();
                seconds[i] += ThreadSeconds() - start;
                faults[i] += ThreadFaults() - faultsBefore;
                continue;
            }
            const auto start = Clock::now();
            contender.run();
            seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    // For example, 10 iterations with a perRun of 1000 divide each sum by 10,000.
    const double runs = static_cast<double>(state.iterations()) * perRun;
    for (std::size_t i = 0; i < n; ++i) {
        state.counters["t:" + contenders[i].name] = seconds[i] / runs;
        if (timing == Timing::ThreadCpu) state.counters["f:" + contenders[i].name] = faults[i] / runs;
    }
}
