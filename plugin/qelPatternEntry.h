#pragma once
// The plug-in's copy of one engine pattern, field for field the engine's flat pattern form.
#include <cstdint>

#include "qelcore.h"  // list selectors and item indexes; the plug-in never links the library

namespace qelplug {

struct QELPivotEntry {
  int32_t PBar;    // engine bar
  double PValue;   // price
  int32_t PType;   // 1 a high, -1 a low
};

struct PatternEntry {
  bool Active;        // visible flag
  bool isPotential;
  int32_t PType;      // 1 bullish, -1 bearish
  int32_t Pattern;    // type code
  double Stop;        // shown as "HOP"
  double T1;
  double T2;
  double Terminal;
  int32_t TerminalBar;
  double ID;
  int32_t PStart;     // engine bar
  int32_t PEnd;       // engine bar
  QELPivotEntry A, B, C, D, E, F, X;
  int32_t MinX, MaxX;
  double MinY, MaxY;
  double XA, AB, XA886, XARATIO, XARATIO1, BAXA, DAXA, ABCD, EDCD, CDBC, EBAB, BHASH, XABCD,
      XCDBC;
  double potBC, potBCVal, potAB, potABVal, potDAXA, potXA;
};

// Buffer sizes.
inline constexpr int kConfirmedEntries = 1000;
inline constexpr int kPendingEntries = 1;
inline constexpr int kPotentialEntries = 1;

}  // namespace qelplug
