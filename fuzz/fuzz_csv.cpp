// The price-file reader on any text: it either returns bars it can vouch for or throws a
// CsvError naming the file and a line of it. Bars it returns must read back the same when
// written out again.
#include <cmath>
#include <string>

#include "fuzzInput.h"
#include "qelCsv.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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
