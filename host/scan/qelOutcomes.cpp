/*
 * Scans a bar series one bar at a time, follows each confirmed pattern from the bar after it was
 * first seen to its stop, T1 or time-out, and reports how often each happened. replayOutcomes
 * hands scanSeries an observer; after each bar the observer first moves the patterns already
 * followed by one OutcomeFollower step, then takes in the new ones. A finished follower's result
 * gets its R multiples from settleR and is stored in the pattern's record. summarize collects the
 * records into one row per type and direction plus totals, which the table, CSV, JSON and chart
 * writers only format. Bars in a pattern's items count from the first bar fed to the engine, so
 * the start offset must be added to reach a row of the series.
 */
#include "host/scan/qelOutcomes.h"
#include "host/io/qelJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "host/io/qelAtomicFile.h"
#include "host/io/qelPrices.h"
#include "host/scan/qelScanOutput.h"
#include "platform/qelSurface.h"
#include "platform/qelGraphics.h"
#include "qelcore.h"

namespace qelhost {

namespace {

constexpr int kActive = QEL_ITEM_ACTIVE, kPType = QEL_ITEM_PTYPE, kPattern = QEL_ITEM_PATTERN,
              kID = QEL_ITEM_ID, kPStart = QEL_ITEM_PSTART, kPEnd = QEL_ITEM_PEND;
constexpr int32_t kConfirmed = QEL_LIST_CONFIRMED, kItems = QEL_ITEM_COUNT;

// Indexed by item number, so the order must be the engine's. patternsCsv pairs these names with
// SeenPattern::items by position and appends each one to its header; a list shorter than
// QEL_ITEM_COUNT would leave null pointers at its end. Each point takes three places in a row
// (bar, value, type), which completionOf relies on when it reads item + 1 and item + 2.
const char* const kFlatNames[QEL_ITEM_COUNT] = {
    "Active", "isPotential", "PType", "Pattern", "Stop", "T1", "T2", "Terminal", "TerminalBar",
    "ID", "PStart", "PEnd", "A.PBar", "A.PValue", "A.PType", "B.PBar", "B.PValue", "B.PType",
    "C.PBar", "C.PValue", "C.PType", "D.PBar", "D.PValue", "D.PType", "E.PBar", "E.PValue",
    "E.PType", "F.PBar", "F.PValue", "F.PType", "X.PBar", "X.PValue", "X.PType", "MinX", "MaxX",
    "MinY", "MaxY", "XA", "AB", "XA886", "XARATIO", "XARATIO1", "BAXA", "DAXA", "ABCD", "EDCD",
    "CDBC", "EBAB", "BHASH", "XABCD", "XCDBC", "potBC", "potBCVal", "potAB", "potABVal", "potDAXA",
    "potXA"};

// Table order of the pattern types.
const int32_t kTypeOrder[] = {1, 10, 2, 3, 33, 4, 44, 5, 6, 7, 8};
// Place of a type in the table and chart. Type 33 gives 4, its index in kTypeOrder; a type not
// listed there, say 12, gives 112 and so sorts behind the listed ones.
int typeRank(int32_t type) {
  for (size_t k = 0; k < sizeof kTypeOrder / sizeof kTypeOrder[0]; ++k)
    if (kTypeOrder[k] == type) return static_cast<int>(k);
  return 100 + type;
}

}  // namespace

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::T1: return "T1";
    case Outcome::Stop: return "stop";
    case Outcome::Timeout: return "timeout";
    default: return "open";
  }
}

// Number of bars a pattern is followed before it times out. A fixed timeoutBars wins; otherwise
// the factor is applied to the pattern's own length and rounded up, so a factor of 1.5 and a span
// of 21 bars give 31.5, hence 32. The negated test also catches a NaN product, which becomes 1,
// and the cap keeps the cast to int32_t within range.
int32_t timeoutLimit(const FollowRules& rules, int32_t span) {
  if (rules.timeoutBars > 0) return rules.timeoutBars;
  const double bars = std::ceil(rules.timeoutFactor * std::fabs(static_cast<double>(span)));
  if (!(bars >= 1)) return 1;
  return bars > 1e9 ? 1000000000 : static_cast<int32_t>(bars);
}

// Any direction that is not negative counts as bullish, and the limit is at least one bar. The
// risk is the plain distance from completion to stop, whichever side the stop lies on; it can be
// 0, in which case excursion and rOf give kNoValue.
OutcomeFollower::OutcomeFollower(int32_t direction, double completion, double stop, double t1,
                                 double t2, int32_t limitBars)
    : _dir(direction < 0 ? -1 : 1), _entry(completion), _stop(stop), _t1(t1), _t2(t2),
      _limit(std::max(1, limitBars)) {
  _r.risk = std::fabs(completion - stop);
}

// Result of a trade in multiples of its risk. A bull entered at 100 with risk 5 and T1 at 110
// earns 2 when T1 is hit, and a stop is -1 by definition. The first test is written as !(risk > 0)
// so that a NaN risk is turned away as well as a zero or negative one.
double rOf(const FollowResult& r, int32_t direction, double entry, double risk, double t1) {
  if (!(risk > 0) || !std::isfinite(risk) || !std::isfinite(entry)) return kNoValue;
  const double dir = direction < 0 ? -1 : 1;
  switch (r.outcome) {
    case Outcome::Stop: return -1;
    // Signed: an entry already past T1 earns less than nothing.
    case Outcome::T1: return (t1 - entry) * dir / risk;
    // Time-out and still open: valued at the last close the follower recorded. The bull above with
    // a last close of 97 gives -0.6.
    default: return (r.lastClose - entry) * dir / risk;
  }
}

// Targets and stop rounded to the decimals of the price file. The follower and the R figures both
// use these rounded values, so the results agree with the prices a reader sees in the output.
double SeenPattern::printedStop() const { return roundToDecimals(stop(), decimals); }
double SeenPattern::printedT1() const { return roundToDecimals(t1(), decimals); }
double SeenPattern::printedT2() const { return roundToDecimals(t2(), decimals); }

// Bar of the point that completes the pattern: E, F, or D for any other letter. It counts from the
// first bar fed to the engine, as dateOf in patternsCsv expects.
int32_t SeenPattern::completionBar() const {
  const int item = completionPoint == 'E' ? QEL_ITEM_E_PBAR : completionPoint == 'F' ? QEL_ITEM_F_PBAR : QEL_ITEM_D_PBAR;
  return static_cast<int32_t>(items[item]);
}

// Keeps the furthest move for and against the entry so far and restates both in units of risk. For
// a bull entered at 100 with risk 5, a high of 111 is a move of 11, or 2.2 R if no earlier bar
// went further. Without a usable risk both figures are kNoValue, though the raw extremes are still
// kept.
void OutcomeFollower::excursion(double high, double low) {
  const double up = _dir > 0 ? high - _entry : _entry - low;
  const double down = _dir > 0 ? _entry - low : high - _entry;
  _up = std::max(_up, up);
  _down = std::max(_down, down);
  const bool usable = _r.risk > 0 && std::isfinite(_r.risk);
  _r.mfe = usable ? _up / _r.risk : kNoValue;
  _r.mae = usable ? _down / _r.risk : kNoValue;
}

// Takes one finished bar and returns true while more bars are wanted. The first of stop, T1 or
// time-out settles the outcome; after T1 the pattern is still followed, only to see whether T2
// comes before the stop. Bull with stop 95, T1 110, T2 120: a bar 99 to 111 settles T1 with
// barsToT1 = 1, and a next bar down to 94 sets barsToStop = 2 and ends the following, while the
// outcome remains T1.
bool OutcomeFollower::step(double high, double low, double close) {
  if (_done) return false;
  const int32_t n = ++_bars;
  // Must come before the outcome is set: the settling bar's close is still taken, later ones are
  // not. rOf values time-outs and open patterns with it.
  if (!settled()) _r.lastClose = close;
  const bool stop = _dir > 0 ? low <= _stop : high >= _stop;
  const bool t1 = _dir > 0 ? high >= _t1 : low <= _t1;
  const bool t2 = _dir > 0 ? high >= _t2 : low <= _t2;
  // Bars followed and the excursions are frozen once the outcome is settled, so the moves between
  // T1 and T2 do not enter MFE or MAE. The whole range of the settling bar does count.
  if (!settled()) {
    _r.barsFollowed = n;
    excursion(high, low);
    if (stop) {
      // Within one bar the order of high and low is unknown: the stop is the safe reading.
      _r.outcome = Outcome::Stop;
      _r.barsToStop = n;
      // Marks a bar that touched both levels, so that the reports can show how many stops rest on
      // this reading.
      _r.ambiguous = t1;
      _done = true;
    } else if (t1) {
      // The follower is not done here unless the same bar also reaches T2; the later bars go
      // through the settled branches below.
      _r.outcome = Outcome::T1;
      _r.barsToT1 = n;
      if (t2) {
        _r.t2 = true;
        _r.barsToT2 = n;
        _done = true;
      }
    } else if (n >= _limit) {
      // Reached only when the last allowed bar touched neither the stop nor T1; either of those on
      // that bar still wins.
      _r.outcome = Outcome::Timeout;
      _done = true;
    }
  } else if (stop) {
    // T1 is in; T2 counts only when it comes before the stop, within the time-out.
    _r.barsToStop = n;
    _done = true;
  } else if (t2) {
    _r.t2 = true;
    _r.barsToT2 = n;
    _done = true;
  }
  // Ends the wait for T2 as well. The limit counts from the first bar followed, not from T1: with
  // a limit of 32 and T1 on bar 30, T2 has two more bars.
  if (n >= _limit) _done = true;
  return !_done;
}

namespace {

// Builds the follower from the printed prices and from a limit based on the pattern's length from
// start to end.
OutcomeFollower followerOf(const SeenPattern& s, const FollowRules& rules) {
  return OutcomeFollower(s.direction(), s.completion, s.printedStop(), s.printedT1(), s.printedT2(),
                         timeoutLimit(rules, s.end() - s.start()));
}

// Adds the two R figures to a follower's result: one for an entry at the completion price, one for
// an entry at the close of the bar on which the pattern was first seen. Needs r.risk, the outcome
// and lastClose to be filled in already.
void settleR(FollowResult& r, const SeenPattern& s) {
  // The follower's risk: the completion (as the file writes it) against the printed stop.
  const double stop = s.printedStop(), t1 = s.printedT1();
  r.rCompletion = rOf(r, s.direction(), s.completion, r.risk, t1);
  // Signed, unlike the follower's risk. A bull seen at a close of 98 with its stop at 95 risks 3;
  // seen at 94, already beyond the stop, it gives -1, so seenRisk and rSeen become kNoValue.
  const double seenRisk = (s.entry - stop) * (s.direction() < 0 ? -1 : 1);
  r.seenRisk = seenRisk > 0 ? seenRisk : kNoValue;
  r.rSeen = rOf(r, s.direction(), s.entry, r.seenRisk, t1);
}

}  // namespace

// Follows a single pattern over stored bars, with the same rules as the replay. `firstBar` is the
// row of the series that the engine counts as bar 0.
FollowResult followPattern(const SeenPattern& seen, const std::vector<Bar>& bars, int32_t firstBar,
                           const FollowRules& rules) {
  OutcomeFollower f = followerOf(seen, rules);
  // Starts on the bar after the one that showed the pattern: its close is the entry, so its own
  // high and low came before any trade. With firstBar 700 and seenBar 20 the first step is row
  // 721.
  for (size_t k = static_cast<size_t>(std::max(0, firstBar + seen.seenBar + 1)); k < bars.size(); ++k)
    if (!f.step(bars[k].high, bars[k].low, bars[k].close)) break;
  FollowResult r = f.result();
  settleR(r, seen);
  return r;
}

namespace {

// Copies one confirmed entry into `items`, which must hold kItems values. The entry has to be
// requested first, since requestPatternItem takes no entry index; an answer with fewer items than
// expected leaves `items` untouched.
bool readConfirmed(const CoreApi& api, int32_t h, int32_t idx, double* items) {
  if (api.requestPattern(kConfirmed, h, idx) < kItems) return false;
  for (int32_t it = 0; it < kItems; ++it) items[it] = api.requestPatternItem(h, it);
  return true;
}

// Two entries are the same pattern when id, pattern, type, start and end all match. Exact
// comparison fits here, as both sides are values read from the engine without arithmetic.
bool sameKey(const double* a, const double* b) {
  return a[kID] == b[kID] && a[kPattern] == b[kPattern] && a[kPType] == b[kPType] &&
         a[kPStart] == b[kPStart] && a[kPEnd] == b[kPEnd];
}

}  // namespace

// Runs the scan with a look at the confirmed list after every bar, so a pattern is judged by when
// it could first be seen rather than by its end bar. Patterns whose first sight finds them already
// hidden go to firstSeenHidden and are never followed.
FileOutcomes replayOutcomes(const CoreApi& api, const BarSeries& series, const OutcomeOptions& options) {
  FileOutcomes out;
  out.symbol = series.symbol;
  ScanSettings settings = options.scan;
  settings.everyBar = true;
  const int32_t n = static_cast<int32_t>(series.bars.size());
  // Row that becomes the engine's bar 0. With 1000 bars and a setting of 300 it is 700; with a
  // setting of 0, or fewer bars than asked for, everything is scanned from row 0.
  const int32_t start = settings.bars > 0 && n > settings.bars ? n - settings.bars : 0;

  struct Followed {
    // An index, not a pointer: out.counted grows during the scan and may move its elements.
    size_t record;
    int32_t ordinal;  // place in insertion order: the list keeps every entry, newest first
    OutcomeFollower follower;
  };
  std::vector<Followed> live;
  int32_t known = 0;  // confirmed entries already looked at
  // Replaces the record's whole result with the follower's, then adds the R figures. Every
  // followed pattern passes through here once, either when it finishes or after the last bar.
  auto settle = [&](Followed& f) {
    FollowResult r = f.follower.result();
    settleR(r, out.counted[f.record].seen);
    out.counted[f.record].result = r;
  };
  // The completion point and its price as the file writes it.
  auto completionOf = [&](SeenPattern& s) {
    const int k = completionIndex(s.type());
    s.completionPoint = "XABCDEF"[k];
    const int item = k == 5 ? QEL_ITEM_E_PBAR : k == 6 ? QEL_ITEM_F_PBAR : QEL_ITEM_D_PBAR;
    s.completion = s.items[item + 1];
    // The item counts from the engine's first bar, so `start` turns it into a row of the series.
    // If the row falls outside, the engine's own value is kept and only rounded.
    const int64_t row = static_cast<int64_t>(s.items[item]) + start;
    if (row >= 0 && row < n)
      s.completion = fileValueOf(series.bars[static_cast<size_t>(row)], s.completion, s.items[item + 2] > 0 ? 1 : -1);
    s.completion = roundToDecimals(s.completion, s.decimals);
  };
  double items[kItems];

  auto observer = [&](int32_t h, int32_t j) {
    const Bar& bar = series.bars[static_cast<size_t>(start + j)];
    const int32_t count = api.getConfirmedCount(h);
    // The bar that just closed moves every pattern seen before it; then the scan of that bar
    // may have hidden some of those still followed.
    for (Followed& f : live) {
      // Steps come before new patterns are added below, so a pattern first seen on bar j meets bar
      // j + 1 first, just as in followPattern.
      f.follower.step(bar.high, bar.low, bar.close);
      // A pattern that finished on this bar is no longer checked for hiding, so hiddenLater speaks
      // only of the time it was being followed. The count test keeps the index in the next request
      // from going negative.
      if (!f.follower.following() || count <= f.ordinal) continue;
      PatternOutcome& rec = out.counted[f.record];
      if (rec.seen.hiddenLater) continue;
      // The list is newest first, so the place counted from the old end has to be turned round:
      // with 5 entries, ordinal 1 sits at index 3.
      if (api.requestPattern(kConfirmed, h, count - 1 - f.ordinal) < kItems) continue;
      if (api.requestPatternItem(h, kID) != rec.seen.items[kID] ||
          api.requestPatternItem(h, kPStart) != rec.seen.items[kPStart] ||
          api.requestPatternItem(h, kPEnd) != rec.seen.items[kPEnd])
        continue;  // not where insertion order puts it; leave it as it was
      // Only noted in the record; the pattern is followed to its end all the same and still counts
      // in the rates.
      if (api.requestPatternItem(h, kActive) != 1.0) rec.seen.hiddenLater = true;
    }
    // Results are stored before the erase below, which drops the finished followers.
    for (Followed& f : live)
      if (!f.follower.following()) settle(f);
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const Followed& f) { return !f.follower.following(); }),
               live.end());
    // Only entries added since the last look, oldest first. With known = 3 and count = 5 the
    // ordinals 3 and 4 are read, at indexes 1 and 0.
    for (int32_t ord = known; ord < count; ++ord) {
      if (!readConfirmed(api, h, count - 1 - ord, items)) continue;
      SeenPattern seen;
      seen.seenBar = j;
      std::copy(items, items + kItems, seen.items);
      // The close of the bar that showed the pattern is the earliest price at which it could have
      // been acted on; rSeen is measured from it.
      seen.entry = bar.close;
      seen.decimals = series.priceDecimals;
      completionOf(seen);
      if (items[kActive] != 1.0) {
        out.firstSeenHidden.push_back(seen);
        continue;
      }
      bool again = false;  // the store refuses a second copy; a repeat would not be new
      for (const PatternOutcome& p : out.counted) again = again || sameKey(p.seen.items, items);
      if (again) continue;
      out.counted.push_back(PatternOutcome{seen, FollowResult{}});
      PatternOutcome& rec = out.counted.back();
      live.push_back(Followed{out.counted.size() - 1, ord, followerOf(seen, options.rules)});
      rec.result.risk = live.back().follower.result().risk;
    }
    // Never goes back, so a list that became shorter does not lead to old entries being read
    // again. Entries skipped above are not tried again either.
    known = std::max(known, count);
  };

  ScanResult sr = scanSeries(api, series, settings, observer);
  // The data ended while these were still being followed. Those that touched neither level stay
  // open; those that had reached T1 and were waiting for T2 keep T1.
  for (Followed& f : live) settle(f);
  out.startBar = sr.startBar;
  out.barsFed = sr.barsFed;
  out.error = std::move(sr.error);
  out.warning = std::move(sr.warning);
  // One stamp for each bar fed, indexed by the engine's bar number, which lets patternsCsv look
  // dates up without the offset.
  out.dates.reserve(static_cast<size_t>(std::max(0, sr.barsFed)));
  for (int32_t k = 0; k < sr.barsFed; ++k)
    out.dates.push_back(recordStamp(series.bars[static_cast<size_t>(start + k)].time, series.intraday));
  return out;
}

// Wilson score interval for k hits in n, which stays meaningful for small samples and for rates
// near 0 or 1. With z = 1.96, 5 of 10 gives 0.24 to 0.76, and 0 of 10 gives 0 to 0.28 rather than
// an interval of no width. Impossible counts, n = 0 among them, return the Rate as constructed.
Rate wilson(int64_t k, int64_t n, double z) {
  Rate r;
  if (n <= 0 || k < 0 || k > n) return r;
  const double nn = static_cast<double>(n), p = static_cast<double>(k) / nn, z2 = z * z;
  const double centre = (p + z2 / (2 * nn)) / (1 + z2 / nn);
  const double half = z / (1 + z2 / nn) * std::sqrt(p * (1 - p) / nn + z2 / (4 * nn * nn));
  r.value = p;
  // The clamps take off what rounding may push past 0 or 1.
  r.lo = std::max(0.0, centre - half);
  r.hi = std::min(1.0, centre + half);
  return r;
}

// Takes its argument by value because it sorts it. For an even count it is the mean of the middle
// two: 3, 5, 8, 10 gives 6.5.
double medianOf(std::vector<double> v) {
  if (v.empty()) return kNoValue;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

namespace {

// Running sums of one output row: add() for each pattern, then finish() once to turn the sums into
// rates, medians and means.
struct Acc {
  OutcomeGroup g;
  std::vector<double> toT1, toStop;
  double mfe = 0, mae = 0;
  int64_t nMfe = 0, nMae = 0;
  std::vector<double> rCompletion, rSeen;

  // Mean with a 95 % interval from the normal approximation, using the sample variance (n - 1).
  // The values 1, -1, 1, -1 give mean 0, standard error 0.577 and an interval of about -1.13 to
  // 1.13. A single value has no spread, so only `value` is set.
  static Rate meanOf(const std::vector<double>& v) {
    Rate m;
    if (v.empty()) return m;
    double sum = 0;
    for (double x : v) sum += x;
    m.value = sum / static_cast<double>(v.size());
    if (v.size() < 2) return m;
    double ss = 0;
    for (double x : v) ss += (x - m.value) * (x - m.value);
    const double se = std::sqrt(ss / static_cast<double>(v.size() - 1) / static_cast<double>(v.size()));
    m.lo = m.value - 1.959963984540054 * se;
    m.hi = m.value + 1.959963984540054 * se;
    return m;
  }

  void add(const PatternOutcome& p) {
    const FollowResult& r = p.result;
    ++g.count;
    g.hiddenLater += p.seen.hiddenLater ? 1 : 0;
    if (std::isfinite(r.rCompletion)) rCompletion.push_back(r.rCompletion);
    if (std::isfinite(r.rSeen)) rSeen.push_back(r.rSeen);
    // Open patterns count in `count`, hiddenLater and the R means, where they are valued at the
    // last close, but not in the outcome counts, bar medians or excursions.
    if (r.outcome == Outcome::Open) {
      ++g.open;
      return;
    }
    g.t1 += r.outcome == Outcome::T1 ? 1 : 0;
    g.stop += r.outcome == Outcome::Stop ? 1 : 0;
    g.timeout += r.outcome == Outcome::Timeout ? 1 : 0;
    g.t2 += r.t2 ? 1 : 0;
    g.ambiguous += r.ambiguous ? 1 : 0;
    if (r.outcome == Outcome::T1) toT1.push_back(r.barsToT1);
    // barsToStop is also set when the stop comes after T1; testing the outcome keeps those out of
    // the median.
    if (r.outcome == Outcome::Stop) toStop.push_back(r.barsToStop);
    // Sum and divisor move together, so patterns without a usable risk do not pull the mean down.
    if (std::isfinite(r.mfe)) mfe += r.mfe, ++nMfe;
    if (std::isfinite(r.mae)) mae += r.mae, ++nMae;
  }

  OutcomeGroup finish() {
    // Denominator of all four rates. T1, stop and time-out exclude each other and add up to it; T2
    // is a part of T1, so its rate is never the higher of the two. When nothing is settled, wilson
    // gets n = 0.
    const int64_t settled = g.count - g.open;
    g.t1Rate = wilson(g.t1, settled);
    g.t2Rate = wilson(g.t2, settled);
    g.stopRate = wilson(g.stop, settled);
    g.timeoutRate = wilson(g.timeout, settled);
    g.medianBarsT1 = medianOf(toT1);
    g.medianBarsStop = medianOf(toStop);
    g.meanMfe = nMfe ? mfe / static_cast<double>(nMfe) : kNoValue;
    g.meanMae = nMae ? mae / static_cast<double>(nMae) : kNoValue;
    g.rCompletion = meanOf(rCompletion);
    g.rSeen = meanOf(rSeen);
    g.nSeen = static_cast<int64_t>(rSeen.size());
    return g;
  }
};

}  // namespace

// With `bySymbol` there is a block of rows for each symbol, then one over all files whose symbol
// is empty; without it, only the latter. Each block ends with its total, which is written even
// when no pattern was found. Files with the same symbol share a block.
std::vector<OutcomeGroup> summarize(const std::vector<FileOutcomes>& files, bool bySymbol) {
  std::vector<OutcomeGroup> rows;
  // Symbols in the files' order; one pass per symbol (or one for all).
  std::vector<std::string> symbols;
  if (bySymbol)
    for (const FileOutcomes& f : files)
      if (std::find(symbols.begin(), symbols.end(), f.symbol) == symbols.end()) symbols.push_back(f.symbol);
  auto pass = [&](const std::string* symbol) {
    // The map's order is the row order: by type rank, then bull before bear, since the direction
    // is negated.
    std::map<std::tuple<int, int32_t, int32_t>, Acc> groups;  // (type rank, -direction, type)
    Acc total;
    auto groupOf = [&](int32_t type, int32_t dir) -> Acc& {
      Acc& a = groups[{typeRank(type), -dir, type}];
      a.g.type = type;
      a.g.direction = dir;
      return a;
    };
    for (const FileOutcomes& f : files) {
      if (symbol && f.symbol != *symbol) continue;
      for (const PatternOutcome& p : f.counted) {
        groupOf(p.seen.type(), p.seen.direction()).add(p);
        total.add(p);
      }
      for (const SeenPattern& s : f.firstSeenHidden) {
        // May create a group that has no counted pattern; its row then shows count 0 and only the
        // hidden figure.
        ++groupOf(s.type(), s.direction()).g.firstSeenHidden;
        ++total.g.firstSeenHidden;
      }
    }
    const std::string sym = symbol ? *symbol : std::string();
    for (auto& [key, a] : groups) {
      a.g.symbol = sym;
      rows.push_back(a.finish());
    }
    total.g.symbol = sym;
    rows.push_back(total.finish());
  };
  for (const std::string& s : symbols) pass(&s);
  pass(nullptr);
  return rows;
}

namespace {

// Empty text for a value that is not finite; the CSV writers leave the field blank and the JSON
// writer turns it into null.
std::string num(double v, const char* fmt = "%.6g") {
  if (!std::isfinite(v)) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}



const char* directionName(int32_t d) { return d > 0 ? "bull" : d < 0 ? "bear" : "all"; }

std::string typeName(int32_t type) { return type == 0 ? "Total" : patternTypeName(type); }

}  // namespace

std::string groupLabel(const OutcomeGroup& g) {
  if (g.total()) return "Total";
  return std::string(patternTypeName(g.type)) + " " + directionName(g.direction);
}

std::string outcomesTable(const std::vector<OutcomeGroup>& groups, bool bySymbol) {
  auto pct = [](const Rate& r) -> std::string {
    if (!std::isfinite(r.value)) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f (%.0f-%.0f)", 100 * r.value, 100 * r.lo, 100 * r.hi);
    return buf;
  };
  auto fixed = [](double v) { return std::isfinite(v) ? num(v, "%.1f") : std::string("-"); };
  std::string out;
  char buf[400];
  // The symbol column only when the rows are split by symbol.
  const std::string symHead = bySymbol ? "%-16s " : "%s";
  // Both formats begin with the symbol's %s even when the column is not shown; an empty string
  // then fills it, so the calls pass the same arguments either way. The widths here and in `line`
  // must be changed together.
  const std::string head =
      symHead + "%-17s %5s %-13s %-13s %-13s %-13s %4s %4s %6s %6s %6s %6s %5s %5s %-19s %-19s\n";
  const std::string line =
      symHead + "%-17s %5lld %-13s %-13s %-13s %-13s %4lld %4lld %6lld %6lld %6s %6s %5s %5s %-19s %-19s\n";
  std::snprintf(buf, sizeof buf, head.c_str(), bySymbol ? "symbol" : "", "pattern", "n", "T1 %", "T2 %",
                "stop %", "timeout %", "amb", "open", "hidden", "first", "bT1", "bStop", "MFE", "MAE",
                "R completion", "R seen");
  out += buf;
  std::snprintf(buf, sizeof buf, head.c_str(), "", "", "", "(95% CI)", "(95% CI)", "(95% CI)", "(95% CI)",
                "", "", "later", "hidden", "med", "med", "mean", "mean", "mean (95% CI)", "mean (95% CI)");
  out += buf;
  auto meanR = [](const Rate& r) -> std::string {
    if (!std::isfinite(r.value)) return "-";
    char b[64];
    // A mean of one value has no interval, as meanOf leaves lo and hi unset; it is printed alone.
    if (std::isfinite(r.lo))
      std::snprintf(b, sizeof b, "%+.2f (%+.2f %+.2f)", r.value, r.lo, r.hi);
    else
      std::snprintf(b, sizeof b, "%+.2f", r.value);
    return b;
  };
  auto two = [](double v) { return std::isfinite(v) ? num(v, "%.2f") : std::string("-"); };
  for (const OutcomeGroup& g : groups) {
    // An empty symbol marks the rows over all files. Longer symbols are cut to the 16 characters
    // of their column.
    const std::string sym = bySymbol ? (g.symbol.empty() ? std::string("all") : g.symbol.substr(0, 16)) : "";
    std::snprintf(buf, sizeof buf, line.c_str(), sym.c_str(), groupLabel(g).c_str(),
                  static_cast<long long>(g.count), pct(g.t1Rate).c_str(), pct(g.t2Rate).c_str(),
                  pct(g.stopRate).c_str(), pct(g.timeoutRate).c_str(),
                  static_cast<long long>(g.ambiguous), static_cast<long long>(g.open),
                  static_cast<long long>(g.hiddenLater), static_cast<long long>(g.firstSeenHidden),
                  fixed(g.medianBarsT1).c_str(), fixed(g.medianBarsStop).c_str(), two(g.meanMfe).c_str(),
                  two(g.meanMae).c_str(), meanR(g.rCompletion).c_str(), meanR(g.rSeen).c_str());
    out += buf;
  }
  // No padding at the line ends.
  std::string trimmed;
  // Copies line by line up to the last character that is not a blank. Each row format must keep
  // its closing newline: without one, find would return npos and `at` would wrap round to 0, so
  // the loop would never end.
  for (size_t at = 0; at < out.size();) {
    const size_t nl = out.find('\n', at);
    const size_t end = out.find_last_not_of(' ', nl - 1);
    trimmed.append(out, at, end == std::string::npos || end < at ? 0 : end + 1 - at);
    trimmed += '\n';
    at = nl + 1;
  }
  return trimmed;
}

namespace {

// Columns of a group row in CSV and JSON, in order.
const char* const kGroupColumns[] = {
    "symbol", "pattern", "type", "direction", "count", "t1", "t2", "stop", "timeout", "ambiguous",
    "open", "hidden_later", "first_seen_hidden", "t1_rate", "t1_lo", "t1_hi", "t2_rate", "t2_lo",
    "t2_hi", "stop_rate", "stop_lo", "stop_hi", "timeout_rate", "timeout_lo", "timeout_hi",
    "median_bars_t1", "median_bars_stop", "mean_mfe", "mean_mae", "mean_r_completion",
    "r_completion_lo", "r_completion_hi", "seen_count", "mean_r_seen", "r_seen_lo", "r_seen_hi"};

// The values of a group row, numbers as text ("" for none); strings flagged.
std::vector<std::pair<std::string, bool>> groupValues(const OutcomeGroup& g) {
  // The order of the pushes must match kGroupColumns, because both writers pair names and values
  // by index. The flag tells them which values need quoting.
  std::vector<std::pair<std::string, bool>> v;
  auto s = [&](std::string x) { v.emplace_back(std::move(x), true); };
  auto i = [&](int64_t x) { v.emplace_back(std::to_string(x), false); };
  auto d = [&](double x) { v.emplace_back(num(x, "%.10g"), false); };
  s(g.symbol);
  s(typeName(g.type));
  i(g.type);
  s(directionName(g.direction));
  i(g.count), i(g.t1), i(g.t2), i(g.stop), i(g.timeout), i(g.ambiguous), i(g.open);
  i(g.hiddenLater), i(g.firstSeenHidden);
  for (const Rate* r : {&g.t1Rate, &g.t2Rate, &g.stopRate, &g.timeoutRate}) d(r->value), d(r->lo), d(r->hi);
  d(g.medianBarsT1), d(g.medianBarsStop), d(g.meanMfe), d(g.meanMae);
  d(g.rCompletion.value), d(g.rCompletion.lo), d(g.rCompletion.hi);
  i(g.nSeen);
  d(g.rSeen.value), d(g.rSeen.lo), d(g.rSeen.hi);
  return v;
}

}  // namespace

std::string outcomesCsv(const std::vector<OutcomeGroup>& groups) {
  std::string out;
  for (const char* c : kGroupColumns) out += (out.empty() ? "" : ",") + std::string(c);
  out += "\n";
  for (const OutcomeGroup& g : groups) {
    const auto values = groupValues(g);
    for (size_t c = 0; c < values.size(); ++c) {
      if (c) out += ",";
      out += values[c].second ? csvText(values[c].first) : values[c].first;
    }
    out += "\n";
  }
  return out;
}

std::string outcomesJson(const std::vector<OutcomeGroup>& groups) {
  std::string out = "{\"groups\":[";
  for (size_t k = 0; k < groups.size(); ++k) {
    const auto values = groupValues(groups[k]);
    out += k ? ",{" : "{";
    for (size_t c = 0; c < values.size(); ++c) {
      out += (c ? ",\"" : "\"") + std::string(kGroupColumns[c]) + "\":";
      // Only the symbol in column 0 becomes null when empty, which marks a row over all symbols.
      // Numbers without a value become null too, as JSON has no NaN.
      if (values[c].second)
        out += c == 0 && values[c].first.empty() ? "null" : jsonString(values[c].first);
      else
        out += values[c].first.empty() ? "null" : values[c].first;
    }
    out += "}";
  }
  return out + "]}\n";
}

// One row for each counted pattern: the outcome, then the raw items as the engine gave them.
// Patterns hidden at first sight are left out. Prices go through dataPrice with the pattern's own
// decimals.
std::string patternsCsv(const std::vector<FileOutcomes>& files) {
  std::string out =
      "symbol,type,direction,outcome,ambiguous,t2_reached,seen_bar,seen_date,start_date,"
      "end_date,completion_point,completion_date,completion_price,stop,T1,T2,entry,risk,"
      "r_completion,seen_risk,r_seen,bars_to_t1,bars_to_t2,bars_to_stop,bars_followed,mfe,"
      "mae,hidden_later";
  // The engine's flat form, under its own names, as "pattern." columns.
  for (const char* name : kFlatNames) out += std::string(",pattern.") + name;
  out += "\n";
  for (const FileOutcomes& f : files) {
    // Date of an engine bar, empty when the item is not finite or lies outside the bars fed. It
    // captures `f`, so it is made anew for each file.
    auto dateOf = [&](double engineBar) -> std::string {
      if (!std::isfinite(engineBar) || engineBar < 0 || engineBar >= static_cast<double>(f.dates.size()))
        return {};
      return f.dates[static_cast<size_t>(engineBar)];
    };
    // A negative count is written as an empty field.
    auto bars = [](int32_t b) { return b < 0 ? std::string() : std::to_string(b); };
    for (const PatternOutcome& p : f.counted) {
      const SeenPattern& s = p.seen;
      const FollowResult& r = p.result;
      const int dec = s.decimals;
      std::string row = csvText(f.symbol) + "," + csvText(patternTypeName(s.type())) + "," +
                        directionWord(s.direction()) + "," + outcomeName(r.outcome) + "," +
                        (r.ambiguous ? "1" : "0") + "," + (r.t2 ? "1" : "0") + "," +
                        std::to_string(s.seenBar) + "," + dateOf(s.seenBar) + "," + dateOf(s.start()) +
                        "," + dateOf(s.end()) + "," + s.completionPoint + "," + dateOf(s.completionBar()) +
                        "," + dataPrice(s.completion, dec) + "," + dataPrice(s.stop(), dec) + "," +
                        dataPrice(s.t1(), dec) + "," + dataPrice(s.t2(), dec) + "," +
                        dataPrice(s.entry, dec) + "," + dataPrice(r.risk, dec) + "," +
                        num(r.rCompletion, "%.6g") + "," + dataPrice(r.seenRisk, dec) + "," +
                        num(r.rSeen, "%.6g") + "," + bars(r.barsToT1) + "," + bars(r.barsToT2) + "," +
                        bars(r.barsToStop) + "," + std::to_string(r.barsFollowed) + "," +
                        num(r.mfe, "%.6g") + "," + num(r.mae, "%.6g") + "," +
                        (s.hiddenLater ? "1" : "0");
      // Follows the order of kFlatNames in the header, with more digits than the figures before
      // it.
      for (double v : s.items) row += "," + num(v, "%.10g");
      out += row + "\n";
    }
  }
  return out;
}

// Draws T1, T2 and stop rates for each type with their intervals. The rates are worked out afresh
// from the counts of both directions, because two rates cannot be averaged without their sample
// sizes: 3 of 4 bull and 1 of 6 bear make 4 of 10.
void drawOutcomeRates(qelgfx::DeviceContext* dc, int width, int height,
                      const std::vector<OutcomeGroup>& groups, const std::string& title) {
  using namespace qelgfx;
  // Both directions of a type together, from the rows of all symbols.
  struct TypeCounts {
    int32_t type;
    int64_t settled = 0, t1 = 0, t2 = 0, stop = 0;
  };
  std::vector<TypeCounts> types;
  for (const OutcomeGroup& g : groups) {
    // Totals and the rows of single symbols would count the same patterns again.
    if (g.total() || !g.symbol.empty()) continue;
    auto it = std::find_if(types.begin(), types.end(), [&](const TypeCounts& t) { return t.type == g.type; });
    if (it == types.end()) it = types.insert(types.end(), TypeCounts{g.type});
    it->settled += g.count - g.open;
    it->t1 += g.t1;
    it->t2 += g.t2;
    it->stop += g.stop;
  }
  std::stable_sort(types.begin(), types.end(),
                   [](const TypeCounts& a, const TypeCounts& b) { return typeRank(a.type) < typeRank(b.type); });

  Graphics gr(dc);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const ARGB ink = 0xFF202020u, grid = 0xFFDDDDDDu;
  const ARGB colours[3] = {0xFF2E8B57u, 0xFF3465A4u, 0xFFC0392Bu};  // T1, T2, stop
  const char* names[3] = {"T1", "T2", "stop"};
  gr.setSmoothingMode(SmoothingMode::AntiAlias);
  gr.fillRectangle(SolidBrush(0xFFFFFFFFu), RectF(0, 0, w, h));
  const Font titleFont("DejaVu Sans", 13, FontStyleBold), font("DejaVu Sans", 9);
  gr.drawString(title, titleFont, PointF(w / 2, 10), StringFormat(StringAlignment::Center, StringAlignment::Near),
                SolidBrush(ink));
  const float left = 60, right = w - 20, top = 50, bottom = h - 60;
  // Too small for a plot: only the background and the title are drawn.
  if (right <= left + 10 || bottom <= top + 10) return;
  // Pixel rows grow downwards, so rate 0 is at the bottom and 1 at the top. At a height of 540 the
  // plot runs from 480 up to 50, and 0.5 falls on 265.
  auto yOf = [&](double rate) { return static_cast<float>(bottom - (bottom - top) * rate); };
  for (int p = 0; p <= 100; p += 20) {
    const float y = yOf(p / 100.0);
    gr.drawLine(Pen(grid), left, y, right, y);
    gr.drawString(std::to_string(p) + " %", font, PointF(left - 6, y),
                  StringFormat(StringAlignment::Far, StringAlignment::Center), SolidBrush(ink));
  }
  gr.drawLine(Pen(ink), left, bottom, right, bottom);
  gr.drawLine(Pen(ink), left, top, left, bottom);
  for (int k = 0; k < 3; ++k) {  // legend
    const float x = right - 200 + 68 * static_cast<float>(k);
    gr.fillRectangle(SolidBrush(colours[k]), RectF(x, 30, 12, 10));
    gr.drawString(names[k], font, PointF(x + 16, 35), StringFormat(StringAlignment::Near, StringAlignment::Center),
                  SolidBrush(ink));
  }
  if (types.empty()) {
    gr.drawString("no settled patterns", font, PointF((left + right) / 2, (top + bottom) / 2),
                  StringFormat(StringAlignment::Center, StringAlignment::Center), SolidBrush(ink));
    return;
  }
  const float slot = (right - left) / static_cast<float>(types.size());
  // Three bars and a gap share a slot. At a width of 960 with 11 types the slot is 80 pixels, the
  // bars are 20 each and 10 remain on either side; with few types the bars stop growing at 28.
  const float barW = std::min(28.0f, slot / 4);
  for (size_t t = 0; t < types.size(); ++t) {
    const TypeCounts& c = types[t];
    const float x0 = left + slot * static_cast<float>(t) + (slot - 3 * barW) / 2;
    const int64_t hits[3] = {c.t1, c.t2, c.stop};
    for (int k = 0; k < 3; ++k) {
      const Rate r = wilson(hits[k], c.settled);
      // A type whose patterns are all still open gets its label and n=0 but no bars.
      if (!std::isfinite(r.value)) continue;
      const float x = x0 + barW * static_cast<float>(k);
      gr.fillRectangle(SolidBrush(withAlpha(colours[k], 200)), RectF(x + 1, yOf(r.value), barW - 2, bottom - yOf(r.value)));
      // The 95 % interval as an error bar.
      const float cx = x + barW / 2, ylo = yOf(r.lo), yhi = yOf(r.hi);
      const Pen pen(ink, 1.2f);
      gr.drawLine(pen, cx, ylo, cx, yhi);
      gr.drawLine(pen, cx - barW / 4, ylo, cx + barW / 4, ylo);
      gr.drawLine(pen, cx - barW / 4, yhi, cx + barW / 4, yhi);
    }
    const float cx = left + slot * (static_cast<float>(t) + 0.5f);
    gr.drawString(patternTypeName(c.type), font, PointF(cx, bottom + 6),
                  StringFormat(StringAlignment::Center, StringAlignment::Near), SolidBrush(ink));
    gr.drawString("n=" + std::to_string(c.settled), font, PointF(cx, bottom + 22),
                  StringFormat(StringAlignment::Center, StringAlignment::Near), SolidBrush(ink));
  }
  gr.flush();
}

// Draws the chart to a .png or .svg file, chosen by the name. The format is settled before the
// file is opened, and commit is reached only after the surface has been saved in full.
bool writeOutcomeChart(const std::string& path, const std::vector<OutcomeGroup>& groups,
                       const std::string& title, std::string& error) {
  qelgfx::SurfaceFormat format;
  if (!qelgfx::surfaceFormatForPath(path, format)) {
    error = "cannot tell the image format of " + path + ": use a .png or .svg file name";
    return false;
  }
  AtomicFile file(path);
  if (!file.ok()) {
    error = file.error();
    return false;
  }
  // A failed write also makes the surface fail; the file's own message says more about the cause,
  // so it replaces the surface's when there is one.
  auto failed = [&]() {
    if (!file.writeError().empty()) error = file.writeError();
    return false;
  };
  {
    // The surface lives only in this block. Its callback refers to `file`, so it has to be gone
    // before the commit.
    const int width = 960, height = 540;
    auto surface = qelgfx::Surface::create(
        format, width, height,
        [&file](const unsigned char* data, std::size_t size) { return file.write(data, size); }, error);
    if (!surface) return failed();
    drawOutcomeRates(surface->deviceContext(), width, height, groups, title);
    if (!surface->save(error)) return failed();
  }
  return file.commit(error);
}

}  // namespace qelhost
