#pragma once
// What happened after each confirmed pattern. A price file is replayed bar by bar as a live chart
// feeds the pattern study; a confirmed pattern counts from the first bar it stands in the confirmed
// list with Active set, with D, stop and targets as they stood then, and is followed forward from
// the next bar through the bars' highs and lows only, so nothing later leaks into it. It is
// followed as its status is walked: the file's own prices against the levels as printed.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/scan/qelScan.h"
#include "qelcore.h"

namespace qelgfx {
class DeviceContext;
}

namespace qelhost {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

enum class Outcome { Open, T1, Stop, Timeout };
// "open", "T1", "stop", "timeout".
const char* outcomeName(Outcome o);

// How long a pattern is followed: timeoutBars when above 0, else factor × span bars.
struct FollowRules {
  double timeoutFactor = 3;
  int32_t timeoutBars = 0;
};
// The time-out in bars of a pattern of this span (at least 1).
int32_t timeoutLimit(const FollowRules& rules, int32_t span);

struct FollowResult {
  Outcome outcome = Outcome::Open;
  bool ambiguous = false;  // the deciding bar reached both the stop and T1; counted as the stop
  bool t2 = false;         // T2 reached before the stop, within the time-out
  // Bars after the pattern was first seen; -1 when not reached while followed.
  int32_t barsToT1 = -1, barsToT2 = -1, barsToStop = -1;
  int32_t barsFollowed = 0;  // bars stepped until the outcome (or the time-out, or the data's end)
  double risk = kNoValue;    // |completion - printed stop|, the completion entry's risk
  // Largest favourable and adverse excursion from the completion price up to the outcome or the
  // time-out, in units of risk (never below 0); NaN when the risk is 0.
  double mfe = kNoValue, mae = kNoValue;
  double lastClose = kNoValue;  // close of the last bar followed before the outcome
  // The trade in R for an entry at the completion price, and at the close of the bar the pattern
  // was first seen (its risk from that close to the stop; NaN when not positive): +(T1 - entry)
  // x direction / risk when T1 comes first, -1 for the stop, else (last close - entry) x direction
  // / risk.
  double rCompletion = kNoValue, seenRisk = kNoValue, rSeen = kNoValue;
};

// R of one entry (see FollowResult); NaN when the risk is not positive.
double rOf(const FollowResult& r, int32_t direction, double entry, double risk, double t1);

// Follows one pattern bar by bar from the bar after it was seen. Bullish (direction 1): stop when
// low <= stop, T1 when high >= T1, T2 when high >= T2; bearish the mirror. The outcome is the
// first of T1 and the stop; after T1 it still watches for T2 until the stop or the time-out.
class OutcomeFollower {
 public:
  // `completion`: the completion point's price, from which risk and excursions are measured.
  OutcomeFollower(int32_t direction, double completion, double stop, double t1, double t2,
                  int32_t limitBars);
  // The next bar; false once nothing more is to be learnt (then further bars change nothing).
  bool step(double high, double low, double close = kNoValue);
  bool following() const { return !_done; }
  bool settled() const { return _r.outcome != Outcome::Open; }
  const FollowResult& result() const { return _r; }

 private:
  void excursion(double high, double low);
  int32_t _dir;
  double _entry, _stop, _t1, _t2;
  int32_t _limit;
  int32_t _bars = 0;  // stepped so far
  bool _done = false;
  double _up = 0, _down = 0;  // favourable and adverse, in price
  FollowResult _r;
};

// A confirmed pattern as it stood at the bar it was first seen.
struct SeenPattern {
  int32_t seenBar = 0;      // engine bar j
  double items[QEL_ITEM_COUNT] = {};  // its flat form then
  double entry = kNoValue;  // close of bar j, as the file writes it
  char completionPoint = 'D';  // D, E for a Shark, F for a 5-0
  double completion = kNoValue;  // its price, as the file writes it
  int decimals = 8;             // the file's price decimals
  bool hiddenLater = false;  // lost Active while it was still followed
  int32_t id() const { return static_cast<int32_t>(items[QEL_ITEM_ID]); }
  int32_t type() const { return static_cast<int32_t>(items[QEL_ITEM_PATTERN]); }
  int32_t direction() const { return static_cast<int32_t>(items[QEL_ITEM_PTYPE]); }
  int32_t start() const { return static_cast<int32_t>(items[QEL_ITEM_PSTART]); }
  int32_t end() const { return static_cast<int32_t>(items[QEL_ITEM_PEND]); }
  int32_t completionBar() const;  // engine bar of the completion point
  double stop() const { return items[QEL_ITEM_STOP]; }
  double t1() const { return items[QEL_ITEM_T1]; }
  double t2() const { return items[QEL_ITEM_T2]; }
  // The levels as the record prints them, at the file's decimals: what the pattern is followed
  // against, as its status is.
  double printedStop() const;
  double printedT1() const;
  double printedT2() const;
};

struct PatternOutcome {
  SeenPattern seen;
  FollowResult result;
};

struct FileOutcomes {
  std::string symbol;
  int32_t startBar = 0;  // file index of engine bar 0
  int32_t barsFed = 0;
  std::vector<std::string> dates;  // of the bars fed, by engine bar, as records stamp them
  std::vector<PatternOutcome> counted;
  std::vector<SeenPattern> firstSeenHidden;
  std::string error, warning;
};

struct OutcomeOptions {
  ScanSettings scan;  // bars: the newest N (0 = all); everyBar is forced on
  FollowRules rules;
  OutcomeOptions() { scan.bars = 0; }
};

// Replays `series` bar by bar through the engine (the every-bar scan of scanSeries) and follows
// every confirmed pattern it shows.
FileOutcomes replayOutcomes(const CoreApi& api, const BarSeries& series, const OutcomeOptions& options);

// The follower over bars already known: pattern `seen` followed from seen.seenBar + 1.
FollowResult followPattern(const SeenPattern& seen, const std::vector<Bar>& bars, int32_t firstBar,
                           const FollowRules& rules);

// 95 % Wilson score interval of k successes in n; NaNs when n is 0.
struct Rate {
  double value = kNoValue, lo = kNoValue, hi = kNoValue;
};
Rate wilson(int64_t k, int64_t n, double z = 1.959963984540054);

double medianOf(std::vector<double> v);  // NaN when empty

// One row of the table: a pattern type and direction (type 0 = every type, direction 0 = both),
// of one symbol or of all (empty).
struct OutcomeGroup {
  std::string symbol;
  int32_t type = 0, direction = 0;
  int64_t count = 0, t1 = 0, t2 = 0, stop = 0, timeout = 0;
  int64_t ambiguous = 0, open = 0, hiddenLater = 0, firstSeenHidden = 0;
  Rate t1Rate, t2Rate, stopRate, timeoutRate;  // of the settled (count - open)
  double medianBarsT1 = kNoValue, medianBarsStop = kNoValue;
  double meanMfe = kNoValue, meanMae = kNoValue;  // of the settled
  // Mean R of each entry over the counted patterns that have one, with a 95 % interval (mean
  // +- 1.959964 standard errors); NaNs without any.
  Rate rCompletion, rSeen;
  int64_t nSeen = 0;  // patterns with a positive seen risk
  bool total() const { return type == 0; }
};

// Rows per type and direction in type-code order, bullish first, then a total row; with bySymbol
// that per symbol, in the files' order, and a grand total last.
std::vector<OutcomeGroup> summarize(const std::vector<FileOutcomes>& files, bool bySymbol);

// "Gartley bull", "Total", …
std::string groupLabel(const OutcomeGroup& g);
std::string outcomesTable(const std::vector<OutcomeGroup>& groups, bool bySymbol);
std::string outcomesCsv(const std::vector<OutcomeGroup>& groups);
std::string outcomesJson(const std::vector<OutcomeGroup>& groups);
// One row per counted pattern: its seen bar, dates, the flat form and the outcome.
std::string patternsCsv(const std::vector<FileOutcomes>& files);

// T1, T2 and stop rates per pattern type (both directions) with their intervals as error bars.
void drawOutcomeRates(qelgfx::DeviceContext* dc, int width, int height,
                      const std::vector<OutcomeGroup>& groups, const std::string& title);
// The same into a .png or .svg file, written whole or not at all.
bool writeOutcomeChart(const std::string& path, const std::vector<OutcomeGroup>& groups,
                       const std::string& title, std::string& error);

}  // namespace qelhost
