// Reading and resampling: 1.5 million one-minute bars (about three years of a market open around
// the clock) resampled to 1h, alone and with the parsing of their text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/io/qelResample.h"

using namespace qelhost;

namespace {

constexpr size_t kBars = 1500000;
constexpr int64_t kMinute = 60 * 1000000LL;
constexpr int64_t kHour = 60 * kMinute;

// A random walk in whole ticks, the same on every run, with a gap of a day now and then.
const std::vector<Bar>& minuteBars() {
  static const std::vector<Bar> bars = [] {
    std::vector<Bar> out;
    out.reserve(kBars);
    uint64_t state = 88172645463325252ull;
    int64_t t = 1577836800LL * 1000000;  // 2020-01-01
    double price = 1000;
    for (size_t k = 0; k < kBars; ++k) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      const double move = static_cast<double>(static_cast<int>(state % 21) - 10) * 0.25;
      Bar b;
      b.time = t;
      b.open = price;
      b.close = price + move > 1 ? price + move : price;
      b.high = std::max(b.open, b.close) + 0.25 * static_cast<double>(state >> 60);
      b.low = std::min(b.open, b.close) - 0.25 * static_cast<double>((state >> 56) & 3);
      if (b.low <= 0) b.low = 0.25;
      b.volume = static_cast<double>(state >> 50);
      out.push_back(b);
      price = b.close;
      t += (k % 100000 == 99999) ? 1440 * kMinute : kMinute;
    }
    return out;
  }();
  return bars;
}

void BM_Resample_1_5M_MinuteBarsTo1h(benchmark::State& state) {
  const std::vector<Bar>& bars = minuteBars();
  size_t n = 0;
  for (auto _ : state) {
    const std::vector<Bar> hours = resampleBars(bars, kHour);
    n = hours.size();
    benchmark::DoNotOptimize(hours.data());
  }
  state.counters["bars_out"] = static_cast<double>(n);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bars.size()));
}
BENCHMARK(BM_Resample_1_5M_MinuteBarsTo1h)->Unit(benchmark::kMillisecond);

// The whole road of `--timeframe 1h` on such a file: parsing its text, then resampling.
void BM_ReadAndResample_1_5M_MinuteBarsTo1h(benchmark::State& state) {
  static const std::string text = [] {
    std::string out = "Date,Open,High,Low,Close,Volume\n";
    out.reserve(kBars * 60);
    char buf[160];
    for (const Bar& b : minuteBars()) {
      std::snprintf(buf, sizeof buf, ",%.2f,%.2f,%.2f,%.2f,%.0f\n", b.open, b.high, b.low, b.close, b.volume);
      out += formatDateTime(b.time, true);
      out += buf;
    }
    return out;
  }();
  CsvOptions options;
  std::string error;
  parseTimeframes("1h", options.timeframes, error);
  for (auto _ : state) {
    BarSeries s = parseBarsCsv(text, "minutes.csv", options);
    applyTimeframe(s, options);
    benchmark::DoNotOptimize(s.bars.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadAndResample_1_5M_MinuteBarsTo1h)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
