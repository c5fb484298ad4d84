/*
 * Loads the study's shared library, puts the study on a chart, runs it over bar data and hands
 * back what it left behind. A StudyChart adds the study as it is built; a test then sets inputs,
 * calculates, and reads the persistent slots, log or summary. The engine itself is questioned
 * through Core, whose calls take the handle that StudyChart derives from a slot. Plug-in, core
 * library and parsed bar series are each kept in function statics, so tests in one process share
 * them.
 */
#pragma once
// Drives the real pattern study plug-in through the real host runtime, and reaches the study's
// engine through the same qelcore the plug-in bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../plugin/qelPatternEntry.h"
#include "../../plugin/qelPatternSettings.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "host/scan/qelScan.h"
#include "tests/support/testdata.h"

namespace studytest {

inline std::string binFile(const std::string& name) { return std::string(QEL_BIN_DIR) + "/" + name; }
inline const std::string kPluginFile = "libQEL_Sierra_64.so";
inline const std::string kCoreFile = "libqelcore_64.so";

// The qelcore beside the plug-in, opened by the same full path the plug-in opens it by, so
// both share one library and its engine tables.
struct Core {
  void* lib = nullptr;
  int32_t (*getQuoteCount)(int32_t) = nullptr;
  int32_t (*getConfirmedCount)(int32_t) = nullptr;
  int32_t (*requestPattern)(int32_t, int32_t, int32_t) = nullptr;
  double (*requestPatternItem)(int32_t, int32_t) = nullptr;
  const char16_t* (*requestPatternJSON)(int32_t, int32_t, int32_t) = nullptr;

  // Opened at the first call and kept for the process; a failed open is kept too, with lib null.
  static Core& shared() {
    static Core c = open(binFile(kCoreFile));
    return c;
  }
  // On failure every pointer stays null, so check lib before calling through it. Nothing here
  // calls dlclose, so the library stays loaded after the Core is gone.
  static Core open(const std::string& path) {
    Core c;
    c.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (c.lib == nullptr) return c;
    c.getQuoteCount = reinterpret_cast<decltype(c.getQuoteCount)>(dlsym(c.lib, "getQuoteCount"));
    c.getConfirmedCount = reinterpret_cast<decltype(c.getConfirmedCount)>(dlsym(c.lib, "getConfirmedCount"));
    c.requestPattern = reinterpret_cast<decltype(c.requestPattern)>(dlsym(c.lib, "requestPattern"));
    c.requestPatternItem = reinterpret_cast<decltype(c.requestPatternItem)>(dlsym(c.lib, "requestPatternItem"));
    c.requestPatternJSON = reinterpret_cast<decltype(c.requestPatternJSON)>(dlsym(c.lib, "requestPatternJSON"));
    return c;
  }
  // JSON texts of every pattern of `list` of engine h, in list order.
  std::vector<std::string> patterns(int32_t list, int32_t h) const {
    std::vector<std::string> out;
    // An empty text is the only end mark: with two patterns, k = 0 and 1 are stored and k = 2
    // stops the loop.
    for (int32_t k = 0;; ++k) {
      const std::string t = qelhost::utf16ToUtf8(requestPatternJSON(list, h, k));
      if (t.empty()) break;
      out.push_back(t);
    }
    return out;
  }
};

// A failed load is recorded as a test failure but still returns null, so the caller must stop by
// itself.
inline std::shared_ptr<qelhost::Plugin> loadPlugin(const std::string& path) {
  std::string error;
  auto p = qelhost::Plugin::load(path, error);
  EXPECT_TRUE(p) << error;
  return p;
}

inline std::shared_ptr<qelhost::Plugin> sharedPlugin() {
  static auto p = loadPlugin(binFile(kPluginFile));
  return p;
}

inline const qelhost::BarSeries& series(const std::string& name) {
  static std::vector<std::pair<std::string, qelhost::BarSeries>> cache;
  for (auto& [n, s] : cache)
    if (n == name) return s;
  cache.emplace_back(name, qelhost::readBarsCsv(qeltest::dataFile(name)));
  return cache.back().second;
}

inline std::vector<qelhost::Bar> firstBars(const std::string& name, size_t count) {
  const auto& all = series(name).bars;
  // Asking for more bars than the series has gives the whole series.
  return std::vector<qelhost::Bar>(all.begin(), all.begin() + std::min(count, all.size()));
}

// One chart with the pattern study on it.
struct StudyChart {
  qelhost::Chart chart;
  qelhost::StudyInstance* study = nullptr;

  explicit StudyChart(float tickSize = 0.01f, std::shared_ptr<qelhost::Plugin> plugin = sharedPlugin())
      : chart("test", tickSize) {
    std::string error;
    study = chart.addStudy(plugin, "scsf_QELSetup", error);
    EXPECT_NE(study, nullptr) << error;
  }
  // The ASSERT leaves only this function; the calling test runs on after a refused input.
  void input(int k, double v) { ASSERT_TRUE(study->setInput(k, v)) << k; }
  int32_t& slot(int k) { return study->persistentInt(k); }
  // Slot 1 holds the handle plus one, leaving 0 for no engine: 1 gives handle 0, and 0 gives -1.
  int32_t handle() { return slot(1) - 1; }
  qelplug::PatternEntry* buffer(int k) {
    return static_cast<qelplug::PatternEntry*>(study->persistentPointer(k));
  }
  void calculate(const std::vector<qelhost::Bar>& bars) {
    chart.setBars(bars);
    chart.calculate(*study);
  }
  // The study raises confirmed alerts with sound 1 and pending ones with sound 2.
  std::vector<qelhost::LogEntry> alerts(int sound) const {
    std::vector<qelhost::LogEntry> out;
    for (const auto& e : study->log())
      if (e.isAlert && e.sound == sound) out.push_back(e);
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : study->log())
      if (!e.isAlert) out.push_back(e.text);
    return out;
  }
  const qelhost::SummaryRow row(const char* name, int32_t bar) const {
    for (const auto& r : study->summary(bar))
      if (r.name == name) return r;
    ADD_FAILURE() << "no summary row " << name;
    return {};
  }
};

}  // namespace studytest
