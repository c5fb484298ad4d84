#include "qelDornRSIClass.h"

#include <algorithm>
#include <cmath>

using Guard = std::lock_guard<std::recursive_mutex>;

QELDornRSICL::QELDornRSICL(int32_t len)
    : QELSwingStateCL(70.0, 30.0, 50.0, 0.1, -200.0), var3(1.0 / qel::oscPeriod(len)) {}

double QELDornRSICL::calcDornRS(bool newbar) {
  Guard lock(critX);
  double c0 = 0.0, c1 = 0.0;
  if (!qel::lastTwoCloses(quote, c0, c1)) return -99999.0;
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
  // Recomputed from the previous bar's averages on every call: updates never compound.
  a = a_1 + (var3 * (change - a_1)) * 1.618;
  b = b_1 + var3 * (std::fabs(change) - b_1);
  const double ratio = b != 0 ? a / b : 0.0;
  const double rs = (ratio + 1.0) * 50.0;
  data4.setDataUnlocked(newbar, rs);
  return rs;
}

bool QELDornRSICL::addQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  if (!qel::finitePrices(open, high, low, close)) return false;
  if (!quote.addQuoteUnlocked(high, low, open, close, bar)) return false;
  try {
    calcDornRS(true);
    calculate(true);  // R0 still holds the closing bar's last RS, R1 the one before
    nRS[0] = getRS();
    bar += 1;
    calculate(false);
  } catch (...) {
    return false;
  }
  return true;
}

bool QELDornRSICL::updateQuote(double open, double high, double low, double close) {
  Guard lock(critX);
  if (!qel::finitePrices(open, high, low, close)) return false;
  if (!quote.updateQuoteUnlocked(high, low, open, close, bar)) return false;
  try {
    calcDornRS(false);
    nRS[0] = getRS();
    calculate(false);
  } catch (...) {
    return false;
  }
  return true;
}

// Offset 0 is the bar just opened; the episode is made of the closed bars behind it.
double QELDornRSICL::highest(int32_t count) {
  Guard lock(critX);
  if (data4.getLenUnlocked() <= count) return 0.0;
  double result = 0.0;
  for (int32_t k = 1; k <= count; ++k) result = std::max(result, data4.getDataUnlocked(k));
  return result;
}

double QELDornRSICL::lowest(int32_t count) {
  Guard lock(critX);
  if (data4.getLenUnlocked() <= count) return 0.0;
  double result = 9999999.0;
  for (int32_t k = 1; k <= count; ++k) result = std::min(result, data4.getDataUnlocked(k));
  return result;
}

bool QELDornRSICL::calculate(bool newbar) {
  Guard lock(critX);
  if (newbar) {
    closeStep();
  } else {
    outputStep();
  }
  return true;
}

double QELDornRSICL::getRS() {
  Guard lock(critX);
  return data4.getDataUnlocked(0);
}

double QELDornRSICL::getLastCSH() {
  Guard lock(critX);
  return nLastCSH;
}

double QELDornRSICL::getLastCSL() {
  Guard lock(critX);
  return nLastCSL;
}

int32_t QELDornRSICL::getAlertState() {
  Guard lock(critX);
  return nAlert;
}

int32_t QELDornRSICL::getBullBearState() {
  Guard lock(critX);
  return bullBearState();
}
