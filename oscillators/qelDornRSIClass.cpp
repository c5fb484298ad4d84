#include "oscillators/qelDornRSIClass.h"

#include <algorithm>
#include <cmath>

#include "model/qelRounding.h"

using Guard = std::lock_guard<std::recursive_mutex>;

QELDornRSICL::QELDornRSICL(int32_t len)
    : QELSwingEngineCL(70.0, 30.0, 50.0, 0.1, -200.0), var3(1.0 / qel::oscPeriod(len)) {}

inline bool QELDornRSICL::storeClose(bool newbar, double close) {
  return quote.put(newbar, qel::round8(close));
}

inline double QELDornRSICL::calcDornRSUnlocked(bool newbar) {
  if (quote.count < 2) return -99999.0;
  if (newbar) qel::rollAverages(bInit, a, b, a_1, b_1);
  const double change = quote.newest - quote.previous;
  // Recomputed from the previous bar's averages on every call: updates never compound.
  a = a_1 + (var3 * (change - a_1)) * 1.618;
  b = b_1 + var3 * (std::fabs(change) - b_1);
  const double ratio = b != 0 ? a / b : 0.0;
  // Not confined to 0..100, since only a carries the 1.618 gain: a first change of +1 gives a
  // ratio of 1.618 and an RS of 130.9, a first change of -1 gives -30.9.
  const double rs = (ratio + 1.0) * 50.0;
  if (newbar) {
    data4.push_back(qel::round8(rs));
  } else if (!data4.empty()) {
    data4.back() = qel::round8(rs);
  }
  return rs;
}

// Offset 0 is the bar just opened; the episode is made of the closed bars behind it.
template <class Pick>
inline double QELDornRSICL::extremeUnlocked(int32_t count, double start, Pick pick) const {
  const int64_t n = static_cast<int64_t>(data4.size());
  // Needs count closed bars besides the open one: with 5 values, count 2 reads indexes 3 and 2,
  // while count 5 gives 0.0.
  if (n <= count) return 0.0;
  double result = start;
  for (int32_t k = 1; k <= count; ++k) result = pick(result, data4[static_cast<size_t>(n - 1 - k)]);
  return result;
}

double QELDornRSICL::highestUnlocked(int32_t count) const {
  return extremeUnlocked(count, 0.0, [](double x, double y) { return std::max(x, y); });
}

double QELDornRSICL::lowestUnlocked(int32_t count) const {
  return extremeUnlocked(count, 9999999.0, [](double x, double y) { return std::min(x, y); });
}

bool QELDornRSICL::addQuoteUnlocked(double open, double high, double low, double close) {
  if (!qel::finitePrices(open, high, low, close)) return false;
  // Room first: out of memory then changes nothing and reaches the export as such.
  if (data4.size() == data4.capacity()) data4.reserve(std::max<size_t>(16, 2 * data4.size()));
  try {
    storeClose(true, close);
    calcDornRSUnlocked(true);
    // R0 still holds the closing bar's last RS, R1 the one before.
    closeStepWith([this](int32_t c) { return highestUnlocked(c); },
                  [this](int32_t c) { return lowestUnlocked(c); });
    nRS[0] = getRSUnlocked();
    bar += 1;
    outputStep();
    _published = true;
  } catch (...) {
    return false;
  }
  return true;
}

bool QELDornRSICL::updateQuoteUnlocked(double open, double high, double low, double close) {
  if (!qel::finitePrices(open, high, low, close)) return false;
  if (storeClose(false, close)) calcDornRSUnlocked(false);
  nRS[0] = getRSUnlocked();
  if (!_published) {
    outputStep();
    _published = true;
  }
  return true;
}

// addQuoteUnlocked already makes the newbar call for its bar; another would roll the averages
// again and append a second RS.
double QELDornRSICL::calcDornRS(bool newbar) {
  Guard lock(critX);
  return calcDornRSUnlocked(newbar);
}
