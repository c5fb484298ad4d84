#pragma once
// Bit-for-bit comparison of two pattern engines after a call: counts, alerts, the identifier
// counter, every pivot, every partial pattern field by field, and every entry of the three
// lists in its flat form and its JSON text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/qelRecords.h"

namespace qeltest {

// Calls f with every field of a pivot, then of a pattern, in declaration order.
template <class F>
void eachPivotField(const QELPivot& p, F&& f) {
  for (const double v : {double(p.PType), p.PValue, double(p.PBar), double(p.PStren), double(p.PX)})
    f(v);
}

template <class F>
void eachField(const QELPattern& g, F&& f) {
  for (const double v : {double(g.Active), double(g.isPotential), double(g.PType),
                         double(g.PStart), double(g.PEnd), g.BCAB, g.CDBC, g.ABCD, g.XCDBC,
                         g.XABCD, g.BHASH, g.FEDE})
    f(v);
  for (const QELPivot* p : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.F, &g.X}) eachPivotField(*p, f);
  for (const double v :
       {double(g.AX), double(g.BX), double(g.CX), double(g.DX), double(g.EX), double(g.FX),
        double(g.XX), double(g.Cbar), double(g.MinX), double(g.MaxX), double(g.MaxEX), g.MaxY,
        g.MinY, double(g.NormX), double(g.LCBar), g.LCValue, g.BAXA, g.DAXA, g.AB, g.BC, g.XA,
        g.XA886, g.XARATIO, g.XARATIO1, g.AB1618, g.EBAB, g.EDCD, g.T1, g.T2, g.Stop, g.maxPot,
        g.minPot, g.potDAXA, g.potXA, g.potBC, g.potAB, g.potBCVal, g.potABVal, double(g.Drawn),
        double(g.Bold), double(g.MaxExceeded), double(g.Pattern), g.Terminal,
        double(g.TerminalBar), double(g.ID), double(g.isExt)})
    f(v);
}

template <class Out>
void pivotFields(const QELPivot& p, Out& o) {
  eachPivotField(p, [&o](double v) { o.push_back(v); });
}

// Every field of a pattern, for the partial list (which has no flat form of its own).
inline std::vector<double> allFields(const QELPattern& g) {
  std::vector<double> o;
  o.reserve(128);
  eachField(g, [&o](double v) { o.push_back(v); });
  return o;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The engine's record, pivots and partial patterns.
template <class E>
const auto& recordOf(E& e) {
  return e.record();
}
template <class E>
const auto& pivotsOf(E& e) {
  return *e.pivots().pivotsArray();
}
template <class E>
const auto& partialsOf(E& e) {
  return e.partialPatterns();
}

// The results of the last primaryScan and secondaryScan calls of each engine come with it.
// Returns false (with a failure naming where) at the first difference.
template <class EA, class EB, class FlatA, class FlatB, class JsonA, class JsonB>
bool enginesAgree(EA& a, int32_t primaryA, int32_t secondaryA, EB& b, int32_t primaryB,
                  int32_t secondaryB, FlatA flatA, FlatB flatB, JsonA jsonA, JsonB jsonB,
                  const std::string& where) {
  const int32_t countsA[] = {primaryA, secondaryA, a.getQuoteCount(), a.getPivotCount(),
                             a.getPartialPatternCount(), a.getConfirmedPatternCount(),
                             a.getPendingPatternCount(), a.getPotentialPatternCount(),
                             a.getConfirmedAlert(), a.getPendingAlert(), recordOf(a).nID,
                             recordOf(a).nPats, a.getStoreCount()};
  const int32_t countsB[] = {primaryB, secondaryB, b.getQuoteCount(), b.getPivotCount(),
                             b.getPartialPatternCount(), b.getConfirmedPatternCount(),
                             b.getPendingPatternCount(), b.getPotentialPatternCount(),
                             b.getConfirmedAlert(), b.getPendingAlert(), recordOf(b).nID,
                             recordOf(b).nPats, b.getStoreCount()};
  for (size_t k = 0; k < std::size(countsA); ++k) {
    if (countsA[k] != countsB[k]) {
      ADD_FAILURE() << where << ": count " << k << " is " << countsA[k] << ", expected "
                    << countsB[k];
      return false;
    }
  }
  const TQELPivots& pa = pivotsOf(a);
  const TQELPivots& pb = pivotsOf(b);
  for (size_t k = 0; k < pa.size(); ++k) {
    std::vector<double> x, y;
    pivotFields(pa[k], x);
    pivotFields(pb[k], y);
    if (!sameBits(x, y)) {
      ADD_FAILURE() << where << ": pivot " << k << " differs";
      return false;
    }
  }
  for (size_t k = 0; k < partialsOf(a).size(); ++k) {
    if (!sameBits(allFields(partialsOf(a)[k]), allFields(partialsOf(b)[k]))) {
      ADD_FAILURE() << where << ": partial " << k << " differs";
      return false;
    }
  }
  for (int32_t list : {100, 200, 300}) {
    // Read through the const form: asking for a list to change drops what the scans carry.
    const TQELPatterns& la = *std::as_const(a).getPatternList(list);
    const TQELPatterns& lb = *std::as_const(b).getPatternList(list);
    for (size_t k = 0; k < la.size(); ++k) {
      TPatternDef fa, fb;
      flatA(la[k], fa);
      flatB(lb[k], fb);
      if (std::memcmp(fa.data(), fb.data(), sizeof fa) != 0) {
        ADD_FAILURE() << where << ": list " << list << " entry " << k << " flat form differs";
        return false;
      }
      if (!sameBits(allFields(la[k]), allFields(lb[k]))) {
        ADD_FAILURE() << where << ": list " << list << " entry " << k << " differs";
        return false;
      }
      if (jsonA(la[k]) != jsonB(lb[k])) {
        ADD_FAILURE() << where << ": list " << list << " entry " << k << " JSON differs";
        return false;
      }
    }
  }
  return true;
}

}  // namespace qeltest
