/*
 * Rounds prices, writes them as text, and traces an engine's price back to the high or low in the
 * file. Both text functions round through roundToDecimals first.
 */
#include "host/io/qelPrices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qelhost {

namespace {

const double kPowers[9] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// The engine stores a bar's price as its float, rounded to 8 decimals.
bool engineCopyOf(double fileValue, double engineValue) {
  // For 0.1 the float is about 0.1000000015, which is within 1e-8 of an engine value of 0.1.
  const double f = static_cast<float>(fileValue);
  return std::fabs(f - engineValue) <= 1e-8 * std::max(1.0, std::fabs(engineValue));
}

}  // namespace

double roundToDecimals(double v, int decimals) {
  const int d = std::clamp(decimals, 0, 8);
  const double scaled = v * kPowers[d];
  // From 2^52 on a double has no fraction left to round; infinities and NaN also come back
  // unchanged.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return v;  // 2^52
  return std::nearbyint(scaled) / kPowers[d];
}

std::string dataPrice(double v, int decimals) {
  const double r = roundToDecimals(v, decimals);
  if (!std::isfinite(r)) return "";
  char buf[40];
  // Takes the fewest digits, from 15, that read back as the same double; 17 always do.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, r == 0.0 ? 0.0 : r);
    if (std::strtod(buf, nullptr) == r) break;
  }
  return buf;
}

int displayDecimals(double v, int fileDecimals) {
  const int cap = std::clamp(fileDecimals, 0, 8);
  int d = 2;
  if (std::isfinite(v) && v != 0.0) {
    // Aims at six significant digits: 123.45 has 3 integer digits and gets 3 decimals, 12345.6
    // gets the minimum of 2. The file's own decimals cap both.
    const int intDigits = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
    d = std::max(2, 6 - intDigits);
  }
  return std::min(d, cap);
}

std::string displayPrice(double v, int fileDecimals, int fixedDecimals) {
  if (!std::isfinite(v)) return "-";
  const int d = fixedDecimals >= 0 ? std::min(fixedDecimals, 8) : displayDecimals(v, fileDecimals);
  char buf[64];
  // Avoids "-0.00" for a small negative value such as -0.001.
  std::snprintf(buf, sizeof buf, "%.*f", d, roundToDecimals(v, d) == 0.0 ? 0.0 : roundToDecimals(v, d));
  return buf;
}

double fileValueOf(const Bar& bar, double engineValue, int pointType) {
  const double first = pointType < 0 ? bar.low : bar.high, second = pointType < 0 ? bar.high : bar.low;
  if (engineCopyOf(first, engineValue)) return first;
  if (engineCopyOf(second, engineValue)) return second;
  return engineValue;
}

}  // namespace qelhost
