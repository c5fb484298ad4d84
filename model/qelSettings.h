#pragma once
// The engine's settings, each described once: its place in the parameter exports' arrays, its
// default, the range a user may give, the pattern study input that feeds it, and its names on the
// command line and in Python. The engine's defaults, the study's inputs-to-parameters mapping,
// `scan --set` with its help and the Python binding's names are all made from this table.
#include <cstddef>

#include "qelcore.h"

namespace qelmodel {

enum class SettingKind { Switch, Number };

struct SettingDef {
  SettingKind kind;
  int position;         // QEL_SWITCH_... or QEL_NUMBER_...
  double defaultValue;  // switches 1 or 0
  double lo, hi;        // numbers: what a user may give (the study input's limits)
  bool integral;        // numbers: whole numbers only
  bool clamped;         // numbers: the engine itself holds a value sent to it within [lo, hi]
  int studyInput;       // pattern study input that feeds it; -1: sent at its default
  const char* studyText;  // that input's name, as the study declares it
  int studyOffset;      // engine value = input value + offset (a list input counts from 0)
  const char* cli;      // `--set` name
  const char* python;   // keyword of the Python binding
  const char* help;     // one line for `--set` help
};

inline constexpr SettingDef kSettings[] = {
    {SettingKind::Switch, QEL_SWITCH_DO_BULLISH, 1, 0, 1, true, false, 0, "Show Bullish Patterns?", 0, "bullish",
     "bullish", "bullish patterns"},
    {SettingKind::Switch, QEL_SWITCH_DO_BEARISH, 1, 0, 1, true, false, 1, "Show Bearish Patterns?", 0, "bearish",
     "bearish", "bearish patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_POTENTIAL, 1, 0, 1, true, false, 18, "Show Potential Patterns?", 0,
     "potential", "potential", "potential patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_PENDING, 1, 0, 1, true, false, 17, "Show Pending Patterns?", 0, "pending",
     "pending", "pending patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_ABCD, 1, 0, 1, true, false, 2, "Show AB=CD?", 0, "abcd", "abcd",
     "AB=CD patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_BUTTERFLY, 1, 0, 1, true, false, 4, "Show Butterfly?", 0, "butterfly",
     "butterfly", "Butterfly patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_CRAB, 1, 0, 1, true, false, 6, "Show Crab?", 0, "crab", "crab",
     "Crab patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_GARTLEY, 1, 0, 1, true, false, 5, "Show Gartley?", 0, "gartley", "gartley",
     "Gartley and Gartley886 patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_BAT, 1, 0, 1, true, false, 3, "Show Bat?", 0, "bat", "bat", "Bat patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_FIVE_O, 1, 0, 1, true, false, 8, "Show 5-0?", 0, "5-0", "five_o",
     "5-0 patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_SHARK, 1, 0, 1, true, false, 7, "Show Shark?", 0, "shark", "shark",
     "Shark patterns"},
    {SettingKind::Switch, QEL_SWITCH_HIDE_INSIDE, 1, 0, 1, true, false, 14, "Hide Inside Patterns?", 0,
     "hide-inside", "hide_inside", "hide patterns inside a larger one"},
    {SettingKind::Switch, QEL_SWITCH_STRICT_ABCD, 1, 0, 1, true, false, 9, "Strict ABCD?", 0, "strict-abcd",
     "strict_abcd", "the stricter AB=CD alignment test"},
    {SettingKind::Switch, QEL_SWITCH_NONE_PAST_AC, 0, 0, 1, true, false, 15, "Use A/C Filter?", 0, "ac-filter",
     "ac_filter", "no close may cross the line A-C"},
    {SettingKind::Switch, QEL_SWITCH_NONE_PAST_BD, 0, 0, 1, true, false, 16, "Use B/D Filter?", 0, "bd-filter",
     "bd_filter", "no close may cross the line B-D"},
    // The study switches these two with the Crab and the Bat.
    {SettingKind::Switch, QEL_SWITCH_SHOW_DEEP_CRAB, 1, 0, 1, true, false, 6, "Show Crab?", 0, "deep-crab",
     "deep_crab", "Deep Crab patterns"},
    {SettingKind::Switch, QEL_SWITCH_SHOW_ALT_BAT, 1, 0, 1, true, false, 3, "Show Bat?", 0, "alt-bat", "alt_bat",
     "Alt Bat patterns"},
    {SettingKind::Number, QEL_NUMBER_POTENTIAL_LOGIC, 3, 1, 3, true, true, 19, "Potential Logic", 1,
     "potential-logic", "potential_logic", "1 C is formed, 2 B/C midpoint exceeded, 3 B exceeded"},
    {SettingKind::Number, QEL_NUMBER_STRICT_ATRS, 1.5, 0.1, 20, false, true, 10, "----Alignment ATRs", 0,
     "strict-atrs", "strict_atrs", "ATR multiple of the strict AB=CD test"},
    // The study has no inputs for the leg lengths: it always sends their defaults.
    {SettingKind::Number, QEL_NUMBER_MIN_LEG_LENGTH, 3, 0, 2147483647, true, false, -1, "", 0, nullptr,
     "min_leg_length", "shortest leg, in bars"},
    {SettingKind::Number, QEL_NUMBER_MAX_LEG_LENGTH, 2000, 0, 2147483647, true, false, -1, "", 0, nullptr,
     "max_leg_length", "longest leg, in bars"},
    {SettingKind::Number, QEL_NUMBER_POINTS_SHARED, 2, 0, 4, true, true, 11, "Max Points Shared between Patterns",
     0, "points-shared", "points_shared", "points two patterns may share"},
    {SettingKind::Number, QEL_NUMBER_MIN_PATTERN_LENGTH, 30, 20, 3000, true, false, 12, "Min Pattern Length (bars)",
     0, "min-length", "min_length", "shortest pattern, in bars"},
    {SettingKind::Number, QEL_NUMBER_MAX_PATTERN_LENGTH, 300, 20, 3000, true, false, 13,
     "Max Pattern Length (bars)", 0, "max-length", "max_length", "longest pattern, in bars"},
};
inline constexpr size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

// How many bars the study feeds its engine: not an engine setting, but set beside them.
struct WindowSetting {
  double defaultValue, lo, hi;
  int studyInput;
  const char* studyText;
  const char* cli;
  const char* python;
};
inline constexpr WindowSetting kTotalBars = {1000, 200, 10000, 53, "Total Bars To Use", "bars", "total_bars"};

// The pattern study's graph name, by which hosts and the command line find it.
inline constexpr const char* kPatternStudyName = "Qelvane Scanner";

// The row of a switch or a number by its place in the parameter arrays.
constexpr const SettingDef& settingAt(SettingKind kind, int position) {
  for (const SettingDef& s : kSettings)
    if (s.kind == kind && s.position == position) return s;
  return kSettings[0];  // not reached: the checks below cover every place
}

// The row whose study input another row shares and which therefore speaks for it on the study,
// or nullptr when `s` has an input of its own.
constexpr const SettingDef* sharedInputOwner(const SettingDef& s) {
  if (s.studyInput < 0) return nullptr;
  for (const SettingDef& t : kSettings) {
    if (&t == &s) return nullptr;
    if (t.studyInput == s.studyInput) return &t;
  }
  return nullptr;
}

// The engine's default arrays.
struct DefaultParams {
  double switches[QEL_SWITCH_COUNT] = {};
  double numbers[QEL_NUMBER_COUNT] = {};
};
constexpr DefaultParams defaultParams() {
  DefaultParams d;
  for (const SettingDef& s : kSettings)
    (s.kind == SettingKind::Switch ? d.switches : d.numbers)[s.position] = s.defaultValue;
  return d;
}

namespace detail {
constexpr bool everyPlaceOnce() {
  int switches = 0, numbers = 0;
  for (int k = 0; k < QEL_SWITCH_COUNT; ++k) {
    int n = 0;
    for (const SettingDef& s : kSettings) n += s.kind == SettingKind::Switch && s.position == k;
    switches += n == 1;
  }
  for (int k = 0; k < QEL_NUMBER_COUNT; ++k) {
    int n = 0;
    for (const SettingDef& s : kSettings) n += s.kind == SettingKind::Number && s.position == k;
    numbers += n == 1;
  }
  return switches == QEL_SWITCH_COUNT && numbers == QEL_NUMBER_COUNT &&
         kSettingCount == size_t{QEL_SWITCH_COUNT} + size_t{QEL_NUMBER_COUNT};
}
}  // namespace detail
static_assert(detail::everyPlaceOnce(), "every place of the parameter arrays has exactly one row");

}  // namespace qelmodel
