#pragma once
// The overbought/oversold swing-state machine shared by the Dorn RSI and RSI Tolm engines.
// Written once; each engine supplies its levels, its none value for the swing low and the
// series that highest/lowest scan.
#include <array>
#include <cstdint>
#include <mutex>

#include "model/qelRecords.h"

// The extremes of an overbought or oversold episode and of its last close steps.
struct SwingExtremes {
  double LocalH = 0.0;
  double LocalL = 0.0;
  double lastCSH = 0.0;
  double lastCSL = 0.0;
};

// A count for each side: overbought, oversold.
struct SwingCounts {
  int32_t ob = 0;
  int32_t os = 0;
};

// A close step for each side: overbought, oversold.
struct SwingBars {
  int32_t CS_ob = 0;
  int32_t CS_os = 0;
};

// Swing state: element 0 is the working value of the current close step, element 1 the
// value kept from the previous one.
struct SwingRecord {
  std::array<SwingExtremes, 2> ob{};
  std::array<SwingExtremes, 2> os{};
  std::array<SwingBars, 2> Age{};
  std::array<SwingCounts, 2> TCount{};
  std::array<SwingCounts, 2> ConfirmedCS{};
  std::array<SwingBars, 2> Pot{};
  std::array<SwingBars, 2> Conf{};
  std::array<SwingBars, 2> Act{};
  int32_t obcount = 0;
  int32_t oscount = 0;
};

class QELSwingStateCL {
 public:
  virtual ~QELSwingStateCL() = default;

  // Advances the machine for the bar that just closed: R0 = nRS[0], R1 = nRS[1].
  void closeStep();
  // The same with the episode extremes taken from highestOf / lowestOf instead of highest /
  // lowest: an engine passes its own lock-free readers. Inline, for the engines' hot path.
  template <class Highest, class Lowest>
  void closeStepWith(Highest highestOf, Lowest lowestOf);
  // Publishes levels and states from the current swing state.
  void outputStep();

  // Highest / lowest closed-bar value of the last `count` bars, as the engine defines it.
  virtual double highest(int32_t count) = 0;
  virtual double lowest(int32_t count) = 0;

  SwingRecord data;
  TArrDouble nRS = TArrDouble(2, 0.0);
  double nLastCSH = 0.0;
  double nLastCSL = 0.0;
  int32_t nBullish = 0;
  int32_t nBearish = 0;
  int32_t nAlert = 0;

  double padding;
  double upper;
  double lower;
  double mid;

 protected:
  QELSwingStateCL(double upperLevel, double lowerLevel, double midLevel, double pad,
                  double noneCSL);

  int32_t bullBearState() const { return nBullish + 2 * nBearish; }

 private:
  // The value a swing low holds when there is none; a CSL exists while lastCSL is above it.
  double _noneCSL;
  bool hasCSL(double v) const { return v > _noneCSL; }
};

// The locked surface of a swing engine, written once: each call takes the engine's lock
// around its lock-free form. Engine supplies addQuoteUnlocked, updateQuoteUnlocked,
// getRSUnlocked, highestUnlocked, lowestUnlocked and stepHeld (no step runs while true).
template <class Engine>
class QELSwingEngineCL : public QELSwingStateCL {
 public:
  bool addQuote(double open, double high, double low, double close) {
    Lock lock(critX);
    return self().addQuoteUnlocked(open, high, low, close);
  }
  bool updateQuote(double open, double high, double low, double close) {
    Lock lock(critX);
    return self().updateQuoteUnlocked(open, high, low, close);
  }

  double highest(int32_t count) override {
    Lock lock(critX);
    return self().highestUnlocked(count);
  }
  double lowest(int32_t count) override {
    Lock lock(critX);
    return self().lowestUnlocked(count);
  }
  // Close step (true) or output step (false).
  bool calculate(bool newbar) {
    Lock lock(critX);
    if (self().stepHeld()) return false;
    if (newbar) {
      _published = false;
      closeStep();
    } else {
      outputStep();
      _published = true;
    }
    return true;
  }

  double getRS() {
    Lock lock(critX);
    return self().getRSUnlocked();
  }
  double getLastCSH() {
    Lock lock(critX);
    return nLastCSH;
  }
  double getLastCSL() {
    Lock lock(critX);
    return nLastCSL;
  }
  int32_t getAlertState() {
    Lock lock(critX);
    return nAlert;
  }
  int32_t getBullBearState() {  // 0 neither, 1 bullish, 2 bearish, 3 both
    Lock lock(critX);
    return bullBearState();
  }

  // The same reads without taking the engine's lock, for the exports: they hold their
  // family's lock around every call on an engine of their table, which already serialises
  // them.
  double getLastCSHUnlocked() { return nLastCSH; }
  double getLastCSLUnlocked() { return nLastCSL; }
  int32_t getAlertStateUnlocked() { return nAlert; }
  int32_t getBullBearStateUnlocked() { return bullBearState(); }

 protected:
  using QELSwingStateCL::QELSwingStateCL;

  std::recursive_mutex critX;
  // The output step has run since the last close step: the published values are a function
  // of the swing state alone, so running it again until the next close step changes nothing.
  bool _published = false;

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;
  Engine& self() { return static_cast<Engine&>(*this); }
};

template <class Highest, class Lowest>
inline void QELSwingStateCL::closeStepWith(Highest highestOf, Lowest lowestOf) {
  SwingRecord& d = data;
  const double r0 = nRS[0];
  const double r1 = nRS[1];
  const double obLevel = upper - padding;
  const double osLevel = lower + padding;
  auto crossesUp = [&](double x) { return r0 > x && r1 <= x; };
  auto crossesDown = [&](double x) { return r0 < x && r1 >= x; };

  // 1. Confirmation as of the previous step.
  d.ConfirmedCS[0].ob = d.Conf[0].CS_ob == 1 ? 1 : 0;
  d.ConfirmedCS[0].os = d.Conf[0].CS_os == 1 ? 1 : 0;

  // 2. Episode lengths; a value exactly on the overbought level leaves its count alone.
  if (r0 > obLevel) d.obcount += 1;
  if (r0 < obLevel) d.obcount = 0;
  if (r0 <= osLevel) d.oscount += 1;
  if (r0 > osLevel) d.oscount = 0;

  // 3. Extremes of the current episodes.
  if (d.obcount > 0) d.ob[0].LocalH = highestOf(d.obcount);
  if (d.oscount > 0) d.os[0].LocalL = lowestOf(d.oscount);

  // 4, 5. Potential swings.
  if (d.obcount > 0) {
    if (r0 >= r1 && r0 < d.ob[0].LocalH) d.Pot[0].CS_ob = 1;
    if (d.Pot[0].CS_ob == 1 && d.ob[0].LocalH > d.ob[1].LocalH + padding) d.Pot[0].CS_ob = 2;
  }
  if (d.oscount > 0) {
    if (r1 >= r0 && r0 > d.os[0].LocalL) d.Pot[0].CS_os = 1;
    if (d.Pot[0].CS_os == 1 && d.os[0].LocalL < d.os[1].LocalL - padding) d.Pot[0].CS_os = 2;
  }

  // 6. A swing confirmed in the previous step becomes the new CSH / CSL.
  if (d.ConfirmedCS[0].ob == 1 && d.ConfirmedCS[1].ob != 1) d.ob[0].lastCSH = d.ob[1].LocalH;
  if (d.ConfirmedCS[0].os == 1 && d.ConfirmedCS[1].os != 1) d.os[0].lastCSL = d.os[1].LocalL;

  // 7. A new level restarts its state.
  if (d.os[0].lastCSL != d.os[1].lastCSL) {
    d.Act[0].CS_os = 0;
    d.Conf[0].CS_os = 0;
  }
  if (d.ob[0].lastCSH != d.ob[1].lastCSH) {
    d.Act[0].CS_ob = 0;
    d.Conf[0].CS_ob = 0;
  }

  // 8, 9. Activation once back across the midline.
  if (d.ob[0].lastCSH > 0 && r0 < mid + padding) d.Act[0].CS_ob = 1;
  if (hasCSL(d.os[0].lastCSL)) {
    if (r0 > mid - padding) d.Act[0].CS_os = 1;
  } else {
    d.Act[0].CS_os = 0;
  }

  // 10, 11. Ages of the levels.
  if (d.ob[0].lastCSH != d.ob[1].lastCSH) {
    d.Age[0].CS_ob = 0;
    d.TCount[0].ob = 0;
  }
  if (d.ob[0].lastCSH > 0) d.Age[0].CS_ob += 1;
  if (d.os[0].lastCSL != d.os[1].lastCSL) {
    d.Age[0].CS_os = 0;
    d.TCount[0].os = 0;
  }
  if (hasCSL(d.os[0].lastCSL)) d.Age[0].CS_os += 1;

  // 12, 13. Retests of the zone after activation.
  if (d.Act[0].CS_ob == 1 && d.Act[1].CS_ob != 1) d.TCount[0].ob = 0;
  if (d.Act[0].CS_os == 1 && d.Act[1].CS_os != 1) d.TCount[0].os = 0;
  if (d.Act[0].CS_ob == 1 && crossesUp(obLevel)) d.TCount[0].ob += 1;
  if (d.Act[0].CS_os == 1 && crossesDown(osLevel)) d.TCount[0].os += 1;

  // 14, 15. Confirmation when the value leaves the zone after a potential swing.
  if (d.Pot[0].CS_ob == 1 && crossesDown(obLevel)) d.Conf[0].CS_ob = 1;
  if (crossesUp(obLevel) && d.Act[0].CS_ob == 1) d.Conf[0].CS_ob = 0;
  if (d.Pot[0].CS_os == 1 && crossesUp(osLevel)) d.Conf[0].CS_os = 1;
  if (crossesDown(osLevel) && d.Act[0].CS_os == 1) d.Conf[0].CS_os = 0;

  // 16. A level that the value passes is no longer in force.
  if (r0 > d.ob[0].lastCSH) d.ob[0].lastCSH = 0;
  if (r0 < d.os[0].lastCSL) d.os[0].lastCSL = _noneCSL;

  // 17. Potentials live only inside their zone.
  if (r0 < obLevel) d.Pot[0].CS_ob = 0;
  if (r0 > osLevel) d.Pot[0].CS_os = 0;

  // 18. Alert: the last true test wins.
  nAlert = 0;
  if (d.TCount[0].ob > 0 && d.TCount[1].ob < 1) nAlert = 2;
  if (d.TCount[0].os > 0 && d.TCount[1].os < 1) nAlert = 1;
  if (d.TCount[0].ob != 1 && crossesDown(lower)) nAlert = 5;
  if (d.TCount[0].os != 1 && crossesUp(upper)) nAlert = 6;
  if (crossesUp(lower)) nAlert = 3;
  if (crossesDown(upper)) nAlert = 4;

  // 19. Keep this step's values for the next one.
  nRS[1] = r0;
  d.ob[1].LocalH = d.ob[0].LocalH;
  d.os[1].LocalL = d.os[0].LocalL;
  d.Pot[1] = d.Pot[0];
  d.ConfirmedCS[1] = d.ConfirmedCS[0];
  d.ob[1].lastCSH = d.ob[0].lastCSH;
  d.os[1].lastCSL = d.os[0].lastCSL;
  d.Act[1] = d.Act[0];
  d.TCount[1] = d.TCount[0];
}

inline void QELSwingStateCL::outputStep() {
  const SwingRecord& d = data;
  nLastCSH = d.ob[0].lastCSH > 0 ? d.ob[0].lastCSH : 0.0;
  nLastCSL = hasCSL(d.os[0].lastCSL) ? d.os[0].lastCSL : 0.0;
  // A swing older than 150 closed bars is no longer published.
  if (d.Age[0].CS_ob > 150) nLastCSH = 0.0;
  if (d.Age[0].CS_os > 150) nLastCSL = 0.0;
  nBearish = (d.Act[0].CS_ob == 1 && d.TCount[0].ob == 0 && d.ob[0].lastCSH > 0) ? 1 : 0;
  nBullish = (d.Act[0].CS_os == 1 && d.TCount[0].os == 0 && hasCSL(d.os[0].lastCSL)) ? 1 : 0;
}
