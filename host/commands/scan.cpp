#include "host/commands/scan.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>

#include "host/commands/common.h"
#include "host/io/qelOutput.h"
#include "host/commands/csvOptions.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "host/scan/qelScanPool.h"
#include "host/scan/qelScanWorkers.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// The rows of several timeframes, each with its timeframe: the first field of a JSON Lines
// object and of a CSV row, the first column of the table.
class TimeframeWriter : public ScanWriter {
 public:
  TimeframeWriter(std::unique_ptr<ScanWriter> inner, ScanFormat format)
      : inner_(std::move(inner)), format_(format) {}
  std::string header() const override {
    const std::string h = inner_->header();
    if (h.empty()) return h;
    return (format_ == ScanFormat::csv ? "timeframe," : column("tf")) + h;
  }
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    for (const PatternRecord& r : records) {
      // One record gives one row, whatever its cells hold.
      const std::string row = inner_->records({r});
      if (format_ == ScanFormat::jsonl && !row.empty() && row[0] == '{')
        out += "{\"timeframe\":\"" + r.timeframe + "\"," + row.substr(1);
      else if (format_ == ScanFormat::csv)
        out += r.timeframe + "," + row;
      else
        out += column(r.timeframe) + row;
    }
    return out;
  }
  std::string nothing(const std::string& symbol) const override { return inner_->nothing(symbol); }

 private:
  static std::string column(const std::string& text) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%-4s ", text.c_str());
    return buf;
  }
  std::unique_ptr<ScanWriter> inner_;
  ScanFormat format_;
};

std::unique_ptr<ScanWriter> withTimeframes(std::unique_ptr<ScanWriter> writer, ScanFormat format, bool several) {
  if (!several) return writer;
  return std::make_unique<TimeframeWriter>(std::move(writer), format);
}

}  // namespace

Command setupScan(CLI::App& app) {
  auto o = std::make_shared<ScanOptions>();
  auto format = std::make_shared<std::string>("jsonl");
  auto since = std::make_shared<std::string>();
  auto lists = std::make_shared<std::string>();
  auto sort = std::make_shared<std::string>("file");
  auto statuses = std::make_shared<std::string>();
  CLI::App* scan = app.add_subcommand(
      "scan", "Scan price files with the pattern engine and print the confirmed, pending and "
              "potential patterns as JSON Lines, CSV or a table, in the order of the files whatever "
              "--jobs is. A file that fails is reported on standard error, the others go on, and "
              "the exit code is 1.\n"
              "Example: qelvane scan data/ ../prices/aapl.csv --format table --set gartley=no");
  scan->add_option("files", o->files,
                   "Price files, or folders whose .csv, .CSV and .txt files are scanned in name order, e.g. "
                   "data/spx_daily.csv prices/")
      ->required();
  scan->add_option("--bars", o->bars,
                   "Scan the newest N bars of each file, as the study's \"Total Bars To Use\", "
                   "e.g. --bars 2000")
      ->check(CLI::Range(1, 100000000))
      ->capture_default_str();
  auto* formatOpt =
      scan->add_option("--format", *format,
                       "jsonl: one JSON object per pattern (symbol, list, index, id, type, direction, "
                       "shown, start, end, completion, stop, T1, T2, status, bars_since, points, "
                       "zone, and the engine's own JSON text as \"pattern\"; docs/record.md); csv: "
                       "one row per pattern; table: readable columns, e.g. --format csv")
          ->check(CLI::IsMember({"jsonl", "csv", "table"}))
          ->capture_default_str();
  scan->add_flag_callback("--table", [format] { *format = "table"; }, "The same as --format table")
      ->excludes(formatOpt);
  scan->add_flag("--shown-only", o->filter.shownOnly,
                 "Only the patterns the chart shows (not hidden inside others), e.g. --shown-only");
  scan->add_option("--since", *since,
                   "Only patterns completed on or after this date or date-time, e.g. --since 2020-01-01");
  scan->add_option("--recent", o->filter.recent,
                   "Only patterns completed within the newest N bars of their file, e.g. --recent 5")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
  scan->add_option("--list", *lists,
                   "Only these lists, separated by commas: confirmed, pending, potential, e.g. "
                   "--list confirmed,pending");
  scan->add_option("--status", *statuses,
                   "Only patterns with these states as of the newest bar, separated by commas: "
                   "active, T1, T2, stopped (a potential pattern has none), e.g. --status active,T1; "
                   "with --recent it lists what can still be traded");
  scan->add_option("--sort", *sort,
                   "file: each file's patterns in the order of the files (as the engine lists "
                   "them); newest: every file's patterns together, newest completion first, e.g. "
                   "--sort newest")
      ->check(CLI::IsMember({"file", "newest"}))
      ->capture_default_str();
  scan->add_option("--jobs", o->jobs,
                   "Worker processes (default: the number of cores), each with engines of its own; "
                   "they take the files largest first; one file alone is parsed in pieces on as "
                   "many threads; the output is the same for any number, e.g. --jobs 4")
      ->check(CLI::Range(1, 1024));
  // A copy of the program started by a scan with --jobs above 1; not for users.
  scan->add_flag("--worker", o->worker)->group("");
  scan->add_flag("--every-bar", o->everyBar,
                 "Scan after every bar as a live chart does, instead of once after loading the "
                 "history as a chart does when it opens, e.g. --every-bar");
  scan->add_option("--set", o->sets,
                   "Engine setting NAME=VALUE, repeatable, e.g. --set gartley=no --set "
                   "max-length=500 --set potential-logic=1 --set strict-atrs=2.5. " + settingHelp());
  addMemoryOptions(*scan, o->maxMemory, o->maxFileSize, "the worker processes of --jobs");
  addCsvOptions(*scan, o->csv);
  addTimeframeOption(*scan, o->csv, true);
  return {scan, [o, format, since, lists, sort, statuses] {
            parseScanFormat(*format, o->format);
            o->sortNewest = *sort == "newest";
            std::string error;
            if (!since->empty()) {
              bool hasTime = false;
              if (!parseDateTime(*since, o->filter.sinceTime, hasTime)) {
                std::cerr << "qelvane: --since takes a date or date-time, e.g. 2020-01-01, not "
                          << quoteField(*since) << "\n";
                return 2;
              }
              o->filter.since = true;
            }
            if (!lists->empty() && !parseLists(*lists, o->filter, error)) {
              std::cerr << "qelvane: " << error << "\n";
              return 2;
            }
            if (!statuses->empty() && !parseStatuses(*statuses, o->filter, error)) {
              std::cerr << "qelvane: " << error << "\n";
              return 2;
            }
            return runScan(*o, std::cout);
          }};
}

int runScan(const ScanOptions& o, std::ostream& out) {
  const CoreApi api = linkedCoreApi();
  ScanSettings settings;
  settings.bars = o.bars;
  settings.everyBar = o.everyBar;
  std::string error;
  if (!applySettings(settings, o.sets, error) || !checkSettings(settings, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  const std::unique_ptr<ScanWriter> writer =
      withTimeframes(ScanWriter::make(o.format), o.format, o.csv.timeframes.size() > 1);
  // Newest first across files needs every record in this process; otherwise each file's records
  // are written where the file was scanned, in a worker process or here.
  const bool gather = o.sortNewest && !o.worker;
  const std::vector<std::string> files = o.worker ? std::vector<std::string>{} : expandInputs(o.files);
  std::vector<std::vector<PatternRecord>> gathered(gather ? files.size() : 0);
  // Several timeframes: the pool leaves the bars as they are, and each is scanned at each.
  const std::vector<Timeframe> each = o.csv.timeframes.size() > 1 ? o.csv.timeframes : std::vector<Timeframe>{{}};
  const ScanPool::SeriesJob job = [&](size_t k, const BarSeries& read, ScanPool::Result& r) {
    for (const Timeframe& tf : each) {
      BarSeries resampled;
      if (!tf.name.empty()) {
        try {
          resampled = resampleSeries(read, tf);
        } catch (const CsvError& e) {
          r.errors += std::string("qelvane: ") + e.what() + "\n";
          r.failed = true;
          continue;
        }
      }
      const BarSeries& series = tf.name.empty() ? read : resampled;
      const ScanResult sr = scanSeries(api, series, settings);
      if (!sr.error.empty()) {
        r.errors += "qelvane: " + series.path + ": " + sr.error + "\n";
        r.failed = true;
        continue;
      }
      if (!sr.warning.empty()) {
        r.errors += "qelvane: " + series.path + ": " + sr.warning + "\n";
        r.failed = true;
      }
      std::vector<PatternRecord> kept;
      for (PatternRecord& p : patternRecords(sr, series, k))
        if (o.filter.keep(p)) {
          p.timeframe = tf.name;
          kept.push_back(std::move(p));
        }
      if (gather)
        std::move(kept.begin(), kept.end(), std::back_inserter(gathered[k]));
      else
        r.text += kept.empty() ? writer->nothing(tf.name.empty() ? series.symbol : series.symbol + " " + tf.name)
                               : writer->records(kept);
    }
  };
  const int jobs = std::max(1, o.jobs);
  // Several files on several jobs: worker processes, since one process runs one engine call at a
  // time. One job, or one file (parsed in pieces on threads), stays in this process. Each worker
  // process gets an equal share of the memory; one process holds as many files as fit in all.
  const bool inWorkers = !o.worker && jobs > 1 && files.size() > 1 && !gather && scanWorkersSupported();
  const int processes = inWorkers ? static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), files.size())) : 1;
  const uint64_t fileLimit =
      o.maxFileSize > 0 ? o.maxFileSize : fileLimitOfShare(memoryShare(o.maxMemory, processes));
  const ScanOneFile scanOne = [&](const std::string& path) {
    // On this thread: one file after another reuses the memory the last engine freed, where a
    // thread per file would fault in fresh memory for each.
    ScanPool one({path}, api, settings, 0, job, fileLimit, o.csv);
    return one.take(0);
  };
  if (o.worker) return runScanWorker(scanOne);
  std::unique_ptr<ScanWorkers> workers;
  std::unique_ptr<ScanPool> pool;
  if (inWorkers) {
    std::vector<std::string> args = programArguments();
    // Right after the subcommand: after a "--" among the user's arguments they would be files.
    std::vector<std::string> own = {"--worker"};
    // The share of a worker is the parent's to say: a worker does not know how many there are.
    if (o.maxFileSize == 0) own.insert(own.end(), {"--max-file-size", std::to_string(fileLimit)});
    const auto at = std::find(args.begin(), args.end(), "scan");
    args.insert(at == args.end() ? args.end() : at + 1, own.begin(), own.end());
    workers = std::make_unique<ScanWorkers>(files, std::move(args), jobs, scanOne);
  } else {
    pool = std::make_unique<ScanPool>(files, api, settings, jobs, job, fileLimit, o.csv);
  }
  // Results go out in the order of the files, whatever order the workers finish in.
  const bool progress = o.progress && isatty(2);
  const auto t0 = std::chrono::steady_clock::now();
  size_t barsDone = 0;
  int failed = 0;
  std::string writeError;
  std::string text = writer->header();  // goes out with the first file's records
  std::vector<PatternRecord> all;
  for (size_t k = 0; k < files.size(); ++k) {
    const ScanPool::Result result = workers ? workers->take(k) : pool->take(k);
    if (progress) std::cerr << "\r\033[K";
    std::cerr << result.errors;
    failed += result.failed ? 1 : 0;
    if (gather) {
      std::move(gathered[k].begin(), gathered[k].end(), std::back_inserter(all));
      std::vector<PatternRecord>().swap(gathered[k]);
    }
    text += result.text;
    errno = 0;  // for the reason of a failed write
    out << text;
    text.clear();
    // Nothing more can reach a stream that failed once: stop reporting files into it.
    if (!flushOutput(out, o.outName, writeError)) break;
    barsDone += result.bars;
    if (progress) {
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double left = secs / static_cast<double>(k + 1) * static_cast<double>(files.size() - k - 1);
      char buf[160];
      std::snprintf(buf, sizeof buf, "[%zu/%zu files] %.0f bars/s, %.0f s left", k + 1, files.size(),
                    secs > 0 ? static_cast<double>(barsDone) / secs : 0.0, left);
      std::cerr << buf << std::flush;
    }
  }
  if (progress) std::cerr << "\r\033[K" << std::flush;
  if (gather && writeError.empty()) {
    sortNewest(all);
    text = writer->records(all);
    errno = 0;
    out << text;
    flushOutput(out, o.outName, writeError);
  }
  if (!writeError.empty()) {
    std::cerr << "qelvane: " << writeError << "\n";
    return 2;
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace qelhost
