#pragma once
// Moving engine patterns into the study's buffers, their order, and the pattern names.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/qelPatternTypes.h"
#include "plugin/qelPatternEntry.h"

struct QelStudyInterface;

namespace qelplug {

// Copies `count` patterns of list `list` (a QEL_LIST_...) into `buffer`, item by item, and
// writes the Study Summary values of the newest visible one when the study uses the summary.
void fetchPatterns(QelStudyInterface& sc, int list, int count, PatternEntry* buffer);

// Stores item `item` of the flat form into its field. Items outside the form are ignored.
inline void storePatternItem(PatternEntry& e, int item, double v) {
  auto asInt = [v] {
    // Truncation toward zero; a value outside int32 cannot come from the engine, keep it defined.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return int32_t{0};
    return static_cast<int32_t>(v);
  };
  auto pivot = [&](QELPivotEntry& p, int k) {
    if (k == QEL_POINT_PBAR) p.PBar = asInt();
    else if (k == QEL_POINT_PVALUE) p.PValue = v;
    else p.PType = asInt();
  };
  if (item >= QEL_ITEM_A_PBAR && item <= QEL_ITEM_X_PTYPE) {
    QELPivotEntry* pts[7] = {&e.A, &e.B, &e.C, &e.D, &e.E, &e.F, &e.X};
    pivot(*pts[(item - QEL_ITEM_A_PBAR) / QEL_POINT_ITEMS], (item - QEL_ITEM_A_PBAR) % QEL_POINT_ITEMS);
    return;
  }
  // XA to potXA, in the form's order.
  if (item >= QEL_ITEM_XA && item <= QEL_ITEM_POT_XA) {
    double* ds[20] = {&e.XA,      &e.AB,    &e.XA886, &e.XARATIO, &e.XARATIO1, &e.BAXA,  &e.DAXA,
                      &e.ABCD,    &e.EDCD,  &e.CDBC,  &e.EBAB,    &e.BHASH,    &e.XABCD, &e.XCDBC,
                      &e.potBC,   &e.potBCVal, &e.potAB, &e.potABVal, &e.potDAXA, &e.potXA};
    *ds[item - QEL_ITEM_XA] = v;
    return;
  }
  switch (item) {
    case QEL_ITEM_ACTIVE: e.Active = (v == 1.0); break;
    case QEL_ITEM_IS_POTENTIAL: e.isPotential = (v == 1.0); break;
    case QEL_ITEM_PTYPE: e.PType = asInt(); break;
    case QEL_ITEM_PATTERN: e.Pattern = asInt(); break;
    case QEL_ITEM_STOP: e.Stop = v; break;
    case QEL_ITEM_T1: e.T1 = v; break;
    case QEL_ITEM_T2: e.T2 = v; break;
    case QEL_ITEM_TERMINAL: e.Terminal = v; break;
    case QEL_ITEM_TERMINAL_BAR: e.TerminalBar = asInt(); break;
    case QEL_ITEM_ID: e.ID = std::trunc(v); break;
    case QEL_ITEM_PSTART: e.PStart = asInt(); break;
    case QEL_ITEM_PEND: e.PEnd = asInt(); break;
    case QEL_ITEM_MINX: e.MinX = asInt(); break;
    case QEL_ITEM_MAXX: e.MaxX = asInt(); break;
    case QEL_ITEM_MINY: e.MinY = v; break;
    case QEL_ITEM_MAXY: e.MaxY = v; break;
    default: break;
  }
}

// The confirmed buffer is drawn and limited in end-bar order.
inline void sortByEnd(PatternEntry* entries, int count) {
  if (entries == nullptr || count <= 1) return;
  std::stable_sort(entries, entries + count,
                   [](const PatternEntry& a, const PatternEntry& b) { return a.PEnd < b.PEnd; });
}

// Keeps the visible flag only on the `keep` visible entries with the latest end bars
// (the buffer is sorted by end bar).
inline void limitVisible(PatternEntry* entries, int count, int keep) {
  if (entries == nullptr || keep <= 0) return;
  int seen = 0;
  for (int k = count - 1; k >= 0; --k) {
    if (!entries[k].Active) continue;
    if (++seen > keep) entries[k].Active = false;
  }
}

enum class NameCase { Title, Upper, Lower };

namespace detail {
struct NameText {
  char text[24] = {};
};
// The study's names of the pattern types in one case, row for row.
constexpr std::array<NameText, qelpat::kPatternTypeCount> namesIn(NameCase nc) {
  std::array<NameText, qelpat::kPatternTypeCount> out{};
  for (size_t k = 0; k < qelpat::kPatternTypeCount; ++k) {
    const char* s = qelpat::kPatternTypes[k].study;
    for (size_t j = 0; s != nullptr && s[j] != '\0' && j + 1 < sizeof out[k].text; ++j) {
      const char c = s[j];
      out[k].text[j] = nc == NameCase::Upper && c >= 'a' && c <= 'z'   ? char(c - 'a' + 'A')
                       : nc == NameCase::Lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a')
                                                                       : c;
    }
  }
  return out;
}
inline constexpr auto kUpperNames = namesIn(NameCase::Upper);
inline constexpr auto kLowerNames = namesIn(NameCase::Lower);
}  // namespace detail

// The study's name of a pattern type; "Unknown" for a code it has no name for.
inline const char* patternName(int code, NameCase nc) {
  const qelpat::PatternType* t = qelpat::patternType(code);
  if (t == nullptr || t->study == nullptr) return "Unknown";
  const size_t row = static_cast<size_t>(t - qelpat::kPatternTypes);
  return nc == NameCase::Title   ? t->study
         : nc == NameCase::Upper ? detail::kUpperNames[row].text
                                 : detail::kLowerNames[row].text;
}

// The pattern name drawn on the chart.
inline const char* chartPatternName(int code) {
  const qelpat::PatternType* t = qelpat::patternType(code);
  return t != nullptr && t->chart != nullptr ? t->chart : patternName(code, NameCase::Title);
}

// Text of the host alert for an engine alert code (signed type code), or "" when the code
// raises none (0, or the export's codes QEL_ALERT_INVALID and QEL_ALERT_FAILURE).
inline std::string alertText(int32_t code, const char* stage) {
  if (code == 0 || code == QEL_ALERT_INVALID || code == QEL_ALERT_FAILURE) return {};
  const int64_t type = code < 0 ? -int64_t{code} : int64_t{code};
  return std::string(patternName(type > 1000 ? 0 : int(type), NameCase::Title)) + " " + stage + (code < 0 ? " Bear" : " Bull");
}

// Decimals for prices in zone labels, from the tick size written with 6 significant digits
// in the shortest form: the characters after the first ".", or the whole text without one;
// 5 when that comes to 6 or more.
inline int tickSizeDecimals(float tickSize) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(tickSize));
  const char* dot = std::strchr(text, '.');
  const int n = static_cast<int>(std::strlen(dot ? dot + 1 : text));
  return n >= 6 ? 5 : n;
}

}  // namespace qelplug
