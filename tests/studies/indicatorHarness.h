/*
 * Bars, read from a CSV file or made from a list of closes, go down two paths: StudyChart
 * calculates a plug-in study over them, and traceEngine feeds them to a qelcore engine and records
 * its readings after each bar. Index i means the same bar on both sides, so a test can compare a
 * study line with a trace element by element. The plug-in is loaded once and shared by the charts,
 * while each trace opens and closes its own engine. PluginCore stands apart and gives access to
 * the engine functions of a library opened at run time.
 */
#pragma once
// Drives the indicator studies of the real plug-in through the real host runtime, and computes
// what they must show from the qelcore exports called directly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

namespace indtest {

inline std::string binFile(const std::string& name) { return std::string(QEL_BIN_DIR) + "/" + name; }

inline std::shared_ptr<qelhost::Plugin> plugin() {
  // Initialised on the first call only, so a failed load is reported once and later callers get
  // the same null pointer without another attempt.
  static std::shared_ptr<qelhost::Plugin> p = [] {
    std::string error;
    auto loaded = qelhost::Plugin::load(binFile("libQEL_Sierra_64.so"), error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }();
  return p;
}

inline const std::vector<qelhost::Bar>& realBars(const std::string& name) {
  static std::vector<std::pair<std::string, std::vector<qelhost::Bar>>> cache;
  for (auto& [n, b] : cache)
    if (n == name) return b;
  cache.emplace_back(name, qelhost::readBarsCsv(qeltest::dataFile(name)).bars);
  return cache.back().second;
}

// Bars from closes alone: open at the previous close, high and low around both.
inline std::vector<qelhost::Bar> barsFromCloses(const std::vector<double>& closes) {
  std::vector<qelhost::Bar> bars;
  for (size_t k = 0; k < closes.size(); ++k) {
    // Bar 0 has no previous close and opens at its own. Closes 10 and 12 give a second bar with
    // open 10, high 12.25 and low 9.75; the quarter point on each side keeps the range above zero
    // even when closes repeat.
    const double open = k == 0 ? closes[0] : closes[k - 1];
    const double c = closes[k];
    qelhost::Bar b;
    b.time = static_cast<int64_t>(k) * 60 * qelsdk::kMicrosPerSecond;
    b.open = open;
    b.close = c;
    b.high = std::max(open, c) + 0.25;
    b.low = std::min(open, c) - 0.25;
    bars.push_back(b);
  }
  return bars;
}

// A chart with one study on it, calculated once from bar 0.
struct StudyChart {
  qelhost::Chart chart;
  // Stays null when addStudy fails; sc() and the readers below dereference it, so check it before
  // calling them.
  qelhost::StudyInstance* study = nullptr;

  StudyChart(const std::vector<qelhost::Bar>& bars, const std::string& function,
             int32_t length = -1) {
    chart.setBars(bars);
    std::string error;
    study = chart.addStudy(plugin(), function, error);
    EXPECT_NE(study, nullptr) << function << ": " << error;
    if (study == nullptr) return;
    // A negative length leaves the study's own setting in place, while 0 is passed on. The input
    // has to be set before calculate, which runs the study.
    if (length >= 0) {
      EXPECT_TRUE(study->setInput(0, length));
    }
    chart.calculate(*study);
  }
  QelStudyInterface& sc() { return study->sc(); }
  float value(int32_t line, int32_t bar) { return sc().subgraphs[line].values[bar]; }
  std::vector<float> line(int32_t k) {
    // The values are copied out, so the returned vector does not change if the study is calculated
    // again.
    const QelFloatArray& a = sc().subgraphs[k].values;
    return std::vector<float>(a.data, a.data + a.size);
  }
  std::vector<float> extra(int32_t line, int32_t k) {
    const QelFloatArray& a = sc().subgraphs[line].extra[k];
    return std::vector<float>(a.data, a.data + a.size);
  }
  std::vector<QelColour> colours(int32_t k) {
    const QelColourArray& a = sc().subgraphs[k].colours;
    return std::vector<QelColour>(a.data, a.data + a.size);
  }
};

// The host's bar values as the studies send them: single precision widened to double.
struct HostPrices {
  double open, high, low, close;
};
// The detour through float drops the digits that single precision cannot hold. Without it the
// trace would start from slightly different prices than the study, and exact comparisons could
// fail in the last bit.
inline HostPrices hostPrices(const qelhost::Bar& b) {
  return {double(float(b.open)), double(float(b.high)), double(float(b.low)),
          double(float(b.close))};
}

// What an oscillator engine reports after each bar is added, read straight from qelcore.
struct EngineTrace {
  // KRI fills value and dot; Dorn and Tolm fill value, csh, csl and state. Vectors a family does
  // not use stay empty, so they must not be indexed.
  std::vector<float> value, csh, csl, dot;
  std::vector<int32_t> state;
};

enum class Family { KRI, Dorn, Tolm };

// With `newest`, the last bar is then changed to it with update…Quote, as a live tick does.
inline EngineTrace traceEngine(Family f, int32_t len, const std::vector<qelhost::Bar>& bars,
                               const qelhost::Bar* newest = nullptr) {
  EngineTrace t;
  const int32_t h = f == Family::KRI ? initKRI(len) : f == Family::Dorn ? initDorn(len) : initTolm(len);
  EXPECT_GE(h, 0);
  for (const qelhost::Bar& bar : bars) {
    const HostPrices p = hostPrices(bar);
    switch (f) {
      case Family::KRI:
        EXPECT_EQ(addKRIQuote(h, p.open, p.high, p.low, p.close), 1);
        t.value.push_back(float(getKRI(h)));
        // Element i is the reading while bar i is the newest; the arrows test expects that dot
        // drawn on bar i - 1.
        t.dot.push_back(float(getKRIDot(h)));
        break;
      case Family::Dorn:
        EXPECT_EQ(addDornQuote(h, p.open, p.high, p.low, p.close), 1);
        t.value.push_back(float(getDornRS(h)));
        t.csh.push_back(float(getDornCSH(h)));
        t.csl.push_back(float(getDornCSL(h)));
        t.state.push_back(getDornBullBearState(h));
        break;
      case Family::Tolm:
        EXPECT_EQ(addTolmQuote(h, p.open, p.high, p.low, p.close), 1);
        t.value.push_back(float(getTolmRS(h)));
        t.csh.push_back(float(getTolmCSH(h)));
        t.csl.push_back(float(getTolmCSL(h)));
        t.state.push_back(getTolmBullBearState(h));
        break;
    }
  }
  // The readings overwrite the last element, so the trace keeps one entry per bar. With no bars
  // there is nothing to change and newest is ignored.
  if (newest != nullptr && !t.value.empty()) {
    const HostPrices p = hostPrices(*newest);
    if (f == Family::KRI) {
      EXPECT_EQ(updateKRIQuote(h, p.open, p.high, p.low, p.close), 1);
      t.value.back() = float(getKRI(h));
      t.dot.back() = float(getKRIDot(h));
    } else if (f == Family::Dorn) {
      EXPECT_EQ(updateDornQuote(h, p.open, p.high, p.low, p.close), 1);
      t.value.back() = float(getDornRS(h));
      t.csh.back() = float(getDornCSH(h));
      t.csl.back() = float(getDornCSL(h));
      t.state.back() = getDornBullBearState(h);
    } else {
      EXPECT_EQ(updateTolmQuote(h, p.open, p.high, p.low, p.close), 1);
      t.value.back() = float(getTolmRS(h));
      t.csh.back() = float(getTolmCSH(h));
      t.csl.back() = float(getTolmCSL(h));
      t.state.back() = getTolmBullBearState(h);
    }
  }
  if (f == Family::KRI) closeKRI(h);
  if (f == Family::Dorn) closeDorn(h);
  if (f == Family::Tolm) closeTolm(h);
  return t;
}

// The qelcore the plug-in binds, opened by the same path, so its engine tables can be looked at.
struct PluginCore {
  void* lib = nullptr;
  int32_t (*initKRI)(int32_t) = nullptr;
  int32_t (*closeKRI)(int32_t) = nullptr;
  int32_t (*initDorn)(int32_t) = nullptr;
  int32_t (*closeDorn)(int32_t) = nullptr;
  int32_t (*initTolm)(int32_t) = nullptr;
  int32_t (*closeTolm)(int32_t) = nullptr;

  static PluginCore& shared() {
    static PluginCore c = [] {
      PluginCore p;
      // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
      // exports out of global symbol lookup, so they are fetched by name below.
      p.lib = dlopen(binFile("libqelcore_64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      // After a failed open every function pointer is still null, and the static keeps that result
      // for later callers.
      if (p.lib == nullptr) return p;
      auto sym = [&](const char* name) { return dlsym(p.lib, name); };
      p.initKRI = reinterpret_cast<int32_t (*)(int32_t)>(sym("initKRI"));
      p.closeKRI = reinterpret_cast<int32_t (*)(int32_t)>(sym("closeKRI"));
      p.initDorn = reinterpret_cast<int32_t (*)(int32_t)>(sym("initDorn"));
      p.closeDorn = reinterpret_cast<int32_t (*)(int32_t)>(sym("closeDorn"));
      p.initTolm = reinterpret_cast<int32_t (*)(int32_t)>(sym("initTolm"));
      p.closeTolm = reinterpret_cast<int32_t (*)(int32_t)>(sym("closeTolm"));
      return p;
    }();
    return c;
  }
};

}  // namespace indtest
