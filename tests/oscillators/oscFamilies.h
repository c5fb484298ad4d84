#pragma once
// The three oscillator export families as data, so one test can run over all of them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qelcore.h"

namespace osctest {

using DoubleGetter = double (*)(int32_t);
using IntGetter = int32_t (*)(int32_t);
using Feed = int32_t (*)(int32_t, double, double, double, double);

struct Family {
  std::string name;
  int32_t (*init)(int32_t);
  int32_t (*close)(int32_t);
  Feed add;
  Feed update;
  std::vector<DoubleGetter> doubles;
  std::vector<IntGetter> ints;
  double invalidValue;  // double getters, handle outside the table
  double failedValue;   // double getters, closed slot
};

inline const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"Kirrane", initKRI, closeKRI, addKRIQuote, updateKRIQuote, {getKRI, getKRIDot, getRawKRI},
       {}, -100.0, -200.0},
      {"Tolm", initTolm, closeTolm, addTolmQuote, updateTolmQuote,
       {getTolmRS, getTolmCSH, getTolmCSL}, {getTolmAlertState, getTolmBullBearState}, -1.0, -2.0},
      {"Dorn", initDorn, closeDorn, addDornQuote, updateDornQuote,
       {getDornRS, getDornCSH, getDornCSL}, {getDornAlertState, getDornBullBearState}, -1.0, -2.0},
  };
  return all;
}

// Every published value of one engine, ints included, as raw bit patterns so that comparing
// two snapshots is exact.
inline std::vector<uint64_t> snapshot(const Family& f, int32_t h) {
  std::vector<uint64_t> out;
  for (DoubleGetter g : f.doubles) {
    const double v = g(h);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out.push_back(bits);
  }
  for (IntGetter g : f.ints) out.push_back(static_cast<uint64_t>(static_cast<int64_t>(g(h))));
  return out;
}

}  // namespace osctest
