#pragma once
// Call sequences a live feed does not send, for the Kirrane engine: the same pseudo-random
// sequence on every machine, each engine's results and values read chained into one digest.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qelcore.h"
#include "tests/differential/trace.h"

namespace qelkri {

// A fixed stream of draws: the engine of <random> is fixed by the standard, its distributions
// are not.
struct Draws {
  std::mt19937_64 g;
  explicit Draws(uint64_t seed) : g(seed) {}
  double unit() { return static_cast<double>(g() >> 11) * 0x1.0p-53; }  // [0, 1)
  double signedUnit() { return 2.0 * unit() - 1.0; }                    // [-1, 1)
  int pick() { return static_cast<int>(g() % 100); }                   // 0 .. 99
};

enum class Prices { Walk, Flat, Huge, NearRoundingEdge, Tiny, Signs };

// Close of bar i in a regime; the flat one holds still long enough for the averages to decay
// into subnormals.
inline double closeOf(Prices p, int i, Draws& r) {
  switch (p) {
    case Prices::Walk: return 100.0 + 20.0 * std::sin(i * 0.05) + r.signedUnit();
    case Prices::Flat: return i < 60 ? 50.0 + r.signedUnit() : 50.0;
    case Prices::Huge:
      return (i % 3 == 0 ? 1.0 : -1.0) * 0.6 * QEL_MAX_PRICE * (1.0 + 0.5 * r.signedUnit());
    case Prices::NearRoundingEdge:
      return 2.2e7 + 3e7 * std::fabs(r.signedUnit()) + r.signedUnit() * 1e-9;
    case Prices::Tiny: return 3e-9 * r.signedUnit();
    case Prices::Signs: return i % 7 == 0 ? 0.0 : 5.0 * r.signedUnit();
  }
  return 0.0;
}

struct Run {
  int32_t period;
  Prices prices;
  bool outsideCalls;  // the stage methods called now and then from outside
};

template <class E>
void addState(qeltrace::Digest& d, E& e) {
  for (const double v : {e.getRS(), e.getKRI(), e.getPriorKRI(), e.getRawKRI(), e.getKRIDot()})
    d.num(v);
  d.num(static_cast<int64_t>(e.dots().size()));
  for (const auto& x : e.dots())
    for (const double v : {x.Value, double(x.Direction), double(x.BIndex), double(x.Retrace),
                           double(x.firstConfirm), double(x.secondConfirm), double(x.Active)})
      d.num(v);
}

// One sequence of 4,000 steps on one engine.
template <class E>
uint64_t runDigest(const Run& r, uint64_t seed) {
  Draws draw(seed);
  E a(r.period);
  qeltrace::Digest d;
  double close = closeOf(r.prices, 0, draw);
  int bars = 0;
  for (int i = 0; i < 4000; ++i) {
    const int k = draw.pick();
    d.num(int64_t{k});
    if (k < 3) {  // a refused bar or update
      const double bad[] = {std::nan(""), INFINITY, -INFINITY};
      const double x = bad[draw.pick() % 3];
      const bool add = draw.pick() % 2 == 0;
      d.num(int64_t{add ? a.addQuote(close, x, close, close) : a.updateQuote(close, close, close, x)});
    } else if (r.outsideCalls && k < 6) {
      const bool newbar = draw.pick() % 4 == 0;
      const int which = draw.pick() % 3;
      d.num(which == 0 ? a.calcRS1(newbar) : which == 1 ? a.calcRS2(newbar) : a.calcWMA(newbar));
    } else if (k < 35) {  // a new bar, now and then several in a row
      close = closeOf(r.prices, ++bars, draw);
      const double o = close, h = close + std::fabs(close) * 0.01, l = close - std::fabs(close) * 0.01;
      d.num(int64_t{a.addQuote(o, h, l, close)});
    } else {  // the newest bar changes
      const double u = draw.signedUnit();
      const double c = r.prices == Prices::Flat && bars >= 60 ? close : close * (1.0 + 0.01 * u);
      const double h = std::max(c, close) * 1.001, l = std::min(c, close) * 0.999;
      d.num(int64_t{a.updateQuote(close, h, l, c)});
    }
    // Read now and then only, so values left unread for a while are checked as well.
    if (draw.pick() < 30) addState(d, a);
  }
  addState(d, a);
  return d.h;
}

// A line per sequence: prices, period, outside calls, seed and digest.
template <class E>
std::vector<std::string> allRuns() {
  const Prices all[] = {Prices::Walk, Prices::Flat, Prices::Huge, Prices::NearRoundingEdge,
                        Prices::Tiny, Prices::Signs};
  std::vector<std::string> out;
  int n = 0;
  for (Prices p : all) {
    for (int32_t period : {2, 3, 14, 100}) {
      for (bool outside : {false, true}) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
          const uint64_t s = seed * 7919 + static_cast<uint64_t>(n++);
          out.push_back(std::to_string(static_cast<int>(p)) + " " + std::to_string(period) + " " +
                        (outside ? "1" : "0") + " " + std::to_string(s) + " " +
                        qeltrace::hex(runDigest<E>({period, p, outside}, s)));
        }
      }
    }
  }
  return out;
}

}  // namespace qelkri
