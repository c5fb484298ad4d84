#include "oscillators/qelKRIIndicatorClass.h"

#include <algorithm>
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

// The steps of an add or update, inlined into it so that their values pass from step to step
// in registers.
#define QEL_KRI_INLINE [[gnu::always_inline]] inline

QELkriCL::QELkriCL(int32_t len) : period(qel::oscPeriod(len)), var3(1.0 / period) {}

// A store without quotes takes an update as its first quote.
QEL_KRI_INLINE void QELkriCL::storeQuote(bool newbar, double open, double high, double low,
                                          double close) {
  if (newbar || quote.count == 0) {
    quote.previous = quote.newest;
    ++quote.count;
  }
  quote.newest = {open, high, low, qel::round8(close)};
}

QEL_KRI_INLINE void QELkriCL::flushWMA() {
  if (!_wmaPending) return;
  data10.put(false, qel::round8(_wmaValue));
  _wmaPending = false;
}

QEL_KRI_INLINE double QELkriCL::calcRS1Unlocked(bool newbar) {
  if (quote.count < 2) return kNoRS;
  const double c0 = quote.newest.Close;
  const double c1 = quote.previous.Close;
  if (newbar) qel::rollAverages(bInit, a, b, a_1, b_1);
  const double change = c0 - c1;
  a = a_1 + (var3 * (change - a_1)) * LevVar;
  b = b_1 + (var3 * (std::fabs(change) - b_1)) * LevVar;
  const double ratio = (b != 0 && a != 0) ? a / b : 0.0;
  const double rs1 = (ratio + 1.0) * 50.0;
  data4.put(newbar, qel::round8(rs1));
  return rs1;
}

QEL_KRI_INLINE double QELkriCL::calcRS2Unlocked(bool newbar) {
  if (data5.length() < 2) return 0.0;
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
  const double change = data5.get<0>() - data5.get<1>();
  // ProcVar / P exceeds 1 for P = 2 and 3; it is used as it is.
  aa = aa_1 + (var3 * (change - aa_1)) * ProcVar;
  bb = bb_1 + (var3 * (std::fabs(change) - bb_1)) * ProcVar;
  const double ratio = (bb != 0 && aa != 0) ? aa / bb : 0.0;
  const double rs2 = (ratio * 1.618 + 1.0) * 50.0;
  data9.put(newbar, qel::round8(rs2));
  return rs2;
}

QEL_KRI_INLINE double QELkriCL::calcWMAUnlocked(bool newbar) {
  if (data9.length() <= period1) return 0.0;
  static_assert(period1 == 5);
  // Newest weight 5 down to 1, summed in that order; the weights add up to exactly 15.
  double sum = 0.0;
  sum += data9.get<0>() * 5.0;
  sum += data9.get<1>() * 4.0;
  sum += data9.get<2>() * 3.0;
  sum += data9.get<3>() * 2.0;
  sum += data9.get<4>() * 1.0;
  const double value = sum != 0 ? sum / 15.0 : sum;
  if (newbar) {
    flushWMA();
    data10.put(true, 0.0);  // its rounded form follows before anything reads it
  } else if (data10.length() == 0) {
    return value;
  }
  _wmaPending = true;
  _wmaValue = value;
  return value;
}

// Called from outside, a stage may leave stage 2 out of step: the next new bar refreshes it.
double QELkriCL::calcRS1(bool newbar) {
  Guard lock(critX);
  return calcRS1Unlocked(newbar);
}

double QELkriCL::calcRS2(bool newbar) {
  Guard lock(critX);
  _stage2Fresh = false;
  return calcRS2Unlocked(newbar);
}

double QELkriCL::calcWMA(bool newbar) {
  Guard lock(critX);
  _stage2Fresh = false;
  return calcWMAUnlocked(newbar);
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
      data11.put(false, d.Direction > 0 ? 1.0 : -1.0);
      d.secondConfirm = true;
      d.Active = false;
    }
    if (d.Retrace && !d.firstConfirm && withSignal) d.firstConfirm = true;
    if (!d.Retrace && (d.Direction > 0 ? l1 < d.Value : h1 > d.Value)) d.Retrace = true;
  }
}

bool QELkriCL::addQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  return addQuoteUnlocked(open, high, low, close);
}

bool QELkriCL::addQuoteUnlocked(double open, double high, double low, double close) {
  if (!qel::finitePrices(open, high, low, close)) return false;
  // Room for the two dots a bar can start, first: out of memory then changes nothing and
  // reaches the export as such.
  if (HDot.capacity() < HDot.size() + 2) HDot.reserve(std::max<size_t>(HDot.size() + 2, 2 * HDot.capacity()));
  const double kNow = getKRIUnlocked();  // the bar that is closing
  const double kPrev = getPriorKRIUnlocked();
  bar += 1;
  storeQuote(true, open, high, low, close);
  try {
    data11.put(true, 0.0);
    calcRS1Unlocked(true);
    nRS[2] = nRS[1];
    nRS[1] = nRS[0];
    nRS[0] = getRSUnlocked();
    if (nRS[2] == kNoRS) return true;

    if (data5.length() > period) {
      // Refresh the closing bar's stage-2 and index values, unless nothing they read has
      // changed since they were last worked out.
      if (!_stage2Fresh) {
        calcRS2Unlocked(false);
        calcWMAUnlocked(false);
        _stage2Fresh = true;
      }
      const double o1 = qel::round8(quote.previous.Open);
      const double h1 = qel::round8(quote.previous.High);
      const double l1 = qel::round8(quote.previous.Low);
      const double c1 = quote.previous.Close;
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
    data5.put(true, round8Again(nRS[0]));
    _stage2Fresh = false;
    if (data5.length() > period) {
      calcRS2Unlocked(true);
      calcWMAUnlocked(true);
      _stage2Fresh = true;
    }
    // The closing update with the same prices is left out: it would work out every value
    // again from the same inputs and store it unchanged.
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
  storeQuote(false, open, high, low, close);
  calcRS1Unlocked(false);
  nRS[0] = getRSUnlocked();
  if (nRS[1] != kNoRS) {
    data5.put(false, round8Again(nRS[0]));
    _stage2Fresh = false;
    if (data5.length() > period) {
      calcRS2Unlocked(false);
      calcWMAUnlocked(false);
      _stage2Fresh = true;
    }
  }
  return true;
}

double QELkriCL::getRS() {
  Guard lock(critX);
  return getRSUnlocked();
}

double QELkriCL::getKRI() {
  Guard lock(critX);
  return getKRIUnlocked();
}

double QELkriCL::getKRIUnlocked() {
  flushWMA();
  return data10.get<0>();
}

double QELkriCL::getPriorKRI() {
  Guard lock(critX);
  return getPriorKRIUnlocked();
}

// Only the newest entry can wait for its rounded form.
double QELkriCL::getPriorKRIUnlocked() const {
  return data10.length() >= 2 ? data10.get<1>() : 0.0;
}

double QELkriCL::getRawKRI() {
  Guard lock(critX);
  return getRawKRIUnlocked();
}

double QELkriCL::getKRIDot() {
  Guard lock(critX);
  return getKRIDotUnlocked();
}
