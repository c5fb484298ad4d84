/*
 * Stores an engine's price bars oldest first, with prices passed through round8, and keeps a
 * smoothed average true range (ATR) in step with them. Adding a bar appends the quote and then one
 * ATR entry, so a place in one list matches the same place in the other; updating rewrites the
 * newest of both. Readers answer 0 or an empty quote when the bar asked for is not held. The ATR
 * class takes no lock itself and relies on the store's, which is recursive because these methods
 * call one another.
 */
#include "engine/qelQuotesClass.h"

#include <algorithm>
#include <cmath>

#include "model/qelRounding.h"

using qel::round8;

// A period of at least 2 means calculate gets past its warm-up with three or more quotes, so the
// previous close exists.
QELatrCL::QELatrCL(int32_t len) : period(len > 2 ? len : 2) {}

// The return value is always 0.0; results are read through getATR and getATROffset. Until there
// are more quotes than the period, new bars get a 0.0 entry, which keeps the series aligned with
// the quotes.
double QELatrCL::calculate(bool newbar, const TQELQuotes& quotes) {
  const size_t n = quotes.size();
  if (n <= static_cast<size_t>(period)) {
    if (newbar) {
      _data.push_back(0.0);
      ++bar;
    }
    return 0.0;
  }
  if (newbar) {
    _data.push_back(0.0);  // first: should it fail, nothing has changed
    // The finished bar's average becomes the base for the new one. Updates of the same bar leave
    // it alone, so repeated ticks replace the bar's contribution instead of compounding it.
    prival = curval;
    ++bar;
  }
  const double h = quotes[n - 1].High;
  const double l = quotes[n - 1].Low;
  const double c = quotes[n - 2].Close;
  const double tr = std::max({std::fabs(h - l), std::fabs(c - h), std::fabs(c - l)});
  // With period 14, a previous average of 2.0 and a true range of 3.4, this gives (13 * 2.0 + 3.4)
  // / 14 = 2.1.
  curval = ((period - 1) * prival + tr) / period;
  if (!_data.empty()) _data.back() = curval;
  return 0.0;
}

double QELatrCL::getATR() const {
  if (_data.empty()) return 0.0;
  return round8(curval);
}

// Here off counts from the oldest bar, unlike priceBack, which counts from the newest.
double QELatrCL::getATROffset(int32_t off) const {
  if (off < 0 || static_cast<size_t>(off) >= _data.size()) return 0.0;
  return round8(_data[off]);
}

QELQuotesCL::QELQuotesCL() = default;

int32_t QELQuotesCL::getLen() const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return static_cast<int32_t>(_quotes.size());
}

bool QELQuotesCL::addQuote(double high, double low, double open, double close, int32_t bar,
                           double /*time*/) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  QELQuote q;
  q.High = round8(high);
  q.Low = round8(low);
  q.Open = round8(open);
  q.Close = round8(close);
  q.Bar = bar;
  _quotes.push_back(q);
  try {
    _atr.calculate(true, _quotes);
  } catch (...) {
    _quotes.pop_back();  // out of memory leaves the store as it was
    throw;
  }
  return true;
}

bool QELQuotesCL::updateQuote(double high, double low, double open, double close, int32_t bar,
                              double time) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (_quotes.empty()) return addQuote(high, low, open, close, bar, time);
  QELQuote& q = _quotes.back();
  q.High = round8(high);
  q.Low = round8(low);
  q.Open = round8(open);
  q.Close = round8(close);
  q.Bar = bar;
  _atr.calculate(false, _quotes);
  return true;
}

// Rewrites the oldest quote carrying this bar number and leaves the ATR series untouched; false
// when no quote has it.
bool QELQuotesCL::refreshQuote(double high, double low, double open, double close, int32_t bar,
                               double /*time*/) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  for (QELQuote& q : _quotes) {
    if (q.Bar == bar) {
      q.High = round8(high);
      q.Low = round8(low);
      q.Open = round8(open);
      q.Close = round8(close);
      return true;
    }
  }
  return false;
}

// Bar 0 is the newest: with 5 quotes, bar 1 reads index 3.
double QELQuotesCL::priceBack(int32_t bar, double QELQuote::*field) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const int64_t n = static_cast<int64_t>(_quotes.size());
  if (bar < 0 || bar >= n) return 0.0;
  return _quotes[n - 1 - bar].*field;
}

double QELQuotesCL::getOpen(int32_t bar) const { return priceBack(bar, &QELQuote::Open); }
double QELQuotesCL::getHigh(int32_t bar) const { return priceBack(bar, &QELQuote::High); }
double QELQuotesCL::getLow(int32_t bar) const { return priceBack(bar, &QELQuote::Low); }
double QELQuotesCL::getClose(int32_t bar) const { return priceBack(bar, &QELQuote::Close); }

QELQuote QELQuotesCL::getCurrentQuote() const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return _quotes.empty() ? QELQuote{} : _quotes.back();
}

int32_t QELQuotesCL::getCurrentBar() const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return _quotes.empty() ? 0 : _quotes.back().Bar;
}

double QELQuotesCL::getCurrentATR() const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return _atr.getATR();
}
double QELQuotesCL::getATR(int32_t bar) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return _atr.getATROffset(bar);
}

// Both bars are places from the oldest: 5 and 8 read indexes 4 to 8. A bar2 outside the store
// gives 0.0.
double QELQuotesCL::findLL(int32_t bar1, int32_t bar2) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const int64_t n = static_cast<int64_t>(_quotes.size());
  if (bar2 < 0 || bar2 > n - 1) return 0.0;
  double v = _quotes[bar2].Low;
  // The range deliberately starts one bar before bar1; bar1 - 1 is clamped at the oldest bar.
  for (int64_t i = std::max<int64_t>(int64_t{bar1} - 1, 0); i <= bar2; ++i)
    v = std::min(v, _quotes[i].Low);
  return v;
}

double QELQuotesCL::findHH(int32_t bar1, int32_t bar2) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const int64_t n = static_cast<int64_t>(_quotes.size());
  if (bar2 < 0 || bar2 > n - 1) return 0.0;
  double v = _quotes[bar2].High;
  for (int64_t i = std::max<int64_t>(int64_t{bar1} - 1, 0); i <= bar2; ++i)
    v = std::max(v, _quotes[i].High);
  return v;
}

// Walks the closes after a and stops at the first one beyond the line. From value 100 at bar 10 to
// 108 at bar 14 the slope is 2, and bars 11, 12 and 13 are tested against 100, 102 and 104.
template <class Beyond>
bool QELQuotesCL::lineTest(const QELPivot& a, const QELPivot& b, Beyond beyond) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const int64_t n = static_cast<int64_t>(_quotes.size());
  if (n <= 2) return false;
  const int64_t span = int64_t{b.PBar} - a.PBar;
  if (span <= 0) return true;
  const double slope = (b.PValue - a.PValue) / static_cast<double>(span);
  for (int64_t i = 0; i < span; ++i) {
    const int64_t j = int64_t{a.PBar} + 1 + i;
    if (j < 0 || j >= n) break;
    const double line = a.PValue + i * slope;
    if (beyond(line, _quotes[j].Close)) return false;
    // Ends before b's own bar or at the last stored quote; when b directly follows a, b's close
    // has already been tested.
    if (j + 1 >= b.PBar || j + 1 > n - 1) break;
  }
  return true;
}

// A close exactly on the line passes, here and in noneAbove.
bool QELQuotesCL::noneBelow(const QELPivot& a, const QELPivot& b) const {
  return lineTest(a, b, [](double line, double close) { return line > close; });
}

bool QELQuotesCL::noneAbove(const QELPivot& a, const QELPivot& b) const {
  return lineTest(a, b, [](double line, double close) { return close > line; });
}
