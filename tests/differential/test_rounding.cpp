// The inline half-to-even rounding must give exactly what nearbyint gives, bit for bit, on
// ties, signed zeros, the edges of its fast range and many ordinary values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "model/qelRounding.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RoundHalfEven, MatchesNearbyintBitForBit) {
  const double edges[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                          -0.49999999999999994, 1e-300, -1e-300, 2251799813685247.5,
                          -2251799813685247.5, 2251799813685248.0, 2251799813685249.0,
                          4503599627370495.5, 4503599627370497.0, -4503599627370497.0, 1e300,
                          INFINITY, -INFINITY};
  for (double p : edges) EXPECT_TRUE(sameBits(qel::roundHalfEven(p), std::nearbyint(p))) << p;
  EXPECT_TRUE(std::isnan(qel::roundHalfEven(NAN)));
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> wide(-1e16, 1e16), narrow(-100.0, 100.0);
  for (int i = 0; i < 2000000; ++i) {
    const double p = (i % 3 == 0) ? wide(rng) : (i % 3 == 1) ? narrow(rng) * 1e8
                                                             : std::ldexp(narrow(rng), i % 60);
    const double h = std::floor(p) + 0.5;  // a tie near p as well
    ASSERT_TRUE(sameBits(qel::roundHalfEven(p), std::nearbyint(p))) << p;
    ASSERT_TRUE(sameBits(qel::roundHalfEven(h), std::nearbyint(h))) << h;
  }
}

TEST(RoundHalfEven, PricesKeepTheirRoundedForm) {
  // Prices of real bars with at most 8 decimals come back as the same double.
  for (double x : {1.23456789, 0.94649, 15234.5, 0.00001234, -7.125, 99999.99999999})
    EXPECT_TRUE(sameBits(qel::round8(x), std::nearbyint(x * 1e8) / 1e8)) << x;
  EXPECT_EQ(qel::round3(0.94649), 0.946);
  EXPECT_EQ(qel::round8(1.234567891234), 1.23456789);
}

}  // namespace
