#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "oscillators/qelSwingState.h"

namespace {

// The machine driven by closed-bar values given directly, one close step and one output step
// per value, as an engine does at each new bar. highest/lowest read the closed values.
class ScriptedSwing : public QELSwingStateCL {
 public:
  explicit ScriptedSwing(double noneCSL) : QELSwingStateCL(70.0, 30.0, 50.0, 0.1, noneCSL) {}

  double highest(int32_t count) override {
    double r = 0.0;
    for (int32_t k = 0; k < count && k < static_cast<int32_t>(closed.size()); ++k)
      r = std::max(r, closed[closed.size() - 1 - k]);
    return r;
  }
  double lowest(int32_t count) override {
    double r = 9999999.0;
    for (int32_t k = 0; k < count && k < static_cast<int32_t>(closed.size()); ++k)
      r = std::min(r, closed[closed.size() - 1 - k]);
    return r;
  }
  void step(double r) {
    closed.push_back(r);
    nRS[0] = r;
    closeStep();
    outputStep();
  }
  int32_t state() const { return bullBearState(); }

  std::vector<double> closed;
};

struct Step {
  double rs;
  int32_t alert;
  int32_t potHigh;   // Pot[0].CS_ob
  int32_t confHigh;  // Conf[0].CS_ob
  double csh;
  int32_t state;
};

// Both none values: the overbought side does not depend on it.
class SwingExample : public ::testing::TestWithParam<double> {};

TEST_P(SwingExample, OverboughtEpisodeConfirmsAndIsRetested) {
  const std::vector<Step> steps = {
      {50, 3, 0, 0, 0, 0},  // R1 starts at 0: crossing up through 30
      {60, 0, 0, 0, 0, 0},
      {75, 6, 0, 0, 0, 0},  // crossing up through 70 with no oversold retest
      {80, 0, 0, 0, 0, 0},
      {72, 0, 0, 0, 0, 0},
      {78, 0, 1, 0, 0, 0},  // a lower push inside the episode
      {60, 4, 0, 1, 0, 0},  // confirmed when leaving the zone
      {45, 0, 0, 0, 80, 2},  // the episode's high becomes the CSH; bearish below 50.1
      {72, 6, 0, 0, 80, 0},  // retest: alert 2 overwritten by 6, the state ends
  };
  ScriptedSwing m(GetParam());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " rs " << s.rs);
    m.step(s.rs);
    EXPECT_EQ(m.nAlert, s.alert);
    EXPECT_EQ(m.data.Pot[0].CS_ob, s.potHigh);
    EXPECT_EQ(m.data.Conf[0].CS_ob, s.confHigh);
    EXPECT_EQ(m.nLastCSH, s.csh);
    EXPECT_EQ(m.state(), s.state);
    EXPECT_EQ(m.nLastCSL, 0.0);
  }
  EXPECT_EQ(m.data.TCount[0].ob, 1);
}

TEST_P(SwingExample, OversoldEpisodeMirrors) {
  struct Low {
    double rs;
    int32_t alert;
    double csl;
    int32_t state;
  };
  const std::vector<Low> steps = {
      {50, 3, 0, 0}, {40, 0, 0, 0},
      {25, 5, 0, 0},  // crossing down through 30
      {20, 0, 0, 0}, {28, 0, 0, 0},
      {22, 0, 0, 0},  // a higher push: potential swing low
      {40, 3, 0, 0},  // confirmed when leaving the zone
      {55, 0, 20, 1},  // CSL 20, bullish above 49.9
      {28, 5, 20, 0},  // retest: alert 1 overwritten by 5, the state ends
  };
  ScriptedSwing m(GetParam());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i << " rs " << steps[i].rs);
    m.step(steps[i].rs);
    EXPECT_EQ(m.nAlert, steps[i].alert);
    EXPECT_EQ(m.nLastCSL, steps[i].csl);
    EXPECT_EQ(m.state(), steps[i].state);
  }
  // Falling below the CSL invalidates it.
  m.step(15);
  EXPECT_EQ(m.nLastCSL, 0.0);
  EXPECT_EQ(m.data.os[0].lastCSL, GetParam());
}

INSTANTIATE_TEST_SUITE_P(NoneValues, SwingExample, ::testing::Values(-200.0, 0.0));

TEST(SwingState, ValueOnTheOverboughtLevelLeavesTheEpisodeCount) {
  ScriptedSwing m(-200.0);
  m.step(75);
  EXPECT_EQ(m.data.obcount, 1);
  m.step(70.0 - 0.1);
  EXPECT_EQ(m.data.obcount, 1);
  m.step(80);
  EXPECT_EQ(m.data.obcount, 2);
  m.step(69.0);
  EXPECT_EQ(m.data.obcount, 0);
}

TEST(SwingState, FreshMachinePublishesNothing) {
  for (double none : {-200.0, 0.0}) {
    ScriptedSwing m(none);
    m.outputStep();
    EXPECT_EQ(m.nLastCSH, 0.0);
    EXPECT_EQ(m.nLastCSL, 0.0);
    EXPECT_EQ(m.state(), 0);
    EXPECT_EQ(m.nAlert, 0);
  }
}

TEST(SwingState, LevelsOlderThan150ClosedBarsAreNotPublished) {
  ScriptedSwing m(-200.0);
  for (double r : {50, 60, 75, 80, 72, 78, 60, 45}) m.step(r);
  ASSERT_EQ(m.nLastCSH, 80.0);
  // Stay between the levels: the CSH stays in force but ages.
  int steps = 0;
  while (m.nLastCSH != 0.0 && steps < 400) {
    m.step(steps % 2 ? 45 : 55);
    ++steps;
  }
  EXPECT_EQ(m.data.ob[0].lastCSH, 80.0);
  EXPECT_EQ(m.data.Age[0].CS_ob, 151);
}

}  // namespace
