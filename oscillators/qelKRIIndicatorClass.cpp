#include "qelKRIIndicatorClass.h"

#include <cmath>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {
constexpr double kNoRS = -99999.0;
constexpr double kSellZone = 88.6;
constexpr double kBuyZone = 11.3;

// round8 of a value that round8 gave is that value again while its magnitude is below 2e7:
// there the product with 1e8 lies within 0.45 of the integer it was rounded to.
inline double round8Again(double rounded) {
  return std::fabs(rounded) < 2e7 ? rounded : qel::round8(rounded);
}
}  // namespace

QELkriCL::QELkriCL(int32_t len) : period(qel::oscPeriod(len)), var3(1.0 / period) {}

bool QELkriCL::store(QELSeries& s, bool newbar, double value) {
  const bool ok = s.setDataUnlocked(newbar, value);
  if (newbar && !ok) ++_lostPushes;
  return ok;
}

double QELkriCL::calcRS1(bool newbar) {
  Guard lock(critX);
  return calcRS1Unlocked(newbar);
}

double QELkriCL::calcRS1Unlocked(bool newbar) {
  double c0 = 0.0, c1 = 0.0;
  if (!qel::lastTwoCloses(quote, c0, c1)) return kNoRS;
  if (newbar) {
    if (!bInit) {
      a_1 = 0.0;
      b_1 = 0.0;
      bInit = true;
    } else {
      a_1 = a;
      b_1 = b;
    }
  }
  const double change = c0 - c1;
  a = a_1 + (var3 * (change - a_1)) * LevVar;
  b = b_1 + (var3 * (std::fabs(change) - b_1)) * LevVar;
  const double ratio = (b != 0 && a != 0) ? a / b : 0.0;
  const double rs1 = (ratio + 1.0) * 50.0;
  store(data4, newbar, rs1);
  return rs1;
}

double QELkriCL::calcRS2(bool newbar) {
  Guard lock(critX);
  _stage2Fresh = false;
  return calcRS2Unlocked(newbar);
}

double QELkriCL::calcRS2Unlocked(bool newbar) {
  if (data5.getLenUnlocked() < 2) return 0.0;
  if (newbar) {
    if (!bInit1) {
      aa_1 = 0.0;
      bb_1 = 0.0;
      bInit1 = true;
    } else {
      aa_1 = aa;
      bb_1 = bb;
    }
  }
  double x[2];
  data5.getRecentUnlocked(2, x);
  const double change = x[0] - x[1];
  // ProcVar / P exceeds 1 for P = 2 and 3; it is used as it is.
  aa = aa_1 + (var3 * (change - aa_1)) * ProcVar;
  bb = bb_1 + (var3 * (std::fabs(change) - bb_1)) * ProcVar;
  const double ratio = (bb != 0 && aa != 0) ? aa / bb : 0.0;
  const double rs2 = (ratio * 1.618 + 1.0) * 50.0;
  store(data9, newbar, rs2);
  return rs2;
}

double QELkriCL::calcWMA(bool newbar) {
  Guard lock(critX);
  _stage2Fresh = false;
  return calcWMAUnlocked(newbar);
}

double QELkriCL::calcWMAUnlocked(bool newbar) {
  if (data9.getLenUnlocked() <= period1) return 0.0;
  double x[period1];
  data9.getRecentUnlocked(period1, x);
  double sum = 0.0;
  double weights = 0.0;
  for (int32_t i = 0; i < period1; ++i) {
    sum += x[i] * static_cast<double>(period1 - i);
    weights += static_cast<double>(period1 - i);
  }
  const double value = sum != 0 ? sum / weights : sum;
  store(data10, newbar, value);
  return value;
}

void QELkriCL::walkDots(double o1, double h1, double l1, double c1) {
  while (_firstWatched < HDot.size() && bar - HDot[_firstWatched].BIndex >= kDotLife)
    ++_firstWatched;
  for (size_t k = _firstWatched; k < HDot.size(); ++k) {
    KRIDot& d = HDot[k];
    if (!d.Active || bar - d.BIndex >= kDotLife) continue;
    // Stages in reverse order, so each one needs a later bar than the one before it.
    const bool withSignal = d.Direction > 0 ? c1 > o1 : c1 < o1;
    if (d.firstConfirm && !d.secondConfirm && withSignal) {
      data11.setDataUnlocked(false, d.Direction > 0 ? 1.0 : -1.0);
      d.secondConfirm = true;
      d.Active = false;
    }
    if (d.Retrace && !d.firstConfirm && withSignal) d.firstConfirm = true;
    if (!d.Retrace && (d.Direction > 0 ? l1 < d.Value : h1 > d.Value)) d.Retrace = true;
  }
}

bool QELkriCL::addQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  if (!qel::finitePrices(open, high, low, close)) return false;
  const double kNow = getKRIUnlocked();  // the bar that is closing
  const double kPrev = getPriorKRIUnlocked();
  bar += 1;
  if (!quote.addQuoteUnlocked(high, low, open, close, bar)) return false;
  try {
    const uint32_t lostBefore = _lostPushes;
    store(data11, true, 0.0);
    calcRS1Unlocked(true);
    nRS[2] = nRS[1];
    nRS[1] = nRS[0];
    nRS[0] = getRSUnlocked();
    if (nRS[2] == kNoRS) return true;

    if (data5.getLenUnlocked() > period) {
      // Refresh the closing bar's stage-2 and index values, unless nothing they read has
      // changed since they were last worked out.
      if (!_stage2Fresh) {
        calcRS2Unlocked(false);
        calcWMAUnlocked(false);
        _stage2Fresh = true;
      }
      const double o1 = quote.priceBackUnlocked(1, &QELQuote::Open);
      const double h1 = quote.priceBackUnlocked(1, &QELQuote::High);
      const double l1 = quote.priceBackUnlocked(1, &QELQuote::Low);
      const double c1 = quote.priceBackUnlocked(1, &QELQuote::Close);
      walkDots(o1, h1, l1, c1);
      // New dots are first watched on the next bar.
      if (kNow < kSellZone && kPrev >= kSellZone) {
        KRIDot d;
        d.Value = h1;
        d.Direction = -1;
        d.BIndex = bar;
        d.Active = true;
        HDot.push_back(d);
      }
      if (kNow > kBuyZone && kPrev <= kBuyZone) {
        KRIDot d;
        d.Value = l1;
        d.Direction = 1;
        d.BIndex = bar;
        d.Active = true;
        HDot.push_back(d);
      }
    }

    // nRS[0] is a rounded read, so it is its own rounded form.
    if (!data5.setRoundedUnlocked(true, nRS[0], round8Again(nRS[0]))) ++_lostPushes;
    _stage2Fresh = false;
    if (data5.getLenUnlocked() > period) {
      calcRS2Unlocked(true);
      calcWMAUnlocked(true);
      _stage2Fresh = true;
    }
    // The closing update with the same prices would recompute every value from the same
    // inputs and store it again unchanged, as long as every new entry of this bar was stored.
    if (_lostPushes != lostBefore) {
      _stage2Fresh = false;
      updateQuoteUnlocked(open, high, low, close);
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool QELkriCL::updateQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  return updateQuoteUnlocked(open, high, low, close);
}

bool QELkriCL::updateQuoteUnlocked(double open, double high, double low, double close) {
  if (!qel::finitePrices(open, high, low, close)) return false;
  if (!quote.updateQuoteUnlocked(high, low, open, close, bar)) return false;
  try {
    calcRS1Unlocked(false);
    nRS[0] = getRSUnlocked();
    if (nRS[1] != kNoRS) {
      data5.setRoundedUnlocked(false, nRS[0], round8Again(nRS[0]));
      _stage2Fresh = false;
      if (data5.getLenUnlocked() > period) {
        calcRS2Unlocked(false);
        calcWMAUnlocked(false);
        _stage2Fresh = true;
      }
    }
  } catch (...) {
    return false;
  }
  return true;
}

double QELkriCL::getRS() {
  Guard lock(critX);
  return getRSUnlocked();
}

double QELkriCL::getRSUnlocked() {
  return data4.getDataUnlocked(0);
}

double QELkriCL::getKRI() {
  Guard lock(critX);
  return getKRIUnlocked();
}

double QELkriCL::getKRIUnlocked() {
  return data10.getDataUnlocked(0);
}

double QELkriCL::getPriorKRI() {
  Guard lock(critX);
  return getPriorKRIUnlocked();
}

double QELkriCL::getPriorKRIUnlocked() {
  return data10.getLenUnlocked() >= 2 ? data10.getDataUnlocked(1) : 0.0;
}

double QELkriCL::getRawKRI() {
  Guard lock(critX);
  return data9.getDataUnlocked(0);
}

double QELkriCL::getKRIDot() {
  Guard lock(critX);
  return data11.getDataUnlocked(0);
}
