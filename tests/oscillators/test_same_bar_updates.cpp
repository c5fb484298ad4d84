// Same-bar updates never compound: whatever a bar went through, only its last prices count.
// An engine fed extra updates (repeats of the last prices, detours to other closes on either
// side of the previous close, back again) must publish the same bits after each bar's final
// update as one fed only the final prices. This covers the shortcuts that reuse what an
// update's unchanged inputs gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/oscillators/oscFamilies.h"
#include "tests/support/testdata.h"

namespace {

TEST(SameBarUpdates, DetoursAndRepeatsLeaveTheSameBitsAsTheFinalPricesAlone) {
  const std::vector<qeltest::Bar> all = qeltest::loadBars(qeltest::dataFile("btcusd_h4.csv"));
  ASSERT_GT(all.size(), 3000u);
  const std::vector<qeltest::Bar> bars(all.end() - 3000, all.end());
  for (const osctest::Family& f : osctest::families()) {
    for (int32_t period : {2, 14}) {
      SCOPED_TRACE(f.name + " period " + std::to_string(period));
      const int32_t direct = f.init(period);
      const int32_t winding = f.init(period);
      ASSERT_GE(direct, 0);
      ASSERT_GE(winding, 0);
      // Starts on an update of the empty engine, which stores the first quote.
      const qeltest::Bar& b0 = bars[0];
      ASSERT_EQ(f.update(direct, b0.open, b0.high, b0.low, b0.close), 1);
      ASSERT_EQ(f.update(winding, b0.open, b0.high, b0.low, b0.close), 1);
      ASSERT_EQ(f.update(winding, b0.open, b0.high, b0.low, b0.close), 1);
      double prevClose = b0.close;
      for (size_t k = 1; k < bars.size(); ++k) {
        const qeltest::Bar& b = bars[k];
        ASSERT_EQ(f.add(direct, b.open, b.open, b.open, b.open), 1);
        ASSERT_EQ(f.add(winding, b.open, b.open, b.open, b.open), 1);
        ASSERT_EQ(f.update(direct, b.open, b.high, b.low, b.close), 1);
        const double away = std::max(1.0, 0.01 * prevClose);
        // Same close twice, above and below the previous close, the final close with other
        // extremes, and every second bar a repeat of the opening tick in between.
        const double detours[] = {b.open, prevClose + away, prevClose + away, prevClose - away,
                                  b.close, prevClose, b.close};
        for (double c : detours) {
          ASSERT_EQ(f.update(winding, b.open, std::max(b.high, c), std::min(b.low, c), c), 1);
          if (k % 2 == 0 && c == b.close) {
            ASSERT_EQ(f.update(winding, b.open, b.open, b.open, b.open), 1);
          }
        }
        ASSERT_EQ(f.update(winding, b.open, b.high, b.low, b.close), 1);
        ASSERT_EQ(f.update(winding, b.open, b.high, b.low, b.close), 1);
        ASSERT_EQ(osctest::snapshot(f, direct), osctest::snapshot(f, winding)) << "bar " << k;
        prevClose = b.close;
      }
      f.close(direct);
      f.close(winding);
    }
  }
}

}  // namespace
