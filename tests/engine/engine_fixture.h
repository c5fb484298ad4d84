#pragma once
// Shared helpers of the engine tests: engines opened through the exports and closed again, so
// every test starts from a table of empty slots.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/qelPatEngineClass.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

class EngineTest : public ::testing::Test {
 protected:
  int32_t open() {
    const int32_t h = initEngine();
    if (h >= 0) _open.push_back(h);
    return h;
  }
  void TearDown() override {
    for (int32_t h : _open) closeEngine(h);
  }
  static QELEngineCL& engine(int32_t h) { return *qel::engineAt(h); }

  // Feeds bars as the chart study does: the pivot test, then the bar with its number.
  static void feed(int32_t h, const std::vector<qeltest::Bar>& bars, size_t from, size_t to) {
    for (size_t j = from; j < to; ++j) {
      if (j > 0) checkForPivot(h);
      ASSERT_EQ(addQuote(h, bars[j].open, bars[j].high, bars[j].low, bars[j].close,
                         static_cast<int32_t>(j)), 1);
    }
  }

 private:
  std::vector<int32_t> _open;
};
