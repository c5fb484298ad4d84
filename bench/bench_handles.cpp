// Opening many pattern engines: 20,000 on a fresh library (the tables grow) against re-opening
// the same 20,000 slots once they are closed (no growth). With geometric growth the two cost
// about the same; growing by one slot at a time made the first quadratic.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "qelcore.h"

namespace {

constexpr int32_t kEngines = 20000;
double gFirstSeconds = 0;

double openAll() {
  const auto t0 = std::chrono::steady_clock::now();
  for (int32_t k = 0; k < kEngines; ++k) benchmark::DoNotOptimize(initEngine());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int32_t k = 0; k < kEngines; ++k) closeEngine(k);
  return s;
}

// Runs first, on the fresh library: the only time the tables grow.
void BM_OpenEngines_Fresh(benchmark::State& state) {
  for (auto _ : state) {
    gFirstSeconds = openAll();
    state.SetIterationTime(gFirstSeconds);
  }
}

void BM_OpenEngines_Reopen(benchmark::State& state) {
  double s = 0;
  for (auto _ : state) {
    s = openAll();
    state.SetIterationTime(s);
  }
  state.counters["fresh_over_reopen"] = s > 0 ? gFirstSeconds / s : 0;
}

}  // namespace

BENCHMARK(BM_OpenEngines_Fresh)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEngines_Reopen)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
