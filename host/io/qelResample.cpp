/*
 * Joins short bars into longer ones in two ways that share bucketStart(): resampleBars() makes one
 * pass over a vector, while Resampler takes bars singly and can redo the newest. Both need bars
 * oldest first, since a bar is compared only with the bucket being filled. applyTimeframe() goes
 * through resampleSeries(), which first refuses a timeframe shorter than the smallest step between
 * the bars. Stamps and lengths are 64-bit microseconds.
 */
#include "host/io/qelResample.h"

#include <algorithm>
#include <cfloat>

namespace qelhost {

namespace {
constexpr int64_t kMinute = int64_t{60} * 1000000;
constexpr int64_t kDay = 1440 * kMinute;
// 1970-01-01 was a Thursday: Monday 1969-12-29 starts the week of stamp 0.
constexpr int64_t kMondayBefore = -3 * kDay;

// Rounds down where plain division rounds towards zero: -1 / 5 gives 0 with a remainder, so one is
// taken off and the result is -1. Stamps before the origin thus get the bucket that begins before
// them.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

const std::vector<Timeframe>& knownTimeframes() {
  static const std::vector<Timeframe> k = {{"5m", 5 * kMinute},  {"15m", 15 * kMinute}, {"30m", 30 * kMinute},
                                           {"1h", 60 * kMinute}, {"4h", 240 * kMinute}, {"1d", kDay},
                                           {"1w", 7 * kDay}};
  return k;
}

// `out` counts only when true is returned, as it may already hold the names before a bad one. An
// empty text or a trailing comma gives an empty name, which matches no timeframe and is refused.
bool parseTimeframes(const std::string& text, std::vector<Timeframe>& out, std::string& error) {
  out.clear();
  std::string list;
  for (const Timeframe& t : knownTimeframes()) list += (list.empty() ? "" : ", ") + t.name;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    const std::string name = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const auto& k = knownTimeframes();
    const auto it = std::find_if(k.begin(), k.end(), [&](const Timeframe& t) { return t.name == name; });
    if (it == k.end()) {
      error = "takes " + list + " (or several, separated by commas, e.g. 1h,4h,1d), not " +
              quoteField(name);
      return false;
    }
    if (std::any_of(out.begin(), out.end(), [&](const Timeframe& t) { return t.name == name; })) {
      error = "names " + quoteField(name) + " twice";
      return false;
    }
    out.push_back(*it);
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

int64_t bucketStart(int64_t t, int64_t micros) {
  // For one-week buckets, stamp 0 is three days past the origin, floors to bucket 0 and so starts
  // at -3 days, the Monday.
  const int64_t origin = micros % (7 * kDay) == 0 ? kMondayBefore : 0;
  return origin + floorDiv(t - origin, micros) * micros;
}

int64_t shortestStep(const std::vector<Bar>& bars) {
  int64_t step = 0;
  for (size_t i = 1; i < bars.size(); ++i) {
    const int64_t d = bars[i].time - bars[i - 1].time;
    if (step == 0 || d < step) step = d;
  }
  return step;
}

std::string lengthText(int64_t micros) {
  const struct {
    int64_t unit;
    const char* name;
  } kUnits[] = {{7 * kDay, "w"}, {kDay, "d"}, {60 * kMinute, "h"}, {kMinute, "m"}, {1000000, "s"}};
  // Longest unit first, and only an exact multiple will do: 90 minutes is no whole number of
  // hours, so it becomes "90m".
  for (const auto& u : kUnits)
    if (micros >= u.unit && micros % u.unit == 0) return std::to_string(micros / u.unit) + u.name;
  return std::to_string(micros) + "us";
}

// Rebuilt from its two parts each time, so a redone newest bar counts once: 10 before it and a
// volume going from 5 to 7 gives 17, not 22.
void Resampler::join() {
  if (!haveBefore_) {
    forming_ = newest_;
  } else {
    forming_ = before_;
    forming_.high = std::max(before_.high, newest_.high);
    forming_.low = std::min(before_.low, newest_.low);
    forming_.close = newest_.close;
    forming_.volume = std::min<double>(before_.volume + newest_.volume, FLT_MAX);
  }
  forming_.time = bucketStart(newest_.time, micros_);
}

bool Resampler::add(const Bar& bar, Bar& completed, bool& hadBucket) {
  hadBucket = any_;
  const bool fresh = !any_ || bucketStart(bar.time, micros_) != forming_.time;
  if (fresh) {
    if (any_) completed = forming_;
    haveBefore_ = false;
  } else {
    // The old newest bar is fixed inside before_ here; update() can no longer change it.
    before_ = forming_;
    haveBefore_ = true;
  }
  newest_ = bar;
  any_ = true;
  join();
  return fresh;
}

std::vector<Bar> Resampler::restart(const std::vector<Bar>& bars) {
  any_ = haveBefore_ = false;
  std::vector<Bar> out;
  Bar done;
  bool had = false;
  for (const Bar& b : bars)
    if (add(b, done, had) && had) out.push_back(done);
  // add() hands out a bucket only when a later one begins, so the last is still in forming_.
  if (any_) out.push_back(forming_);
  return out;
}

void Resampler::update(const Bar& bar) {
  if (!any_) return;
  newest_ = bar;
  join();
}

std::vector<Bar> resampleBars(const std::vector<Bar>& bars, int64_t micros) {
  std::vector<Bar> out;
  if (bars.empty()) return out;
  out.reserve(static_cast<size_t>(std::min<int64_t>(
      static_cast<int64_t>(bars.size()),
      (bars.back().time - bars.front().time) / micros + 2)));
  // One pass without the incremental bookkeeping; it joins in the same order, so the two agree
  // to the bit.
  Bar cur = bars.front();
  cur.time = bucketStart(cur.time, micros);
  int64_t end = cur.time + micros;
  for (size_t i = 1; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    // `end` is exclusive and is worked out again from the bar that passes it, so a gap of several
    // buckets adds no empty ones.
    if (b.time >= end) {
      out.push_back(cur);
      cur = b;
      cur.time = bucketStart(b.time, micros);
      end = cur.time + micros;
      continue;
    }
    cur.high = std::max(cur.high, b.high);
    cur.low = std::min(cur.low, b.low);
    cur.close = b.close;
    // Held within single precision, as the reader holds each volume.
    cur.volume = std::min<double>(cur.volume + b.volume, FLT_MAX);
  }
  out.push_back(cur);
  return out;
}

BarSeries resampleSeries(const BarSeries& series, const Timeframe& tf) {
  const int64_t step = shortestStep(series.bars);
  if (step > 0 && tf.micros < step)
    throw CsvError(series.path, 0,
                   "--timeframe " + tf.name + " is finer than the file's bars, which are " + lengthText(step) +
                       " apart; give " + lengthText(step) + " or longer");
  BarSeries out;
  out.path = series.path;
  out.symbol = series.symbol;
  out.hasVolume = series.hasVolume;
  out.reversed = series.reversed;
  out.priceDecimals = series.priceDecimals;
  out.intraday = series.intraday && tf.micros < kDay;
  out.notices = series.notices;
  out.bars = resampleBars(series.bars, tf.micros);
  return out;
}

void applyTimeframe(BarSeries& series, const CsvOptions& csv) {
  // A throw from resampleSeries() comes before the assignment and leaves `series` as it was.
  if (csv.timeframes.size() == 1) series = resampleSeries(series, csv.timeframes[0]);
}

}  // namespace qelhost
