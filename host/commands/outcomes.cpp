/*
 * Replays price files on a pool of workers, sums up how their patterns ended and prints the rates
 * as a table, CSV or JSON, with an optional CSV of single patterns and an optional picture. The
 * workers fill one shared results vector, laid out timeframe by timeframe, and the main thread
 * collects messages and failures in file order before it summarizes. With several timeframes, the
 * helpers at the top format small pieces with the ordinary formatters and put the timeframe in
 * front of the rows. Bad settings and failed outputs return 2, failed input files 1.
 */
#include "host/commands/outcomes.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "host/commands/common.h"
#include "host/commands/progress.h"
#include "host/commands/csvOptions.h"
#include "host/io/qelAtomicFile.h"
#include "host/scan/qelOutcomes.h"
#include "host/io/qelOutput.h"
#include "host/io/qelResample.h"
#include "host/scan/qelScanLinked.h"
#include "host/scan/qelScanPool.h"

namespace qelhost {

namespace {

// The lines of a text, each with its line end.
std::vector<std::string> linesWithEnds(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    // The line end belongs to the line before it, so joining the parts gives the text back: "a\nb"
    // becomes "a\n" and "b". A last line without a line end is kept, and an empty text gives no
    // lines.
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Fills the table's timeframe column: the name is left-aligned to four characters plus a space, so
// "1h" and "15m" both take five. A longer name widens its cell, and the buffer cuts the whole at
// 15 characters.
std::string padded(const std::string& s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%-4s ", s.c_str());
  return buf;
}

// The rows of several timeframes in one output, each row with its timeframe first: a column of
// the table and of the CSV (`format` 0 and 1), a field of each JSON group (2). Each group is
// written alone, so a row is one row whatever its cells hold.
std::string outcomesByTimeframe(const std::vector<Timeframe>& each,
                                const std::vector<std::vector<OutcomeGroup>>& groups, int format,
                                bool bySymbol) {
  std::string out;
  if (format == 2) {
    const std::string head = "{\"groups\":[", tail = "]}";
    for (size_t t = 0; t < each.size(); ++t)
      for (const OutcomeGroup& g : groups[t]) {
        // Formatting a single group gives {"groups":[{...}]}, from which the object can be cut out
        // without parsing. Trailing line ends and spaces go first, so that the tail is at the very
        // end for the cut below.
        std::string one = outcomesJson({g});
        while (!one.empty() && (one.back() == '\n' || one.back() == ' ')) one.pop_back();
        // A text that does not open with the expected wrapper is left out, because the cut below
        // relies on these exact lengths.
        if (one.rfind(head + "{", 0) != 0 || one.size() < head.size() + tail.size()) continue;
        // The cut drops the wrapper and the group's opening brace but keeps its closing one. The
        // next line therefore opens a new object, puts the timeframe first and adds no brace at
        // the end.
        one = one.substr(head.size() + 1, one.size() - head.size() - 1 - tail.size());
        out += std::string(out.empty() ? "" : ",") + "{\"timeframe\":\"" + each[t].name + "\"," + one;
      }
    return head + out + tail + "\n";
  }
  for (size_t t = 0; t < each.size(); ++t) {
    // Formatting an empty list gives just the header, and its line count tells below where the
    // rows start.
    const std::vector<std::string> header =
        linesWithEnds(format == 1 ? outcomesCsv({}) : outcomesTable({}, bySymbol));
    // The header is written once, with the first timeframe. In the table "tf" stands on its first
    // line, and further header lines get blanks of the same width.
    if (t == 0)
      for (size_t k = 0; k < header.size(); ++k)
        out += (format == 1 ? std::string("timeframe,") : padded(k == 0 ? "tf" : "")) + header[k];
    for (const OutcomeGroup& g : groups[t]) {
      const std::vector<std::string> lines = linesWithEnds(format == 1 ? outcomesCsv({g}) : outcomesTable({g}, bySymbol));
      std::string row;
      // The lines after the header are joined again, so a cell that holds a line break does not
      // get a second timeframe in the middle of its row.
      for (size_t k = header.size(); k < lines.size(); ++k) row += lines[k];
      out += (format == 1 ? each[t].name + "," : padded(each[t].name)) + row;
    }
  }
  return out;
}

// The --patterns rows of several timeframes: each file's rows at each timeframe, timeframe first.
std::string patternsByTimeframe(const std::vector<Timeframe>& each, const std::vector<FileOutcomes>& results,
                                size_t files) {
  std::string out;
  for (size_t t = 0; t < each.size(); ++t)
    for (size_t k = 0; k < files; ++k) {
      // Each file is formatted alone and so brings its own header as lines[0]. The first one is
      // kept for the whole output, and the rows start at index 1.
      const std::vector<std::string> lines = linesWithEnds(patternsCsv({results[t * files + k]}));
      if (lines.empty()) continue;
      if (out.empty()) out = "timeframe," + lines[0];
      for (size_t n = 1; n < lines.size(); ++n) out += each[t].name + "," + lines[n];
    }
  // Without a file there is no header to take over, so an empty list supplies it and the output
  // still names its columns.
  return out.empty() ? "timeframe," + patternsCsv({}) : out;
}

}  // namespace

Command setupOutcomes(CLI::App& app) {
  // The options write into this object when the command line is parsed, after this function has
  // returned; the lambda's copy of the pointer keeps it alive until the run.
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
                  "Price files, or folders whose .csv, .CSV and .txt files are taken in name order, e.g. "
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
  // These two lines cover the three pairs of formats, so at most one of the flags is set when
  // runOutcomes picks the format.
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
  addMemoryOptions(*cmd, o->maxMemory, o->maxFileSize, "the files in hand");
  addCsvOptions(*cmd, o->reading);
  addTimeframeOption(*cmd, o->reading, true);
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
  // The check uses the expanded list, so an output that names a file inside a given folder is
  // refused too. It comes before the replay, so no input is overwritten and no long run is wasted.
  for (const std::string* output : {&o.patternsFile, &o.image}) {
    if (output->empty()) continue;
    error = outputIsAnInput(*output, files);
    if (!error.empty()) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  }
  // Several timeframes: the pool leaves the bars as they are, and each file is replayed at each.
  const std::vector<Timeframe> each =
      o.reading.timeframes.size() > 1 ? o.reading.timeframes : std::vector<Timeframe>{{}};
  // With several timeframes groups stays empty further down, and the picture is drawn from groups.
  if (each.size() > 1 && !o.image.empty()) {
    std::cerr << "qelvane: -o draws one timeframe; give --timeframe one, not several\n";
    return 2;
  }
  // results[t * files + k]: timeframe t of file k
  std::vector<FileOutcomes> results(files.size() * each.size());
  int failed = 0;
  {
    // The workers write into results while this thread waits for files, so the vector has its full
    // size beforehand and is not resized. The pool's block ends before results is read. A
    // --max-file-size above 0 wins over the limit derived from --max-memory.
    ScanPool pool(files, api, options.scan, std::max(1, o.jobs),
                  [&](size_t k, const BarSeries& read, ScanPool::Result& r) {
                    for (size_t t = 0; t < each.size(); ++t) {
                      BarSeries resampled;
                      // An empty name marks the single entry used for none or one timeframe: the
                      // bars are then replayed as the pool hands them over.
                      if (!each[t].name.empty()) {
                        try {
                          resampled = resampleSeries(read, each[t]);
                        } catch (const CsvError& e) {
                          // The error is noted for this file and the loop goes on, so the other
                          // timeframes still count. The slot of the failed one keeps its default
                          // value.
                          r.errors += std::string("qelvane: ") + e.what() + "\n";
                          r.failed = true;
                          continue;
                        }
                      }
                      const BarSeries& series = each[t].name.empty() ? read : resampled;
                      // Each pair of timeframe and file has its own slot, so workers on different
                      // files do not write to the same element: with 3 files, timeframe 1 of file
                      // 2 is slot 5.
                      FileOutcomes& f = results[t * files.size() + k];
                      f = replayOutcomes(api, series, options);
                      // Only the confirmed list counts here: a secondary scan that finds nothing
                      // to scan (a short file) is no fault.
                      const bool primaryFailed = f.warning.find("primaryScan") != std::string::npos;
                      // An error goes before a warning, and a warning that does not name
                      // primaryScan is dropped.
                      const std::string why = !f.error.empty() ? f.error : primaryFailed ? f.warning : "";
                      if (!why.empty()) {
                        r.errors += "qelvane: " + series.path + ": " + why + "\n";
                        r.failed = true;
                      }
                    }
                  },
                  o.maxFileSize > 0 ? o.maxFileSize : fileLimitOfShare(o.maxMemory), o.reading);
    FileProgress progress(files.size());
    for (size_t k = 0; k < files.size(); ++k) {
      // Results are taken in file order, so messages come out in that order whichever worker
      // finishes first. The progress display is cleared before a message is printed.
      const ScanPool::Result r = pool.take(k);
      if (!r.errors.empty()) progress.clear();
      std::cerr << r.errors;
      // Counts files, not timeframes: a file that fails at two of three timeframes adds 1.
      failed += r.failed ? 1 : 0;
      progress.fileDone(r.bars);
    }
  }
  const bool bySymbol = o.by == "symbol";
  std::vector<OutcomeGroup> groups;
  std::string text;
  if (each.size() == 1) {
    groups = summarize(results, bySymbol);
    text = o.csv ? outcomesCsv(groups) : o.json ? outcomesJson(groups) : outcomesTable(groups, bySymbol);
  } else {
    std::vector<std::vector<OutcomeGroup>> perTimeframe;
    // Cuts out the block of one timeframe: with 3 files, timeframe 1 is the range from 3 up to but
    // not including 6.
    for (size_t t = 0; t < each.size(); ++t)
      perTimeframe.push_back(summarize(std::vector<FileOutcomes>(results.begin() + static_cast<std::ptrdiff_t>(t * files.size()),
                                                                 results.begin() + static_cast<std::ptrdiff_t>((t + 1) * files.size())),
                                       bySymbol));
    text = outcomesByTimeframe(each, perTimeframe, o.csv ? 1 : o.json ? 2 : 0, bySymbol);
  }
  errno = 0;  // for the reason of a failed write
  out << text;
  // The summary goes out first; if that fails, neither the patterns file nor the picture is
  // written.
  if (!flushOutput(out, "standard output", error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  if (!o.patternsFile.empty()) {
    AtomicFile file(o.patternsFile);
    file.stream() << (each.size() == 1 ? patternsCsv(results) : patternsByTimeframe(each, results, files.size()));
    if (!file.commit(error)) {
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
  // A failed file does not hold back the results of the others, which are already written here; it
  // shows in the exit code as 1.
  return failed == 0 ? 0 : 1;
}

}  // namespace qelhost
