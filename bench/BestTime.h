#pragma once
// Timing shared by the engine benchmarks: the best of repeated runs, so a
// run held up by the rest of the machine does not count.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace bench {

// Best time of at least minRuns runs and at least minSeconds in all.
template <typename Fn>
double bestSeconds(Fn&& run, int minRuns = 3, double minSeconds = 0.5) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    double total = 0;
    for (int i = 0; i < minRuns || total < minSeconds; ++i) {
        auto const start = Clock::now();
        run();
        double const s = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, s);
        total += s;
    }
    return best;
}

inline double mbps(size_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace bench
