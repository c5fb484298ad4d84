/*
 * Replays every bundled price series through the oscillator engines and checks them in two ways.
 * The first test drives two engines of each family side by side, one through a random path of
 * ticks and one with final prices alone, and compares their snapshots after each bar. The second
 * drives the KRI, Tolm and Dorn exports directly and tests what they publish against fixed bounds
 * and against a growing set of earlier values. Both address engines by integer handles, which are
 * opened per case and closed at its end. The random paths come from fixed seeds, so a failing bar
 * can be replayed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "tests/oscillators/oscFamilies.h"
#include "tests/support/testdata.h"

namespace {

using osctest::Family;
using osctest::families;

// The field order matters: tick fills it by position as open, high, low, close.
struct Px {
  double o, h, l, c;
};

// A tick of a forming bar: the open is fixed, high/low/close wander around the final range.
Px tick(const qeltest::Bar& b, std::mt19937_64& rng) {
  // The floor of 0.01% of the close keeps a flat bar from collapsing the interval to a point. A
  // bar from 90 to 100 has range 10, so its ticks are drawn between 80 and 110.
  const double range = std::max(b.high - b.low, std::fabs(b.close) * 1e-4);
  std::uniform_real_distribution<double> u(b.low - range, b.high + range);
  const double c = u(rng);
  // High and low each take a fresh draw but are clamped around open and close, so every tick is a
  // consistent bar. Ticks are independent: a later one may have a lower high than an earlier one.
  return {b.open, std::max({b.open, c, u(rng)}), std::min({b.open, c, u(rng)}), c};
}

// A bar sent with add and then updated any number of times, ending with its final prices,
// must leave every engine exactly where sending the final prices once does. Refused ticks
// (NaN) in between must change nothing either.
TEST(OscillatorsRealData, SameBarUpdatesNeverCompound) {
  for (const std::string& name : qeltest::allSeries()) {
    const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    ASSERT_GT(bars.size(), 200u) << name;
    for (const Family& f : families()) {
      for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << name << " " << f.name << " seed " << seed);
        // The generator is rebuilt for each family, so all families see the same tick path for a
        // given series and seed.
        std::mt19937_64 rng(seed * 7919 + bars.size());
        // Seeds 1, 2 and 3 run with periods 14, 2 and 37.
        const int32_t period = seed == 1 ? 14 : (seed == 2 ? 2 : 37);
        const int32_t live = f.init(period);
        const int32_t once = f.init(period);
        ASSERT_GE(live, 0);
        ASSERT_GE(once, 0);
        std::uniform_int_distribution<int> updates(0, 4);
        std::uniform_int_distribution<int> coin(0, 9);
        bool same = true;
        // Stops at the first differing bar, since later bars would only repeat the failure.
        for (size_t i = 0; i < bars.size() && same; ++i) {
          const qeltest::Bar& b = bars[i];
          const int n = updates(rng);
          if (n == 0) {
            ASSERT_EQ(f.add(live, b.open, b.high, b.low, b.close), 1);
          } else {
            const Px first = tick(b, rng);
            ASSERT_EQ(f.add(live, first.o, first.h, first.l, first.c), 1);
            // Starts at 1 because the add already delivered the first tick: n = 4 gives one add,
            // three random updates and the final update.
            for (int u = 1; u < n; ++u) {
              if (coin(rng) == 0) {
                ASSERT_EQ(f.update(live, b.open, NAN, b.low, b.close), -1);
              }
              const Px p = tick(b, rng);
              ASSERT_EQ(f.update(live, p.o, p.h, p.l, p.c), 1);
            }
            // Replaces the last random tick with the real prices; without it the two engines would
            // hold different bars.
            ASSERT_EQ(f.update(live, b.open, b.high, b.low, b.close), 1);
          }
          ASSERT_EQ(f.add(once, b.open, b.high, b.low, b.close), 1);
          same = osctest::snapshot(f, live) == osctest::snapshot(f, once);
          EXPECT_TRUE(same) << "bar " << i;
        }
        EXPECT_EQ(f.close(live), live);
        EXPECT_EQ(f.close(once), once);
      }
    }
  }
}

// Published values over every real series: finite, within their ranges, and a CSH or CSL is
// always one of the oscillator's own closed-bar values.
TEST(OscillatorsRealData, PublishedValuesStayInRange) {
  for (const std::string& name : qeltest::allSeries()) {
    const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    for (int32_t period : {14, 5}) {
      SCOPED_TRACE(testing::Message() << name << " period " << period);
      const int32_t k = initKRI(period);
      const int32_t t = initTolm(period);
      const int32_t d = initDorn(period);
      ASSERT_GE(k, 0);
      ASSERT_GE(t, 0);
      ASSERT_GE(d, 0);
      std::set<double> tolmClosed, dornClosed;
      int tolmLevels = 0, dornLevels = 0, dots = 0, tolmStates = 0, dornStates = 0;
      int failures = 0;
      for (size_t i = 0; i < bars.size() && failures < 5; ++i) {
        const qeltest::Bar& b = bars[i];
        // The previous bar has closed: its last values are the closed-bar values.
        if (i > 0) {
          // Read before the add below, because afterwards the getter answers for the new bar. At
          // bar 5 the sets therefore hold the values of bars 0 to 4.
          tolmClosed.insert(getTolmRS(t));
          dornClosed.insert(getDornRS(d));
        }
        ASSERT_EQ(addKRIQuote(k, b.open, b.high, b.low, b.close), 1);
        ASSERT_EQ(addTolmQuote(t, b.open, b.high, b.low, b.close), 1);
        ASSERT_EQ(addDornQuote(d, b.open, b.high, b.low, b.close), 1);
        // Sends the same prices again, so the Tolm checks below also cover a repeated update.
        ASSERT_EQ(updateTolmQuote(t, b.open, b.high, b.low, b.close), 1);

        const double kri = getKRI(k), raw = getRawKRI(k), dot = getKRIDot(k);
        const double trs = getTolmRS(t), tcsh = getTolmCSH(t), tcsl = getTolmCSL(t);
        const double drs = getDornRS(d), dcsh = getDornCSH(d), dcsl = getDornCSL(d);
        const int32_t tstate = getTolmBullBearState(t), dstate = getDornBullBearState(d);
        const int32_t talert = getTolmAlertState(t), dalert = getDornAlertState(d);
        // A level of 0 counts as none; any other must match a stored value exactly, as the set
        // lookup has no tolerance. Dorn's RS is only required to be finite, while Tolm's must also
        // lie within 0 to 100.
        const bool ok =
            std::isfinite(kri) && std::isfinite(raw) && (dot == 0.0 || dot == 1.0 || dot == -1.0) &&
            std::isfinite(trs) && trs >= 0.0 && trs <= 100.0 && std::isfinite(drs) &&
            tstate >= 0 && tstate <= 3 && dstate >= 0 && dstate <= 3 && talert >= 0 &&
            talert <= 6 && dalert >= 0 && dalert <= 6 &&
            (tcsh == 0.0 || tolmClosed.count(tcsh)) && (tcsl == 0.0 || tolmClosed.count(tcsl)) &&
            (dcsh == 0.0 || dornClosed.count(dcsh)) && (dcsl == 0.0 || dornClosed.count(dcsl));
        if (!ok) {
          ++failures;
          ADD_FAILURE() << "bar " << i << " kri " << kri << " raw " << raw << " dot " << dot
                        << " tolm " << trs << " " << tcsh << " " << tcsl << " " << tstate << " "
                        << talert << " dorn " << drs << " " << dcsh << " " << dcsl << " " << dstate
                        << " " << dalert;
        }
        tolmLevels += tcsh != 0.0 || tcsl != 0.0;
        dornLevels += dcsh != 0.0 || dcsl != 0.0;
        tolmStates += tstate != 0;
        dornStates += dstate != 0;
        dots += dot != 0.0;
      }
      // The machines and the dots do come alive on real data.
      EXPECT_GT(tolmLevels, 0);
      EXPECT_GT(dornLevels, 0);
      EXPECT_GT(tolmStates, 0);
      EXPECT_GT(dornStates, 0);
      EXPECT_GT(dots, 0);
      closeKRI(k);
      closeTolm(t);
      closeDorn(d);
    }
  }
}

}  // namespace
