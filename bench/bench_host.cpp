// The host with the real plug-in: a full calculation of a 10,000-bar chart carrying the
// pattern study (Total Bars To Use 10,000) and the five indicator studies, and rendering that
// chart to a 1600 x 900 PNG.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

constexpr int32_t kTotalBarsInput = 53;  // "Total Bars To Use" of the pattern study
constexpr size_t kBars = 10000;

const char* const kStudies[] = {"scsf_QELSetup",     "scsf_KRISetup",     "scsf_KRIArrowsSetup",
                                "scsf_DornRSISetup", "scsf_RSITolmSetup", "scsf_ZorvinSetup"};

// Loads the library on the first call and keeps the result for the whole process. A failed load is
// kept too, as a null pointer: its message is printed once and nothing is retried, so both
// benchmarks test for null before building a chart.
std::shared_ptr<Plugin> plugin() {
  static std::shared_ptr<Plugin> p = [] {
    std::string error;
    auto loaded = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
    if (!loaded) std::fprintf(stderr, "plug-in: %s\n", error.c_str());
    return loaded;
  }();
  return p;
}

// Counts 10,000 bars back from the end of the series, so the file must hold at least that many.
// The static copy means the CSV is read and parsed once.
const std::vector<Bar>& lastBars() {
  static const std::vector<Bar> b = [] {
    BarSeries s = readBarsCsv(qeltest::dataFile("btcusd_h4.csv"));
    std::vector<Bar> out(s.bars.end() - static_cast<std::ptrdiff_t>(kBars), s.bars.end());
    return out;
  }();
  return b;
}

// Returns null as soon as one study cannot be added, with the reason left in error; the half-built
// chart is released on the way out.
std::unique_ptr<Chart> chartWithStudies(std::string& error) {
  auto chart = std::make_unique<Chart>("btcusd_h4");
  chart->setBars(lastBars());
  for (const char* fn : kStudies) {
    StudyInstance* s = chart->addStudy(plugin(), fn, error);
    if (!s) return nullptr;
    if (std::string(fn) == "scsf_QELSetup") s->setInput(kTotalBarsInput, 10000);
  }
  return chart;
}

void BM_HostFullCalculation_10000(benchmark::State& state) {
  std::string error;
  if (!plugin()) return state.SkipWithError("no plug-in");
  for (auto _ : state) {
    // Each iteration needs a chart that has not been calculated yet, so one is built here with the
    // clock stopped.
    state.PauseTiming();
    std::unique_ptr<Chart> chart = chartWithStudies(error);
    if (!chart) return state.SkipWithError(error.c_str());
    state.ResumeTiming();
    chart->calculateAll();
    state.PauseTiming();
    // Destroyed by hand while the clock is stopped; left to the end of the scope, the destruction
    // would run after ResumeTiming and be counted.
    chart.reset();  // last calls, not timed
    state.ResumeTiming();
  }
  state.SetLabel("target <= 1000 ms");
}

void BM_RenderPng_1600x900(benchmark::State& state) {
  std::string error;
  if (!plugin()) return state.SkipWithError("no plug-in");
  std::unique_ptr<Chart> chart = chartWithStudies(error);
  if (!chart) return state.SkipWithError(error.c_str());
  // Calculated once before the loop, so the iterations time only the rendering and the writing of
  // the PNG.
  chart->calculateAll();
  ChartRenderOptions o;
  o.width = 1600;
  o.height = 900;
  // The process id keeps two runs at the same time from writing to one file. Every iteration
  // reuses this path, and it is removed after the loop.
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("qel_bench_" + std::to_string(::getpid()) + ".png"))
                              .string();
  for (auto _ : state) {
    if (!renderChart(*chart, o, out, error)) return state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(out);
  state.SetLabel("target <= 300 ms");
}

}  // namespace

BENCHMARK(BM_HostFullCalculation_10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenderPng_1600x900)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
