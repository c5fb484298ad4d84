#include "engine/qelPivotsClass.h"

#include <algorithm>
#include <bit>
#include <cmath>

using Lock = std::lock_guard<qel::RecursiveLock>;

QELPivotsCL::QELPivotsCL() = default;

int32_t QELPivotsCL::getLen() const {
  Lock lock(critX);
  return static_cast<int32_t>(_pivots.size());
}

bool QELPivotsCL::addPivot(int32_t PType, double PValue, int32_t PBar, int32_t PStren,
                           int32_t /*PX*/) {
  Lock lock(critX);
  QELPivot p;
  p.PType = PType;
  p.PValue = PValue;
  p.PBar = PBar;
  p.PStren = PStren;
  // Read before the append, so PX equals the index the pivot is about to get.
  p.PX = static_cast<int32_t>(_pivots.size());
  // A push_back that throws for lack of memory leaves the list as it was, so false means nothing
  // was added.
  try {
    _pivots.push_back(p);
  } catch (...) {
    return false;
  }
  return true;
}

QELPivot QELPivotsCL::getPivot(int32_t idx) const {
  Lock lock(critX);
  QELPivot none;
  none.PStren = 0;
  if (idx < 0 || static_cast<size_t>(idx) >= _pivots.size()) return none;
  return _pivots[static_cast<size_t>(idx)];
}

bool QELPivotsCL::checkForPivot(int32_t which, int32_t strength, int32_t offset, int32_t bars,
                                QELEngineRecord& data) {
  Lock lock(critX);
  if (data.quotes == nullptr) return false;
  const TQELQuotes& quotes = *data.quotes;
  const int32_t n = static_cast<int32_t>(quotes.size());
  bool found = false;
  if (n <= data.cPivStrength) return false;
  // Room for both pivots first: out of memory then fails the call before anything changed
  // (the export's -3), where a failed append would lose a pivot for good and answer "found".
  if (_pivots.capacity() < _pivots.size() + 2)
    _pivots.reserve(std::max(_pivots.size() + 2, 2 * _pivots.capacity()));
  // Strengths are measured at once only when one direction is off; otherwise the
  // building-block scan measures them when it needs them.
  const bool measure = !(data.bDoBullish && data.bDoBearish);
  auto store = [&](int32_t kind, int32_t h) {
    QELPivot p;
    p.PType = kind;
    p.PBar = n + h;
    p.PValue = kind == 1 ? quotes[static_cast<size_t>(p.PBar)].High
                         : quotes[static_cast<size_t>(p.PBar)].Low;
    p.PStren = -1;
    p.PX = -1;
    if (p.PValue > 0 && p.PBar >= 0) {
      if (measure) checkStren(n, p, data);
      addPivot(p.PType, p.PValue, p.PBar, p.PStren, p.PX);
    }
    found = true;
  };
  const int32_t h = swingHighBar(n, which, strength, offset, bars, quotes);
  if (h <= 0) store(1, h);
  const int32_t l = swingLowBar(n, which, strength, offset, bars, quotes);
  if (l <= 0) store(-1, l);
  return found;
}

namespace {

// The which-th swing high (High) or low within the window, as a non-positive offset, or 99.
template <bool High>
inline int32_t swingBarOf(const QELPivotsCL& self, int32_t idx, int32_t which, int32_t strength,
                          int32_t offset, int32_t bars, const TQELQuotes& quotes) {
  // The arithmetic is done in 64 bits so that bars + offset cannot overflow. The cap at idx - 1
  // keeps a candidate's older neighbours inside the list: its index is at least strength + 2.
  const int64_t s = strength;
  const int64_t lim = std::min<int64_t>(int64_t{bars} + offset, int64_t{idx} - 1);
  const int64_t n = static_cast<int64_t>(quotes.size());
  int32_t count = 0;
  for (int64_t i = int64_t{offset} + s; i < lim - s; ++i) {
    const int64_t c = idx - i;
    if (c < 0 || c >= n) continue;
    const QELQuote& q = quotes[static_cast<size_t>(c)];
    const double v = High ? q.High : q.Low;
    // With idx 100, strength 3 and i 3 the candidate is bar 97, the older window is bars 96 to 94
    // and the newer one bars 100 to 98. If the quotes end at bar 99, bar 100 is simply passed
    // over.
    const auto o = static_cast<int32_t>(i + 1), w = static_cast<int32_t>(i - s);
    const double older =
        High ? self.HH(idx, o, strength, quotes) : self.LL(idx, o, strength, quotes);
    const double newer =
        High ? self.HH(idx, w, strength, quotes) : self.LL(idx, w, strength, quotes);
    // Equality is allowed on the older side only, so of equal extremes within strength bars the
    // newest one counts and a flat top gives a single pivot.
    if (High ? (v >= older && v > newer) : (v <= older && v < newer)) {
      // i grows towards older bars, so which = 1 means the swing nearest to the newest bar.
      if (++count >= which) return static_cast<int32_t>(-i);
    }
  }
  return 99;
}

}  // namespace

int32_t QELPivotsCL::swingHighBar(int32_t idx, int32_t which, int32_t strength, int32_t offset,
                                  int32_t bars, const TQELQuotes& quotes) const {
  Lock lock(critX);
  return swingBarOf<true>(*this, idx, which, strength, offset, bars, quotes);
}

int32_t QELPivotsCL::swingLowBar(int32_t idx, int32_t which, int32_t strength, int32_t offset,
                                 int32_t bars, const TQELQuotes& quotes) const {
  Lock lock(critX);
  return swingBarOf<false>(*this, idx, which, strength, offset, bars, quotes);
}

// Bars idx - offset down to idx - offset - bars + 1; bars outside the store are passed over.
double QELPivotsCL::HH(int32_t idx, int32_t offset, int32_t bars, const TQELQuotes& quotes) const {
  Lock lock(critX);
  // Lower than real prices, so a window without a bar does not stop a candidate in the swing test.
  // LL starts from the opposite end for the same reason.
  double v = -9999999999.0;
  const int64_t n = static_cast<int64_t>(quotes.size());
  for (int64_t k = 0; k < bars; ++k) {
    const int64_t j = int64_t{idx} - offset - k;
    if (j >= 0 && j < n) v = std::max(v, quotes[static_cast<size_t>(j)].High);
  }
  return v;
}

double QELPivotsCL::LL(int32_t idx, int32_t offset, int32_t bars, const TQELQuotes& quotes) const {
  Lock lock(critX);
  double v = 9999999999.0;
  const int64_t n = static_cast<int64_t>(quotes.size());
  for (int64_t k = 0; k < bars; ++k) {
    const int64_t j = int64_t{idx} - offset - k;
    if (j >= 0 && j < n) v = std::min(v, quotes[static_cast<size_t>(j)].Low);
  }
  return v;
}

// Walks back from the pivot and counts the bars it strictly exceeds, up to the first bar that goes
// beyond it. An equal bar neither counts nor stops the walk: a high of 50 after older highs of 51,
// 49, 50, 48 gets 2. Index 0 is never read.
int32_t QELPivotsCL::getStren(int32_t /*idx*/, const QELPivot& piv,
                              const QELEngineRecord& data) const {
  Lock lock(critX);
  if (data.quotes == nullptr) return 0;
  const TQELQuotes& quotes = *data.quotes;
  const int64_t n = static_cast<int64_t>(quotes.size());
  const double v = piv.PValue;
  int32_t count = 0;
  int64_t steps = 0;
  // Bounds the walk on long histories. With cOStren 10 the limit is 60 and the walk ends at the
  // 61st bar examined, which is still counted.
  const int64_t maxSteps = int64_t{data.cOStren} + 50;
  int64_t j = data.bPivotAfter ? int64_t{piv.PBar} - 1 : int64_t{piv.PBar} - 2;
  if (piv.PType != 1 && piv.PType != -1) return 0;
  for (; j >= 1; --j) {
    if (j < n) {
      const QELQuote& q = quotes[static_cast<size_t>(j)];
      if (piv.PType == 1) {
        if (v > q.High) ++count;
        if (q.High > v) break;
      } else {
        if (q.Low > v) ++count;
        if (v > q.Low) break;
      }
      if (++steps > maxSteps) break;
    }
  }
  return count;
}

bool QELPivotsCL::checkStren(int32_t idx, QELPivot& piv, const QELEngineRecord& data) const {
  Lock lock(critX);
  if (data.cOStren <= 0) return true;
  if (piv.PStren > -1 && piv.PStren >= data.cOStren) return true;
  if (piv.PStren == -1) {
    const QELPivot* first = _pivots.data();
    if (_journalOn && &piv >= first && &piv < first + _pivots.size())
      _measured.push_back(static_cast<uint32_t>(&piv - first));  // before: a failed push changes nothing
    piv.PStren = getStren(idx, piv, data);
    if (piv.PStren >= data.cOStren) return true;
  }
  return false;
}

void QELPivotsCL::beginMeasureJournal() const {
  _measured.clear();
  _journalOn = true;
}

void QELPivotsCL::endMeasureJournal(bool undo) {
  if (undo)
    for (size_t i : _measured)
      if (i < _pivots.size()) _pivots[i].PStren = -1;
  _measured.clear();
  _journalOn = false;
}

// Takes 5% of the pattern's length in bars, rounded up and held between 8 and 25: 100 bars need 8,
// 310 need 16, 600 need 25. An unset start or end leaves it at 8.
int32_t QELPivotsCL::strengthNeeded(const QELPattern& g) {
  const int32_t t = g.Pattern;
  const bool onA = t == 1 || t == 7;
  const bool onX = (t >= 2 && t <= 6) || t == 33 || t == 44;
  if (!onA && !onX) return INT32_MIN;
  int32_t need = 8;
  if (g.PStart != 0 && g.PEnd != 0) {
    const double span = std::fabs(static_cast<double>(int64_t{g.PStart} - g.PEnd));
    const double c = std::ceil(span * 0.05);
    need = c < 8.0 ? 8 : (c > 25.0 ? 25 : static_cast<int32_t>(c));
  }
  return need;
}

bool QELPivotsCL::checkPivotStrength(const QELPattern& g, int32_t stren) const {
  Lock lock(critX);
  const int32_t need = strengthNeeded(g);
  if (stren != -99) return stren >= need;
  const int32_t t = g.Pattern;
  // Types without an anchor also land on X, but their need is INT32_MIN, so whatever X holds
  // passes.
  const QELPivot& anchor = (t == 1 || t == 7) ? g.A : g.X;
  return anchor.PStren >= need;
}

void QELPivotsCL::catchUpBlocks() const {
  try {
    syncBlocksOrThrow();
  } catch (...) {
    // Half-built levels would be read as whole: out of memory starts them again next time.
    _blocked = 0;
    _lowLevels.clear();
    _highLevels.clear();
    _barOrdered = true;
    throw;
  }
}

void QELPivotsCL::syncBlocksOrThrow() const {
  const size_t n = _pivots.size();
  if (n < _blocked) {  // the list was replaced: start again
    _blocked = 0;
    _lowLevels.clear();
    _highLevels.clear();
    _barOrdered = true;
  }
  if (n == _blocked) return;
  for (size_t k = std::max<size_t>(_blocked, 1); k < n; ++k)
    _barOrdered = _barOrdered && _pivots[k - 1].PBar <= _pivots[k].PBar;
  _blocked = n;
  if (_lowLevels.empty()) {
    _lowLevels.emplace_back();
    _highLevels.emplace_back();
  }
  // Only whole blocks enter the levels; a query reads the pivots of the last, partial one.
  for (size_t b = _lowLevels[0].size(); (b + 1) * kBlock <= n; ++b) {
    double lo = _pivots[b * kBlock].PValue, hi = lo;
    for (size_t i = b * kBlock + 1; i < (b + 1) * kBlock; ++i) {
      const double p = _pivots[i].PValue;
      if (p < lo) lo = p;
      if (p > hi) hi = p;
    }
    _lowLevels[0].push_back(lo);
    _highLevels[0].push_back(hi);
    // The runs of 2^k blocks that end with this one.
    for (size_t k = 1; k <= kTopLevel && (size_t{1} << k) <= b + 1; ++k) {
      if (_lowLevels.size() <= k) {
        _lowLevels.emplace_back();
        _highLevels.emplace_back();
      }
      const size_t i = b + 1 - (size_t{1} << k), half = size_t{1} << (k - 1);
      const double l1 = _lowLevels[k - 1][i], l2 = _lowLevels[k - 1][i + half];
      const double h1 = _highLevels[k - 1][i], h2 = _highLevels[k - 1][i + half];
      _lowLevels[k].push_back(l2 < l1 ? l2 : l1);
      _highLevels[k].push_back(h2 > h1 ? h2 : h1);
    }
  }
}

// Blocks bi up to before be, more than two top-level runs: read run by run from the left, the
// last two overlapping. Out of line, so that the short stretches the scans ask about stay as
// quick as they were.
template <class Extreme>
[[gnu::noinline]] double QELPivotsCL::topRuns(size_t bi, size_t be, double v, Extreme better,
                                              const std::vector<double>& top) {
  constexpr size_t run = size_t{1} << kTopLevel;
  size_t b = bi;
  for (; be - b > 2 * run; b += run)
    if (better(top[b], v)) v = top[b];
  const double x = top[b];
  const double y = top[be - run];
  const double m = better(y, x) ? y : x;
  return better(m, v) ? m : v;
}

// The extreme of the pivots after pstart up to before pend (to the end when pend is 0, negative
// or past the list), or `start` when none goes beyond it. The whole blocks in between are read
// as two overlapping runs: the extreme of a set does not depend on the order it is read in, and
// of equal values the earlier is kept, as the scan from the left keeps it.
template <class Extreme>
double QELPivotsCL::rangeExtreme(int32_t pstart, int32_t pend, double start, Extreme better,
                                 const std::vector<std::vector<double>>& levels) const {
  const int64_t len = static_cast<int64_t>(_pivots.size());
  int64_t end = pend;
  if (end <= 0 || end >= len) end = len;
  double v = start;
  size_t i = static_cast<size_t>(std::max<int64_t>(int64_t{pstart} + 1, 0));
  const size_t e = static_cast<size_t>(std::max<int64_t>(end, 0));
  if (i >= e) return v;
  if (!_linear && e - i > 2 * kBlock) {
    for (; i % kBlock != 0; ++i)
      if (better(_pivots[i].PValue, v)) v = _pivots[i].PValue;
    const size_t bi = i / kBlock, be = e / kBlock;
    if (be > bi) {
      const int k = std::bit_width(be - bi) - 1;
      if (static_cast<size_t>(k) > kTopLevel) {
        v = topRuns(bi, be, v, better, levels[kTopLevel]);
      } else {
        const double x = levels[static_cast<size_t>(k)][bi];
        const double y = levels[static_cast<size_t>(k)][be - (size_t{1} << k)];
        const double m = better(y, x) ? y : x;
        if (better(m, v)) v = m;
      }
      i = be * kBlock;
    }
  }
  for (; i < e; ++i)
    if (better(_pivots[i].PValue, v)) v = _pivots[i].PValue;
  return v;
}

double QELPivotsCL::findLowest(int32_t pstart, int32_t pend) const {
  Lock lock(critX);
  return findLowest(std::adopt_lock, pstart, pend);
}

double QELPivotsCL::findHighest(int32_t pstart, int32_t pend) const {
  Lock lock(critX);
  return findHighest(std::adopt_lock, pstart, pend);
}

// The tag says that the caller already holds the lock guarding the store, so none is taken.
// syncBlocks has to run first, or the levels could lack the entries rangeExtreme indexes.
double QELPivotsCL::findLowest(std::adopt_lock_t, int32_t pstart, int32_t pend) const {
  syncBlocks();
  return rangeExtreme(pstart, pend, kNoLowest, [](double p, double v) { return p < v; },
                      _lowLevels);
}

double QELPivotsCL::findHighest(std::adopt_lock_t, int32_t pstart, int32_t pend) const {
  syncBlocks();
  return rangeExtreme(pstart, pend, kNoHighest, [](double p, double v) { return p > v; },
                      _highLevels);
}

// Both bar limits are inclusive, unlike the list positions of the range queries, and of equal
// values the earlier pivot is kept.
template <class Better>
QELPivot QELPivotsCL::extremePivot(int32_t pstart, int32_t pend, int32_t kind,
                                   Better better) const {
  Lock lock(critX);
  QELPivot best;
  best.PStren = 0;  // "none" is a pivot with every field 0
  bool have = false;
  // Called for _barOrdered, which has to cover the newest pivots before the binary search may rely
  // on it.
  syncBlocks();
  // With bars in order the pivots before pstart can neither be taken nor end the search early
  // with a pivot to show, so the search starts at the first one on or after it.
  auto from = _pivots.begin();
  if (_barOrdered && !_linear)
    from = std::lower_bound(_pivots.begin(), _pivots.end(), pstart,
                            [](const QELPivot& p, int32_t bar) { return p.PBar < bar; });
  for (auto it = from; it != _pivots.end(); ++it) {
    const QELPivot& p = *it;
    if (p.PType == kind && p.PBar >= pstart && p.PBar <= pend &&
        (!have || better(p.PValue, best.PValue))) {
      best = p;
      have = true;
    }
    // Ends the search at the first pivot past pend, whatever bars come later in the list.
    if (p.PBar > pend) break;
  }
  return best;
}

QELPivot QELPivotsCL::getHighestPivot(int32_t pstart, int32_t pend) const {
  return extremePivot(pstart, pend, 1, [](double p, double v) { return p > v; });
}

QELPivot QELPivotsCL::getLowestPivot(int32_t pstart, int32_t pend) const {
  return extremePivot(pstart, pend, -1, [](double p, double v) { return p < v; });
}
