#pragma once
// The pattern types, one row each: what the engine, the study, the program and the Python
// binding need to know of a type. A new type is a row here plus its rule file. Header-only and
// free of engine records, so that the study and the program read the same rows.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qelcore.h"

namespace qelpat {

// How the study draws a type.
enum class Figure : int8_t { None, ABCD, XABCD, Shark, FiveO };

struct PatternType {
  int32_t code = 0;              // QEL_PAT_...
  const char* program = nullptr; // in qelvane's tables and outcomes
  const char* study = nullptr;   // in the study's summary and alerts; null: the study has no name
  const char* chart = nullptr;   // on the chart, where it differs from `study`
  const char* python = nullptr;  // in the Python binding's PATTERN_TYPES
  int showSwitch = -1;           // QEL_SWITCH_... that shows the type; -1: no switch hides it
  Figure figure = Figure::None;
  int32_t twin = 0;              // the type the duplicate test takes as the same one; 0 none
};

// A test reads the rows as text (the Python names, the switches): keep each field as `.name = value`.
inline constexpr PatternType kPatternTypes[] = {
    {.code = QEL_PAT_ABCD, .program = "ABCD", .study = "ABCD", .python = "AB=CD",
     .showSwitch = QEL_SWITCH_SHOW_ABCD, .figure = Figure::ABCD},
    {.code = QEL_PAT_ABCD_EXT, .program = "ABCD Ext", .python = "AB=CD extension"},
    {.code = QEL_PAT_BUTTERFLY, .program = "Butterfly", .study = "Butterfly", .python = "Butterfly",
     .showSwitch = QEL_SWITCH_SHOW_BUTTERFLY, .figure = Figure::XABCD},
    {.code = QEL_PAT_CRAB, .program = "Crab", .study = "Crab", .python = "Crab",
     .showSwitch = QEL_SWITCH_SHOW_CRAB, .figure = Figure::XABCD,
     .twin = QEL_PAT_DEEPCRAB},
    {.code = QEL_PAT_DEEPCRAB, .program = "Deep Crab", .study = "Deep Crab", .chart = "Deep-Crab", .python = "Deep Crab",
     .showSwitch = QEL_SWITCH_SHOW_DEEP_CRAB, .figure = Figure::XABCD,
     .twin = QEL_PAT_CRAB},
    {.code = QEL_PAT_GARTLEY, .program = "Gartley", .study = "Gartley", .python = "Gartley",
     .showSwitch = QEL_SWITCH_SHOW_GARTLEY, .figure = Figure::XABCD,
     .twin = QEL_PAT_GARTLEY886},
    {.code = QEL_PAT_GARTLEY886, .program = "Gartley 886", .study = "Gartley 886", .python = "Gartley886",
     .showSwitch = QEL_SWITCH_SHOW_GARTLEY, .figure = Figure::XABCD, .twin = QEL_PAT_GARTLEY},
    {.code = QEL_PAT_BAT, .program = "Bat", .study = "Bat", .python = "Bat",
     .showSwitch = QEL_SWITCH_SHOW_BAT, .figure = Figure::XABCD},
    {.code = QEL_PAT_ALTBAT, .program = "Alt Bat", .study = "Alt Bat", .python = "Alt Bat",
     .showSwitch = QEL_SWITCH_SHOW_ALT_BAT, .figure = Figure::XABCD},
    {.code = QEL_PAT_SHARK, .program = "Shark", .study = "Shark", .python = "Shark",
     .showSwitch = QEL_SWITCH_SHOW_SHARK, .figure = Figure::Shark},
    {.code = QEL_PAT_FIVEO, .program = "5-0", .study = "5-0", .python = "5-0",
     .showSwitch = QEL_SWITCH_SHOW_FIVE_O, .figure = Figure::FiveO},
};

inline constexpr size_t kPatternTypeCount = std::size(kPatternTypes);

namespace detail {
inline constexpr int32_t kMaxTypeCode = [] {
  int32_t m = 0;
  for (const PatternType& t : kPatternTypes) m = t.code > m ? t.code : m;
  return m;
}();
// Row of each code, -1 for codes without one: the engine asks in its inner loops.
inline constexpr std::array<int8_t, kMaxTypeCode + 1> kRowOfCode = [] {
  std::array<int8_t, kMaxTypeCode + 1> rows{};
  for (auto& r : rows) r = -1;
  for (size_t k = 0; k < kPatternTypeCount; ++k) rows[kPatternTypes[k].code] = static_cast<int8_t>(k);
  return rows;
}();
}  // namespace detail

// The row of `code`, or null for a code that is no type.
constexpr const PatternType* patternType(int32_t code) {
  if (code < 0 || code > detail::kMaxTypeCode) return nullptr;
  const int8_t row = detail::kRowOfCode[static_cast<size_t>(code)];
  return row < 0 ? nullptr : &kPatternTypes[row];
}

// QEL_SWITCH_... that shows `code`; -1 when no switch hides it or it is no type.
constexpr int showSwitchOf(int32_t code) {
  const PatternType* t = patternType(code);
  return t == nullptr ? -1 : t->showSwitch;
}

// The two codes are twins (Crab and Deep Crab, Gartley and Gartley886).
constexpr bool twinTypes(int32_t x, int32_t y) {
  const PatternType* t = patternType(x);
  return t != nullptr && t->twin != 0 && t->twin == y;
}

}  // namespace qelpat

namespace qelpat {
// By rows, not through patternType(): GCC does not fold a pointer test in a constant expression
// when the sanitizers instrument it.
static_assert([] {
  for (const PatternType& t : kPatternTypes) {
    if (t.twin == 0) continue;
    if (t.twin < 0 || t.twin > detail::kMaxTypeCode) return false;
    const int8_t row = detail::kRowOfCode[static_cast<size_t>(t.twin)];
    if (row < 0 || kPatternTypes[row].twin != t.code) return false;
  }
  return true;
}(), "twins name each other");
}  // namespace qelpat
