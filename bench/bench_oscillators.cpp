// Add and update throughput of the three oscillator families through their exports: per real
// bar one add with the opening tick and three updates, the last with the final prices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qelcore.h"
#include "tests/support/testdata.h"

namespace {

struct Ticks {
  double o, h, l, c;
};

// Four ticks per bar: the open, a quarter of the way, three quarters, the final bar.
const std::vector<Ticks>& ticks() {
  static const std::vector<Ticks> all = [] {
    std::vector<Ticks> out;
    for (const qeltest::Bar& b : qeltest::loadBars(qeltest::dataFile("btcusd_h4.csv"))) {
      const double c1 = b.open + 0.25 * (b.close - b.open);
      const double c2 = b.open + 0.75 * (b.close - b.open);
      out.push_back({b.open, b.open, b.open, b.open});
      out.push_back({b.open, std::max(b.open, c1), std::min(b.open, c1), c1});
      out.push_back({b.open, std::max(b.open, c2), b.low, c2});
      out.push_back({b.open, b.high, b.low, b.close});
    }
    return out;
  }();
  return all;
}

template <int32_t (*Init)(int32_t), int32_t (*Close)(int32_t),
          int32_t (*Add)(int32_t, double, double, double, double),
          int32_t (*Update)(int32_t, double, double, double, double)>
void runFamily(benchmark::State& state) {
  const std::vector<Ticks>& t = ticks();
  int32_t h = Init(14);
  size_t i = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    if (i == t.size()) {  // the series is used up: start a fresh engine
      Close(h);
      h = Init(14);
      i = 0;
    }
    benchmark::DoNotOptimize(Add(h, t[i].o, t[i].h, t[i].l, t[i].c));
    benchmark::DoNotOptimize(Update(h, t[i + 1].o, t[i + 1].h, t[i + 1].l, t[i + 1].c));
    benchmark::DoNotOptimize(Update(h, t[i + 2].o, t[i + 2].h, t[i + 2].l, t[i + 2].c));
    benchmark::DoNotOptimize(Update(h, t[i + 3].o, t[i + 3].h, t[i + 3].l, t[i + 3].c));
    i += 4;
    calls += 4;
  }
  Close(h);
  state.SetItemsProcessed(calls);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.SetLabel("target >= 7M calls/s");
}

void BM_Kirrane(benchmark::State& s) { runFamily<initKRI, closeKRI, addKRIQuote, updateKRIQuote>(s); }
void BM_RSITolm(benchmark::State& s) {
  runFamily<initTolm, closeTolm, addTolmQuote, updateTolmQuote>(s);
}
void BM_DornRSI(benchmark::State& s) {
  runFamily<initDorn, closeDorn, addDornQuote, updateDornQuote>(s);
}

}  // namespace

BENCHMARK(BM_Kirrane);
BENCHMARK(BM_RSITolm);
BENCHMARK(BM_DornRSI);

BENCHMARK_MAIN();
