// Partial-pattern qualification: band checks, ladder searches and the A-B-C tests.
#include <mutex>

#include "qelPatternsClass.h"

namespace {
// Standard extensions searched from the largest down.
constexpr double kLadder[16] = {3.618, 3.14, 2.618, 2.24,  2.0,   1.618, 1.414, 1.272,
                                1.13,  1.0,  0.886, 0.786, 0.707, 0.618, 0.5,   0.382};
}  // namespace

bool QELPatternsCL::checkInitialRatios(double bcab, double /*cdbc*/, const QELEngineRecord& data) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  return r.size() >= 7 && r[0] <= bcab && bcab <= r[6];
}

bool QELPatternsCL::checkInitialRatiosStrict(double bcab, double cdbc,
                                             const QELEngineRecord& data) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  if (r.size() < 6) return true;
  if (bcab < 0.379 || (r.size() > 6 && bcab > r[6])) return false;
  double lo, hi;
  if (bcab <= r[1]) {
    lo = 2.24 - 0.2 * 2.24;
    hi = 3.14 + 0.2 * 3.14;
  } else {
    double v;
    if (bcab <= r[2]) v = 2.0;
    else if (bcab <= r[3]) v = 1.618;
    else if (bcab <= r[4]) v = 1.41;
    else if (bcab <= r[5]) v = 1.27;
    else v = 1.13;
    lo = v - 0.2 * v;
    hi = v + 0.2 * v;
  }
  return cdbc >= lo && cdbc <= hi;
}

double QELPatternsCL::findCDBC(int32_t _dir, double b, double c, double xa) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  for (double t : kLadder) {
    const double level = c + (b - c) * t;
    if (_dir == -1 && xa > level) return t;
    if (_dir == 1 && level > xa) return t;
  }
  return 0.0;
}

double QELPatternsCL::findABCD(int32_t _dir, double a, double b, double c, double xa) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  for (double t : kLadder) {
    const double level = c + (b - a) * t;
    if (_dir == -1 && xa >= level) return t;
    if (_dir == 1 && level >= xa) return t;
  }
  return 0.0;
}

bool QELPatternsCL::checkForPartialPattern(const QELPivot&, const QELPivot&, const QELPivot&,
                                           const QELEngineRecord&) {
  return false;
}

bool QELPatternsCL::checkForValidPartialPattern(double, double, int32_t, const QELPattern&,
                                                const QELEngineRecord&) {
  return false;
}
