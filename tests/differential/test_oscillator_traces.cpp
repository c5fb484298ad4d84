// The oscillator engines against their recorded trace (tests/data/traces/Oscillators.txt): every
// bundled series, fed as a live feed sends it (one add and three updates per bar) and with a few
// periods, must give the same bits from every getter after every call as when it was recorded.
// The calls' results and states are chained into one digest per engine, written after every
// kBlock bars, so a difference on any call shows in the block it falls in.
// QEL_TRACE_RECORD=<folder> writes the trace there instead of checking it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/differential/oscillator_trace.h"
#include "oscillators/qelDornRSIClass.h"
#include "oscillators/qelKRIClass.h"
#include "oscillators/qelKRIIndicatorClass.h"

namespace {

using qeltrace::kBlock;

TEST(OscillatorTraces, EveryEngineMatchesTheTraceOnEveryCall) {
  const char* record = qeltrace::recordDir();
  const std::string file = std::string(record ? record : qeltrace::traceDir().c_str()) +
                           "/Oscillators.txt";
  const std::vector<std::string> lines = qeltrace::allLines<QELTolmCL, QELDornRSICL, QELkriCL>();
  if (record) {
    ASSERT_TRUE(qeltrace::writeLines(
        file,
        "# Oscillator trace: the Tolm and Dorn RSIs and the Kirrane index with its signal dots,\n"
        "# one add and three updates per bar; a chained digest every " + std::to_string(kBlock) +
            " bars, then the last state.\n"
            "# Made by scripts/make-traces.sh; see README.md before making it again.\n",
        lines));
    return;
  }
  std::vector<std::string> want;
  ASSERT_TRUE(qeltrace::readLines(file, want)) << file;
  std::string series, engine;
  size_t block = 0;
  for (size_t i = 0; i < std::max(want.size(), lines.size()); ++i) {
    const std::string got = i < lines.size() ? lines[i] : "(nothing)";
    const std::string exp = i < want.size() ? want[i] : "(nothing)";
    if (got.rfind("series ", 0) == 0) series = got;
    if (got.rfind("engine ", 0) == 0) engine = got;
    if (got.rfind("series ", 0) == 0 || got.rfind("engine ", 0) == 0) block = 0;
    ASSERT_EQ(got, exp) << file << ", " << series << ", " << engine << ", bars " << block * kBlock << " to "
                        << (block + 1) * kBlock - 1;
    if (got.size() == 16) ++block;
  }
}

}  // namespace
