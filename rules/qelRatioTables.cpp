// Ratio tables of the rule set and the look-ups built on them.
#include <mutex>

#include "rules/qelPatternsClass.h"

// Fills the two ratio tables in the settings record and answers look-ups on them. One table holds
// cut-offs that sort a BC/AB retracement into bands, each with a nominal ratio and a matching
// extension; the other holds one row of windows per XABCD type, found by ID. Both fill methods
// must run before the look-ups: until then the band look-ups return 0 and the row look-ups find
// nothing. The tables belong to the record passed in, while the lock belongs to this object.
QELPatternsCL::QELPatternsCL() = default;

QELPatternsCL::~QELPatternsCL() { parent = nullptr; }

// These are upper limits of bands, compared with <=. The look-ups in this file use indexes 1 to 5
// and refuse a table of fewer than six entries.
void QELPatternsCL::initializeReciprocals(QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  data.aRecipArray = {0.33, 0.441, 0.559, 0.6625, 0.7515, 0.841, 0.946};
}

namespace {

// The arguments are matched by position and nearly all are doubles, so a swapped pair compiles
// silently. Mind the order: the XB and BD windows come maximum first, the others minimum first.
MWRatio row(const char* name, int32_t id, double baxaMin, double baxaMax, double daxaMin,
            double daxaMax, double xbMax, double xbMin, double bdMax, double bdMin, double bMin,
            double bMax, double bcMin, double bcMax, double axMin, double axMax, double abMin,
            double abMax, bool bearXAbove, double stop) {
  MWRatio r;
  r.Name = name;
  r.ID = id;
  r.BAXAMin = baxaMin;
  r.BAXAMax = baxaMax;
  r.DAXAMin = daxaMin;
  r.DAXAMax = daxaMax;
  r.XBMax = xbMax;
  r.XBMin = xbMin;
  r.BDMax = bdMax;
  r.BDMin = bdMin;
  r.BMin = bMin;
  r.BMax = bMax;
  r.BCMin = bcMin;
  r.BCMax = bcMax;
  r.AXMin = axMin;
  r.AXMax = axMax;
  r.ABMin = abMin;
  r.ABMax = abMax;
  r.BearXAbove = bearXAbove;
  r.Stop = stop;
  return r;
}

}  // namespace

// The assignment replaces the whole table, so a repeated call does not add rows twice. IDs must
// stay unique because look-ups stop at the first match, and BMin and BMax must stay above zero
// because the X search divides by them.
void QELPatternsCL::initializeMWRatios(QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  // Values are the exact decimals of the published windows (4.24, 3.141, 0.999, 0.885 ...).
  data.MWRatios = {
      row("Butterfly", 2, 0.786, 0.786, 1.27, 1.27, 1.0, 0.5, 3.14, 0.382, 0.756, 0.816, 1.618,
          2.618, 1.272, 1.382, 1.0, 1.618, false, 1.42),
      row("Crab", 3, 0.382, 0.618, 1.618, 1.618, 3.0, 0.5, 3.14, 0.382, 0.382, 0.755, 2.618, 4.24,
          1.618, 2.0, 1.0, 3.14, false, 2.05),
      row("Deep Crab", 33, 0.886, 0.886, 1.618, 1.618, 1.5, 0.25, 3.14, 0.382, 0.817, 0.946, 2.0,
          4.24, 1.618, 2.0, 1.0, 2.0, false, 2.05),
      row("Gartley", 4, 0.618, 0.618, 0.786, 0.786, 1.0, 0.5, 3.14, 0.382, 0.588, 0.648, 1.13,
          2.05, 0.786, 0.885, 1.0, 1.618, true, 1.046),
      row("Gartley886", 44, 0.618, 0.618, 0.886, 0.886, 1.0, 0.5, 3.14, 0.382, 0.588, 0.648,
          1.13, 2.05, 0.886, 0.999, 1.0, 1.0, true, 1.01),
      row("Bat", 5, 0.382, 0.5, 0.886, 0.886, 3.0, 0.5, 3.14, 0.382, 0.382, 0.587, 1.618, 3.141,
          0.886, 1.046, 1.0, 2.0, true, 1.141),
      row("Alt Bat", 6, 0.382, 0.382, 1.13, 1.13, 5.0, 0.35, 3.14, 0.382, 0.33, 0.384, 2.0, 3.618,
          0.886, 1.13, 1.618, 3.14, false, 1.27),
  };
}

MWRatio QELPatternsCL::getMWRatios(int32_t id, const QELEngineRecord& data) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const MWRatio* r = findMWRatios(id, data);
  return r ? *r : MWRatio{};
}

// The result points into data.MWRatios, so it must not be kept across a refill of the table.
const MWRatio* QELPatternsCL::findMWRatios(int32_t id, const QELEngineRecord& data) {
  for (const MWRatio& r : data.MWRatios)
    if (r.ID == id) return &r;
  return nullptr;
}

// Snaps a measured BC/AB to its nominal ratio: 0.6 lies above 0.559 and within 0.6625, which gives
// 0.618. The bands must stay in step with getReciprocal, which gives 1.618 for the same input.
double QELPatternsCL::getRatio(double bcab, const QELEngineRecord& data) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  if (r.size() < 6) return 0.0;
  if (bcab <= r[1]) return 0.382;
  if (bcab <= r[2]) return 0.5;
  if (bcab <= r[3]) return 0.618;
  if (bcab <= r[4]) return 0.707;
  if (bcab <= r[5]) return 0.786;
  return 0.886;
}

double QELPatternsCL::getReciprocal(double bcab, const QELEngineRecord& data) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  if (r.size() < 6) return 0.0;
  if (bcab <= r[1]) return 2.24;
  if (bcab <= r[2]) return 2.0;
  if (bcab <= r[3]) return 1.618;
  if (bcab <= r[4]) return 1.41;
  if (bcab <= r[5]) return 1.27;
  return 1.13;
}

double QELPatternsCL::getReciprocalAlt(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                                       const QELPivot& d, const QELEngineRecord& data,
                                       bool ext) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  if (r.size() < 6) return 0.0;
  double bcab = 0.0, cdbc = 0.0;
  const double ba = b.PValue - a.PValue;
  const double bc = b.PValue - c.PValue;
  // The signs cancel, so rising and falling patterns share the formulas: A 100, B 90, C 94, D 83
  // give bcab 0.4 and cdbc 2.75, hence 2.618. If either leg is flat both ratios stay 0 and the
  // first band answers, with 1.618 when ext is set and 2.24 otherwise.
  if (ba != 0.0 && bc != 0.0) {
    bcab = (b.PValue - c.PValue) / ba;
    cdbc = (d.PValue - c.PValue) / bc;
  }
  if (bcab <= r[1]) {
    if (ext) {
      if (cdbc < 2.0) return 1.618;
      if (cdbc < 2.429) return 2.24;
      if (cdbc <= 2.879) return 2.618;
      if (cdbc <= 3.508) return 3.14;
      return 3.618;
    }
    if (cdbc < 2.429) return 2.24;
    if (cdbc <= 2.879) return 2.618;
    return 3.14;
  }
  // The middle bands depend on bcab alone; cdbc matters only in the shallowest band and, with ext,
  // in the deepest.
  if (bcab <= r[2]) return 2.0;
  if (bcab <= r[3]) return 1.618;
  if (bcab <= r[4]) return 1.41;
  if (bcab <= r[5]) return 1.27;
  if (!ext) return 1.13;
  if (cdbc < 1.27) return 1.13;
  if (cdbc < 2.309) return 2.0;
  if (cdbc < 2.879) return 2.618;
  if (cdbc < 3.379) return 3.14;
  return 3.618;
}

std::array<double, 2> QELPatternsCL::getPrettyMWRatios(int32_t id, double _baxa, double _daxa,
                                                       const QELEngineRecord& data) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  std::array<double, 2> out{0.0, 0.0};
  for (const MWRatio& r : data.MWRatios) {
    if (r.ID != id) continue;
    // Picks the window edge on the same side of the midpoint as the measured value, a tie going to
    // the minimum. For the Crab the midpoint is 0.5, so 0.45 becomes 0.382 and 0.55 becomes 0.618.
    out[0] = (_baxa <= (r.BAXAMin + r.BAXAMax) / 2) ? r.BAXAMin : r.BAXAMax;
    out[1] = (_daxa <= (r.DAXAMin + r.DAXAMax) / 2) ? r.DAXAMin : r.DAXAMax;
    break;
  }
  return out;
}

bool QELPatternsCL::isTypeShown(int32_t pattern, const QELEngineRecord& data) const {
  const int sw = qelpat::showSwitchOf(pattern);
  // A negative index means the type has no switch and counts as hidden. There is no upper check,
  // so kSwitchFields must cover each index that showSwitchOf can return.
  return sw >= 0 && data.*kSwitchFields[sw];
}
