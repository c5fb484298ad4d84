#pragma once
// Bars of a longer timeframe made from the bars of a file: buckets on UTC boundaries (weeks from
// Monday), the open of the first bar, the highest high, the lowest low, the close of the last bar
// and the sum of the volumes. A bucket with no bar is no bar (gaps stay gaps); the newest bucket,
// complete or not, is the forming bar.
#include <cstdint>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"

namespace qelhost {

// The timeframes --timeframe takes, shortest first: 5m 15m 30m 1h 4h 1d 1w.
const std::vector<Timeframe>& knownTimeframes();

// "4h" or "1h,4h,1d" into timeframes, in the order given; false with `error` ("takes 5m, …,
// not "7m"", for "--timeframe: " to lead) for an unknown or repeated one.
bool parseTimeframes(const std::string& text, std::vector<Timeframe>& out, std::string& error);

// The start of the bucket of length `micros` that holds stamp `t`.
int64_t bucketStart(int64_t t, int64_t micros);

// The shortest step between two neighbouring bars (0 with fewer than two bars).
int64_t shortestStep(const std::vector<Bar>& bars);

// "15m", "4h", "1d", "90s": a length as people write it.
std::string lengthText(int64_t micros);

// Bars fed one by one, oldest first, into buckets: what live following needs.
class Resampler {
 public:
  explicit Resampler(int64_t micros) : micros_(micros) {}

  // Starts again from `bars` (oldest first): every bucket, the forming one last.
  std::vector<Bar> restart(const std::vector<Bar>& bars);

  // The next bar, later than every bar fed. True when it began a new bucket: the bucket before,
  // now complete, is in `completed` (when there was one; `hadBucket` says so).
  bool add(const Bar& bar, Bar& completed, bool& hadBucket);
  // The newest bar fed again with new prices (the same stamp): the forming bar follows it.
  void update(const Bar& bar);
  bool empty() const { return !any_; }
  // The bucket being filled, as it stands.
  const Bar& forming() const { return forming_; }

 private:
  int64_t micros_;
  bool any_ = false, haveBefore_ = false;
  Bar before_;   // the bucket's bars before the newest, joined
  Bar newest_;   // the newest bar fed
  Bar forming_;  // before_ joined with newest_
  void join();
};

// Every bucket of `bars`, the newest (the forming one) last.
std::vector<Bar> resampleBars(const std::vector<Bar>& bars, int64_t micros);

// The series at timeframe `tf`; throws CsvError (line 0) when `tf` is finer than the series' bars.
BarSeries resampleSeries(const BarSeries& series, const Timeframe& tf);

// The series as `csv.timeframes` asks when it names one timeframe; unchanged otherwise.
void applyTimeframe(BarSeries& series, const CsvOptions& csv);

}  // namespace qelhost
