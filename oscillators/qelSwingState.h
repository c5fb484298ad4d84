#pragma once
// The overbought/oversold swing-state machine shared by the Dorn RSI and RSI Tolm engines.
// Written once; each engine supplies its levels, its none value for the swing low and the
// series that highest/lowest scan.
#include <array>
#include <cstdint>

#include "qelInterfaces.h"

struct TTwo {
  double LocalH = 0.0;
  double LocalL = 0.0;
  double lastCSH = 0.0;
  double lastCSL = 0.0;
};

struct TOne {
  int32_t ob = 0;
  int32_t os = 0;
};

struct TThree {
  int32_t CS_ob = 0;
  int32_t CS_os = 0;
};

// Swing state: element 0 is the working value of the current close step, element 1 the
// value kept from the previous one.
struct KRI {
  std::array<TTwo, 2> ob{};
  std::array<TTwo, 2> os{};
  std::array<TThree, 2> Age{};
  std::array<TOne, 2> TCount{};
  std::array<TOne, 2> ConfirmedCS{};
  std::array<TThree, 2> Pot{};
  std::array<TThree, 2> Conf{};
  std::array<TThree, 2> Act{};
  int32_t obcount = 0;
  int32_t oscount = 0;
};

class QELSwingStateCL {
 public:
  virtual ~QELSwingStateCL() = default;

  // Advances the machine for the bar that just closed: R0 = nRS[0], R1 = nRS[1].
  void closeStep();
  // Publishes levels and states from the current swing state.
  void outputStep();

  // Highest / lowest closed-bar value of the last `count` bars, as the engine defines it.
  virtual double highest(int32_t count) = 0;
  virtual double lowest(int32_t count) = 0;

  KRI data;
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
