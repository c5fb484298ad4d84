// Pattern engine through its exports, as the chart study drives it on a live chart: a new bar
// (checkForPivot, addQuote, primaryScan, secondaryScan) on an engine already holding 1,000,
// 10,000, 30,000 or 100,000 bars, and an intrabar tick (updateQuote, secondaryScan) on 10,000
// bars. Each iteration is timed on its own, so the median and the 95th percentile can be
// reported. The long series chains the bundled ones, each scaled to open where the one before
// closed, so every join is continuous and the result is the same on every run.
// Each new-bar run also reports the first bar after the load apart, what the engine holds (the
// partial and confirmed stores apart) and how far it is from the bound: the pivots inside the
// longest pattern's window, the partials visited and completions worked out per new bar, and
// the time per completion. At the end the 100,000-bar figures are given against the 1,000-bar.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/qelPatEngineClass.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

namespace {

using Clock = std::chrono::steady_clock;

// A bar as the engine is fed it: the benchmark keeps no dates or volumes, so that its own copy
// of the 100,000-bar series (32 bytes a bar) weighs little beside the engine it measures.
struct Ohlc {
  double open, high, low, close;
};

std::vector<Ohlc> pricesOf(const std::vector<qeltest::Bar>& v) {
  std::vector<Ohlc> out;
  out.reserve(v.size());
  for (const qeltest::Bar& b : v) out.push_back({b.open, b.high, b.low, b.close});
  return out;
}

const std::vector<Ohlc>& bars(const std::string& file) {
  static std::vector<std::pair<std::string, std::vector<Ohlc>>> cache;
  for (const auto& c : cache)
    if (c.first == file) return c.second;
  cache.emplace_back(file, pricesOf(qeltest::loadBars(qeltest::dataFile(file))));
  return cache.back().second;
}

// The four real series one after another, then the same played backwards (each bar with its open
// and close swapped), repeated until `n` bars. Each piece is scaled so that its first open is the
// previous piece's last close; the backward half undoes the forward half's growth, so prices
// stay in the range of the real data.
// The chain is not held bar by bar: bar j is worked out from the real series and its piece's
// factor, so that the benchmark holds only the real series (about 1 MiB) beside the engine.
class Chain {
 public:
  explicit Chain(size_t n) : n_(n) {
    for (const std::string& name : qeltest::allSeries())
      if (name != "minute_m1.csv") parts_.push_back(pricesOf(qeltest::loadBars(qeltest::dataFile(name))));
    // Forwards in order, then backwards from the last.
    const size_t forwards = parts_.size();
    std::vector<Piece> order;
    for (size_t k = 0; k < forwards; ++k) order.push_back({0, k, false, 1.0});
    for (size_t k = forwards; k-- > 0;) order.push_back({0, k, true, 1.0});
    size_t at = 0;
    double lastClose = 0.0;
    for (size_t k = 0; at < n_; k = (k + 1) % order.size()) {
      Piece p = order[k];
      const std::vector<Ohlc>& src = parts_[p.part];
      if (src.empty()) continue;
      const Ohlc first = barOf(p, 0);
      p.from = at;
      p.f = at == 0 ? 1.0 : lastClose / first.open;
      pieces_.push_back(p);
      at += src.size();
      const size_t last = std::min(at, n_) - 1;
      lastClose = (*this)[last].close;
    }
  }
  size_t size() const { return n_; }
  Ohlc operator[](size_t j) const {
    // The piece holding bar j: the last that starts at or before it.
    size_t lo = 0, hi = pieces_.size();
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      (pieces_[mid].from <= j ? lo : hi) = mid;
    }
    const Piece& p = pieces_[lo];
    Ohlc c = barOf(p, j - p.from);
    c.open *= p.f;
    c.high *= p.f;
    c.low *= p.f;
    c.close *= p.f;
    return c;
  }

 private:
  struct Piece {
    size_t from, part;
    bool back;
    double f;
  };
  // The piece's i-th bar before scaling; backwards, each bar has its open and close swapped.
  Ohlc barOf(const Piece& p, size_t i) const {
    const std::vector<Ohlc>& src = parts_[p.part];
    if (!p.back) return src[i];
    Ohlc b = src[src.size() - 1 - i];
    std::swap(b.open, b.close);
    return b;
  }
  size_t n_;
  std::vector<std::vector<Ohlc>> parts_;
  std::vector<Piece> pieces_;
};

const Chain& chained(size_t n) {
  static const Chain chain(n);
  return chain;
}

// Bar j as the study sends it: a pivot check once a bar is there, then the bar.
void feed(int32_t h, const Ohlc& b, int32_t j) {
  if (j > 0) checkForPivot(h);
  addQuote(h, b.open, b.high, b.low, b.close, j);
}

// An engine holding the first `n` bars, scanned once as after a full calculation.
template <class Series>
int32_t loadedEngine(const Series& all, int32_t n) {
  const int32_t h = initEngine();
  for (int32_t j = 0; j < n; ++j) feed(h, all[static_cast<size_t>(j)], j);
  primaryScan(h);
  secondaryScan(h);
  return h;
}

// VmHWM of this process in MiB: run one benchmark alone (--benchmark_filter) to read an engine's
// peak from it.
double statusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atof(line.c_str() + n) / 1024.0;
  return 0.0;
}
double peakMiB() { return statusMiB("VmHWM:"); }

double meanOf(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) s += x;
  return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median and p95 of each new-bar run by its history length, for the summary at the end.
std::vector<std::pair<int32_t, std::pair<double, double>>>& newBarFigures() {
  static std::vector<std::pair<int32_t, std::pair<double, double>>> f;
  return f;
}

void report(benchmark::State& state, std::vector<double>& ms, double medianTarget,
            double p95Target, int32_t history = 0) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(0.95 * ms.size()))];
  if (history > 0) newBarFigures().push_back({history, {median, p95}});
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = p95;
  state.counters["max_ms"] = ms.back();
  std::string label = "target median <= " + std::to_string(medianTarget).substr(0, 5) + " ms";
  if (p95Target > 0) label += ", p95 <= " + std::to_string(p95Target).substr(0, 5) + " ms";
  state.SetLabel(label);
}

template <class Series>
void newBar(benchmark::State& state, const Series& all, int32_t n,
            double medianTarget, double p95Target) {
  // What the process holds before the engine is made: the program, its libraries and the series.
  const double before = statusMiB("VmRSS:");
  int32_t h = loadedEngine(all, n);
  const QELEngineCL* e = qel::engineAt(h);
  int32_t j = n;
  std::vector<double> ms, window, visits, attempts;
  for (auto _ : state) {
    if (static_cast<size_t>(j) >= all.size()) state.SkipWithError("series too short");
    const QELEngineCL::ScanCounts c0 = e->scanCounts();
    const Ohlc bar = all[static_cast<size_t>(j)];
    const auto t0 = Clock::now();
    feed(h, bar, j);
    benchmark::DoNotOptimize(primaryScan(h));
    benchmark::DoNotOptimize(secondaryScan(h));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
    const QELEngineCL::ScanCounts c1 = e->scanCounts();
    visits.push_back(static_cast<double>(c1.visits - c0.visits));
    attempts.push_back(static_cast<double>(c1.attempts - c0.attempts));
    // The pivots a new bar's patterns can use: those within the longest pattern's window.
    const TQELPivots& L = *e->pivots().pivotsArray();
    const int64_t from = int64_t{j} - e->record().cMaxPatternLength;
    window.push_back(static_cast<double>(
        L.end() - std::lower_bound(L.begin(), L.end(), from, [](const QELPivot& p, int64_t b) {
          return int64_t{p.PBar} < b;
        })));
    ++j;
  }
  const double mib = 1024.0 * 1024.0;
  state.counters["rss_peak_MiB"] = peakMiB();
  state.counters["rss_before_engine_MiB"] = before;
  state.counters["partial_store_MiB"] = static_cast<double>(e->partialPatterns().heldBytes()) / mib;
  state.counters["confirmed_store_MiB"] =
      static_cast<double>(e->confirmedPatterns().capacity() * sizeof(QELPattern)) / mib;
  state.counters["quotes_MiB"] =
      static_cast<double>(e->quotes().quotesArray()->capacity() * sizeof(QELQuote)) / mib;
  state.counters["partials"] = getPartialCount(h);
  state.counters["confirmed"] = getConfirmedCount(h);
  if (!ms.empty()) {
    // The first bar after the load, against the median of the later ones.
    const double first = ms.front();
    const double later = medianOf(std::vector<double>(ms.begin() + 1, ms.end()));
    state.counters["first_ms"] = first;
    state.counters["first_over_later"] = later > 0 ? first / later : 0.0;
  }
  // Over the later bars, the median and the mean: most bars work out no completion at all,
  // and the few that run far back again make most of the mean.
  const size_t skip = ms.empty() ? 0 : 1;
  const std::vector<double> laterVisits(visits.begin() + skip, visits.end());
  const std::vector<double> laterAttempts(attempts.begin() + skip, attempts.end());
  const std::vector<double> laterMs(ms.begin() + skip, ms.end());
  const double perBar = meanOf(laterVisits);
  state.counters["window_pivots"] = medianOf(window);
  state.counters["visits_per_bar"] = medianOf(laterVisits);
  state.counters["visits_mean"] = perBar;
  state.counters["completions_per_bar"] = medianOf(laterAttempts);
  state.counters["completions_mean"] = meanOf(laterAttempts);
  if (perBar > 0) state.counters["us_per_visit"] = meanOf(laterMs) * 1e3 / perBar;
  closeEngine(h);
  report(state, ms, medianTarget, p95Target, n);
}

// Four ticks of a bar: the open, two partial states, the complete bar.
struct Tick {
  double o, h, l, c;
};
std::vector<Tick> ticksOf(const Ohlc& b) {
  const double c1 = b.open + 0.25 * (b.close - b.open);
  const double c2 = b.open + 0.75 * (b.close - b.open);
  return {{b.open, b.open, b.open, b.open},
          {b.open, std::max(b.open, c1), std::min(b.open, c1), c1},
          {b.open, std::max(b.open, c2), b.low, c2},
          {b.open, b.high, b.low, b.close}};
}

template <class Series>
void intrabarTick(benchmark::State& state, const Series& all, int32_t n) {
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

constexpr size_t kLong = 100000 + 2000;
void BM_NewBar_1000(benchmark::State& s) { newBar(s, chained(kLong), 1000, 0.5, 0.0); }
void BM_NewBar_10000(benchmark::State& s) { newBar(s, bars("btcusd_h4.csv"), 10000, 20.0, 40.0); }
void BM_NewBar_10000_minute(benchmark::State& s) {
  newBar(s, bars("minute_m1.csv"), 10000, 20.0, 40.0);
}
void BM_NewBar_30000(benchmark::State& s) { newBar(s, chained(kLong), 30000, 2.0, 4.0); }
void BM_NewBar_100000(benchmark::State& s) { newBar(s, chained(kLong), 100000, 2.0, 4.0); }
void BM_IntrabarTick_10000(benchmark::State& s) { intrabarTick(s, bars("btcusd_h4.csv"), 10000); }

}  // namespace

BENCHMARK(BM_NewBar_1000)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBar_10000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBar_10000_minute)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBar_30000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBar_100000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntrabarTick_10000)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A new bar's cost against the history: the 100,000-bar figures over the 1,000-bar ones.
  const auto& f = newBarFigures();
  auto at = [&f](int32_t n) -> const std::pair<double, double>* {
    for (const auto& x : f)
      if (x.first == n) return &x.second;
    return nullptr;
  };
  if (const auto *lo = at(1000), *hi = at(100000); lo && hi && lo->first > 0 && lo->second > 0)
    std::printf("new bar at 100,000 bars over 1,000 bars: median %.2fx, p95 %.2fx (target <= 1.5x)\n",
                hi->first / lo->first, hi->second / lo->second);
  return 0;
}
