#pragma once
// Kirrane index: a momentum-of-momentum oscillator of the closes, smoothed by a 5-bar weighted
// average, with buy/sell signal dots confirmed by price.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qelKRIClass.h"
#include "qelQuotesClass.h"

struct KRIDot {
  double Value = 0.0;     // low (buy) or high (sell) of the bar the index left its zone on
  int32_t Direction = 0;  // +1 buy, -1 sell
  int32_t BIndex = 0;     // engine bar at creation
  bool Retrace = false;
  bool firstConfirm = false;
  bool secondConfirm = false;
  bool Active = false;
};

using TKRIDot = std::vector<KRIDot>;

class QELkriCL {
 public:
  explicit QELkriCL(int32_t len);

  bool addQuote(double open, double high, double low, double close);
  bool updateQuote(double open, double high, double low, double close);

  double calcRS1(bool newbar);
  double calcRS2(bool newbar);
  double calcWMA(bool newbar);

  double getRS();        // RS1 of the newest bar
  double getKRI();       // the Kirrane value
  double getPriorKRI();  // the Kirrane value one bar back
  double getRawKRI();    // RS2
  double getKRIDot();    // the newest bar's signal: 0.0, +1.0 buy, -1.0 sell

  // Every dot created so far, oldest first.
  const TKRIDot& dots() const { return HDot; }

 private:
  static constexpr int32_t kDotLife = 30;  // bars a dot is watched

  QELQuotesCL quote;
  std::recursive_mutex critX;
  int32_t period;
  double var3;
  static constexpr int32_t period1 = 5;  // length of the final weighted average
  int32_t bar = -1;
  double LevVar = 1.618;
  double ProcVar = 3.14;
  bool bInit = false;
  bool bInit1 = false;
  double a = 0.0, b = 0.0, a_1 = 0.0, b_1 = 0.0;
  double aa = 0.0, bb = 0.0, aa_1 = 0.0, bb_1 = 0.0;
  TArrDouble nRS = TArrDouble(3, -99999.0);
  QELSeries data4;
  QELSeries data5;
  QELSeries data9;
  QELSeries data10;
  QELSeries data11;
  TKRIDot HDot;
  // Dots before this one are too old to be watched again; BIndex rises along HDot, so they
  // form a prefix and the walk can start here.
  size_t _firstWatched = 0;

  // True while a same-bar run of calcRS2 and calcWMA would change nothing: the closing bar's
  // refresh at a new bar is then skipped.
  bool _stage2Fresh = false;
  // New-bar series writes that failed; an add that loses one repeats its closing update.
  uint32_t _lostPushes = 0;

  // A series write that counts a failed new-bar write.
  bool store(QELSeries& s, bool newbar, double value);
  void walkDots(double o1, double h1, double l1, double c1);
  // The public operations without re-taking the engine's lock, for its own calls while it
  // holds it.
  bool updateQuoteUnlocked(double open, double high, double low, double close);
  double calcRS1Unlocked(bool newbar);
  double calcRS2Unlocked(bool newbar);
  double calcWMAUnlocked(bool newbar);
  double getRSUnlocked();
  double getKRIUnlocked();
  double getPriorKRIUnlocked();
};
