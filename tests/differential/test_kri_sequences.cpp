// The Kirrane engine against its recorded trace (tests/data/traces/KirraneSequences.txt) on call
// sequences a live feed does not send: updates before the first bar, several new bars in a row,
// refused prices, reads between some calls and not others, the stage methods called from
// outside, and prices that overflow, underflow or leave the range of the 8-decimal rounding.
// Every result and every value read is chained into one digest per sequence, which must have
// the recorded bits. QEL_TRACE_RECORD=<folder> writes the trace there instead of checking it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/differential/kri_sequences.h"
#include "oscillators/qelKRIIndicatorClass.h"
#include "model/qelRounding.h"
#include "qelcore.h"
#include "tests/support/testdata.h"
#include "tests/differential/trace.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(KirraneSequences, UnusualSequencesGiveTheRecordedBits) {
  const char* record = qeltrace::recordDir();
  const std::string file =
      std::string(record ? record : qeltrace::traceDir().c_str()) + "/KirraneSequences.txt";
  const std::vector<std::string> lines = qelkri::allRuns<QELkriCL>();
  if (record) {
    ASSERT_TRUE(qeltrace::writeLines(
        file,
        "# Kirrane engine on unusual call sequences: prices, period, outside calls, seed, and\n"
        "# the digest of every result and value read.\n"
        "# Made by scripts/make-traces.sh; see README.md before making it again.\n",
        lines));
    return;
  }
  std::vector<std::string> want;
  ASSERT_TRUE(qeltrace::readLines(file, want)) << file;
  ASSERT_EQ(lines.size(), want.size()) << file;
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], want[i]) << file;
}

// Through the exports, which call the engine without its own lock, on a real series fed as a
// live feed sends it: the same bits as the engine called directly.
TEST(KirraneSequences, ExportsGiveTheEngineBitsOnRealData) {
  std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile("btcusd_h4.csv"));
  if (bars.size() > 3000) bars.erase(bars.begin(), bars.end() - 3000);
  const int32_t h = initKRI(14);
  ASSERT_GE(h, 0);
  QELkriCL ref(14);
  size_t withDot = 0;
  for (size_t k = 0; k < bars.size(); ++k) {
    const qeltest::Bar& x = bars[k];
    const double c1 = x.open + 0.25 * (x.close - x.open);
    const double t[4][4] = {{x.open, x.open, x.open, x.open},
                            {x.open, std::max(x.open, c1), std::min(x.open, c1), c1},
                            {x.open, x.high, x.low, x.close},
                            {x.open, x.high, x.low, x.close}};
    for (int s = 0; s < 4; ++s) {
      const int32_t got = s == 0 ? addKRIQuote(h, t[s][0], t[s][1], t[s][2], t[s][3])
                                 : updateKRIQuote(h, t[s][0], t[s][1], t[s][2], t[s][3]);
      ASSERT_EQ(got, 1);
      if (s == 0) ref.addQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      else ref.updateQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      ASSERT_TRUE(sameBits(getKRI(h), ref.getKRI())) << "bar " << k << " tick " << s;
      ASSERT_TRUE(sameBits(getRawKRI(h), ref.getRawKRI())) << "bar " << k << " tick " << s;
      ASSERT_TRUE(sameBits(getKRIDot(h), ref.getKRIDot())) << "bar " << k << " tick " << s;
    }
    if (ref.getKRIDot() != 0.0) ++withDot;
  }
  EXPECT_GT(withDot, 0u);
  EXPECT_EQ(closeKRI(h), h);
}

// The engine stores an RS1 reading again as its own rounded form, relying on round8 giving a
// value it produced back unchanged below 2e7; here on values of every size up to that bound,
// ties and signed zeros included.
TEST(KirraneSequences, Round8GivesItsOwnResultsBackBelowTwoTimesTenToTheSeven) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> xs = {0.0, -0.0, 5e-9, -5e-9, 1.5e-8, 50.0, 100.0, 99.00990099009901,
                            1.9999999999999996e7, -1.9999999999999996e7, 1e-300};
  for (int i = 0; i < 2000000; ++i) {
    const double mag = std::pow(10.0, -10.0 + 17.3 * unit(rng));  // 1e-10 .. 2e7
    double x = (i % 2 ? -mag : mag);
    if (i % 5 == 0) x = (std::floor(x * 1e8) + 0.5) / 1e8;  // near a tie
    xs.push_back(x);
  }
  for (double x : xs) {
    const double y = qel::round8(x);
    if (!(std::fabs(y) < 2e7)) continue;
    ASSERT_TRUE(sameBits(qel::round8(y), y)) << x;
  }
}

}  // namespace
