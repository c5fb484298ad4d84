/*
 * Checks the quote store directly, without an engine: price rounding, the average range, and
 * queries over stored lows.
 */
#include <gtest/gtest.h>

#include "engine/qelQuotesClass.h"

TEST(QuoteStore, RoundsPricesHalfToEven) {
  QELQuotesCL q;
  // Arguments are high, low, open, close, unlike the engine's addQuote, which starts with the
  // open.
  q.addQuote(1.123456789, 0.000000005, 1.5, 2.0, 7, 0.0);
  EXPECT_EQ(q.getHigh(0), 1.12345679);
  EXPECT_EQ(q.getLow(0), 0.0);
  EXPECT_EQ(q.getHigh(1), 0.0);
  EXPECT_EQ(q.getCurrentBar(), 7);
}

TEST(QuoteStore, AtrStartsFromZeroAndUpdatesDoNotCompound) {
  QELQuotesCL q;
  for (int i = 0; i < 20; ++i) q.addQuote(11.0, 10.0, 10.5, 10.5, i, 0.0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(q.getATR(i), 0.0);
  q.addQuote(13.0, 10.0, 11.0, 12.0, 20, 0.0);
  // The previous average is 0, so (0 * 19 + 3) / 20; updates must restart from it.
  EXPECT_EQ(q.getATR(20), 3.0 / 20);
  for (int k = 0; k < 5; ++k) q.updateQuote(15.0, 9.0, 11.0, 12.0, 20, 0.0);
  q.updateQuote(13.0, 10.0, 11.0, 12.0, 20, 0.0);
  EXPECT_EQ(q.getATR(20), 3.0 / 20);
}

TEST(QuoteStore, RangeAndLineTests) {
  QELQuotesCL q;
  const double lows[] = {5, 4, 6, 7, 8, 9, 3, 8, 9, 10};
  for (int i = 0; i < 10; ++i) q.addQuote(lows[i] + 1, lows[i], lows[i], lows[i] + 0.5, i, 0.0);
  EXPECT_EQ(q.findLL(5, 9), 3.0);   // bars 4..9
  EXPECT_EQ(q.findLL(8, 9), 8.0);   // bars 7..9
  EXPECT_EQ(q.findLL(5, 10), 0.0);  // past the newest bar
  QELPivot a, b;
  a.PBar = 2; a.PValue = 6.0;
  b.PBar = 2; b.PValue = 6.0;
  EXPECT_TRUE(q.noneBelow(a, b));
  // Bar 3's low of 7 is tested against a's 6, not b's 100.
  b.PBar = 3; b.PValue = 100.0;  // adjacent: only b's bar, at a's line value
  EXPECT_TRUE(q.noneBelow(a, b));
  EXPECT_FALSE(q.refreshQuote(1, 1, 1, 1, 99, 0.0));
}
