// The engine against its recorded traces (tests/data/traces): every bundled series is replayed
// bar by bar and as an open followed by three ticks, at the default settings and at changed
// ones, through the engine and through the same engine with its full rebuild switched on (every
// scan in its plain form). After every call both must hold the same state bit for bit, and that
// state must be the one the trace recorded. Optimisations of the scans must keep this passing;
// a change of behaviour shows as a changed trace.
// QEL_DIFF_BARS sets how many of the recorded bars of each series are replayed (default: all);
// 0 replays every bar of every series from its first, the engine against its full rebuild only.
// QEL_TRACE_RECORD=<folder> writes the traces there instead of checking them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/qelPatEngineClass.h"
#include "tests/differential/trace.h"

namespace {

using qeltrace::Call;
using qeltrace::Case;
using Engine = qeltrace::Driver<QELEngineCL>;

void flat(const QELPattern& g, TPatternDef& o) { qelPatternToFlat(g, o); }

uint64_t digest(Engine& d) {
  return qeltrace::stateDigest(d.e, d.primary, d.secondary, flat,
                               [](const QELPattern& g) { return qelPatternToJSON(g); });
}

bool agree(Engine& fast, Engine& full, const std::string& where) {
  auto json = [](const QELPattern& g) { return qelPatternToJSON(g); };
  return qeltest::enginesAgree(fast.e, fast.primary, fast.secondary, full.e, full.primary,
                               full.secondary, flat, flat, json, json, where);
}

std::string countsText(const std::vector<int32_t>& v) {
  std::string s;
  for (const int32_t x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

struct Totals {
  long confirmed = 0, pendingCalls = 0, potentialCalls = 0;
};

class Traces : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Traces, EngineAndFullRebuildMatchTheTraceOnEveryCall) {
  Case c = qeltrace::kCases[std::get<0>(GetParam())];
  const bool ticks = std::get<1>(GetParam());
  const char* record = qeltrace::recordDir();
  const bool whole = !record && qeltrace::wholeSeries();
  if (whole) c.bars = SIZE_MAX;
  const bool check = !record && !whole;
  const std::string file = qeltrace::traceFile(record ? record : qeltrace::traceDir(), c, ticks);
  std::vector<qeltrace::SeriesTrace> expected;
  if (check) {
    expected = qeltrace::readTrace(file);
    ASSERT_EQ(expected.size(), qeltest::allSeries().size()) << file;
  }
  qeltrace::TraceWriter writer(file, std::string("Pattern-engine trace: ") + c.name +
                                         (ticks ? ", each bar as its open and three ticks"
                                                : ", full bars"));
  const size_t limit = check ? qeltrace::barsToCheck() : 0;
  Totals t;
  for (size_t s = 0; s < qeltest::allSeries().size(); ++s) {
    const std::string& name = qeltest::allSeries()[s];
    const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    const std::vector<Call> cs = qeltrace::calls(bars, c, ticks, limit);
    const size_t replayed = std::min(bars.size(), c.bars);
    const qeltrace::SeriesTrace* want = check ? &expected[s] : nullptr;
    std::map<size_t, const std::vector<int32_t>*> points;
    if (want) {
      ASSERT_EQ(want->name, name) << file;
      ASSERT_EQ(want->bars, replayed) << file << " " << name;
      for (const auto& [call, v] : want->checkpoints) points[call] = &v;
    }
    if (record) writer.series(name, replayed);
    size_t lastKept = 0;
    for (size_t i = 0; i < cs.size(); ++i)
      if (cs[i].kept()) lastKept = i;
    Engine fast, full;
    full.e.setFullRebuild(true);
    size_t kept = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
      const Call& x = cs[i];
      fast.run(x);
      full.run(x);
      if (!x.kept()) continue;
      const uint64_t d = digest(full);
      if (digest(fast) != d) {
        const std::string at = qeltrace::where(name, x);
        if (agree(fast, full, at)) ADD_FAILURE() << at << ": the digests differ";
        return;
      }
      const std::vector<int32_t> now = qeltrace::counts(full.e, full.primary, full.secondary);
      if (want) {
        if (kept >= want->digests.size() || want->digests[kept] != d) {
          auto before = points.upper_bound(kept);
          std::string last = "none";
          if (before != points.begin()) {
            --before;
            last = "call " + std::to_string(before->first) + ": " + countsText(*before->second);
          }
          ADD_FAILURE() << qeltrace::where(name, x) << " (call " << kept
                        << "): the state is not the one " << file
                        << " recorded; counts now " << countsText(now)
                        << "; the trace's last counts before it, " << last;
          return;
        }
        const auto p = points.find(kept);
        if (p != points.end() && *p->second != now) {
          ADD_FAILURE() << qeltrace::where(name, x) << ": counts " << countsText(now) << ", "
                        << file << " has " << countsText(*p->second);
          return;
        }
      }
      if (record) {
        writer.call(d);
        const bool barEnd = !ticks || x.tick == 3;
        if (i == lastKept || (barEnd && (x.j + 1) % 100 == 0)) writer.checkpoint(kept, now);
        if (i == lastKept)
          for (const std::string& l : qeltrace::listLines(full.e, flat)) writer.line(l);
      } else if (want && limit == 0 && i == lastKept) {
        const std::vector<std::string> lines = qeltrace::listLines(full.e, flat);
        EXPECT_EQ(lines, want->lists) << file << " " << name;
      }
      ++kept;
      t.pendingCalls += fast.secondary == 20;
      t.potentialCalls += fast.secondary == 10;
    }
    if (want && limit == 0) {
      EXPECT_EQ(kept, want->digests.size()) << file << " " << name;
    }
    if (record) writer.endSeries();
    t.confirmed += fast.e.getConfirmedPatternCount();
  }
  if (record) {
    ASSERT_TRUE(writer.commit()) << file;
  }
  // The replay must exercise every stage, or agreement would prove little.
  EXPECT_GT(t.confirmed, 5);
  EXPECT_GT(t.pendingCalls, 0);
  EXPECT_GT(t.potentialCalls, 10);
}

// A chart loaded whole: the newest bars of each series fed without a scan, one scan over all of
// them, then bar by bar and tick by tick. The carried state the load scan leaves must give the
// same state as the full rebuild on every later call.
TEST(LoadedEngine, AgreesWithItsFullRebuildOnEveryLaterCall) {
  constexpr size_t kLoaded = 1500, kLater = 60;
  for (const int which : {0, 2}) {
    Case c = qeltrace::kCases[which];
    c.bars = kLoaded + kLater;
    for (const bool ticks : {false, true}) {
      if (ticks && which != 0) continue;
      for (const std::string& name : qeltest::allSeries()) {
        const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
        const size_t replayed = std::min(bars.size(), c.bars), first = bars.size() - replayed;
        const int32_t loadEnd = static_cast<int32_t>(replayed) - static_cast<int32_t>(kLater);
        std::vector<Call> loaded;
        for (const Call& x : qeltrace::calls(bars, c, ticks, 0)) {
          if (x.j >= loadEnd || x.kind == Call::Apply) {
            loaded.push_back(x);
          } else if (x.kind == Call::Bar) {
            // Every bar of the load complete and unscanned, the scan after the last one.
            const qeltest::Bar& b = bars[first + static_cast<size_t>(x.j)];
            loaded.push_back({Call::Bar, x.j, 0, x.j + 1 == loadEnd, b.open, b.high, b.low, b.close});
          }
        }
        Engine fast, full;
        full.e.setFullRebuild(true);
        size_t compared = 0;
        for (const Call& x : loaded) {
          fast.run(x);
          full.run(x);
          if (!x.kept()) continue;
          ++compared;
          if (digest(fast) != digest(full)) {
            const std::string at = std::string(c.name) + (ticks ? " ticks " : " bars ") +
                                   qeltrace::where(name, x);
            if (agree(fast, full, at)) ADD_FAILURE() << at << ": the digests differ";
            return;
          }
        }
        EXPECT_GT(compared, 1u) << name;
      }
    }
  }
}

// The confirmed list changed between scans through getPatternList, as a tool may: every tenth
// bar the newest shown pattern is hidden in both engines, and every tenth the newest pattern
// taken out. What the scans carried about the list must not outlive the change.
TEST(EditedList, AgreesWithItsFullRebuildAfterEveryChange) {
  const Case c = qeltrace::kCases[0];
  size_t edits = 0;
  for (const std::string& name : qeltest::allSeries()) {
    const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    Engine fast, full;
    full.e.setFullRebuild(true);
    for (const Call& x : qeltrace::calls(bars, c, false, 400)) {
      fast.run(x);
      full.run(x);
      if (!x.kept()) continue;
      for (Engine* d : {&fast, &full}) {
        TQELPatterns& l = *d->e.getPatternList(QEL_LIST_CONFIRMED);
        if (x.j % 10 == 5) {
          for (QELPattern& g : l)
            if (g.Active) {
              g.Active = false;
              g.Drawn = false;
              edits += d == &fast;
              break;
            }
        } else if (x.j % 10 == 0 && !l.empty()) {
          l.erase(l.begin());
          edits += d == &fast;
        }
      }
      if (digest(fast) != digest(full)) {
        const std::string at = "edited " + qeltrace::where(name, x);
        if (agree(fast, full, at)) ADD_FAILURE() << at << ": the digests differ";
        return;
      }
    }
  }
  EXPECT_GT(edits, 5u);
}

INSTANTIATE_TEST_SUITE_P(Replay, Traces,
                         ::testing::Combine(::testing::Range(0, int(std::size(qeltrace::kCases))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(qeltrace::kCases[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "Ticks" : "Bars");
                         });

}  // namespace
