#pragma once
// Shared records of the pattern engine and the oscillators. Fields are in declaration order;
// the JSON text of a pattern follows this order.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The pattern type codes (QEL_PAT_...) and list selectors (QEL_LIST_...) are qelcore.h's; what
// else the engine knows of each type is the table of pattern types.
#include "model/qelPatternTypes.h"
#include "qelcore.h"

struct QELQuote {
  double High = 0.0;
  double Low = 0.0;
  double Open = 0.0;
  double Close = 0.0;
  int32_t Bar = 0;  // bars carry no time: the engine counts them
};

struct QELPivot {
  int32_t PType = 0;     // 1 swing high, -1 swing low
  double PValue = 0.0;
  int32_t PBar = 0;      // quote-store index
  int32_t PStren = -1;   // -1 while not measured
  int32_t PX = 0;        // index in the pivot list; -1 when not stored

  void init() {
    PType = 0;
    PValue = 0.0;
    PBar = 0;
    PStren = -1;
    PX = 0;
  }
};

struct QELPattern {
  bool Active = false;
  bool isPotential = false;
  int32_t PType = 0;
  int32_t PStart = 0;
  int32_t PEnd = 0;
  double BCAB = 0.0;
  double CDBC = 0.0;
  double ABCD = 0.0;
  double XCDBC = 0.0;
  double XABCD = 0.0;
  double BHASH = 0.0;
  double FEDE = 0.0;
  QELPivot A, B, C, D, E, F, X;
  int32_t AX = 0, BX = 0, CX = 0;
  int32_t DX = 0, EX = 0, FX = 0, XX = 0;
  int32_t Cbar = 0;
  int32_t MinX = 0;
  int32_t MaxX = 0;
  int32_t MaxEX = 0;
  double MaxY = 0.0;
  double MinY = 0.0;
  int32_t NormX = 0;
  int32_t LCBar = 0;
  double LCValue = 0.0;
  double BAXA = 0.0;
  double DAXA = 0.0;
  double AB = 0.0, BC = 0.0;
  double XA = 0.0;
  double XA886 = 0.0, XARATIO = 0.0, XARATIO1 = 0.0, AB1618 = 0.0, EBAB = 0.0;
  double EDCD = 0.0;
  double T1 = 0.0, T2 = 0.0;
  double Stop = 0.0;
  double maxPot = 0.0, minPot = 0.0;
  double potDAXA = 0.0, potXA = 0.0, potBC = 0.0, potAB = 0.0, potBCVal = 0.0, potABVal = 0.0;
  bool Drawn = false;
  bool Bold = false;
  bool MaxExceeded = false;
  int32_t Pattern = 0;
  double Terminal = 0.0;
  int32_t TerminalBar = 0;
  int32_t ID = 0;
  bool isExt = false;

  // Clears every field that is not a pivot; the seven pivots are left as they are.
  void init() {
    QELPivot a = A, b = B, c = C, d = D, e = E, f = F, x = X;
    *this = QELPattern{};
    A = a; B = b; C = c; D = d; E = e; F = f; X = x;
  }
};

struct MWRatio {
  std::string Name;
  int32_t ID = 0;
  double BAXAMin = 0.0, BAXAMax = 0.0, DAXAMin = 0.0, DAXAMax = 0.0;
  double XBMax = 0.0, XBMin = 0.0, BDMax = 0.0, BDMin = 0.0;
  double BMin = 0.0, BMax = 0.0, BCMin = 0.0, BCMax = 0.0;
  double AXMin = 0.0, AXMax = 0.0, ABMin = 0.0, ABMax = 0.0;
  bool BearXAbove = false;
  double Stop = 0.0;
};

struct QELBest {
  int32_t Index = 0;
  int32_t DistX = 0;
  double DistY = 0.0;
};

using TQELQuotes = std::vector<QELQuote>;
using TQELPivots = std::vector<QELPivot>;
using TQELPatterns = std::vector<QELPattern>;
using TArrDouble = std::vector<double>;
using TArrBoolean = std::vector<bool>;
using TMWRatios = std::vector<MWRatio>;
using TQELBests = std::vector<QELBest>;
using PQELQuotes = TQELQuotes*;
using PQELPivots = TQELPivots*;

// One pattern in the flat export form.
using TPatternDef = std::array<double, QEL_ITEM_COUNT>;

struct QELEngineRecord {
  PQELQuotes quotes = nullptr;  // not owned
  PQELPivots pivots = nullptr;  // not owned
  TMWRatios MWRatios;
  TArrDouble aRecipArray;
  TArrDouble aATR;
  int32_t curBar = 0;
  int32_t nPats = 0;
  int32_t nID = 0;
  bool strictABCD = false;
  double strictATRs = 0.0;
  double cBCABMin = 0.0, cBCABMax = 0.0, cCDBCMin = 0.0, cCDBCMax = 0.0;
  bool cBCABDoRange = false, cCDBCDoRange = false, cBCABDoTolerance = false, cCDBCDoTolerance = false;
  int32_t cPivStrength = 0, cMaxLegLength = 0, cMinLegLength = 0, cMaxPatternLength = 0,
          cMinPatternLength = 0;
  double cCDABMinExtension = 0.0, cCDABMaxExtension = 0.0;
  int32_t cZoneBars = 0, cTargetBars = 0;
  bool cZoneAutoExtend = false;
  double cTolerance = 0.0;
  int32_t cMostRecent = 0, cPointsShared = 0;
  bool bHideInside = false, bAllowExtend = false, bShowZone = false;
  int32_t cUpdateType = 0;
  bool bNonePastAC = false, bNonePastBD = false, bPivotAfter = false;
  int32_t cPotentialLogic = 0, cPotentialLen = 0;
  bool bShowRemainingBars = false;
  int32_t cOStren = 0;
  double cTickSize = 0.0;
  int32_t cPrecision = 0, cDecimals = 0;
  bool bShowPotential = false, bShowPending = false, bDoBullish = false, bDoBearish = false;
  bool showABCD = false, showBUT = false, showCRAB = false, showGART = false, showBAT = false,
       show50 = false, showSHARK = false, showDEEPCRAB = false, showALTBAT = false;
};

// The record's switches by their place in the setBooleanParams array (QEL_SWITCH_...).
inline constexpr bool QELEngineRecord::*kSwitchFields[QEL_SWITCH_COUNT] = {
    &QELEngineRecord::bDoBullish,   &QELEngineRecord::bDoBearish,  &QELEngineRecord::bShowPotential,
    &QELEngineRecord::bShowPending, &QELEngineRecord::showABCD,    &QELEngineRecord::showBUT,
    &QELEngineRecord::showCRAB,     &QELEngineRecord::showGART,    &QELEngineRecord::showBAT,
    &QELEngineRecord::show50,       &QELEngineRecord::showSHARK,   &QELEngineRecord::bHideInside,
    &QELEngineRecord::strictABCD,   &QELEngineRecord::bNonePastAC, &QELEngineRecord::bNonePastBD,
    &QELEngineRecord::showDEEPCRAB, &QELEngineRecord::showALTBAT};
