// Pattern engine through its exports, as the chart study drives it on a live chart: a new bar
// (checkForPivot, addQuote, primaryScan, secondaryScan) on an engine already holding 1,000 or
// 10,000 real bars, and an intrabar tick (updateQuote, secondaryScan) on 10,000 bars. Each
// iteration is timed on its own, so the median and the 95th percentile can be reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "qelcore.h"
#include "testdata.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<qeltest::Bar>& bars(const std::string& file) {
  static std::vector<std::pair<std::string, std::vector<qeltest::Bar>>> cache;
  for (const auto& c : cache)
    if (c.first == file) return c.second;
  cache.emplace_back(file, qeltest::loadBars(qeltest::dataFile(file)));
  return cache.back().second;
}

// Bar j as the study sends it: a pivot check once a bar is there, then the bar.
void feed(int32_t h, const qeltest::Bar& b, int32_t j) {
  if (j > 0) checkForPivot(h);
  addQuote(h, b.open, b.high, b.low, b.close, j);
}

// An engine holding the first `n` bars, scanned once as after a full calculation.
int32_t loadedEngine(const std::vector<qeltest::Bar>& all, int32_t n) {
  const int32_t h = initEngine();
  for (int32_t j = 0; j < n; ++j) feed(h, all[static_cast<size_t>(j)], j);
  primaryScan(h);
  secondaryScan(h);
  return h;
}

void report(benchmark::State& state, std::vector<double>& ms, double medianTarget,
            double p95Target) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(0.95 * ms.size()))];
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = p95;
  std::string label = "target median <= " + std::to_string(medianTarget).substr(0, 5) + " ms";
  if (p95Target > 0) label += ", p95 <= " + std::to_string(p95Target).substr(0, 5) + " ms";
  state.SetLabel(label);
}

void newBar(benchmark::State& state, const std::string& file, int32_t n, double medianTarget,
            double p95Target) {
  const std::vector<qeltest::Bar>& all = bars(file);
  int32_t h = loadedEngine(all, n);
  int32_t j = n;
  std::vector<double> ms;
  for (auto _ : state) {
    if (static_cast<size_t>(j) >= all.size()) state.SkipWithError("series too short");
    const auto t0 = Clock::now();
    feed(h, all[static_cast<size_t>(j)], j);
    benchmark::DoNotOptimize(primaryScan(h));
    benchmark::DoNotOptimize(secondaryScan(h));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
    ++j;
  }
  closeEngine(h);
  report(state, ms, medianTarget, p95Target);
}

// Four ticks of a bar: the open, two partial states, the complete bar.
struct Tick {
  double o, h, l, c;
};
std::vector<Tick> ticksOf(const qeltest::Bar& b) {
  const double c1 = b.open + 0.25 * (b.close - b.open);
  const double c2 = b.open + 0.75 * (b.close - b.open);
  return {{b.open, b.open, b.open, b.open},
          {b.open, std::max(b.open, c1), std::min(b.open, c1), c1},
          {b.open, std::max(b.open, c2), b.low, c2},
          {b.open, b.high, b.low, b.close}};
}

void intrabarTick(benchmark::State& state, const std::string& file, int32_t n) {
  const std::vector<qeltest::Bar>& all = bars(file);
  const int32_t h = loadedEngine(all, n);
  int32_t j = n;
  std::vector<Tick> ticks;
  size_t t = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    if (t == ticks.size()) {
      // The next bar opens (not timed): new-bar cycle with its first tick.
      ticks = ticksOf(all[static_cast<size_t>(j)]);
      if (j > 0) checkForPivot(h);
      addQuote(h, ticks[0].o, ticks[0].h, ticks[0].l, ticks[0].c, j);
      primaryScan(h);
      secondaryScan(h);
      ++j;
      t = 1;
    }
    const Tick& k = ticks[t++];
    const auto t0 = Clock::now();
    updateQuote(h, k.o, k.h, k.l, k.c, j - 1);
    benchmark::DoNotOptimize(secondaryScan(h));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  closeEngine(h);
  report(state, ms, 1.0, 0.0);
}

void BM_NewBar_1000(benchmark::State& s) { newBar(s, "btcusd_h4.csv", 1000, 2.0, 0.0); }
void BM_NewBar_10000(benchmark::State& s) { newBar(s, "btcusd_h4.csv", 10000, 20.0, 40.0); }
void BM_NewBar_10000_minute(benchmark::State& s) { newBar(s, "minute_m1.csv", 10000, 20.0, 40.0); }
void BM_IntrabarTick_10000(benchmark::State& s) { intrabarTick(s, "btcusd_h4.csv", 10000); }

}  // namespace

BENCHMARK(BM_NewBar_1000)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBar_10000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBar_10000_minute)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntrabarTick_10000)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
