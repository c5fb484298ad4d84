#pragma once
// Dorn RSI: a net-change average with a 1.618 gain over an absolute-change average, mapped
// around 50, with the swing-state machine on top.
#include <cstdint>
#include <mutex>
#include <vector>

#include "oscillators/qelKRIClass.h"
#include "oscillators/qelSwingState.h"

class QELDornRSICL : public QELSwingEngineCL<QELDornRSICL> {
 public:
  explicit QELDornRSICL(int32_t len);

  // RS of the newest bar; -99999.0 with fewer than 2 quotes.
  double calcDornRS(bool newbar);

  // Lock-free forms, for the exports (see QELSwingEngineCL).
  bool addQuoteUnlocked(double open, double high, double low, double close);
  bool updateQuoteUnlocked(double open, double high, double low, double close);
  double getRSUnlocked() { return data4.empty() ? 0.0 : data4.back(); }

 private:
  friend class QELSwingEngineCL<QELDornRSICL>;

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

  // False when a same-bar update leaves the newest close as it was: every other input of the
  // RS changes only at a new bar, so the RS then stays as it is.
  inline bool storeClose(bool newbar, double close);
  inline double calcDornRSUnlocked(bool newbar);
  double highestUnlocked(int32_t count) const;
  double lowestUnlocked(int32_t count) const;
  template <class Pick>
  inline double extremeUnlocked(int32_t count, double start, Pick pick) const;
  bool stepHeld() const { return false; }
};
