// The price-file reader on any text: it either returns bars it can vouch for or throws a
// CsvError naming the file and a line of it. Bars it returns must read back the same when
// written out again. The same text is also cut into chunks of a size drawn from the input,
// parsed in a shuffled order as the scan's workers parse them, and must give exactly the same
// series or the same first error; and read from a file it must be the same text.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzzInput.h"
#include "host/io/qelCsv.h"
#include "host/io/qelInputFile.h"

using qelhost::BarSeries;
using qelhost::CsvError;

namespace {

const char kName[] = "fuzz.csv";

void checkSeries(const BarSeries& s, size_t lines) {
  QELFUZZ_CHECK(!s.bars.empty(), 0);
  QELFUZZ_CHECK(s.bars.size() <= lines, s.bars.size());
  QELFUZZ_CHECK(s.priceDecimals >= 0 && s.priceDecimals <= 8, s.priceDecimals);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    const qelhost::Bar& b = s.bars[i];
    for (double v : {b.open, b.high, b.low, b.close}) QELFUZZ_CHECK(std::isfinite(v) && v > 0, v);
    QELFUZZ_CHECK(std::isfinite(b.volume) && b.volume >= 0, b.volume);
    QELFUZZ_CHECK(b.low <= b.open && b.low <= b.close && b.high >= b.open && b.high >= b.close,
                  b.high);
    if (i > 0) QELFUZZ_CHECK(b.time > s.bars[i - 1].time, static_cast<double>(b.time));
  }
}

std::string writeBack(const BarSeries& s) {
  std::string out = s.hasVolume ? "Date,Open,High,Low,Close,Volume\n" : "Date,Open,High,Low,Close\n";
  char buf[128];
  for (const qelhost::Bar& b : s.bars) {
    // Sub-second stamps have no written form; leave such series out of the round trip.
    if (b.time % 1000000 != 0) return std::string();
    out += qelhost::formatDateTime(b.time, s.intraday);
    std::snprintf(buf, sizeof buf, ",%.17g,%.17g,%.17g,%.17g", b.open, b.high, b.low, b.close);
    out += buf;
    if (s.hasVolume) {
      std::snprintf(buf, sizeof buf, ",%.17g", b.volume);
      out += buf;
    }
    out += '\n';
  }
  return out;
}

// FNV-1a of the input: the chunk size and the parsing order, so each input replays exactly.
uint64_t hashOf(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// The whole-text result as something comparable: the series, or the error's line and reason.
struct Outcome {
  bool ok = false;
  BarSeries series;
  int64_t line = 0;
  std::string reason;
};

Outcome parseWhole(const std::string& text) {
  Outcome o;
  try {
    o.series = qelhost::parseBarsCsv(text, kName);
    o.ok = true;
  } catch (const CsvError& e) {
    o.line = e.line();
    o.reason = e.reason();
  }
  return o;
}

Outcome parseChunked(const std::string& text, size_t chunkBytes, uint64_t seed) {
  Outcome o;
  try {
    qelhost::CsvChunkReader reader(text, kName, chunkBytes);
    std::vector<size_t> order(reader.chunkCount());
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    for (size_t k : order) reader.parseChunk(k);
    o.series = reader.finish();
    o.ok = true;
  } catch (const CsvError& e) {
    o.line = e.line();
    o.reason = e.reason();
  }
  return o;
}

void checkSame(const Outcome& a, const Outcome& b) {
  QELFUZZ_CHECK(a.ok == b.ok, b.ok);
  if (!a.ok) {
    if (a.line != b.line || a.reason != b.reason)
      std::fprintf(stderr, "whole: %lld %s\nchunked: %lld %s\n", static_cast<long long>(a.line),
                   a.reason.c_str(), static_cast<long long>(b.line), b.reason.c_str());
    QELFUZZ_CHECK(a.line == b.line, b.line);
    QELFUZZ_CHECK(a.reason == b.reason, 0);
    return;
  }
  const BarSeries &s = a.series, &t = b.series;
  QELFUZZ_CHECK(s.bars.size() == t.bars.size(), t.bars.size());
  QELFUZZ_CHECK(s.hasVolume == t.hasVolume && s.intraday == t.intraday, 0);
  QELFUZZ_CHECK(s.priceDecimals == t.priceDecimals, t.priceDecimals);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    const qelhost::Bar &x = s.bars[i], &y = t.bars[i];
    QELFUZZ_CHECK(x.time == y.time && x.open == y.open && x.high == y.high && x.low == y.low &&
                      x.close == y.close && x.volume == y.volume,
                  static_cast<double>(i));
  }
}

// The file-level reader gives back exactly the bytes of the file.
void checkFileReader(const std::string& text) {
  const int fd = memfd_create("fuzz.csv", 0);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  QELFUZZ_CHECK(qelhost::readInputFile(path, text.size()) == text, text.size());
  if (!text.empty()) {
    bool refused = false;
    try {
      qelhost::readInputFile(path, text.size() - 1);
    } catch (const qelhost::InputFileError&) {
      refused = true;
    }
    QELFUZZ_CHECK(refused, text.size());
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint64_t seed = hashOf(data, size);
  // Sizes from one byte (a chunk per line) to past the whole input.
  const size_t chunkBytes = 1 + static_cast<size_t>(seed % (size + 64));
  checkSame(parseWhole(text), parseChunked(text, chunkBytes, seed >> 16));
  checkFileReader(text);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  BarSeries s;
  try {
    s = qelhost::parseBarsCsv(text, kName);
  } catch (const CsvError& e) {
    QELFUZZ_CHECK(e.file() == kName, 0);
    QELFUZZ_CHECK(e.line() >= 0 && static_cast<size_t>(e.line()) <= lines, e.line());
    QELFUZZ_CHECK(!e.reason().empty(), 0);
    const std::string head = std::string(kName) + ":" + std::to_string(e.line()) + ": ";
    QELFUZZ_CHECK(std::string(e.what()).rfind(head, 0) == 0, e.line());
    return 0;
  }
  // Anything else escaping (std::bad_alloc aside) crashes the target: a finding.
  checkSeries(s, lines);
  const std::string again = writeBack(s);
  if (again.empty()) return 0;
  const BarSeries t = qelhost::parseBarsCsv(again, kName);
  QELFUZZ_CHECK(t.bars.size() == s.bars.size(), t.bars.size());
  QELFUZZ_CHECK(t.hasVolume == s.hasVolume && t.intraday == s.intraday, 0);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    const qelhost::Bar &a = s.bars[i], &b = t.bars[i];
    QELFUZZ_CHECK(a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low &&
                      a.close == b.close && a.volume == b.volume,
                  static_cast<double>(i));
  }
  return 0;
}
