// The Kirrane engine against its frozen reference copy on call sequences a live feed does not
// send: updates before the first bar, several new bars in a row, refused prices, reads between
// some calls and not others, the stage methods called from outside, and prices that overflow,
// underflow or leave the range of the 8-decimal rounding. Every value must have the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qelKRIIndicatorClass.h"
#include "qelRounding.h"
#include "qelcore.h"
#include "testdata.h"

// The reference engine and what it is built from, compiled into this test as well.
#include "../perf/ref_qelKRIClass.cpp"
#include "../perf/ref_qelKRIIndicatorClass.cpp"
#include "../perf/ref_qelQuotesClass.cpp"
#include "../perf/ref_qelSwingState.cpp"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class E>
std::vector<double> state(E& e) {
  std::vector<double> o = {e.getRS(), e.getKRI(), e.getPriorKRI(), e.getRawKRI(), e.getKRIDot()};
  for (const auto& d : e.dots())
    o.insert(o.end(), {d.Value, double(d.Direction), double(d.BIndex), double(d.Retrace),
                       double(d.firstConfirm), double(d.secondConfirm), double(d.Active)});
  return o;
}

bool sameState(QELkriCL& a, qelref::QELkriCL& b) {
  const std::vector<double> x = state(a), y = state(b);
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

enum class Prices { Walk, Flat, Huge, NearRoundingEdge, Tiny, Signs };

// Close of bar i in a regime; the flat one holds still long enough for the averages to decay
// into subnormals.
double closeOf(Prices p, int i, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  switch (p) {
    case Prices::Walk: return 100.0 + 20.0 * std::sin(i * 0.05) + u(rng);
    case Prices::Flat: return i < 60 ? 50.0 + u(rng) : 50.0;
    case Prices::Huge: return (i % 3 == 0 ? 1.0 : -1.0) * 0.6 * QEL_MAX_PRICE * (1.0 + 0.5 * u(rng));
    case Prices::NearRoundingEdge: return 2.2e7 + 3e7 * std::fabs(u(rng)) + u(rng) * 1e-9;
    case Prices::Tiny: return 3e-9 * u(rng);
    case Prices::Signs: return i % 7 == 0 ? 0.0 : 5.0 * u(rng);
  }
  return 0.0;
}

struct Run {
  int32_t period;
  Prices prices;
  bool outsideCalls;  // the stage methods called now and then from outside
};

// One random sequence on both engines; false (with a failure) at the first difference.
bool replay(const Run& r, uint64_t seed, const std::string& what) {
  std::mt19937_64 rng(seed);
  QELkriCL a(r.period);
  qelref::QELkriCL b(r.period);
  std::uniform_int_distribution<int> pick(0, 99);
  auto fail = [&](int i, const char* op) {
    ADD_FAILURE() << what << " seed " << seed << ": step " << i << " (" << op << ") differs";
    return false;
  };
  double close = closeOf(r.prices, 0, rng);
  int bars = 0;
  for (int i = 0; i < 4000; ++i) {
    const int k = pick(rng);
    if (k < 3) {  // a refused bar or update
      const double bad[] = {std::nan(""), INFINITY, -INFINITY};
      const double x = bad[pick(rng) % 3];
      const bool add = pick(rng) % 2 == 0;
      const bool ra = add ? a.addQuote(close, x, close, close) : a.updateQuote(close, close, close, x);
      const bool rb = add ? b.addQuote(close, x, close, close) : b.updateQuote(close, close, close, x);
      if (ra != rb) return fail(i, "refused");
    } else if (r.outsideCalls && k < 6) {
      const bool newbar = pick(rng) % 4 == 0;
      const int which = pick(rng) % 3;
      const double va = which == 0 ? a.calcRS1(newbar) : which == 1 ? a.calcRS2(newbar) : a.calcWMA(newbar);
      const double vb = which == 0 ? b.calcRS1(newbar) : which == 1 ? b.calcRS2(newbar) : b.calcWMA(newbar);
      if (!sameBits(va, vb)) return fail(i, "stage method");
    } else if (k < 35) {  // a new bar, now and then several in a row
      close = closeOf(r.prices, ++bars, rng);
      const double o = close, h = close + std::fabs(close) * 0.01, l = close - std::fabs(close) * 0.01;
      if (a.addQuote(o, h, l, close) != b.addQuote(o, h, l, close)) return fail(i, "add");
    } else {  // the newest bar changes
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      const double c = r.prices == Prices::Flat && bars >= 60 ? close : close * (1.0 + 0.01 * u(rng));
      const double h = std::max(c, close) * 1.001, l = std::min(c, close) * 0.999;
      if (a.updateQuote(close, h, l, c) != b.updateQuote(close, h, l, c)) return fail(i, "update");
    }
    // Read now and then only, so values left unread for a while are checked as well.
    if (pick(rng) < 30 && !sameState(a, b)) return fail(i, "read");
  }
  if (!sameState(a, b)) return fail(-1, "final read");
  return true;
}

TEST(KirraneReference, UnusualSequencesGiveTheReferenceBits) {
  const Prices all[] = {Prices::Walk, Prices::Flat, Prices::Huge, Prices::NearRoundingEdge,
                        Prices::Tiny, Prices::Signs};
  int n = 0;
  for (Prices p : all) {
    for (int32_t period : {2, 3, 14, 100}) {
      for (bool outside : {false, true}) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
          const std::string what = "prices " + std::to_string(static_cast<int>(p)) + " period " +
                                   std::to_string(period) + (outside ? " outside calls" : "");
          ASSERT_TRUE(replay({period, p, outside}, seed * 7919 + n++, what));
        }
      }
    }
  }
}

// Through the exports, which call the engine without its own lock, on a real series fed as a
// live feed sends it.
TEST(KirraneReference, ExportsGiveTheReferenceBitsOnRealData) {
  std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile("btcusd_h4.csv"));
  if (bars.size() > 3000) bars.erase(bars.begin(), bars.end() - 3000);
  const int32_t h = initKRI(14);
  ASSERT_GE(h, 0);
  qelref::QELkriCL ref(14);
  size_t withDot = 0;
  for (size_t k = 0; k < bars.size(); ++k) {
    const qeltest::Bar& x = bars[k];
    const double c1 = x.open + 0.25 * (x.close - x.open);
    const double t[4][4] = {{x.open, x.open, x.open, x.open},
                            {x.open, std::max(x.open, c1), std::min(x.open, c1), c1},
                            {x.open, x.high, x.low, x.close},
                            {x.open, x.high, x.low, x.close}};
    for (int s = 0; s < 4; ++s) {
      const int32_t got = s == 0 ? addKRIQuote(h, t[s][0], t[s][1], t[s][2], t[s][3])
                                 : updateKRIQuote(h, t[s][0], t[s][1], t[s][2], t[s][3]);
      ASSERT_EQ(got, 1);
      if (s == 0) ref.addQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      else ref.updateQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      ASSERT_TRUE(sameBits(getKRI(h), ref.getKRI())) << "bar " << k << " tick " << s;
      ASSERT_TRUE(sameBits(getRawKRI(h), ref.getRawKRI())) << "bar " << k << " tick " << s;
      ASSERT_TRUE(sameBits(getKRIDot(h), ref.getKRIDot())) << "bar " << k << " tick " << s;
    }
    if (ref.getKRIDot() != 0.0) ++withDot;
  }
  EXPECT_GT(withDot, 0u);
  EXPECT_EQ(closeKRI(h), h);
}

// The engine stores an RS1 reading again as its own rounded form, relying on round8 giving a
// value it produced back unchanged below 2e7; here on values of every size up to that bound,
// ties and signed zeros included.
TEST(KirraneReference, Round8GivesItsOwnResultsBackBelowTwoTimesTenToTheSeven) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> xs = {0.0, -0.0, 5e-9, -5e-9, 1.5e-8, 50.0, 100.0, 99.00990099009901,
                            1.9999999999999996e7, -1.9999999999999996e7, 1e-300};
  for (int i = 0; i < 2000000; ++i) {
    const double mag = std::pow(10.0, -10.0 + 17.3 * unit(rng));  // 1e-10 .. 2e7
    double x = (i % 2 ? -mag : mag);
    if (i % 5 == 0) x = (std::floor(x * 1e8) + 0.5) / 1e8;  // near a tie
    xs.push_back(x);
  }
  for (double x : xs) {
    const double y = qel::round8(x);
    if (!(std::fabs(y) < 2e7)) continue;
    ASSERT_TRUE(sameBits(qel::round8(y), y)) << x;
  }
}

}  // namespace
