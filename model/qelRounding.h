#pragma once
// The one home of the library's rounding rules.
#include <cmath>
#include <cstdint>

namespace qel {

// Nearest double to x rounded to 8 decimals, halves to even on the binary product.
// Dividing by the exact power of ten keeps already-short prices bit-identical.
// What nearbyint gives in the default rounding mode (ties to even), without the library call:
// prices and oscillator values are rounded many times per bar.
inline double roundHalfEven(double p) {
  // Below 2^51 in magnitude, adding and taking away 1.5 * 2^52 leaves the nearest integer.
  if (!(std::fabs(p) < 2251799813685248.0)) return std::nearbyint(p);
  const double r = (p + 6755399441055744.0) - 6755399441055744.0;
  return std::copysign(r, p);  // a zero result keeps the sign, as with nearbyint
}

inline double round8(double x) {
  const double p = x * 1e8;
  if (!std::isfinite(p) || std::fabs(p) >= 4503599627370496.0) return x;  // 2^52
  return roundHalfEven(p) / 1e8;
}

inline double round3(double x) {
  const double p = x * 1000.0;
  if (!std::isfinite(p) || std::fabs(p) >= 4503599627370496.0) return x;
  return roundHalfEven(p) / 1000.0;
}

// Half-to-even integer rounding of a setting, keeping the low 32 bits of the 64-bit result.
// Returns false for NaN or a value outside the 64-bit range.
inline bool roundToInt32(double x, int32_t& out) {
  if (std::isnan(x)) return false;
  const double r = std::nearbyint(x);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  const int64_t v = static_cast<int64_t>(r);
  out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return true;
}

}  // namespace qel
