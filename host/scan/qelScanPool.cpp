#include "host/scan/qelScanPool.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "host/io/qelResample.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelMemoryBudget.h"
#include "host/scan/qelScanOutput.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// Bytes of a price file one worker parses at a time when a scan runs on several: small enough that
// the largest file spreads over every worker, large enough that joining the pieces costs little.
constexpr size_t kScanChunkBytes = 32 * 1024;

}  // namespace

ScanPool::ScanPool(const std::vector<std::string>& files, const CoreApi& api,
                   const ScanSettings& settings, int threads, SeriesJob job,
                   uint64_t maxFileSize, const CsvOptions& csv)
    : api_(api),
      settings_(settings),
      job_(std::move(job)),
      csv_(csv),
      maxFileSize_(maxFileSize),
      files_(files.size()) {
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
  const size_t n = std::max<size_t>(1, std::min(static_cast<size_t>(std::max(threads, 1)), pieces));
  maxFilesInHand_ = 2 * n;
  if (threads < 1) return;  // the caller's thread does the work, in take()
  for (size_t t = 0; t < n; ++t)
    pool_.emplace_back([this, t, n] { work(t == 0, t > 0 || n == 1); });
}

ScanPool::~ScanPool() {
  for (auto& t : pool_) t.join();
}

ScanPool::Result ScanPool::take(size_t k) {
  if (pool_.empty()) work(true, true);
  std::unique_lock<std::mutex> lock(m_);
  doneCv_.wait(lock, [&] { return files_[k].done; });
  return std::move(files_[k].result);
}

// Only one worker feeds the engines: each engine's memory, freed when it closes, is then
// still warm for the next, where a new worker would first have to fault it in. Unless it is the
// only worker it leaves the reading of files, which takes long, to the others, so that it is
// free when a file is ready.
void ScanPool::work(bool feedsEngines, bool reads) {
  for (;;) {
    Task task{};
    size_t scanFile = 0;
    bool scan = false;
    {
      std::unique_lock<std::mutex> lock(m_);
      // Reading another file waits while enough are in hand: parsing outruns the engine, and
      // a folder of many files must not end up in memory all at once.
      // And while the files in hand would take more than the memory given (the share of
      // one file at the limit), unless none is.
      auto canParse = [&] {
        if (parseQueue_.empty()) return false;
        const Task& t = parseQueue_.top();
        if (t.kind != kRead) return true;
        return reads && filesInHand_ < maxFilesInHand_ &&
               (filesInHand_ == 0 || bytesInHand_ + needOf(files_[t.file]) <= shareOfFileLimit(maxFileSize_));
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
        if (task.kind == kRead) {
          ++filesInHand_;
          bytesInHand_ += needOf(files_[task.file]);
        }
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
      readFile(f, task);
      continue;
    }
    parseChunk(f, task.chunk);
  }
}

// "qelvane: FILE: REASON" for what escaped a step on one file.
std::string ScanPool::faultOf(const File& f, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const CsvError& c) {
    return std::string("qelvane: ") + c.what() + "\n";
  } catch (const InputFileError& c) {
    return std::string("qelvane: ") + c.what() + "\n";
  } catch (const std::bad_alloc&) {
    return "qelvane: " + f.path + ": out of memory\n";
  } catch (const std::exception& c) {
    return "qelvane: " + f.path + ": " + c.what() + "\n";
  } catch (...) {
    return "qelvane: " + f.path + ": unexpected failure\n";
  }
}

// Reads a file and cuts it into chunks; this worker then parses the first one.
void ScanPool::readFile(File& f, Task& task) {
  size_t n = 0;
  try {
    f.text = readInputFile(f.path, maxFileSize_);
    checkReadingNeed(f.path, f.text, shareOfFileLimit(maxFileSize_));
    f.reader = std::make_unique<CsvChunkReader>(f.text, f.path, chunkBytes_, csv_);
    n = f.reader->chunkCount();
  } catch (...) {
    f.reader.reset();
    std::string().swap(f.text);
    finish(f, faultOf(f, std::current_exception()));
    return;
  }
  if (n == 0) {
    join(f, task.file);
    return;
  }
  f.chunksLeft = n;
  // This worker keeps the first chunk; the others go to the queue.
  if (n > 1) {
    size_t pushed = 0;
    try {
      std::lock_guard<std::mutex> lock(m_);
      for (size_t c = 1; c < n; ++c, ++pushed) parseQueue_.push(Task{f.rank, c, task.file, kParse});
    } catch (...) {
      // Chunks that did not get into the queue are never parsed: count them off, and the file
      // fails once the queued ones are through (chunk 0, still ours, keeps the count above 0).
      std::string fault = faultOf(f, std::current_exception());
      {
        std::lock_guard<std::mutex> lock(m_);
        if (f.chunkFault.empty()) f.chunkFault = std::move(fault);
        f.chunkFailed = true;
      }
      f.chunksLeft -= n - 1 - pushed;
    }
    taskCv_.notify_all();
  }
  task.chunk = 0;
  parseChunk(f, 0);
}

void ScanPool::parseChunk(File& f, size_t chunk) {
  if (!f.chunkFailed) {
    try {
      f.reader->parseChunk(chunk);
    } catch (...) {
      std::string fault = faultOf(f, std::current_exception());
      std::lock_guard<std::mutex> lock(m_);
      if (f.chunkFault.empty()) f.chunkFault = std::move(fault);
      f.chunkFailed = true;
    }
  }
  if (--f.chunksLeft == 0) join(f, static_cast<size_t>(&f - files_.data()));
}

// Every chunk of `f` parsed: the series, or the first fault, and the file waits for the engine.
void ScanPool::join(File& f, size_t k) {
  std::string fault;
  if (f.chunkFailed) {
    std::lock_guard<std::mutex> lock(m_);
    fault = std::move(f.chunkFault);
  } else {
    // The text is done with once every chunk is parsed: gone before the bars are joined, the
    // file is never held three times over.
    std::string().swap(f.text);
    try {
      f.series = f.reader->finish();
      applyTimeframe(f.series, csv_);
    } catch (...) {
      fault = faultOf(f, std::current_exception());
    }
  }
  f.reader.reset();
  std::string().swap(f.text);
  if (!fault.empty()) {
    finish(f, std::move(fault));
    return;
  }
  f.result.errors = csvNoticeText(f.series);  // said, not a failure
  try {
    std::lock_guard<std::mutex> lock(m_);
    scanQueue_.push(k);
  } catch (...) {
    f.series = BarSeries();
    finish(f, faultOf(f, std::current_exception()));
    return;
  }
  taskCv_.notify_all();  // the one worker that feeds the engines may be any of the sleepers
}

void ScanPool::runEngine(File& f) {
  Result& r = f.result;
  std::string fault;
  try {
    if (job_) {
      r.bars = f.series.bars.size();
      job_(static_cast<size_t>(&f - files_.data()), f.series, r);
      f.series = BarSeries();
      finish(f, {});
      return;
    }
    const ScanResult sr = scanSeries(api_, f.series, settings_);
    r.bars = f.series.bars.size();
    if (!sr.error.empty()) {
      r.errors += "qelvane: " + f.path + ": " + sr.error + "\n";
      r.failed = true;
    } else {
      if (!sr.warning.empty()) {
        r.errors += "qelvane: " + f.path + ": " + sr.warning + "\n";
        r.failed = true;
      }
      r.text = ScanWriter::make(ScanFormat::jsonl)->records(
          patternRecords(sr, f.series, static_cast<size_t>(&f - files_.data())));
    }
  } catch (...) {
    std::string().swap(r.text);
    fault = faultOf(f, std::current_exception());
  }
  f.series = BarSeries();
  finish(f, std::move(fault));
}

void ScanPool::finish(File& f, std::string errors) {
  if (!errors.empty()) {
    f.result.errors = std::move(errors);
    f.result.failed = true;
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    f.done = true;
    --filesInHand_;
    bytesInHand_ -= needOf(f);
    --filesLeft_;
  }
  taskCv_.notify_all();
  doneCv_.notify_all();
}

}  // namespace qelhost
