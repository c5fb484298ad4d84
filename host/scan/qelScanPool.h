#pragma once
// The files of a scan on a pool of workers. Each file is read and cut into chunks at line ends;
// the chunks of all files are parsed from one queue, smallest file first, and the worker that
// parses the last chunk of a file joins them. qelcore runs one pattern-engine call at a time (one
// lock for the whole family), so one worker feeds the engines, file after file, and parses only
// when no file is ready, while the others parse: threads taking turns at that lock bar by bar
// would only add hand-overs. Small files first gets the engine going early. Results come out per
// file, in order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/io/qelMemoryBudget.h"
#include "host/scan/qelScan.h"

namespace qelhost {

class ScanPool {
 public:
  struct Result {
    std::string text, errors;
    bool failed = false;
    size_t bars = 0;
  };

  // What the engine worker does with file k's series in place of the scan, filling its result.
  using SeriesJob = std::function<void(size_t k, const BarSeries& series, Result& result)>;

  // Starts scanning `files` on up to `threads` workers (none: take() does the work on the
  // caller's thread), read as `csv` says. Each file's series
  // goes to `job` on the worker that feeds the engines; without a job the file is scanned and
  // its patterns are written as JSON Lines into the result's text. A file larger than
  // maxFileSize is refused unread. Whatever goes wrong with one file (out of memory included) is
  // that file's error; the others go on.
  ScanPool(const std::vector<std::string>& files, const CoreApi& api, const ScanSettings& settings,
           int threads, SeriesJob job = {}, uint64_t maxFileSize = UINT64_MAX,
           const CsvOptions& csv = {});
  ~ScanPool();

  // Waits for file k and hands over its result.
  Result take(size_t k);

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
    std::atomic<bool> chunkFailed{false};
    std::string chunkFault;  // the first chunk's failure other than a CSV error, under m_
    BarSeries series;  // joined, waiting for the engine
    Result result;
    bool done = false;  // under m_
  };

  void work(bool feedsEngines, bool reads);
  void join(File& f, size_t k);
  void runEngine(File& f);
  void finish(File& f, std::string errors);
  void readFile(File& f, Task& task);
  void parseChunk(File& f, size_t chunk);
  static std::string faultOf(const File& f, std::exception_ptr e);

  const CoreApi& api_;
  const ScanSettings& settings_;
  SeriesJob job_;
  CsvOptions csv_;
  size_t chunkBytes_ = 0;
  uint64_t maxFileSize_ = UINT64_MAX;
  std::vector<File> files_;
  std::mutex m_;
  std::condition_variable taskCv_, doneCv_;
  std::priority_queue<Task> parseQueue_;
  // Files ready for the engine, first file first so that output can start.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> scanQueue_;
  size_t filesLeft_ = files_.size();
  size_t filesInHand_ = 0;  // read and not yet finished
  uint64_t bytesInHand_ = 0;  // what they may take: twice their size each
  static uint64_t needOf(const File& f) { return shareOfFileLimit(f.size); }
  size_t maxFilesInHand_ = 2;
  std::vector<std::thread> pool_;
};

}  // namespace qelhost
