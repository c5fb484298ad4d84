#pragma once
// Crossing test of two per-bar lines at bar i.
#include <cstdint>

#include "sdk/qelsdk.h"

namespace qelstudy {

// 1 when A went from above B to below it at bar i, -1 when from below to above, else 0.
// When A and B sit together on the bar before, the test looks further back over that flat
// stretch (at most to bar i - 100, never before bar 0) for the side A came from.
// Indexes outside the arrays read their nearest end element.
inline int32_t crossDirection(const QelFloatArray& a, const QelFloatArray& b, int32_t i) {
  const float a1 = a.at(i), b1 = b.at(i);
  float a0 = a.at(i - 1), b0 = b.at(i - 1);
  if (a1 != b1 && a0 == b0) {
    int32_t j = i - 1;
    while (a0 == b0) {
      if (j < 1 || j <= i - 100) break;
      j -= 1;
      a0 = a.at(j);
      b0 = b.at(j);
    }
  }
  if (a0 > b0 && a1 < b1) return 1;
  if (a0 < b0 && a1 > b1) return -1;
  return 0;
}

}  // namespace qelstudy
