// qelvane outcomes against the every-bar replay it is built on: the same bars through scanSeries
// with every-bar scans, once alone and once with the outcome follower watching every bar. The
// follower may add at most a tenth.
#include <benchmark/benchmark.h>

#include <string>

#include "host/io/qelCsv.h"
#include "host/scan/qelOutcomes.h"
#include "host/scan/qelScanLinked.h"
#include "tests/support/testdata.h"

namespace {

const qelhost::BarSeries& series() {
  static const qelhost::BarSeries s = qelhost::readBarsCsv(qeltest::dataFile("eurusd_h1.csv"));
  return s;
}

constexpr int32_t kBars = 2000;

void EveryBarReplay(benchmark::State& state) {
  qelhost::ScanSettings settings;
  settings.bars = kBars;
  settings.everyBar = true;
  for (auto _ : state) benchmark::DoNotOptimize(qelhost::scanSeries(qelhost::linkedCoreApi(), series(), settings));
}

void OutcomesReplay(benchmark::State& state) {
  qelhost::OutcomeOptions options;
  options.scan.bars = kBars;
  for (auto _ : state)
    benchmark::DoNotOptimize(qelhost::replayOutcomes(qelhost::linkedCoreApi(), series(), options));
}

}  // namespace

BENCHMARK(EveryBarReplay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(OutcomesReplay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
