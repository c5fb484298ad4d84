#include "host/commands/outcomes.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>

#include "host/commands/common.h"
#include "host/commands/progress.h"
#include "host/commands/csvOptions.h"
#include "host/io/qelAtomicFile.h"
#include "host/scan/qelOutcomes.h"
#include "host/io/qelOutput.h"
#include "host/scan/qelScanLinked.h"
#include "host/scan/qelScanPool.h"

namespace qelhost {

Command setupOutcomes(CLI::App& app) {
  auto o = std::make_shared<OutcomesOptions>();
  CLI::App* cmd = app.add_subcommand(
      "outcomes",
      "How the confirmed patterns played out. Each file is replayed bar by bar as a live chart "
      "feeds the pattern study; a pattern counts from the first bar it is shown, with D, stop, T1 "
      "and T2 as they stood then, and is followed from the next bar on the bars' highs and lows: "
      "T1 or the stop first (a bar reaching both counts as the stop, \"ambiguous\"), T2 before the "
      "stop, a time-out after K x the pattern's span, or open when the data ends (left out of the "
      "rates). Prints a table per pattern type and direction with 95 % Wilson intervals.\n"
      "Example: qelvane outcomes data/spx_daily.csv --patterns spx-outcomes.csv -o spx-outcomes.png");
  cmd->add_option("files", o->files,
                  "Price files, or folders whose .csv files are taken in name order, e.g. "
                  "data/spx_daily.csv prices/")
      ->required();
  cmd->add_option("--bars", o->bars,
                  "Replay the newest N bars of each file (0 = the whole file), e.g. --bars 2000")
      ->check(CLI::Range(0, 100000000))
      ->capture_default_str();
  auto* factor = cmd->add_option("--timeout-factor", o->timeoutFactor,
                                 "Time-out after K x the pattern's span (PEnd - PStart) in bars, "
                                 "e.g. --timeout-factor 2")
                     ->check(CLI::Range(0.01, 1000.0))
                     ->capture_default_str();
  cmd->add_option("--timeout-bars", o->timeoutBars,
                  "Time-out after a fixed N bars instead, e.g. --timeout-bars 50")
      ->check(CLI::Range(1, 100000000))
      ->excludes(factor);
  cmd->add_option("--by", o->by, "Split the table by symbol as well, e.g. --by symbol")
      ->check(CLI::IsMember({"symbol"}));
  auto* table = cmd->add_flag("--table", o->table, "Print a readable table (the default)");
  auto* csv = cmd->add_flag("--csv", o->csv, "Print the table as CSV, rates as fractions");
  auto* json = cmd->add_flag("--json", o->json, "Print the table as JSON, rates as fractions");
  table->excludes(csv)->excludes(json);
  csv->excludes(json);
  cmd->add_option("--patterns", o->patternsFile,
                  "Also write one row per counted pattern (its fields, dates and outcome: T1, stop, "
                  "timeout or open) to this CSV file, e.g. --patterns outcomes.csv");
  cmd->add_option("-o,--out", o->image,
                  "Also draw the T1, T2 and stop rates per pattern type with their intervals into "
                  "a .png or .svg file, e.g. -o outcomes.png");
  cmd->add_option("--jobs", o->jobs, "Worker threads (default: the number of cores), e.g. --jobs 4")
      ->check(CLI::Range(1, 1024));
  cmd->add_option("--set", o->sets,
                  "Engine setting NAME=VALUE as for scan, repeatable, e.g. --set gartley=no");
  addMaxFileSizeOption(*cmd, o->maxFileSize);
  addCsvOptions(*cmd, o->reading);
  return {cmd, [o] { return runOutcomes(*o, std::cout); }};
}

int runOutcomes(const OutcomesOptions& o, std::ostream& out) {
  const CoreApi api = linkedCoreApi();
  OutcomeOptions options;
  options.scan.bars = o.bars;
  options.rules.timeoutFactor = o.timeoutFactor;
  options.rules.timeoutBars = o.timeoutBars;
  std::string error;
  if (!applySettings(options.scan, o.sets, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  const std::vector<std::string> files = expandInputs(o.files);
  std::vector<FileOutcomes> results(files.size());
  int failed = 0;
  {
    ScanPool pool(files, api, options.scan, std::max(1, o.jobs),
                  [&](size_t k, const BarSeries& series, ScanPool::Result& r) {
                    results[k] = replayOutcomes(api, series, options);
                    // Only the confirmed list counts here: a secondary scan that finds nothing to
                    // scan (a short file) is no fault.
                    const FileOutcomes& f = results[k];
                    const bool primaryFailed = f.warning.find("primaryScan") != std::string::npos;
                    const std::string why = !f.error.empty() ? f.error : primaryFailed ? f.warning : "";
                    if (!why.empty()) {
                      r.errors += "qelvane: " + series.path + ": " + why + "\n";
                      r.failed = true;
                    }
                  },
                  o.maxFileSize, o.reading);
    FileProgress progress(files.size());
    for (size_t k = 0; k < files.size(); ++k) {
      const ScanPool::Result r = pool.take(k);
      if (!r.errors.empty()) progress.clear();
      std::cerr << r.errors;
      failed += r.failed ? 1 : 0;
      progress.fileDone(r.bars);
    }
  }
  const std::vector<OutcomeGroup> groups = summarize(results, o.by == "symbol");
  errno = 0;  // for the reason of a failed write
  out << (o.csv ? outcomesCsv(groups) : o.json ? outcomesJson(groups) : outcomesTable(groups, o.by == "symbol"));
  if (!flushOutput(out, "standard output", error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  if (!o.patternsFile.empty()) {
    AtomicFile file(o.patternsFile);
    std::ofstream f(file.tempPath(), std::ios::binary);
    errno = 0;
    f << patternsCsv(results);
    if (!f.is_open() || !flushOutput(f, o.patternsFile, error)) {
      std::cerr << "qelvane: " << (error.empty() ? "cannot write " + o.patternsFile : error) << "\n";
      return 2;
    }
    f.close();
    if (!f || !file.commit(error)) {
      std::cerr << "qelvane: " << (error.empty() ? "cannot write " + o.patternsFile : error) << "\n";
      return 2;
    }
  }
  if (!o.image.empty()) {
    const std::string title = files.size() == 1 && !results.empty()
                                  ? "Pattern outcomes: " + results[0].symbol
                                  : "Pattern outcomes: " + std::to_string(files.size()) + " files";
    if (!writeOutcomeChart(o.image, groups, title, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace qelhost
