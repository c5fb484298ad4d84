#pragma once
// Value series and RSI primitives of the oscillators, and the RSI Tolm engine.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "model/qelRecords.h"
#include "model/qelRounding.h"
#include "oscillators/qelSwingState.h"
#include "qelcore.h"  // QEL_MAX_PRICE

namespace qel {

// Equal down to the sign of a zero: a value recomputed from the same bits gives the same bits.
inline bool sameBits(double x, double y) {
  return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
}

// Oscillator periods are limited to 2..100.
inline int32_t oscPeriod(int32_t len) { return len < 2 ? 2 : (len > 100 ? 100 : len); }

// A NaN, infinite or huge price would poison every running average of the engine for good.
// Also false for NaN: every comparison with it is false.
inline bool finitePrices(double open, double high, double low, double close) {
  return std::fabs(open) <= QEL_MAX_PRICE && std::fabs(high) <= QEL_MAX_PRICE &&
         std::fabs(low) <= QEL_MAX_PRICE && std::fabs(close) <= QEL_MAX_PRICE;
}

// The newest two closes of an RSI engine, rounded to 8 decimals as they arrive: its RSI reads
// no other price. An update of an empty engine stores its close as the first one, as a quote
// store does.
struct RecentCloses {
  int64_t count = 0;
  double newest = 0.0, previous = 0.0;
  // False when a same-bar update leaves the newest close as it was.
  bool put(bool newbar, double rounded) {
    if (newbar || count == 0) {
      previous = newest;
      ++count;
    } else if (sameBits(rounded, newest)) {
      return false;
    }
    newest = rounded;
    return true;
  }
};

// At a new bar the averages of the bar just closed become the base the new bar's are
// recomputed from; the first new bar starts them from zero.
inline void rollAverages(bool& started, double a, double b, double& a_1, double& b_1) {
  a_1 = started ? a : 0.0;
  b_1 = started ? b : 0.0;
  started = true;
}

}  // namespace qel

// One value per bar, read backwards from the newest; reads are rounded to 8 decimals, the
// stored values are not.
class QELSeries {
 public:
  QELSeries() = default;

  // newbar: append value; otherwise overwrite the newest entry (false on an empty series).
  bool setData(bool newbar, double value);
  // Entry `bar` places back from the newest, rounded; 0.0 outside the series.
  double getData(int32_t bar);
  // getData(0) .. getData(count - 1) into out, under one lock.
  void getRecent(int32_t count, double* out);
  int32_t getLen();

  // The same without the series' own lock, for the engine that owns the series: it holds its
  // own lock for the whole call and is the series' only user.
  bool setDataUnlocked(bool newbar, double value) {
    if (newbar) {
      try {
        data.push_back({value, qel::round8(value)});
      } catch (...) {
        return false;
      }
      return true;
    }
    if (data.empty()) return false;
    data.back() = {value, qel::round8(value)};
    return true;
  }
  double getDataUnlocked(int32_t bar) const {
    const int64_t n = static_cast<int64_t>(data.size());
    if (bar < 0 || bar >= n) return 0.0;
    return data[static_cast<size_t>(n - 1 - bar)].rounded;
  }
  void getRecentUnlocked(int32_t count, double* out) const {
    const int64_t n = static_cast<int64_t>(data.size());
    for (int32_t k = 0; k < count; ++k)
      out[k] = k < n ? data[static_cast<size_t>(n - 1 - k)].rounded : 0.0;
  }
  int32_t getLenUnlocked() const { return static_cast<int32_t>(data.size()); }

 private:
  // Each value as written and as it is read, rounded once when it is written: reads far
  // outnumber writes.
  struct Entry {
    double value;
    double rounded;
  };
  std::vector<Entry> data;
  std::recursive_mutex critX;
};

// The newest K entries of a series, for an engine that never reads further back: entries hold
// the rounded form that QELSeries::getData would return. No lock, no allocation, constant size.
template <int32_t K>
class QELRecentSeries {
 public:
  // newbar: append; otherwise overwrite the newest entry (false on an empty series).
  bool put(bool newbar, double rounded) {
    if (newbar) {
      for (int32_t k = K - 1; k > 0; --k) _e[k] = _e[k - 1];
      ++_len;
    } else if (_len == 0) {
      return false;
    }
    _e[0] = rounded;
    return true;
  }
  // Entry `Bar` places back from the newest; 0.0 outside the series.
  template <int32_t Bar>
  double get() const {
    static_assert(Bar >= 0 && Bar < K, "read beyond the kept entries");
    return Bar < _len ? _e[Bar] : 0.0;
  }
  int64_t length() const { return _len; }

 private:
  double _e[K] = {};
  int64_t _len = 0;
};

// Wilder RSI of the closes of a quote store, one value per quote.
class QELrsiCL {
 public:
  explicit QELrsiCL(int32_t len);

  // Updates the RSI for the newest quote and returns it (0.0 while collecting).
  double calculate(bool newbar, const TQELQuotes& quotes);
  // The same without the lock, for the owning engine while it holds its own, on n closes
  // read through close(k), k counted from the oldest. Only the newest two are read, except at
  // the seed, which reads the first P + 1.
  template <class CloseAt>
  double calculateUnlocked(bool newbar, int64_t n, CloseAt close);
  // Room for the value of one more bar, so that the calculation that follows cannot fail
  // half way: out of memory then fails the call before it changed anything.
  void reserveNext() {
    if (_data.size() == _data.capacity()) _data.reserve(std::max<size_t>(16, 2 * _data.size()));
  }
  // RSI `offset` bars back from the newest, unrounded; 0.0 outside.
  double getValue(int32_t offset);
  // The same without the lock, for the owning engine while it holds its own.
  double getValueUnlocked(int32_t offset) const {
    const int64_t n = static_cast<int64_t>(_data.size());
    if (offset < 0 || offset >= n) return 0.0;
    return _data[static_cast<size_t>(n - 1 - offset)];
  }

 private:
  bool bInit = false;
  bool bPrimed = false;
  int32_t period;
  int32_t bar = 0;
  double firstUp = 0.0;
  double firstDn = 0.0;
  double avgUp = 0.0;
  double avgDn = 0.0;
  std::recursive_mutex critX;
  TArrDouble _data;
  // The gain and loss of the newest bar's last calculation, valid once it has been
  // calculated: a same-bar update starts from the same averages, so an unchanged gain or
  // loss gives the same average again.
  bool _barCalculated = false;
  double _gain = 0.0;
  double _loss = 0.0;

  double rsiOf(double up, double dn) const {
    // Without losses rs is taken as 100, so a one-way rise reads 99.0099..., never 100.
    const double rs = dn > 0 ? up / dn : 100.0;
    return 100.0 - 100.0 / (1.0 + rs);
  }
};

template <class CloseAt>
double QELrsiCL::calculateUnlocked(bool newbar, int64_t n, CloseAt close) {
  const int64_t p = period;
  if (n <= p) {
    if (newbar) {
      _data.push_back(0.0);
      ++bar;
    }
    bInit = false;
    bPrimed = false;
    _barCalculated = false;
    return 0.0;
  }
  const int64_t i = n - 1;

  if (!bInit) {
    // Seed from the P - 1 changes that end at the previous quote, each sum over P.
    double up = 0.0;
    double dn = 0.0;
    for (int64_t k = p - 1; k >= 1; --k) {
      up += std::max(close(i - k) - close(i - k - 1), 0.0);
      dn += std::max(close(i - k - 1) - close(i - k), 0.0);
    }
    up = up / static_cast<double>(p);
    dn = dn / static_cast<double>(p);
    const double value = rsiOf(up, dn);
    bInit = true;
    firstUp = avgUp = up;
    firstDn = avgDn = dn;
    _data.push_back(value);
    ++bar;
    bPrimed = true;
    _barCalculated = false;
    return value;
  }

  if (!newbar && bPrimed) return _data.back();

  if (newbar) {
    bPrimed = false;
    firstUp = avgUp;
    firstDn = avgDn;
    _data.push_back(0.0);
    ++bar;
    _barCalculated = false;
  }
  const double change = close(i) - close(i - 1);
  const double gain = std::max(change, 0.0);
  const double loss = std::max(-change, 0.0);
  const bool sameUp = _barCalculated && qel::sameBits(gain, _gain);
  const bool sameDn = _barCalculated && qel::sameBits(loss, _loss);
  if (sameUp && sameDn) return _data.back();
  // Always from the previous bar's averages, so same-bar updates never compound.
  if (!sameUp) avgUp = (firstUp * static_cast<double>(p - 1) + gain) / static_cast<double>(p);
  if (!sameDn) avgDn = (firstDn * static_cast<double>(p - 1) + loss) / static_cast<double>(p);
  _gain = gain;
  _loss = loss;
  _barCalculated = true;
  const double value = rsiOf(avgUp, avgDn);
  _data.back() = value;
  return value;
}

// The swing-state machine on a classic RSI.
class QELTolmCL : public QELSwingEngineCL<QELTolmCL> {
 public:
  explicit QELTolmCL(int32_t len);

  // Lock-free forms, for the exports (see QELSwingEngineCL). Nothing steps while the RSI is
  // not above 0.
  bool addQuoteUnlocked(double open, double high, double low, double close);
  bool updateQuoteUnlocked(double open, double high, double low, double close);
  double getRSUnlocked() { return rsi.getValueUnlocked(0); }

 private:
  friend class QELSwingEngineCL<QELTolmCL>;

  // The engine's closes, rounded to 8 decimals as they arrive. The RSI reads the newest two,
  // and once, at its seed, the first P + 1; so only those are kept.
  static constexpr int32_t kSeedCloses = 101;  // the longest period plus one
  struct TolmCloses {
    qel::RecentCloses last;
    double first[kSeedCloses] = {};
    double at(int64_t k) const {
      if (k == last.count - 1) return last.newest;
      if (k == last.count - 2) return last.previous;
      return k < kSeedCloses ? first[k] : 0.0;  // beyond the seed: never read
    }
  };
  TolmCloses quote;
  QELrsiCL rsi;
  int32_t bar = 0;

  inline void storeClose(bool newbar, double close);
  inline double rsiNow(bool newbar);
  double highestUnlocked(int32_t count) const;
  double lowestUnlocked(int32_t count) const;
  bool stepHeld() const { return nRS[0] <= 0; }
};
