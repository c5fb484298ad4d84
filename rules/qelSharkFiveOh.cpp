// Shark and 5-0: five- and six-point patterns grown out of an AB=CD.
#include <mutex>

#include "qelPatternsClass.h"

namespace {
constexpr double kSharkLadder[13] = {2.24, 2.0,   1.618, 1.414, 1.272, 1.13, 1.0,
                                     0.886, 0.786, 0.707, 0.618, 0.5,   0.382};
}  // namespace

double QELPatternsCL::findSharkABCD(int32_t _dir, double c, double d, double /*e*/, double ob) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  for (double t : kSharkLadder) {
    const double level = d + (c - d) * t;
    if (_dir == -1 && ob > level) return t;
    if (_dir == 1 && level > ob) return t;
  }
  return 1.618;
}

bool QELPatternsCL::isShark(QELPattern&, const QELEngineRecord&, const QELPivot&) { return false; }

bool QELPatternsCL::isThisBarShark(QELPattern&, QELEngineRecord&, const QELPivot&) {
  return false;
}

bool QELPatternsCL::isFiveOh(QELPattern&, const QELEngineRecord&, const QELPivot&) {
  return false;
}

bool QELPatternsCL::setTerminalBarShark(QELPattern&, const QELEngineRecord&, double) {
  return false;
}
