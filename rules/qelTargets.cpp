// Targets, stop and the terminal bar of a completed pattern.
#include <mutex>

#include "qelPatternsClass.h"

double QELPatternsCL::getT1(const QELPattern& g, double m) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  return g.D.PValue - (g.D.PValue - g.A.PValue) * m;
}

double QELPatternsCL::getT2(const QELPattern& g, double m) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  return g.D.PValue - (g.D.PValue - g.A.PValue) * m;
}

double QELPatternsCL::getStop(const QELPattern& g, double m) {
  std::lock_guard<std::recursive_mutex> lock(critX);
  if (g.Pattern == QEL_PAT_ABCD) return g.C.PValue + (g.B.PValue - g.A.PValue) * m;
  return g.A.PValue + (g.X.PValue - g.A.PValue) * m;
}

bool QELPatternsCL::setTerminalBar(QELPattern& g, const QELEngineRecord&) {
  g.Terminal = 0.0;
  g.TerminalBar = 0;
  return false;
}
