// Resident memory of one pattern engine fed 10,000 real bars with a primary and secondary scan
// on every bar (QEL_BENCH_SCAN_EVERY=k scans every k-th bar instead, for quick runs). Reports
// the process's resident set before and after and its peak, and what the engine holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/qelPatEngineClass.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

namespace {

// VmRSS or VmHWM of this process, in MiB.
double procMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atof(line.c_str() + n + 1) / 1024.0;
  return 0.0;
}

void BM_Memory_10000BarsScanEveryBar(benchmark::State& state) {
  const auto all = qeltest::loadBars(qeltest::dataFile("btcusd_h4.csv"));
  const char* every = std::getenv("QEL_BENCH_SCAN_EVERY");
  const int32_t step = every ? std::max(1, std::atoi(every)) : 1;
  for (auto _ : state) {
    const double before = procMiB("VmRSS:");
    const int32_t h = initEngine();
    for (int32_t j = 0; j < 10000; ++j) {
      const qeltest::Bar& b = all[static_cast<size_t>(j)];
      if (j > 0) checkForPivot(h);
      addQuote(h, b.open, b.high, b.low, b.close, j);
      if (j % step == 0 || j == 9999) {
        primaryScan(h);
        secondaryScan(h);
      }
    }
    const double after = procMiB("VmRSS:");
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = after;
    state.counters["rss_peak_MiB"] = procMiB("VmHWM:");
    state.counters["engine_rss_MiB"] = after - before;
    // What the engine holds: bars, pivots, partial and confirmed patterns.
    QELEngineCL* e = qel::engineAt(h);
    const double mib = 1024.0 * 1024.0;
    state.counters["quotes"] = getQuoteCount(h);
    state.counters["pivots"] = getPivotCount(h);
    state.counters["partials"] = getPartialCount(h);
    state.counters["confirmed"] = getConfirmedCount(h);
    state.counters["pattern_bytes"] = sizeof(QELPattern);
    if (e != nullptr) {
      const double held =
          e->confirmedPatterns().capacity() * sizeof(QELPattern) + e->partialPatterns().heldBytes() +
          e->quotes().quotesArray()->capacity() * sizeof(QELQuote) +
          e->pivots().pivotsArray()->capacity() * sizeof(QELPivot);
      state.counters["engine_held_MiB"] = held / mib;
    }
    closeEngine(h);
  }
  state.SetLabel("target engine < 50 MiB resident; scan every " + std::to_string(step) +
                 " bar(s)");
}

}  // namespace

BENCHMARK(BM_Memory_10000BarsScanEveryBar)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
