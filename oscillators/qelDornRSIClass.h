#pragma once
// Dorn RSI: a net-change average with a 1.618 gain over an absolute-change average, mapped
// around 50, with the swing-state machine on top.
#include <cstdint>
#include <mutex>

#include "qelKRIClass.h"
#include "qelQuotesClass.h"
#include "qelSwingState.h"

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

 private:
  std::recursive_mutex critX;
  bool bInit = false;
  QELQuotesCL quote;
  QELSeries data4;
  double var3;
  double a = 0.0;
  double b = 0.0;
  double a_1 = 0.0;
  double b_1 = 0.0;
  int32_t bar = 0;
};
