// qelvane: the command-line charting host of the Qelvane studies.
#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "qelAtomicFile.h"
#include "qelChartRenderer.h"
#include "qelCsv.h"
#include "qelDynLib.h"
#include "qelHost.h"
#include "qelScan.h"
#include "qelScanLinked.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;
using namespace qelhost;

namespace {

const char* kPluginFile =
#if defined(_WIN32)
    "QEL_Sierra_64.dll";
#else
    "libQEL_Sierra_64.so";
#endif

// The plug-in beside the program (a build tree), else beside the qelcore the program linked (an
// installed tree keeps both in its library folder).
std::string defaultPluginPath() {
  const std::string besideProgram = programFolder() + kPluginFile;
  std::error_code ec;
  if (fs::exists(besideProgram, ec)) return besideProgram;
  const std::string core = qelplat::modulePathOf(reinterpret_cast<const void*>(&::initEngine));
  const std::string besideCore = qelplat::folderOf(core) + kPluginFile;
  if (!core.empty() && fs::exists(besideCore, ec)) return besideCore;
  return besideProgram;
}

// The bundled sample: beside the build tree (build/bin/../../data) or in the install's share folder.
std::string findSample() {
  const fs::path bin = programFolder();
  const fs::path candidates[] = {bin / ".." / ".." / "data" / "spx_daily.csv",
                                 bin / ".." / "share" / "qelvane" / "data" / "spx_daily.csv",
                                 bin / ".." / "share" / "qelvane" / "spx_daily.csv"};
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return fs::weakly_canonical(c, ec).string();
  }
  return {};
}

std::string timeText(int64_t micros) { return formatDateTime(micros, true); }

struct ReplayOptions {
  std::string file;
  std::string plugin;
  std::string study = "scsf_QELSetup";
  int ticks = 4;
  int64_t live = 500;
  float tickSize = 0;
  std::vector<std::string> inputs;
};

int runReplay(const ReplayOptions& o) {
  BarSeries series = readBarsCsv(o.file);
  std::string error;
  auto plugin = Plugin::load(o.plugin.empty() ? defaultPluginPath() : o.plugin, error);
  if (!plugin) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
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
      std::fflush(stdout);
    };
    std::vector<Bar> first(series.bars.begin(), series.bars.begin() + history);
    chart.setBars(first);
    StudyInstance* study = chart.addStudy(plugin, o.study, error);
    if (study == nullptr) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
    for (const std::string& kv : o.inputs) {
      const auto eq = kv.find('=');
      int index = -1;
      try {
        index = eq == std::string::npos ? -1 : std::stoi(kv.substr(0, eq));
      } catch (...) {
        index = -1;
      }
      if (index < 0) {
        std::cerr << "qelvane: --input takes N=VALUE (input number, value), not \"" << kv << "\"\n";
        return 2;
      }
      if (!study->setInputText(index, kv.substr(eq + 1), error)) {
        std::cerr << "qelvane: " << error << "\n";
        return 2;
      }
    }
    if (history > 0) chart.calculate(*study);
    for (int64_t k = history; k < n; ++k) {
      const Bar& bar = series.bars[k];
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
          const bool changed = a.close != b.close || a.high != b.high || a.low != b.low ||
                               a.volume != b.volume;
          chart.updateNewestBar(a, changed);
        }
      }
    }
    const int32_t last = chart.barCount() - 1;
    std::printf("Study Summary of \"%s\" at bar %d (%s):\n", study->graphName().c_str(), last,
                last >= 0 ? formatDateTime(chart.time()[last], series.intraday).c_str() : "-");
    for (const SummaryRow& r : study->summary(last))
      std::printf("  %-10s %14.7g  %s\n", r.name.c_str(), static_cast<double>(r.value), r.text.c_str());
    std::fflush(stdout);
  }  // the chart closes here: the study's last call
  return exitCode;
}

struct ScanOptions {
  std::vector<std::string> files;
  int bars = 1000;
  bool table = false;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool progress = true;
  bool everyBar = false;
  std::vector<std::string> sets;
};

// Each argument is a CSV file or a folder of them.
std::vector<std::string> expandInputs(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const auto& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> inDir;
      for (const auto& e : fs::directory_iterator(a, ec))
        if (e.is_regular_file() && e.path().extension() == ".csv") inDir.push_back(e.path().string());
      std::sort(inDir.begin(), inDir.end());
      if (inDir.empty()) files.push_back(a);  // reported as a folder, not a price file
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else {
      files.push_back(a);
    }
  }
  return files;
}

// Bytes of a price file one worker parses at a time when a scan runs on several: small enough that
// the largest file spreads over every worker, large enough that joining the pieces costs little.
constexpr size_t kScanChunkBytes = 32 * 1024;

// The files of a scan on a pool of workers. Each file is read and cut into chunks at line ends;
// the chunks of all files are parsed from one queue, smallest file first, and the worker that
// parses the last chunk of a file joins them. qelcore runs one pattern-engine call at a time (one
// lock for the whole family), so one worker feeds the engines, file after file, and parses only
// when no file is ready, while the others parse: threads taking turns at that lock bar by bar
// would only add hand-overs. Small files first gets the engine going early. Results come out per
// file, in order.
class ScanPool {
 public:
  struct Result {
    std::string text, errors;
    bool failed = false;
    size_t bars = 0;
  };

  ScanPool(const std::vector<std::string>& files, const CoreApi& api, const ScanSettings& settings,
           bool table, int threads)
      : api_(api), settings_(settings), table_(table), files_(files.size()) {
    chunkBytes_ = threads > 1 ? kScanChunkBytes : 0;
    std::vector<size_t> order(files.size());
    size_t pieces = 0;  // no more workers than there will be chunks
    for (size_t k = 0; k < files.size(); ++k) {
      files_[k].path = files[k];
      std::error_code ec;
      const auto size = fs::file_size(files[k], ec);
      files_[k].size = ec ? 0 : static_cast<uintmax_t>(size);
      pieces += chunkBytes_ == 0 ? 1 : 1 + static_cast<size_t>(files_[k].size / chunkBytes_);
      order[k] = k;
    }
    if (threads > 1)
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return files_[a].size < files_[b].size; });
    for (size_t rank = 0; rank < order.size(); ++rank) {
      files_[order[rank]].rank = rank;
      parseQueue_.push(Task{rank, 0, order[rank], kRead});
    }
    const size_t n = std::max<size_t>(1, std::min(static_cast<size_t>(threads), pieces));
    maxFilesInHand_ = 2 * n;
    for (size_t t = 0; t < n; ++t)
      pool_.emplace_back([this, t, n] { work(t == 0, t > 0 || n == 1); });
  }

  ~ScanPool() {
    for (auto& t : pool_) t.join();
  }

  // Waits for file k and hands over its result.
  Result take(size_t k) {
    std::unique_lock<std::mutex> lock(m_);
    doneCv_.wait(lock, [&] { return files_[k].done; });
    return std::move(files_[k].result);
  }

 private:
  static constexpr int kRead = 0, kParse = 1;
  struct Task {
    size_t rank;  // the file's place in the parsing order
    size_t chunk;
    size_t file;
    int kind;
    // std::priority_queue pops the largest: the lowest rank, a read before its chunks, first
    // chunks first.
    bool operator<(const Task& o) const {
      if (rank != o.rank) return rank > o.rank;
      if (kind != o.kind) return kind > o.kind;
      return chunk > o.chunk;
    }
  };
  struct File {
    std::string path;
    uintmax_t size = 0;
    size_t rank = 0;
    std::string text;
    std::unique_ptr<CsvChunkReader> reader;
    std::atomic<size_t> chunksLeft{0};
    BarSeries series;  // joined, waiting for the engine
    Result result;
    bool done = false;  // under m_
  };

  // Only one worker feeds the engines: each engine's memory, freed when it closes, is then
  // still warm for the next, where a new worker would first have to fault it in. Unless it is the
  // only worker it leaves the reading of files, which takes long, to the others, so that it is
  // free when a file is ready.
  void work(bool feedsEngines, bool reads) {
    for (;;) {
      Task task{};
      size_t scanFile = 0;
      bool scan = false;
      {
        std::unique_lock<std::mutex> lock(m_);
        // Reading another file waits while enough are in hand: parsing outruns the engine, and
        // a folder of many files must not end up in memory all at once.
        auto canParse = [&] {
          return !parseQueue_.empty() &&
                 (parseQueue_.top().kind != kRead || (reads && filesInHand_ < maxFilesInHand_));
        };
        auto canScan = [&] { return feedsEngines && !scanQueue_.empty(); };
        taskCv_.wait(lock, [&] { return canScan() || canParse() || filesLeft_ == 0; });
        if (canScan()) {
          scan = true;
          scanFile = scanQueue_.top();
          scanQueue_.pop();
        } else if (canParse()) {
          task = parseQueue_.top();
          parseQueue_.pop();
          if (task.kind == kRead) ++filesInHand_;
        } else {
          return;
        }
      }
      if (scan) {
        runEngine(files_[scanFile]);
        continue;
      }
      File& f = files_[task.file];
      if (task.kind == kRead) {
        try {
          f.text = readCsvText(f.path);
        } catch (const CsvError& e) {
          finish(f, std::string("qelvane: ") + e.what() + "\n");
          continue;
        }
        f.reader = std::make_unique<CsvChunkReader>(f.text, f.path, chunkBytes_);
        const size_t n = f.reader->chunkCount();
        if (n == 0) {
          join(f, task.file);
          continue;
        }
        f.chunksLeft = n;
        // This worker keeps the first chunk; the others go to the queue.
        if (n > 1) {
          {
            std::lock_guard<std::mutex> lock(m_);
            for (size_t c = 1; c < n; ++c) parseQueue_.push(Task{f.rank, c, task.file, kParse});
          }
          taskCv_.notify_all();
        }
        task.chunk = 0;
      }
      f.reader->parseChunk(task.chunk);
      if (--f.chunksLeft == 0) join(f, task.file);
    }
  }

  // Every chunk of `f` parsed: the series, or the first fault, and the file waits for the engine.
  void join(File& f, size_t k) {
    std::string fault;
    try {
      f.series = f.reader->finish();
    } catch (const CsvError& e) {
      fault = std::string("qelvane: ") + e.what() + "\n";
    }
    f.reader.reset();
    std::string().swap(f.text);
    if (!fault.empty()) {
      finish(f, std::move(fault));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      scanQueue_.push(k);
    }
    taskCv_.notify_all();  // the one worker that feeds the engines may be any of the sleepers
  }

  void runEngine(File& f) {
    const ScanResult sr = scanSeries(api_, f.series, settings_);
    Result& r = f.result;
    r.bars = f.series.bars.size();
    if (!sr.error.empty()) {
      r.errors = "qelvane: " + f.path + ": " + sr.error + "\n";
      r.failed = true;
    } else {
      if (!sr.warning.empty()) {
        r.errors = "qelvane: " + f.path + ": " + sr.warning + "\n";
        r.failed = true;
      }
      r.text = table_ ? tableOf(sr, f.series) : jsonLines(sr);
    }
    f.series = BarSeries();
    finish(f, {});
  }

  void finish(File& f, std::string errors) {
    if (!errors.empty()) {
      f.result.errors = std::move(errors);
      f.result.failed = true;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      f.done = true;
      --filesInHand_;
      --filesLeft_;
    }
    taskCv_.notify_all();
    doneCv_.notify_all();
  }

  const CoreApi& api_;
  const ScanSettings& settings_;
  const bool table_;
  size_t chunkBytes_ = 0;
  std::vector<File> files_;
  std::mutex m_;
  std::condition_variable taskCv_, doneCv_;
  std::priority_queue<Task> parseQueue_;
  // Files ready for the engine, first file first so that output can start.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> scanQueue_;
  size_t filesLeft_ = files_.size();
  size_t filesInHand_ = 0;  // read and not yet finished
  size_t maxFilesInHand_ = 2;
  std::vector<std::thread> pool_;
};

int runScan(const ScanOptions& o, std::ostream& out) {
  const CoreApi api = linkedCoreApi();
  ScanSettings settings;
  settings.bars = o.bars;
  settings.everyBar = o.everyBar;
  for (const std::string& kv : o.sets) {
    const auto eq = kv.find('=');
    std::string error;
    if (eq == std::string::npos) {
      std::cerr << "qelvane: --set takes NAME=VALUE, not \"" << kv << "\"\n";
      return 2;
    }
    if (!applySetting(settings, kv.substr(0, eq), kv.substr(eq + 1), error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  }
  const std::vector<std::string> files = expandInputs(o.files);
  ScanPool pool(files, api, settings, o.table, std::max(1, o.jobs));
  // Results go out in the order of the files, whatever order the workers finish in.
  const bool progress = o.progress && isatty(2);
  const auto t0 = std::chrono::steady_clock::now();
  size_t barsDone = 0;
  int failed = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    const ScanPool::Result job = pool.take(k);
    if (progress) std::cerr << "\r\033[K";
    std::cerr << job.errors;
    failed += job.failed ? 1 : 0;
    out << job.text;
    out.flush();
    barsDone += job.bars;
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
  return failed == 0 ? 0 : 1;
}

struct ChartOptions {
  std::string file, out, plugin;
  std::vector<std::string> studies;
  std::vector<std::string> inputs;  // [STUDY.]N=VALUE
  bool noPatterns = false;
  float tickSize = 0;
  ChartRenderOptions render;
  std::string theme = "light";
  std::string from, to;   // dates of the first and last bar in view ("" = not given)
  bool lastGiven = false;  // --last was on the command line
};

// Turns --from/--to/--last into the renderer's view; false with `error` set when they do not fit.
bool chooseView(const ChartOptions& o, const std::vector<int64_t>& times, ChartRenderOptions& render,
                std::string& error) {
  if (!o.from.empty() && !o.to.empty() && o.lastGiven) {
    error = "give at most two of --from, --to and --last";
    return false;
  }
  if (o.from.empty() && o.to.empty()) return true;
  if (!barRangeOfDates(times, o.from, o.to, render.firstBar, render.lastBar, error)) return false;
  // --from alone runs to the newest bar unless --last says how many bars.
  if (!o.from.empty() && o.to.empty() && !o.lastGiven) render.lastBars = 0;
  return true;
}

// Applies "[STUDY.]N=VALUE" to the chart's studies; a bare N=VALUE is for the pattern study.
bool applyInput(Chart& chart, const std::vector<StudyInfo>& catalogue, const std::string& kv,
                std::string& error) {
  const auto eq = kv.find('=');
  if (eq == std::string::npos) {
    error = "--input takes [STUDY.]N=VALUE, not \"" + kv + "\"";
    return false;
  }
  const std::string left = kv.substr(0, eq);
  const auto dot = left.find_last_of('.');
  const std::string studyName = dot == std::string::npos ? "Qelvane Scanner" : left.substr(0, dot);
  const std::string number = dot == std::string::npos ? left : left.substr(dot + 1);
  char* end = nullptr;
  const long index = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || index < 0) {
    error = "--input takes [STUDY.]N=VALUE with N the input's number, not \"" + kv + "\"";
    return false;
  }
  const std::string fn = findStudyFunction(catalogue, studyName);
  for (const auto& s : chart.studies())
    if (s->functionName() == fn) return s->setInputText(static_cast<int32_t>(index), kv.substr(eq + 1), error);
  error = "--input " + kv + ": no study \"" + studyName + "\" on the chart";
  return false;
}

int runChart(const ChartOptions& o) {
  const BarSeries series = readBarsCsv(o.file);
  std::string error;
  auto plugin = Plugin::load(o.plugin.empty() ? defaultPluginPath() : o.plugin, error);
  if (!plugin) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  const auto catalogue = listStudies(plugin);
  std::vector<std::string> names;
  if (!o.noPatterns) names.push_back("Qelvane Scanner");
  names.insert(names.end(), o.studies.begin(), o.studies.end());
  Chart chart(series.symbol, o.tickSize > 0 ? o.tickSize : tickSizeOf(series));
  chart.onLog = [](const StudyInstance& s, const LogEntry& e) {
    std::cerr << "qelvane: " << s.graphName() << ": " << (e.isAlert ? "alert " : "") << e.text << "\n";
  };
  chart.setBars(series.bars);
  for (const std::string& name : names) {
    const std::string fn = findStudyFunction(catalogue, name);
    if (fn.empty()) {
      std::cerr << "qelvane: the plug-in has no study \"" << name << "\"; it offers:";
      for (const auto& s : catalogue) std::cerr << " \"" << s.name << "\"";
      std::cerr << "\n";
      return 2;
    }
    if (!chart.addStudy(plugin, fn, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  }
  for (const std::string& kv : o.inputs)
    if (!applyInput(chart, catalogue, kv, error)) {
      std::cerr << "qelvane: " << error << "\n";
      return 2;
    }
  ChartRenderOptions render = o.render;
  if (!chooseView(o, chart.time(), render, error)) {
    std::cerr << "qelvane: " << o.file << ": " << error << "\n";
    return 2;
  }
  chart.calculateAll();
  render.theme = o.theme == "dark" ? ChartTheme::Dark : ChartTheme::Light;
  if (!renderChart(chart, render, o.out, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  std::cout << "Wrote " << fs::absolute(o.out).string() << "\n";
  return 0;
}

const char* kindName(int32_t kind) {
  switch (kind) {
    case qelsdk::kInputFloat: return "float";
    case qelsdk::kInputYesNo: return "yes/no";
    case qelsdk::kInputInteger: return "integer";
    case qelsdk::kInputColour: return "colour";
    case qelsdk::kInputList: return "list";
    default: return "?";
  }
}

std::string inputValueText(const QelInput& in) {
  char buf[64];
  switch (in.kind) {
    case qelsdk::kInputYesNo: return in.getYesNo() ? "Yes" : "No";
    case qelsdk::kInputColour: {
      const QelColour c = in.getColour();
      std::snprintf(buf, sizeof buf, "%u,%u,%u", qelRed(c), qelGreen(c), qelBlue(c));
      return buf;
    }
    case qelsdk::kInputList: {
      const std::string items = in.listItems.c_str();
      size_t start = 0;
      for (int k = 0; k < in.getIndex(); ++k) {
        const auto semi = items.find(';', start);
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      return "\"" + items.substr(start, items.find(';', start) - start) + "\"";
    }
    default:
      std::snprintf(buf, sizeof buf, "%g", in.value);
      return buf;
  }
}

// Lists the plug-in's studies, or one study's inputs and output lines.
int runStudies(const std::string& pluginPath, const std::string& name) {
  std::string error;
  auto plugin = Plugin::load(pluginPath.empty() ? defaultPluginPath() : pluginPath, error);
  if (!plugin) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  const auto catalogue = listStudies(plugin);
  if (name.empty()) {
    std::printf("%s %d (%s)\n", plugin->dllName().c_str(), plugin->dllVersion(), plugin->path().c_str());
    for (const auto& s : catalogue) std::printf("  %-20s %s\n", s.name.c_str(), s.function.c_str());
    return 0;
  }
  const std::string fn = findStudyFunction(catalogue, name);
  if (fn.empty()) {
    std::cerr << "qelvane: the plug-in has no study \"" << name << "\"\n";
    return 2;
  }
  Chart scratch;
  StudyInstance* s = scratch.addStudy(plugin, fn, error);
  if (!s) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  const QelStudyInterface& sc = s->sc();
  std::printf("%s (%s): %s\n", sc.graphName.c_str(), fn.c_str(), sc.description.c_str());
  std::printf("Inputs (--input N=VALUE):\n");
  for (int32_t k = 0; k < s->inputCount(); ++k) {
    const QelInput& in = sc.inputs[k];
    if (in.kind == qelsdk::kInputUnset) continue;
    std::string limits;
    if (in.minimum <= in.maximum) {
      char buf[80];
      std::snprintf(buf, sizeof buf, " [%g to %g]", in.minimum, in.maximum);
      limits = buf;
    }
    if (in.kind == qelsdk::kInputList) limits = " [" + std::string(in.listItems.c_str()) + "]";
    // Attribute 1 marks the input that sets how many of the chart's bars the study uses.
    std::printf("  %2d  %-40s %-8s %s%s%s\n", k, in.name.c_str(), kindName(in.kind),
                inputValueText(in).c_str(), limits.c_str(), in.attribute == 1 ? " (bars)" : "");
    if (!in.description.empty()) std::printf("      %s\n", in.description.c_str());
  }
  std::printf("Output lines:\n");
  for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k)
    if (!sc.subgraphs[k].name.empty())
      std::printf("  %2d  %-20s style %d\n", k, sc.subgraphs[k].name.c_str(), sc.subgraphs[k].drawStyle);
  return 0;
}

// A view that holds the sample's newest confirmed patterns: it ends a little after the newest
// one completes and reaches back over the others that fit in a readable width.
void demoView(const BarSeries& series, ChartRenderOptions& render) {
  constexpr int32_t kAfter = 60, kMaxBars = 400, kMargin = 12;
  const ScanResult r = scanSeries(linkedCoreApi(), series, ScanSettings{});
  const int32_t n = static_cast<int32_t>(series.bars.size());
  std::vector<std::pair<int32_t, int32_t>> shown;  // file bars of start and end
  for (const FoundPattern& f : r.patterns)
    if (f.list == 100 && f.items[0] == 1.0)
      shown.emplace_back(static_cast<int32_t>(f.items[10]) + r.startBar,
                         static_cast<int32_t>(f.items[11]) + r.startBar);
  if (shown.empty() || n == 0) {
    render.lastBars = 250;
    return;
  }
  int32_t newestEnd = 0;
  for (const auto& p : shown) newestEnd = std::max(newestEnd, p.second);
  const int32_t last = std::min(n - 1, newestEnd + kAfter);
  int32_t first = std::max(0, newestEnd - 150);
  for (const auto& p : shown)
    if (p.first - kMargin >= last - kMaxBars + 1) first = std::min(first, p.first - kMargin);
  render.firstBar = std::max(0, first);
  render.lastBar = last;
}

int runDemo(const std::string& outDir) {
  const std::string sample = findSample();
  if (sample.empty()) {
    std::cerr << "qelvane: cannot find the bundled sample spx_daily.csv beside the program\n";
    return 2;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) {
    std::cerr << "qelvane: cannot create the folder " << outDir << ": " << ec.message() << "\n";
    return 2;
  }
  const fs::path jsonl = fs::path(outDir) / "spx_daily_patterns.jsonl";
  const fs::path table = fs::path(outDir) / "spx_daily_patterns.txt";
  ScanOptions o;
  o.files = {sample};
  o.progress = false;
  int rc = 0;
  for (const auto& [path, asTable] : {std::pair{jsonl, false}, std::pair{table, true}}) {
    qelhost::AtomicFile file(path.string());
    std::ofstream f(file.tempPath());
    if (!f) {
      std::cerr << "qelvane: cannot write " << path.string() << "\n";
      return 2;
    }
    o.table = asTable;
    rc = std::max(rc, runScan(o, f));
    f.close();
    std::string err;
    if (!f || !file.commit(err)) {
      std::cerr << "qelvane: " << (err.empty() ? "cannot write " + path.string() : err) << "\n";
      return 2;
    }
  }
  ChartOptions co;
  co.file = sample;
  co.out = (fs::path(outDir) / "spx_daily_chart.png").string();
  co.studies = {"KRI", "Zorvin Bands"};
  demoView(readBarsCsv(sample), co.render);
  std::cout << "Scanned " << sample << "\n";
  std::cout << "Wrote " << fs::absolute(jsonl, ec).string() << "\n";
  std::cout << "Wrote " << fs::absolute(table, ec).string() << "\n";
  const int chartRc = runChart(co);
  if (chartRc != 0) rc = std::max(rc, chartRc);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Qelvane: harmonic pattern and oscillator studies on price files.\n"
               "Price files are CSV with the header Date,Open,High,Low,Close[,Volume], oldest bar "
               "first.\nExample: qelvane demo"};
  app.set_version_flag("--version", std::string("qelvane ") + QEL_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  const std::string pluginHelp =
      "Study plug-in to load instead of the one beside the program, e.g. --plugin "
      "/opt/qel/lib/libQEL_Sierra_64.so";
  const std::string tickHelp =
      "Tick size of the symbol; default: from the most decimals in the file's prices, e.g. "
      "--tick-size 0.25";

  ReplayOptions ro;
  auto* replay = app.add_subcommand(
      "replay", "Replay a price file as live data through the pattern study; print alerts and log "
                "messages as they fire and the Study Summary at the end.\n"
                "Example: qelvane replay data/spx_daily.csv --live 300 --ticks 4 --input 55=Yes "
                "--input 56=Yes");
  replay->add_option("file", ro.file,
                     "Price file: Date,Open,High,Low,Close[,Volume], oldest first, e.g. data/spx_daily.csv")
      ->required();
  replay->add_option("--ticks", ro.ticks,
                     "Ticks per live bar: the bar opens at its open, then the newest bar is sent "
                     "again on each tick until it ends at its close, e.g. --ticks 10")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  replay->add_option("--input", ro.inputs,
                     "Study input N=VALUE by number (see: qelvane studies \"Qelvane Scanner\"), "
                     "repeatable, e.g. --input 55=Yes (confirmed alerts), --input 22=\"Update: Once "
                     "per Bar\", --input 28=0,100,0");
  replay->add_option("--live", ro.live,
                     "Replay the newest N bars live; the older bars are on the chart when it opens "
                     "and are calculated at once (a large N replays the whole file, slowly), e.g. "
                     "--live 100")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  replay->add_option("--tick-size", ro.tickSize, tickHelp);
  replay->add_option("--plugin", ro.plugin, pluginHelp);
  replay->add_option("--study", ro.study,
                     "Study function to run, e.g. --study scsf_KRISetup (see: qelvane studies)")
      ->capture_default_str();

  ScanOptions so;
  auto* scan = app.add_subcommand(
      "scan", "Scan price files with the pattern engine and print the confirmed, pending and "
              "potential patterns as JSON Lines (or a table), in the order of the files whatever "
              "--jobs is. A file that fails is reported on standard error, the others go on, and "
              "the exit code is 1.\n"
              "Example: qelvane scan data/ ../prices/aapl.csv --table --set gartley=no");
  scan->add_option("files", so.files,
                   "Price files, or folders whose .csv files are scanned in name order, e.g. "
                   "data/spx_daily.csv prices/")
      ->required();
  scan->add_option("--bars", so.bars,
                   "Scan the newest N bars of each file, as the study's \"Total Bars To Use\", "
                   "e.g. --bars 2000")
      ->check(CLI::Range(1, 100000000))
      ->capture_default_str();
  scan->add_flag("--table", so.table,
                 "Print a readable table (symbol, list, pattern, direction, shown, start, end, D, "
                 "stop, T1, T2) instead of JSON Lines, e.g. --table");
  scan->add_option("--jobs", so.jobs,
                   "Worker threads (default: the number of cores); they share the files and the "
                   "pieces of large files; the output is the same for any number, e.g. --jobs 4")
      ->check(CLI::Range(1, 1024));
  scan->add_flag("--every-bar", so.everyBar,
                 "Scan after every bar as a live chart does, instead of once after loading the "
                 "history as a chart does when it opens, e.g. --every-bar");
  scan->add_option("--set", so.sets,
                   "Engine setting NAME=VALUE, repeatable, e.g. --set gartley=no --set "
                   "max-length=500 --set potential-logic=1 --set strict-atrs=2.5. Switches take "
                   "yes/no: bullish, bearish, potential, pending, abcd, butterfly, crab, gartley, "
                   "bat, 5-0, shark, hide-inside, strict-abcd, ac-filter, bd-filter, deep-crab, "
                   "alt-bat. Numbers: potential-logic (1 C is formed, 2 B/C midpoint exceeded, 3 B "
                   "exceeded; 3), strict-atrs (0.1-20; 1.5), points-shared (0-4; 2), min-length "
                   "(20-3000; 30), max-length (20-3000; 300)");

  ChartOptions co;
  auto* chart = app.add_subcommand(
      "chart", "Calculate the pattern study and any indicator studies over a price file and draw "
               "the chart into a PNG or SVG file.\n"
               "Example: qelvane chart data/spx_daily.csv -o spx.png --study KRI --study \"Zorvin "
               "Bands\" --from 2018-01-02 --to 2018-10-31");
  chart->add_option("file", co.file,
                    "Price file: Date,Open,High,Low,Close[,Volume], oldest first, e.g. data/spx_daily.csv")
      ->required();
  chart->add_option("-o,--out", co.out, "Output image, a .png or .svg file, e.g. -o spx.svg")->required();
  chart->add_option("--study", co.studies,
                    "Indicator study to add, by name, repeatable: KRI, \"KRI Arrows\", \"Dorn RSI\", "
                    "\"RSI Tolm\", \"Zorvin Bands\", e.g. --study \"Dorn RSI\"");
  chart->add_option("--input", co.inputs,
                    "Study input [STUDY.]N=VALUE by number (see: qelvane studies NAME), repeatable; "
                    "without STUDY the pattern study's, e.g. --input 20=15, --input \"Dorn RSI.0=21\"");
  chart->add_flag("--no-patterns", co.noPatterns,
                  "Leave the pattern study off the chart, e.g. --no-patterns --study KRI");
  auto* lastOpt =
      chart->add_option("--last", co.render.lastBars,
                        "Bars in view (0 = all): the newest N, or N from --from, or N up to --to, "
                        "e.g. --last 300")
          ->check(CLI::NonNegativeNumber)
          ->capture_default_str();
  chart->add_option("--from", co.from,
                    "First bar in view: the first bar on or after this date or date-time; alone it "
                    "shows the bars from there to the newest, e.g. --from 2018-01-02 or --from "
                    "\"2013-05-01 09:30\"");
  chart->add_option("--to", co.to,
                    "Last bar in view: the last bar on or before this date (the whole day) or "
                    "date-time; the bars after it lie off to the right as on a chart scrolled back, "
                    "e.g. --to 2018-10-31");
  chart->add_option("--width", co.render.width, "Image width in pixels, e.g. --width 1920")
      ->capture_default_str();
  chart->add_option("--height", co.render.height, "Image height in pixels, e.g. --height 1080")
      ->capture_default_str();
  chart->add_option("--theme", co.theme, "Colours of the chart: light or dark, e.g. --theme dark")
      ->check(CLI::IsMember({"light", "dark"}))
      ->capture_default_str();
  chart->add_option("--tick-size", co.tickSize, tickHelp);
  chart->add_option("--plugin", co.plugin, pluginHelp);

  std::string studiesPlugin, studiesName;
  auto* studies = app.add_subcommand(
      "studies", "List the plug-in's studies, or one study's inputs (number, name, kind, default, "
                 "limits) and output lines.\n"
                 "Example: qelvane studies \"Qelvane Scanner\"");
  studies->add_option("study", studiesName, "A study's name, e.g. \"Dorn RSI\"");
  studies->add_option("--plugin", studiesPlugin, pluginHelp);

  std::string demoOut = "qelvane-demo";
  auto* demo = app.add_subcommand(
      "demo", "Scan the bundled S&P 500 sample (JSON Lines and a table) and chart its newest "
              "confirmed patterns with the KRI and Zorvin Bands studies, into a folder.\n"
              "Example: qelvane demo --out qel-demo");
  demo->add_option("--out", demoOut, "Folder for the output files, e.g. --out qel-demo")
      ->capture_default_str();

  CLI11_PARSE(app, argc, argv);
  co.lastGiven = lastOpt->count() > 0;
  try {
    if (*replay) return runReplay(ro);
    if (*scan) return runScan(so, std::cout);
    if (*chart) return runChart(co);
    if (*studies) return runStudies(studiesPlugin, studiesName);
    if (*demo) return runDemo(demoOut);
  } catch (const CsvError& e) {
    std::cerr << "qelvane: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "qelvane: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
