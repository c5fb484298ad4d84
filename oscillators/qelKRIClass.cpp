#include "qelKRIClass.h"

#include <algorithm>

#include "qelRounding.h"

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

double QELrsiCL::rsiOf(double up, double dn) const {
  // Without losses rs is taken as 100, so a one-way rise reads 99.0099..., never 100.
  const double rs = dn > 0 ? up / dn : 100.0;
  return 100.0 - 100.0 / (1.0 + rs);
}

double QELrsiCL::calculate(bool newbar, const TQELQuotes& quotes) {
  Guard lock(critX);
  const int64_t n = static_cast<int64_t>(quotes.size());
  const int64_t p = period;
  if (n <= p) {
    if (newbar) {
      _data.push_back(0.0);
      ++bar;
    }
    bInit = false;
    bPrimed = false;
    return 0.0;
  }
  const int64_t i = n - 1;
  auto close = [&](int64_t k) { return quotes[static_cast<size_t>(k)].Close; };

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
    return value;
  }

  if (!newbar && bPrimed) return _data.back();

  if (newbar) {
    bPrimed = false;
    firstUp = avgUp;
    firstDn = avgDn;
    _data.push_back(0.0);
    ++bar;
  }
  const double change = close(i) - close(i - 1);
  const double gain = std::max(change, 0.0);
  const double loss = std::max(-change, 0.0);
  // Always from the previous bar's averages, so same-bar updates never compound.
  avgUp = (firstUp * static_cast<double>(p - 1) + gain) / static_cast<double>(p);
  avgDn = (firstDn * static_cast<double>(p - 1) + loss) / static_cast<double>(p);
  const double value = rsiOf(avgUp, avgDn);
  _data.back() = value;
  return value;
}

double QELrsiCL::getValue(int32_t offset) {
  Guard lock(critX);
  return getValueUnlocked(offset);
}

// ---------------------------------------------------------------- QELTolmCL

QELTolmCL::QELTolmCL(int32_t len)
    : QELSwingStateCL(70.0, 30.0, 50.0, 0.1, 0.0), rsi(qel::oscPeriod(len)) {}

bool QELTolmCL::addQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  if (!qel::finitePrices(open, high, low, close)) return false;
  if (!quote.addQuoteUnlocked(high, low, open, close, bar)) return false;
  try {
    rsi.calculate(true, *quote.quotesArray());
    calculate(true);  // R0 still holds the closing bar's last RSI
    nRS[0] = getRS();
    bar += 1;
    calculate(false);
  } catch (...) {
    return false;
  }
  return true;
}

bool QELTolmCL::updateQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  if (!qel::finitePrices(open, high, low, close)) return false;
  if (!quote.updateQuoteUnlocked(high, low, open, close, bar)) return false;
  try {
    rsi.calculate(false, *quote.quotesArray());
    nRS[0] = getRS();
    calculate(false);
  } catch (...) {
    return false;
  }
  return true;
}

double QELTolmCL::highest(int32_t count) {
  Guard lock(critX);
  double result = 0.0;
  for (int32_t k = count; k >= 1; --k) {
    const double v = rsi.getValueUnlocked(k);
    if (v <= 0) return 0.0;
    result = std::max(result, v);
  }
  return result;
}

double QELTolmCL::lowest(int32_t count) {
  Guard lock(critX);
  double result = 9999999.99;
  for (int32_t k = count; k >= 1; --k) {
    const double v = rsi.getValueUnlocked(k);
    if (v <= 0) return 0.0;
    result = std::min(result, v);
  }
  return result;
}

bool QELTolmCL::calculate(bool newbar) {
  Guard lock(critX);
  if (nRS[0] <= 0) return false;
  if (newbar) {
    closeStep();
  } else {
    outputStep();
  }
  return true;
}

double QELTolmCL::getRS() {
  Guard lock(critX);
  return rsi.getValueUnlocked(0);
}

double QELTolmCL::getLastCSH() {
  Guard lock(critX);
  return nLastCSH;
}

double QELTolmCL::getLastCSL() {
  Guard lock(critX);
  return nLastCSL;
}

int32_t QELTolmCL::getAlertState() {
  Guard lock(critX);
  return nAlert;
}

int32_t QELTolmCL::getBullBearState() {
  Guard lock(critX);
  return bullBearState();
}
