// The recorded traces against the frozen reference engines (the ref_ files): the reference,
// replayed as the trace tests replay the engine, must reach the recorded state after every call.
// This shows that the traces, made by the engine with its full rebuild on, record what the
// reference computes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kri_sequences.h"
#include "oscillator_trace.h"
#include "ref_qelDornRSIClass.h"
#include "ref_qelKRIClass.h"
#include "ref_qelKRIIndicatorClass.h"
#include "ref_qelPatEngineClass.h"
#include "trace.h"

namespace {

// Each parameter pairs an index into kCases with a flag that is true for a replay in ticks, so one
// test instance covers one trace file.
class TraceReference : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(TraceReference, ReferenceReachesTheRecordedStateOnEveryCall) {
  const qeltrace::Case& c = qeltrace::kCases[std::get<0>(GetParam())];
  const bool ticks = std::get<1>(GetParam());
  const std::string file = qeltrace::traceFile(qeltrace::traceDir(), c, ticks);
  const std::vector<qeltrace::SeriesTrace> expected = qeltrace::readTrace(file);
  // Traces are matched to series by position alone, so the file must hold as many as allSeries()
  // and in the same order. The check also keeps s in range for the name lookup below.
  ASSERT_EQ(expected.size(), qeltest::allSeries().size());
  for (size_t s = 0; s < expected.size(); ++s) {
    const std::string& name = qeltest::allSeries()[s];
    const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    // A fresh driver for each series, so that no engine state carries over from the one before.
    qeltrace::Driver<qelref::QELEngineCL> r;
    size_t kept = 0;
    for (const qeltrace::Call& x : qeltrace::calls(bars, c, ticks, 0)) {
      r.run(x);
      // Every call is run because it moves the engine on, but only the kept ones have a digest in
      // the file; kept therefore counts digests, not calls.
      if (!x.kept()) continue;
      // The converters are passed in so that the digest covers the reference's own flat and JSON
      // forms of a pattern.
      const uint64_t d = qeltrace::stateDigest(
          r.e, r.primary, r.secondary,
          [](const QELPattern& g, TPatternDef& o) { qelref::qelPatternToFlat(g, o); },
          [](const QELPattern& g) { return qelref::qelPatternToJSON(g); });
      // Checked before the index is used: a trace with too few digests stops here.
      ASSERT_LT(kept, expected[s].digests.size()) << file << " " << name;
      ASSERT_EQ(qeltrace::hex(d), qeltrace::hex(expected[s].digests[kept]))
          << file << " " << qeltrace::where(name, x);
      ++kept;
    }
    // The opposite case: digests left over after the last kept call fail too.
    EXPECT_EQ(kept, expected[s].digests.size()) << file << " " << name;
  }
}

// Combine crosses every case with both flag values, so each case runs twice, under a name ending
// in Bars or Ticks.
INSTANTIATE_TEST_SUITE_P(Replay, TraceReference,
                         ::testing::Combine(::testing::Range(0, int(std::size(qeltrace::kCases))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(qeltrace::kCases[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "Ticks" : "Bars");
                         });

TEST(OscillatorTraceReference, ReferenceEnginesGiveTheRecordedTrace) {
  const std::string file = qeltrace::traceDir() + "/Oscillators.txt";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> want;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') want.push_back(l);
  const std::vector<std::string> got =
      qeltrace::allLines<qelref::QELTolmCL, qelref::QELDornRSICL, qelref::QELkriCL>();
  ASSERT_EQ(got.size(), want.size());
  // i counts from 0 over the lines that were kept, so blank and # lines shift it from the line
  // number in the file.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;
}

TEST(KirraneSequencesReference, ReferenceGivesTheRecordedTrace) {
  const std::string file = qeltrace::traceDir() + "/KirraneSequences.txt";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> want;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') want.push_back(l);
  // Comparing whole vectors also catches a differing number of lines, so no size check is needed
  // first.
  EXPECT_EQ(qelkri::allRuns<qelref::QELkriCL>(), want);
}

}  // namespace
