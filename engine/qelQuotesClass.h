#pragma once
// Quote store of an engine: the bars in arrival order and their running ATR.
#include <mutex>

#include "model/qelRecords.h"
#include "model/qelRecursiveLock.h"

// Part of the quote store that owns it and guarded by the store's lock, so it has none itself.
class QELatrCL {
 public:
  explicit QELatrCL(int32_t len);

  // Updates the ATR for the newest bar of quotes; always returns 0.0.
  double calculate(bool newbar, const TQELQuotes& quotes);
  double getATR() const;
  double getATROffset(int32_t off) const;

  bool bInit = false;

 private:
  TArrDouble _data;
  int32_t period = 2;
  int32_t bar = 0;
  double curval = 0.0;
  double prival = 0.0;
};

class QELQuotesCL {
 public:
  QELQuotesCL();

  int32_t getLen() const;
  // Argument order is high, low, open, close; prices are stored rounded to 8 decimals.
  bool addQuote(double high, double low, double open, double close, int32_t bar, double time);
  bool updateQuote(double high, double low, double open, double close, int32_t bar, double time);
  bool refreshQuote(double high, double low, double open, double close, int32_t bar, double time);

  // Prices `bar` places back from the newest bar; 0.0 outside the store.
  double getOpen(int32_t bar) const;
  double getHigh(int32_t bar) const;
  double getLow(int32_t bar) const;
  double getClose(int32_t bar) const;

  QELQuote getCurrentQuote() const;
  int32_t getCurrentBar() const;
  double getCurrentATR() const;
  double getATR(int32_t bar) const;  // by index from the oldest bar

  double findLL(int32_t bar1, int32_t bar2) const;
  double findHH(int32_t bar1, int32_t bar2) const;
  bool noneBelow(const QELPivot& a, const QELPivot& b) const;
  bool noneAbove(const QELPivot& a, const QELPivot& b) const;

  // The bar array itself, for the settings record's reference.
  TQELQuotes* quotesArray() { return &_quotes; }
  const TQELQuotes* quotesArray() const { return &_quotes; }
  // For the owning engine, which holds it through its scans.
  qel::RecursiveLock& storeLock() const { return critX; }

 private:
  QELatrCL _atr{20};
  mutable qel::RecursiveLock critX;
  TQELQuotes _quotes;

  double priceBack(int32_t bar, double QELQuote::*field) const;
  template <class Beyond>
  bool lineTest(const QELPivot& a, const QELPivot& b, Beyond beyond) const;
};
