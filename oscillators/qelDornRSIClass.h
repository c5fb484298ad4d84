#pragma once
// Dorn RSI: a net-change average with a 1.618 gain over an absolute-change average, mapped
// around 50, with the swing-state machine on top.
#include <cstdint>
#include <mutex>
#include <vector>

#include "oscillators/qelKRIClass.h"
#include "oscillators/qelSwingState.h"

class QELDornRSICL : public QELSwingStateCL {
 public:
  explicit QELDornRSICL(int32_t len);

  bool addQuote(double open, double high, double low, double close);
  bool updateQuote(double open, double high, double low, double close);

  // RS of the newest bar; -99999.0 with fewer than 2 quotes.
  double calcDornRS(bool newbar);
  double highest(int32_t count) override;
  double lowest(int32_t count) override;
  // Close step (true) or output step (false).
  bool calculate(bool newbar);

  double getRS();
  double getLastCSH();
  double getLastCSL();
  int32_t getAlertState();
  int32_t getBullBearState();  // 0 neither, 1 bullish, 2 bearish, 3 both

  // The same operations without taking the engine's lock, for the exports: they hold their
  // family's lock around every call on an engine of their table, which already serialises
  // them.
  bool addQuoteUnlocked(double open, double high, double low, double close);
  bool updateQuoteUnlocked(double open, double high, double low, double close);
  double getRSUnlocked() { return data4.empty() ? 0.0 : data4.back(); }
  double getLastCSHUnlocked() { return nLastCSH; }
  double getLastCSLUnlocked() { return nLastCSL; }
  int32_t getAlertStateUnlocked() { return nAlert; }
  int32_t getBullBearStateUnlocked() { return bullBearState(); }

 private:
  std::recursive_mutex critX;
  bool bInit = false;
  qel::RecentCloses quote;  // the RS reads only the newest two closes
  // One RS per bar from the second on, in the rounded form every reader takes; the episode
  // extremes read back as far as an episode lasts.
  std::vector<double> data4;
  double var3;
  double a = 0.0;
  double b = 0.0;
  double a_1 = 0.0;
  double b_1 = 0.0;
  int32_t bar = 0;
  // The output step has run since the last close step: the published values are a function
  // of the swing state alone, so running it again until the next close step changes nothing.
  bool _published = false;

  // False when a same-bar update leaves the newest close as it was: every other input of the
  // RS changes only at a new bar, so the RS then stays as it is.
  inline bool storeClose(bool newbar, double close);
  inline double calcDornRSUnlocked(bool newbar);
  inline double highestUnlocked(int32_t count) const;
  inline double lowestUnlocked(int32_t count) const;
};
