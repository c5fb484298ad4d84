/*
 * Plays a price file back through a study as if its bars were arriving live. runReplay() puts the
 * older bars on a chart and calculates them at once, then sends the newest ones tick by tick,
 * moving the chart's clock before each tick. Log entries and alerts are printed as they come
 * through the chart's onLog callback, and the study's summary of the last bar follows. Bad inputs,
 * or a study that cannot be added, end the run with 2 before a bar is replayed.
 */
#include "host/commands/replay.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/commands/common.h"
#include "host/render/qelChartSession.h"
#include "host/commands/csvOptions.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "host/io/qelOutput.h"

namespace qelhost {

namespace {

std::string timeText(int64_t micros) { return formatDateTime(micros, true); }

}  // namespace

Command setupReplay(CLI::App& app) {
  // Shared, because the options are filled in and the callback runs after this function has
  // returned.
  auto o = std::make_shared<ReplayOptions>();
  CLI::App* replay = app.add_subcommand(
      "replay", "Replay a price file as live data through the pattern study; print alerts and log "
                "messages as they fire and the Study Summary at the end.\n"
                "Example: qelvane replay data/spx_daily.csv --live 300 --ticks 4 --input 55=Yes "
                "--input 56=Yes");
  addPriceFileArgument(*replay, o->file);
  replay->add_option("--ticks", o->ticks,
                     "Ticks per live bar: the bar opens at its open, then the newest bar is sent "
                     "again on each tick until it ends at its close, e.g. --ticks 10")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  replay->add_option("--input", o->inputs,
                     "Study input N=VALUE by number (see: qelvane studies \"Qelvane Scanner\"), "
                     "repeatable, e.g. --input 55=Yes (confirmed alerts), --input 22=\"Update: Once "
                     "per Bar\", --input 28=0,100,0");
  replay->add_option("--live", o->live,
                     "Replay the newest N bars live; the older bars are on the chart when it opens "
                     "and are calculated at once (a large N replays the whole file, slowly), e.g. "
                     "--live 100")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  replay->add_option("--tick-size", o->tickSize, kTickSizeHelp)->check(finitePositive());
  replay->add_option("--plugin", o->plugin, kPluginHelp);
  replay->add_option("--study", o->study,
                     "Study function to run, e.g. --study scsf_KRISetup (see: qelvane studies)")
      ->capture_default_str();
  addMaxFileSizeOption(*replay, o->maxFileSize);
  addCsvOptions(*replay, o->csv);
  return {replay, [o] { return runReplay(*o); }};
}

int runReplay(const ReplayOptions& o) {
  BarSeries series = readPriceFile(o.file, o.maxFileSize, o.csv);
  std::string error;
  auto plugin = loadPlugin(o.plugin);
  if (!plugin) return 2;
  // Signed, so that n - live may go below zero: 200 bars with 500 live give -300, clamped to 0,
  // and the whole file is replayed; 1000 bars with 300 live keep 700 as history.
  const int64_t n = static_cast<int64_t>(series.bars.size());
  // Bars before the live part are on the chart when it opens, as a platform loads history.
  const int32_t history = static_cast<int32_t>(std::clamp<int64_t>(n - o.live, 0, n));
  int exitCode = 0;
  {
    Chart chart(series.symbol, o.tickSize > 0 ? o.tickSize : tickSizeOf(series));
    chart.onLog = [](const StudyInstance&, const LogEntry& e) {
      std::printf("%s  bar %-6d %s %s\n", timeText(e.time).c_str(), e.bar,
                  e.isAlert ? ("ALERT " + std::to_string(e.sound)).c_str() : "LOG    ",
                  e.text.c_str());
      flushStdoutNow();
    };
    std::vector<Bar> first(series.bars.begin(), series.bars.begin() + history);
    chart.setBars(first);
    StudyInstance* study = chart.addStudy(plugin, o.study, error);
    if (study == nullptr) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    // Inputs are set before the first calculation, so the history is worked out with them too.
    if (!applyStudyInputs(*study, o.inputs, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    if (history > 0) chart.calculate(*study);
    for (int64_t k = history; k < n; ++k) {
      const Bar& bar = series.bars[k];
      // A bar ends where the next begins. The newest has no next, so it takes the spacing before
      // it: bars at 09:30 and 09:35 give 09:40. A lone bar gets 60000000 microseconds, one minute.
      const int64_t next = k + 1 < n ? series.bars[k + 1].time
                                     : bar.time + (k > 0 ? bar.time - series.bars[k - 1].time : 60000000);
      const auto ticks = ticksOfBar(bar, next, o.ticks);
      for (size_t t = 0; t < ticks.size(); ++t) {
        chart.setClock(ticks[t].time);
        if (t == 0) {
          chart.appendBar(ticks[t].bar);
        } else {
          const Bar& a = ticks[t].bar;
          const Bar& b = ticks[t - 1].bar;
          // Tells the chart whether this tick moved anything; the open is not compared.
          const bool changed = a.close != b.close || a.high != b.high || a.low != b.low ||
                               a.volume != b.volume;
          chart.updateNewestBar(a, changed);
        }
      }
    }
    // -1 when the chart has no bars; the time is then printed as "-".
    const int32_t last = chart.barCount() - 1;
    std::printf("Study Summary of \"%s\" at bar %d (%s):\n", study->graphName().c_str(), last,
                last >= 0 ? formatDateTime(chart.time()[last], series.intraday).c_str() : "-");
    for (const SummaryRow& r : study->summary(last))
      std::printf("  %-10s %14.7g  %s\n", r.name.c_str(), static_cast<double>(r.value), r.text.c_str());
    flushStdoutNow();
    // Asked after the summary, so a failed check adds a message and exit code 2 to output that is
    // already printed.
    if (!studiesHaveTheirLibrary(*plugin, {study->functionName()}, error)) {
      std::cerr << "qelvane: " << error << "\n";
      exitCode = 2;
    }
  }  // the chart closes here: the study's last call
  return exitCode;
}

}  // namespace qelhost
