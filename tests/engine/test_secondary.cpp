// The secondary scan on the forming bar: pending and potential patterns.
#include <cstdio>
#include <map>
#include <set>

#include "tests/engine/engine_fixture.h"

namespace {

// Copies the list into flat form, in list order, so a snapshot stays valid after later scans
// change the engine's list. It reads the engine directly and leaves the request buffer alone.
std::vector<TPatternDef> list(int32_t h, int32_t which) {
  std::vector<TPatternDef> out;
  QELEngineCL* e = qel::engineAt(h);
  TQELPatterns* l = e->getPatternList(which);
  for (size_t i = 0; i < l->size(); ++i) {
    TPatternDef d;
    qelPatternToFlat((*l)[i], d);
    out.push_back(d);
  }
  return out;
}

// The JSON text also carries fields the flat form lacks, such as LCBar and minPot, so comparing it
// catches more. Pass 200 or 300: any other number would be counted as potential.
std::vector<std::u16string> jsonList(int32_t h, int32_t which) {
  std::vector<std::u16string> out;
  const int32_t n = which == 200 ? getPendingCount(h) : getPotentialCount(h);
  for (int32_t i = 0; i < n; ++i) out.push_back(requestPatternJSON(which, h, i));
  return out;
}

// Intrabar prices of a bar: the open, then part of the range, then more, then the close.
std::vector<qeltest::Bar> ticks(const qeltest::Bar& b) {
  // Price first moves the way the bar closes, and the opposite extreme comes with the last update.
  // A bar 10/14/8/12 (open, high, low, close) gives 10/10/10/10, 10/12/10/11, 10/14/10/12 and then
  // itself. Highs never fall and lows never rise from one update to the next, as on a live bar.
  const double up = b.close >= b.open ? b.high : std::max(b.open, b.close);
  const double down = b.close >= b.open ? std::min(b.open, b.close) : b.low;
  return {{b.date, b.open, b.open, b.open, b.open, 0},
          {b.date, b.open, std::max(b.open, (b.open + up) / 2), std::min(b.open, (b.open + down) / 2),
           (b.open + b.close) / 2, 0},
          {b.date, b.open, up, down, b.close, 0},
          b};
}

const QELPivot& completion(const QELPattern& g) {
  return g.Pattern == 7 ? g.E : g.Pattern == 8 ? g.F : g.D;
}

// The bar counters go up once per checkLists call, so a bar checked after several updates counts
// several times. The type maps count patterns, not bars.
struct Stats {
  int pendingBars = 0, potentialBars = 0;
  std::map<int32_t, int> pendingTypes, potentialTypes;
};

// Checks what a trader relies on in the lists of one secondary scan.
// fresh: the partials were rebuilt right before this scan, so a marked partial (LCBar set)
// was marked by it.
void checkLists(QELEngineCL& e, int32_t code, Stats& s, const std::string& where,
                bool fresh = false) {
  const int32_t c = e.record().curBar;
  // A failed ASSERT returns from this function alone, and the caller's replay continues.
  ASSERT_LE(e.pendingPatterns().size(), 1u) << where;
  if (code == -1) {
    EXPECT_TRUE(e.partialPatterns().empty()) << where;  // the only reason with both switches on
    EXPECT_TRUE(e.pendingPatterns().empty() && e.potentialPatterns().empty()) << where;
  } else {
    // Pending outranks potential: one pending and three potential patterns give 20, potential ones
    // alone give 10, and 0 means the scan ran and found neither.
    EXPECT_EQ(code, !e.pendingPatterns().empty() ? 20 : !e.potentialPatterns().empty() ? 10 : 0)
        << where;
  }
  std::set<int32_t> partialIds, confirmedIds;
  for (const QELPattern& q : e.partialPatterns()) partialIds.insert(q.ID);
  for (const QELPattern& q : e.confirmedPatterns()) confirmedIds.insert(q.ID);
  for (const QELPattern& g : e.pendingPatterns()) {
    ++s.pendingTypes[g.Pattern];
    // The completion point may lie on the bar before the forming one, because formingCandidate
    // picks that bar when its extreme is further out.
    const QELPivot& d = completion(g);
    EXPECT_TRUE(d.PBar == c || d.PBar == c - 1) << where << " type " << g.Pattern;
    // A scan result carries its partial's ID times 1000: partial 42 yields 42000, and dividing by
    // 1000 leads back to it.
    EXPECT_EQ(g.ID % 1000, 0) << where;
    EXPECT_NE(g.Pattern, 10) << where;
    // Type 8 is exempt, as its ID need not lead back to a partial in the list.
    if (g.Pattern != 8) {
      EXPECT_TRUE(partialIds.count(g.ID / 1000)) << where << " ID " << g.ID;
    }
    if (g.Pattern != 7 && g.Pattern != 8) {
      EXPECT_FALSE(confirmedIds.count(g.ID / 1000)) << where;
      // The alert is the type with the direction as its sign, so a bearish type 5 gives -5. With
      // one pending pattern at most, it can only refer to g.
      EXPECT_EQ(e.getPendingAlert(), g.PType == 1 ? g.Pattern : -g.Pattern) << where;
    }
  }
  for (const QELPattern& g : e.potentialPatterns()) {
    ++s.potentialTypes[g.Pattern];
    EXPECT_TRUE(g.isPotential) << where;
    EXPECT_LE(g.minPot, g.maxPot) << where;
    EXPECT_TRUE(g.D.PValue >= g.minPot && g.D.PValue <= g.maxPot) << where;
    EXPECT_LT(g.X.PBar, g.A.PBar) << where;
    EXPECT_EQ(g.ID % 1000, 0) << where;
    EXPECT_TRUE(partialIds.count(g.ID / 1000)) << where;
  }
  if (fresh) {
    // A fit marks one partial; it alone may become pending, and no potential pattern is built.
    std::vector<QELPattern> marked;  // copies: the list hands out values
    // LCBar 0 means unmarked, so a set value is the bar of the fit.
    for (const QELPattern& q : e.partialPatterns())
      if (q.LCBar != 0) marked.push_back(q);
    ASSERT_LE(marked.size(), 1u) << where;
    if (!marked.empty()) {
      EXPECT_TRUE(marked[0].LCBar == c || marked[0].LCBar == c - 1) << where;
      EXPECT_TRUE(e.potentialPatterns().empty()) << where;
      for (const QELPattern& g : e.pendingPatterns()) EXPECT_EQ(g.ID / 1000, marked[0].ID) << where;
      if (marked[0].Pattern == 10 && !e.pendingPatterns().empty()) {
        EXPECT_NE(e.pendingPatterns()[0].Pattern, 1) << where;  // an extension pends only as XABCD
      }
    } else {
      // Without a mark no partial was fitted, which leaves just the two types whose completion
      // point is E or F.
      for (const QELPattern& g : e.pendingPatterns())
        EXPECT_TRUE(g.Pattern == 7 || g.Pattern == 8) << where;
    }
  }
  if (!e.pendingPatterns().empty()) ++s.pendingBars;
  if (!e.potentialPatterns().empty()) ++s.potentialBars;
}

std::string summary(const std::string& name, const char* run, const Stats& s) {
  std::string line = name + " (" + run + "): " + std::to_string(s.pendingBars) +
                     " bars pending, " + std::to_string(s.potentialBars) +
                     " bars potential; pending by type";
  for (const auto& [t, n] : s.pendingTypes) line += " " + std::to_string(t) + ":" + std::to_string(n);
  line += "; potential by type";
  for (const auto& [t, n] : s.potentialTypes)
    line += " " + std::to_string(t) + ":" + std::to_string(n);
  return line;
}

// EngineTest already brings the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would add that base a second time.
class SecondaryReplay : public EngineTest, public ::testing::WithParamInterface<std::string> {};

}  // namespace

TEST_F(EngineTest, NoScanWithBothShowSwitchesOff) {
  const auto bars = qeltest::loadBars(qeltest::dataFile("eurusd_h1.csv"));
  const int32_t h = open();
  double p[17];
  for (double& x : p) x = 1.0;
  // Items 2 and 3 are the two show switches; every other switch stays on.
  p[2] = 0.0;
  p[3] = 0.0;
  setBooleanParams(h, p);
  feed(h, bars, 0, 400);
  primaryScan(h);
  // An engine without partial patterns also answers -1, so this makes sure the switches are the
  // cause of the result below.
  ASSERT_GT(getPartialCount(h), 0);
  EXPECT_EQ(secondaryScan(h), -1);
  EXPECT_EQ(getPendingCount(h), 0);
  EXPECT_EQ(getPotentialCount(h), 0);
}

TEST_F(EngineTest, ProvisionalDOnTheFormingBarOrTheBarBefore) {
  QELEngineCL& e = engine(open());
  // Ten plain bars come first, then bar 10 with high 11 and low 5, and the forming bar 11 with
  // high 13 and low 6. The cases weigh a price against bar 10's extreme.
  for (int i = 0; i < 10; ++i) e.addQuote(10, 12, 8, 10, i);
  e.addQuote(10, 11, 5, 10, 10);
  e.addQuote(10, 13, 6, 10, 11);
  e.setCurrentBar(11);
  e.pivots().addPivot(1, 12, 3, -1, 0);
  struct Case {
    int32_t kind;
    double price, value;
    int32_t bar;
  };
  // The further extreme wins and a tie goes to the forming bar. For a low, price 6 loses to bar
  // 10's low of 5, giving 5 on bar 10, while prices 5 and 4 stay on bar 11. For a high, 10.5 loses
  // to bar 10's 11, and 11 itself stays on bar 11.
  const Case cases[] = {{-1, 6, 5, 10}, {-1, 5, 5, 11}, {-1, 4, 4, 11},
                        {1, 13, 13, 11}, {1, 10.5, 11, 10}, {1, 11, 11, 11}};
  for (const Case& c : cases) {
    const QELPivot d = e.formingCandidate(c.kind, c.price);
    EXPECT_EQ(d.PType, c.kind);
    EXPECT_EQ(d.PValue, c.value) << c.kind << " " << c.price;
    EXPECT_EQ(d.PBar, c.bar) << c.kind << " " << c.price;
    EXPECT_EQ(d.PStren, -1);
    EXPECT_EQ(d.PX, 1);  // the number of stored pivots
  }
}

TEST_F(EngineTest, BestCandidateNearestInTimeThenPrice) {
  QELEngineCL& e = engine(open());
  auto partial = [](int32_t minX, double maxY) {
    QELPattern g;
    g.MinX = minX;
    g.MaxY = maxY;
    return g;
  };
  // Holds one entry at most: a better candidate replaces the old one, and the result tells whether
  // that happened. The 60 is the price, the next argument the candidate's index and 100 the
  // current bar.
  TQELBests best;
  EXPECT_TRUE(e.createBestObject(partial(120, 50), best, 60, 4, 100));  // 20 bars, 10 away
  // Exactly at the price but 25 bars away, so it loses to 20 bars: price counts only between equal
  // times.
  EXPECT_FALSE(e.createBestObject(partial(125, 60), best, 60, 3, 100));
  EXPECT_FALSE(e.createBestObject(partial(120, 70), best, 60, 2, 100));  // same time, as far
  EXPECT_TRUE(e.createBestObject(partial(120, 65), best, 60, 1, 100));   // nearer in price
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0].Index, 1);
  // 90 - 100 would be -10 bars but is held at 0. That beats 20 bars even with a price distance of
  // 60.
  EXPECT_TRUE(e.createBestObject(partial(90, 0), best, 60, 0, 100));  // MinX passed: 0 bars
  EXPECT_EQ(best[0].DistX, 0);
  EXPECT_EQ(best[0].DistY, 60.0);
}

// Replayed bar by bar with both scans, then again with intrabar updates: the lists keep their
// promises, and the updates of one bar leave no trace but the latest prices.
TEST_P(SecondaryReplay, PendingAndPotentialOnRealData) {
  const auto all = qeltest::loadBars(qeltest::dataFile(GetParam()));
  const size_t from = all.size() > 1000 ? all.size() - 1000 : 0;
  // The bars are numbered from 0 in this slice, so bar numbers in failure messages are offsets
  // into it, not into the file.
  const std::vector<qeltest::Bar> bars(all.begin() + static_cast<long>(from), all.end());
  Stats closed, live, updates;
  {
    const int32_t h = open();
    for (size_t j = 0; j < bars.size(); ++j) {
      // The pivot test runs before the new bar is added, so it sees the bars up to the previous
      // one. The primary scan must follow addQuote and precede the secondary scan, which works on
      // the partials it leaves; that also justifies passing fresh as true.
      if (j > 0) checkForPivot(h);
      addQuote(h, bars[j].open, bars[j].high, bars[j].low, bars[j].close, static_cast<int32_t>(j));
      primaryScan(h);
      const int32_t code = secondaryScan(h);
      checkLists(engine(h), code, closed, GetParam() + " bar " + std::to_string(j), true);
    }
    closeEngine(h);
  }
  // Without these two, a scan that found nothing would pass all the list checks.
  EXPECT_GT(closed.pendingBars, 0) << GetParam();
  EXPECT_GT(closed.potentialBars, 0) << GetParam();

  // a: every update scanned; b: only the latest prices of each bar scanned.
  const int32_t a = open(), b = open();
  for (size_t j = 0; j < bars.size(); ++j) {
    const auto t = ticks(bars[j]);
    const int32_t bar = static_cast<int32_t>(j);
    // Both engines start the bar alike, with one pivot test, the opening price and one primary
    // scan, so a later difference can only come from the extra secondary scans on a.
    for (int32_t h : {a, b}) {
      if (j > 0) checkForPivot(h);
      addQuote(h, t[0].open, t[0].high, t[0].low, t[0].close, bar);
      primaryScan(h);
    }
    const auto confirmed = list(a, 100);
    for (size_t k = 0; k < t.size(); ++k) {
      // Update 0 is already in the engine through addQuote.
      if (k > 0) updateQuote(a, t[k].open, t[k].high, t[k].low, t[k].close, bar);
      const int32_t code = secondaryScan(a);
      checkLists(engine(a), code, k + 1 == t.size() ? live : updates,
                 GetParam() + " tick bar " + std::to_string(j));
    }
    // b gets the same price updates as a, but none of them is scanned until the last is in.
    for (size_t k = 1; k < t.size(); ++k) updateQuote(b, t[k].open, t[k].high, t[k].low, t[k].close, bar);
    secondaryScan(b);
    // ASSERT stops at the first bar where the engines part, since later differences could merely
    // follow from it.
    ASSERT_EQ(list(a, 200), list(b, 200)) << GetParam() << " bar " << j;
    ASSERT_EQ(list(a, 300), list(b, 300)) << GetParam() << " bar " << j;
    ASSERT_EQ(jsonList(a, 200), jsonList(b, 200));
    ASSERT_EQ(list(a, 100), confirmed) << "a secondary scan changed the confirmed list";
    ASSERT_EQ(getPendingAlert(a), getPendingAlert(b));
  }
  std::printf("%s\n%s\n", summary(GetParam(), "closed bars", closed).c_str(),
              summary(GetParam(), "intrabar, last update", live).c_str());
}

INSTANTIATE_TEST_SUITE_P(AllSeries, SecondaryReplay, ::testing::ValuesIn(qeltest::allSeries()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Test names may hold letters and digits here, so the extension is cut
                           // off and each underscore becomes X: eurusd_h1.csv turns into
                           // eurusdXh1.
                           std::string n = info.param.substr(0, info.param.find('.'));
                           for (char& c : n)
                             if (c == '_') c = 'X';
                           return n;
                         });

// Wherever a partial pattern pends on real data: it stops pending when the forming bar also
// reaches C, or when a confirmed pattern carries its identifier; restored, it pends again.
TEST_F(EngineTest, PendingPartialIsDroppedWhenCReachedOrConfirmed) {
  int checked = 0;
  for (const char* name : {"eurusd_h1.csv", "btcusd_h4.csv"}) {
    const auto all = qeltest::loadBars(qeltest::dataFile(name));
    // Needs a series of at least 1000 bars; with fewer, the start would lie before the first
    // element.
    const std::vector<qeltest::Bar> bars(all.end() - 1000, all.end());
    const int32_t h = open();
    QELEngineCL& e = engine(h);
    for (size_t j = 0; j < bars.size(); ++j) {
      const qeltest::Bar& b = bars[j];
      const int32_t bar = static_cast<int32_t>(j);
      if (j > 0) checkForPivot(h);
      addQuote(h, b.open, b.high, b.low, b.close, bar);
      primaryScan(h);
      if (secondaryScan(h) != 20) continue;
      // A copy, because the scans below rebuild the pending list while its values are still
      // needed.
      const QELPattern pend = e.pendingPatterns()[0];
      if (pend.Pattern == 7 || pend.Pattern == 8) continue;
      const int32_t id = pend.ID / 1000;
      const auto before = list(h, 200);
      const double C = pend.C.PValue;
      // The forming bar runs on to C.
      if (pend.PType == 1)
        updateQuote(h, b.open, std::max(b.high, C), b.low, b.close, bar);
      else
        updateQuote(h, b.open, b.high, std::min(b.low, C), b.close, bar);
      secondaryScan(h);
      // The check is on the identifier, not on an empty list, because another pattern may pend in
      // its place.
      for (const QELPattern& g : e.pendingPatterns()) EXPECT_NE(g.ID / 1000, id) << name << " " << j;
      // Puts the bar's real prices back. This relies on updateQuote replacing the high and low
      // rather than widening them.
      updateQuote(h, b.open, b.high, b.low, b.close, bar);
      ASSERT_EQ(secondaryScan(h), 20);
      EXPECT_EQ(list(h, 200), before) << name << " " << j;
      // A confirmed pattern with the partial's identifier.
      QELPattern marker;
      marker.init();
      for (QELPivot* p : {&marker.A, &marker.B, &marker.C, &marker.D, &marker.E, &marker.F, &marker.X})
        p->init();
      marker.ID = id;
      // Goes in at the back, whereas addPattern inserts in front, so the pop_back below removes
      // exactly this marker. Both scans in between must leave the confirmed list untouched.
      e.getPatternList(QEL_LIST_CONFIRMED)->push_back(marker);
      secondaryScan(h);
      for (const QELPattern& g : e.pendingPatterns()) EXPECT_NE(g.ID / 1000, id) << name << " " << j;
      e.getPatternList(QEL_LIST_CONFIRMED)->pop_back();
      ASSERT_EQ(secondaryScan(h), 20);
      EXPECT_EQ(list(h, 200), before) << name << " " << j;
      ++checked;
    }
    closeEngine(h);
  }
  // Guards against passing with too few pending patterns met on the way, since the loop skips each
  // bar without a suitable one.
  EXPECT_GT(checked, 20);
}
