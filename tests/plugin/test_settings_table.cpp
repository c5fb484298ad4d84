// Every row of the settings table, walked through each place that takes settings: the engine's
// defaults, the parameter exports, the pattern study's inputs and its parameter transfer, and
// `scan --set`. Reordering or renaming a row must show here, not in a chart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "model/qelRecords.h"
#include "engine/qelPatEngineClass.h"
#include "host/scan/qelScan.h"
#include "model/qelSettings.h"
#include "plugin/qelPatternSettings.h"
#include "qelcore.h"

namespace {

using qelmodel::SettingDef;
using qelmodel::SettingKind;

// The engine record's numbers by their place in setNonBooleanParams' array.
double engineNumber(const QELEngineRecord& r, int position) {
  switch (position) {
    case QEL_NUMBER_POTENTIAL_LOGIC: return r.cPotentialLogic;
    case QEL_NUMBER_STRICT_ATRS: return r.strictATRs;
    case QEL_NUMBER_MIN_LEG_LENGTH: return r.cMinLegLength;
    case QEL_NUMBER_MAX_LEG_LENGTH: return r.cMaxLegLength;
    case QEL_NUMBER_POINTS_SHARED: return r.cPointsShared;
    case QEL_NUMBER_MIN_PATTERN_LENGTH: return r.cMinPatternLength;
    case QEL_NUMBER_MAX_PATTERN_LENGTH: return r.cMaxPatternLength;
  }
  return NAN;
}

double engineValue(const QELEngineRecord& r, const SettingDef& s) {
  return s.kind == SettingKind::Switch ? (r.*kSwitchFields[s.position] ? 1.0 : 0.0)
                                       : engineNumber(r, s.position);
}

// A value other than the default that the row accepts, and that keeps a minimum below its
// maximum (the engine would swap them).
double otherValue(const SettingDef& s) {
  if (s.kind == SettingKind::Switch) return 1.0 - s.defaultValue;
  return s.defaultValue + 1 <= s.hi ? s.defaultValue + 1 : s.defaultValue - 1;
}

TEST(SettingsTable, EngineDefaultsAndExportsFollowTheTable) {
  QELEngineCL fresh;
  for (const SettingDef& s : qelmodel::kSettings)
    EXPECT_EQ(engineValue(fresh.record(), s), s.defaultValue) << s.python;

  // Each row's other value, sent through the exports one row at a time, lands at its place and
  // nowhere else.
  for (const SettingDef& s : qelmodel::kSettings) {
    const int32_t h = initEngine();
    ASSERT_GE(h, 0);
    qelmodel::DefaultParams p = qelmodel::defaultParams();
    (s.kind == SettingKind::Switch ? p.switches : p.numbers)[s.position] = otherValue(s);
    ASSERT_EQ(setBooleanParams(h, p.switches), 1);
    ASSERT_EQ(setNonBooleanParams(h, p.numbers), 1);
    QELEngineRecord& r = (*qel::engineAt(h)).record();
    for (const SettingDef& t : qelmodel::kSettings)
      EXPECT_EQ(engineValue(r, t), &t == &s ? otherValue(t) : t.defaultValue) << s.python << " / " << t.python;
    closeEngine(h);
  }
}

TEST(SettingsTable, TheStudyDeclaresAndTransfersEachRow) {
  using namespace qelplug;
  int inputs[kPatternInputs] = {};
  for (int k = 0; k < kPatternInputs; ++k) inputs[k] = static_cast<int>(kPatternInputDecls[k].value);
  const float atrs = static_cast<float>(kPatternInputDecls[inAlignmentATRs].value);
  double bools[QEL_SWITCH_COUNT], nums[QEL_NUMBER_COUNT];
  buildEngineParams(inputs, atrs, bools, nums);
  const qelmodel::DefaultParams d = qelmodel::defaultParams();
  for (int k = 0; k < QEL_SWITCH_COUNT; ++k) EXPECT_EQ(bools[k], d.switches[k]) << k;
  for (int k = 0; k < QEL_NUMBER_COUNT; ++k) EXPECT_EQ(nums[k], d.numbers[k]) << k;

  for (const SettingDef& s : qelmodel::kSettings) {
    if (s.studyInput < 0) continue;
    EXPECT_STREQ(kPatternInputDecls[s.studyInput].name, s.studyText) << s.python;
    if (!s.integral) continue;  // the alignment ATRs come as the float value
    int changed[kPatternInputs];
    std::memcpy(changed, inputs, sizeof inputs);
    changed[s.studyInput] = static_cast<int>(otherValue(s)) - s.studyOffset;
    buildEngineParams(changed, atrs, bools, nums);
    const double got = s.kind == SettingKind::Switch ? bools[s.position] : nums[s.position];
    EXPECT_EQ(got, otherValue(s)) << s.python;
  }
}

TEST(SettingsTable, ScanSetNamesEachRowWithItsRange) {
  const qelhost::ScanSettings defaults;
  const qelmodel::DefaultParams d = qelmodel::defaultParams();
  for (int k = 0; k < QEL_SWITCH_COUNT; ++k) EXPECT_EQ(defaults.booleans[k], d.switches[k]);
  for (int k = 0; k < QEL_NUMBER_COUNT; ++k) EXPECT_EQ(defaults.numbers[k], d.numbers[k]);
  for (const SettingDef& s : qelmodel::kSettings) {
    if (s.cli == nullptr) continue;
    qelhost::ScanSettings set;
    std::string error;
    char text[64];
    std::snprintf(text, sizeof text, "%g", otherValue(s));
    const std::string value = s.kind == SettingKind::Switch ? (otherValue(s) != 0 ? "yes" : "no") : text;
    ASSERT_TRUE(qelhost::applySetting(set, s.cli, value, error)) << s.cli << ": " << error;
    EXPECT_EQ(s.kind == SettingKind::Switch ? set.booleans[s.position] : set.numbers[s.position], otherValue(s))
        << s.cli;
    if (s.kind == SettingKind::Number) {
      std::snprintf(text, sizeof text, "%g", s.hi + 1);
      EXPECT_FALSE(qelhost::applySetting(set, s.cli, text, error)) << s.cli;
      EXPECT_NE(error.find(s.cli), std::string::npos) << error;
    }
  }
}

}  // namespace
