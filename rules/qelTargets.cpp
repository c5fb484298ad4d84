// Targets, stop and the terminal bar of a completed pattern.
#include <algorithm>
#include <mutex>

#include "rules/qelPatternsClass.h"

// Works out the exit prices and the terminal bar of a pattern. Targets go a share m of the way
// from D back to A: D 90, A 100 and m 0.618 give 96.18. The terminal search takes its direction
// from g.PType, so type, points and levels must be set beforehand.
double QELPatternsCL::getT1(const QELPattern& g, double m) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return g.D.PValue - (g.D.PValue - g.A.PValue) * m;
}

double QELPatternsCL::getT2(const QELPattern& g, double m) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return g.D.PValue - (g.D.PValue - g.A.PValue) * m;
}

double QELPatternsCL::getStop(const QELPattern& g, double m) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  // An AB=CD has no X to measure from, so its stop projects AB from C.
  if (g.Pattern == QEL_PAT_ABCD) return g.C.PValue + (g.B.PValue - g.A.PValue) * m;
  return g.A.PValue + (g.X.PValue - g.A.PValue) * m;
}

bool QELPatternsCL::terminalSearch(QELPattern& g, const QELEngineRecord& data, double level,
                                   int32_t startBar, int32_t endBar) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  // Cleared first, so a failed search leaves zeros and no stale result.
  g.Terminal = 0.0;
  g.TerminalBar = 0;
  if (!(level > 0.0)) return false;
  if (!data.quotes) return false;
  const TQELQuotes& q = *data.quotes;
  if (endBar < 0 || endBar >= static_cast<int32_t>(q.size())) return false;
  const int32_t first = std::max<int32_t>(0, startBar + 1);
  if (g.PType == -1) {
    // If the end bar falls short of the level, the search fails even when an earlier bar reached
    // it.
    if (!(q[endBar].High >= level)) return false;
    for (int32_t i = first; i <= endBar; ++i) {
      if (q[i].High >= level) {
        g.Terminal = q[i].High;
        g.TerminalBar = q[i].Bar;
        return true;
      }
    }
  } else if (g.PType == 1) {
    if (!(q[endBar].Low <= level)) return false;
    for (int32_t i = first; i <= endBar; ++i) {
      if (q[i].Low <= level) {
        g.Terminal = q[i].Low;
        g.TerminalBar = q[i].Bar;
        return true;
      }
    }
  }
  return false;
}

bool QELPatternsCL::setTerminalBar(QELPattern& g, const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  double level;
  int32_t startBar = g.C.PBar, endBar = g.D.PBar;
  if (g.Pattern == QEL_PAT_ABCD) {
    level = g.ABCD;
  } else if (g.Pattern == QEL_PAT_FIVEO) {
    // The farther of the two 5-0 levels: both must be reached.
    level = (g.PType == 1) ? std::min(g.BC, g.AB) : std::max(g.BC, g.AB);
    startBar = g.E.PBar;
    endBar = g.F.PBar;
  } else {
    // Other types, XABCD included, complete at the XA level, searched after C up to D.
    level = g.XA;
  }
  return terminalSearch(g, data, level, startBar, endBar);
}
