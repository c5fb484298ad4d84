/*
 * Locks the value series and the RSI for outside callers, and runs the swing-state machine on an
 * RSI of closes. An added or updated quote is checked, its close is rounded and stored, and the
 * RSI is recalculated from it. The swing steps then run on the result, held back while the RSI is
 * not above 0. The lock-free methods rely on the caller already holding the engine's lock.
 */
#include "oscillators/qelKRIClass.h"

#include <algorithm>

#include "model/qelRounding.h"

using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------- QELSeries

bool QELSeries::setData(bool newbar, double value) {
  Guard lock(critX);
  return setDataUnlocked(newbar, value);
}

double QELSeries::getData(int32_t bar) {
  Guard lock(critX);
  return getDataUnlocked(bar);
}

void QELSeries::getRecent(int32_t count, double* out) {
  Guard lock(critX);
  getRecentUnlocked(count, out);
}

int32_t QELSeries::getLen() {
  Guard lock(critX);
  return getLenUnlocked();
}

// ---------------------------------------------------------------- QELrsiCL

QELrsiCL::QELrsiCL(int32_t len) : period(len) {}

double QELrsiCL::calculate(bool newbar, const TQELQuotes& quotes) {
  Guard lock(critX);
  return calculateUnlocked(newbar, static_cast<int64_t>(quotes.size()),
                           [&](int64_t k) { return quotes[static_cast<size_t>(k)].Close; });
}

double QELrsiCL::getValue(int32_t offset) {
  Guard lock(critX);
  return getValueUnlocked(offset);
}

// ---------------------------------------------------------------- QELTolmCL

QELTolmCL::QELTolmCL(int32_t len)
    : QELSwingEngineCL(70.0, 30.0, 50.0, 0.1, 0.0), rsi(qel::oscPeriod(len)) {}

// An update of an empty engine stores its quote as the first one, as the quote store does.
inline void QELTolmCL::storeClose(bool newbar, double close) {
  const double c = qel::round8(close);
  quote.last.put(newbar, c);
  // Updates of the same bar overwrite the same slot, so the seed reads each early bar's last
  // close.
  if (quote.last.count <= kSeedCloses) quote.first[quote.last.count - 1] = c;
}

inline double QELTolmCL::rsiNow(bool newbar) {
  return rsi.calculateUnlocked(newbar, quote.last.count, [this](int64_t k) { return quote.at(k); });
}

double QELTolmCL::highestUnlocked(int32_t count) const {
  double result = 0.0;
  for (int32_t k = count; k >= 1; --k) {
    const double v = rsi.getValueUnlocked(k);
    // One value at or below 0, such as a bar from before the seed, voids the window: 0, 55, 60
    // gives 0, not 60.
    if (v <= 0) return 0.0;
    result = std::max(result, v);
  }
  return result;
}

double QELTolmCL::lowestUnlocked(int32_t count) const {
  // A count of 0 returns this start value unchanged.
  double result = 9999999.99;
  for (int32_t k = count; k >= 1; --k) {
    const double v = rsi.getValueUnlocked(k);
    if (v <= 0) return 0.0;
    result = std::min(result, v);
  }
  return result;
}

bool QELTolmCL::addQuoteUnlocked(double open, double high, double low, double close) {
  if (!qel::finitePrices(open, high, low, close)) return false;
  rsi.reserveNext();  // out of memory here changes nothing and reaches the export as such
  try {
    storeClose(true, close);
    // This already appends the new bar's RSI, so in the close step below offset 1 is the bar that
    // just closed.
    rsiNow(true);
    // The close step for the bar that just closed: R0 still holds its last RSI.
    if (nRS[0] > 0) {
      _published = false;
      closeStepWith([this](int32_t c) { return highestUnlocked(c); },
                    [this](int32_t c) { return lowestUnlocked(c); });
    }
    nRS[0] = getRSUnlocked();
    bar += 1;
    if (nRS[0] > 0) {
      outputStep();
      _published = true;
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool QELTolmCL::updateQuoteUnlocked(double open, double high, double low, double close) {
  if (!qel::finitePrices(open, high, low, close)) return false;
  rsi.reserveNext();  // an update of an empty engine adds its first bar
  try {
    storeClose(false, close);
    rsiNow(false);
    nRS[0] = getRSUnlocked();
    // Reached when the bar opened without an RSI above 0 and a later update lifts it; further
    // updates of that bar only refresh R0.
    if (nRS[0] > 0 && !_published) {
      outputStep();
      _published = true;
    }
  } catch (...) {
    return false;
  }
  return true;
}
