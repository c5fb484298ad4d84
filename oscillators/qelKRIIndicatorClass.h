#pragma once
// Kirrane index: a momentum-of-momentum oscillator of the closes, smoothed by a 5-bar weighted
// average, with buy/sell signal dots confirmed by price.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "oscillators/qelKRIClass.h"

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

  // The same operations without taking the engine's lock, for the exports: they hold their
  // family's lock around every call on an engine of their table, which already serialises
  // them.
  bool addQuoteUnlocked(double open, double high, double low, double close);
  bool updateQuoteUnlocked(double open, double high, double low, double close);
  double getKRIUnlocked();
  double getRawKRIUnlocked() { return data9.get<0>(); }
  double getKRIDotUnlocked() { return data11.get<0>(); }

 private:
  static constexpr int32_t kDotLife = 30;  // bars a dot is watched

  // The engine's quotes. The index reads back no further than the previous bar, so only the
  // newest two are kept. Closes are stored rounded to 8 decimals as they arrive; the other
  // prices are rounded when they are read, once the bar has closed.
  struct KRIQuote {
    double Open = 0.0, High = 0.0, Low = 0.0, Close = 0.0;
  };
  struct KRIQuotes {
    int64_t count = 0;
    KRIQuote newest, previous;
  };
  KRIQuotes quote;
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
  double nRS[3] = {-99999.0, -99999.0, -99999.0};
  // The series, each as far back as the engine reads it; every read is the rounded value.
  QELRecentSeries<1> data4;
  QELRecentSeries<2> data5;
  QELRecentSeries<period1> data9;
  QELRecentSeries<2> data10;
  QELRecentSeries<1> data11;
  TKRIDot HDot;
  // Dots before this one are too old to be watched again; BIndex rises along HDot, so they
  // form a prefix and the walk can start here.
  size_t _firstWatched = 0;

  // True while a same-bar run of calcRS2 and calcWMA would change nothing: the closing bar's
  // refresh at a new bar is then skipped.
  bool _stage2Fresh = false;
  // The newest index value as calcWMA worked it out, not yet rounded into data10; only its
  // readers need the rounded form.
  bool _wmaPending = false;
  double _wmaValue = 0.0;

  void walkDots(double o1, double h1, double l1, double c1);
  // The steps of the public operations, without the engine's lock, for its own calls while it
  // holds it; defined and used in the engine's own source only.
  inline void storeQuote(bool newbar, double open, double high, double low, double close);
  inline void flushWMA();
  inline double calcRS1Unlocked(bool newbar);
  inline double calcRS2Unlocked(bool newbar);
  inline double calcWMAUnlocked(bool newbar);
  double getRSUnlocked() const { return data4.get<0>(); }
  double getPriorKRIUnlocked() const;
};
