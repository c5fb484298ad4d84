#pragma once
// Quote store of an engine: the bars in arrival order and their running ATR.
#include <mutex>

#include "qelInterfaces.h"
#include "qelRecursiveLock.h"

class QELatrCL {
 public:
  explicit QELatrCL(int32_t len);

  // Updates the ATR for the newest bar of quotes; always returns 0.0.
  double calculate(bool newbar, const TQELQuotes& quotes);
  // The same without the lock, for the quote store that owns it while it holds its own.
  double calculateUnlocked(bool newbar, const TQELQuotes& quotes);
  double getATR() const;
  double getATROffset(int32_t off) const;

  bool bInit = false;

 private:
  TArrDouble _data;
  int32_t period = 2;
  int32_t bar = 0;
  double curval = 0.0;
  double prival = 0.0;
  mutable qel::RecursiveLock critX;
};

class QELQuotesCL {
 public:
  QELQuotesCL();

  int32_t getLen() const;
  // Argument order is high, low, open, close; prices are stored rounded to 8 decimals.
  bool addQuote(double high, double low, double open, double close, int32_t bar, double time);
  bool updateQuote(double high, double low, double open, double close, int32_t bar, double time);
  bool refreshQuote(double high, double low, double open, double close, int32_t bar, double time);
  // addQuote, updateQuote and the prices back from the newest bar without the store's lock, for
  // an oscillator engine that owns the store and holds its own lock for the whole call.
  bool addQuoteUnlocked(double high, double low, double open, double close, int32_t bar);
  bool updateQuoteUnlocked(double high, double low, double open, double close, int32_t bar);
  double priceBackUnlocked(int32_t bar, double QELQuote::*field) const {
    const int64_t n = static_cast<int64_t>(_quotes.size());
    if (bar < 0 || bar >= n) return 0.0;
    return _quotes[static_cast<size_t>(n - 1 - bar)].*field;
  }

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
