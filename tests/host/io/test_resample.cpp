// Bars resampled to a longer timeframe: buckets on UTC edges, gaps kept, the newest bucket
// forming, and the same bars whether fed at once or one by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/io/qelResample.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

Bar bar(const char* stamp, double o, double h, double l, double c, double v = 1) {
  Bar b;
  bool hasTime = false;
  EXPECT_TRUE(parseDateTime(stamp, b.time, hasTime)) << stamp;
  b.open = o;
  b.high = h;
  b.low = l;
  b.close = c;
  b.volume = v;
  return b;
}

std::string barText(const Bar& b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %g %g %g %g %g", isoDateTime(b.time).c_str(), b.open, b.high, b.low,
                b.close, b.volume);
  return buf;
}

std::vector<std::string> texts(const std::vector<Bar>& bars) {
  std::vector<std::string> out;
  for (const Bar& b : bars) out.push_back(barText(b));
  return out;
}

int64_t micros(const char* name) {
  std::vector<Timeframe> t;
  std::string error;
  EXPECT_TRUE(parseTimeframes(name, t, error)) << error;
  return t.empty() ? 0 : t[0].micros;
}

}  // namespace

// Buckets checked by hand: a day's edge at midnight UTC, a week from Monday, a gap that stays a
// gap, and the incomplete newest bucket as the last bar.
TEST(Resample, BucketsAtDayAndWeekEdgesGapsAndTheFormingBar) {
  const std::vector<Bar> hours = {
      bar("2024-03-01 22:00", 10, 12, 9, 11, 1),  // Friday
      bar("2024-03-01 23:00", 11, 13, 10, 12, 2),
      bar("2024-03-02 00:00", 12, 12.5, 11, 11.5, 4),  // Saturday: a new day
      bar("2024-03-04 00:00", 20, 21, 19, 20.5, 8),    // Monday: a new week; Sunday had no bar
      bar("2024-03-04 03:00", 20.5, 22, 20, 21, 16),
      bar("2024-03-04 04:00", 21, 21.5, 18, 19, 32),  // the forming 4h bar of 04:00
  };
  EXPECT_EQ(texts(resampleBars(hours, micros("1d"))),
            (std::vector<std::string>{"2024-03-01T00:00:00 10 13 9 12 3", "2024-03-02T00:00:00 12 12.5 11 11.5 4",
                                      "2024-03-04T00:00:00 20 22 18 19 56"}));
  EXPECT_EQ(texts(resampleBars(hours, micros("1w"))),
            (std::vector<std::string>{"2024-02-26T00:00:00 10 13 9 11.5 7", "2024-03-04T00:00:00 20 22 18 19 56"}));
  EXPECT_EQ(texts(resampleBars(hours, micros("4h"))),
            (std::vector<std::string>{"2024-03-01T20:00:00 10 13 9 12 3", "2024-03-02T00:00:00 12 12.5 11 11.5 4",
                                      "2024-03-04T00:00:00 20 22 19 21 24", "2024-03-04T04:00:00 21 21.5 18 19 32"}));
  // Before 1970 the buckets keep their edges.
  EXPECT_EQ(isoDateTime(bucketStart(bar("1969-12-31 13:00", 1, 1, 1, 1).time, micros("1w"))), "1969-12-29T00:00:00");
  EXPECT_EQ(isoDateTime(bucketStart(bar("1969-12-31 13:00", 1, 1, 1, 1).time, micros("4h"))), "1969-12-31T12:00:00");
}

// Bars fed one by one, with updates of the newest, end where the whole file resampled ends, and
// each step shows the forming bar as it stands.
TEST(Resample, FedBarByBarAsAWatchFeedsIt) {
  BarSeries s = readBarsCsv(qeltest::dataFile("eurusd_h1.csv"));
  s.bars.resize(500);
  for (const char* tf : {"4h", "1d", "1w"}) {
    SCOPED_TRACE(tf);
    Resampler r(micros(tf));
    std::vector<Bar> live;
    for (const Bar& b : s.bars) {
      // The bar first seen half-formed, then as it closed.
      Bar early = b;
      early.high = early.low = early.close = b.open;
      early.volume = 0;
      Bar done;
      bool had = false;
      if (r.add(early, done, had)) {
        if (had) {
          EXPECT_EQ(barText(done), barText(live.back()));
        }
        live.push_back(r.forming());
      } else {
        live.back() = r.forming();
      }
      r.update(b);
      live.back() = r.forming();
    }
    EXPECT_EQ(texts(live), texts(resampleBars(s.bars, micros(tf))));
    EXPECT_EQ(texts(Resampler(micros(tf)).restart(s.bars)), texts(live));
  }
}

TEST(Resample, TimeframesTakenAndRefused) {
  std::vector<Timeframe> t;
  std::string error;
  ASSERT_TRUE(parseTimeframes("1h,4h,1d", t, error));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].name, "4h");
  EXPECT_FALSE(parseTimeframes("7m", t, error));
  EXPECT_EQ(error, "takes 5m, 15m, 30m, 1h, 4h, 1d, 1w (or several, separated by commas, e.g. 1h,4h,1d), not \"7m\"");
  EXPECT_FALSE(parseTimeframes("1h,1h", t, error));
  EXPECT_FALSE(parseTimeframes("", t, error));
}
