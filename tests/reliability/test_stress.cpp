// Eight threads call all four export families at random. Each thread's own engines must give
// exactly what a single-threaded run of the same calls gives, also while the other threads
// hammer shared engines of the same families. Run under ThreadSanitizer by scripts/stress.sh;
// QEL_STRESS_CALLS sets the calls per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qelcore.h"
#include "tests/support/testdata.h"

namespace {

constexpr int kThreads = 8;
constexpr int32_t kEngineBars = 260;  // bars per engine before it is replaced: scans stay cheap
constexpr int32_t kScanEvery = 20;
constexpr int32_t kSharedBars = 600;  // most bars the shared pattern engine is given

size_t callsPerThread() {
  const char* env = std::getenv("QEL_STRESS_CALLS");
  return env != nullptr ? std::strtoul(env, nullptr, 10) : 4000;
}

const std::vector<qeltest::Bar>& series(size_t k) {
  static const std::vector<std::vector<qeltest::Bar>> all = [] {
    std::vector<std::vector<qeltest::Bar>> v;
    for (const std::string& name : qeltest::allSeries()) v.push_back(qeltest::loadBars(qeltest::dataFile(name)));
    return v;
  }();
  return all[k % all.size()];
}

// Handles every thread of a shared run uses at once.
struct Shared {
  int32_t engine, kri, tolm, dorn;
  std::atomic<int32_t> barsAdded{0};
  std::atomic<int32_t> badCodes{0};
};

struct Osc {
  int32_t (*init)(int32_t);
  int32_t (*close)(int32_t);
  int32_t (*add)(int32_t, double, double, double, double);
  int32_t (*update)(int32_t, double, double, double, double);
  double (*getD[3])(int32_t);
  int32_t (*getI[2])(int32_t);
};
const Osc kOsc[3] = {
    {initKRI, closeKRI, addKRIQuote, updateKRIQuote, {getKRI, getKRIDot, getRawKRI}, {nullptr, nullptr}},
    {initTolm, closeTolm, addTolmQuote, updateTolmQuote, {getTolmRS, getTolmCSH, getTolmCSL},
     {getTolmAlertState, getTolmBullBearState}},
    {initDorn, closeDorn, addDornQuote, updateDornQuote, {getDornRS, getDornCSH, getDornCSL},
     {getDornAlertState, getDornBullBearState}},
};

// One thread's calls: a fixed random script over its own handles, recording every result
// (never a handle number, which depends on the other threads).
class Script {
 public:
  explicit Script(int id) : _id(id), _rng(1000 + id), _bars(series(id)) {}

  void run(size_t calls, Shared* shared) {
    openEngine();
    for (int f = 0; f < 3; ++f) openOsc(f, 14);
    for (size_t c = 0; c < calls; ++c) step(shared);
    closeEngine(_engine);
    for (int f = 0; f < 3; ++f) kOsc[f].close(_osc[f]);
  }
  const std::vector<double>& trace() const { return _trace; }
  int patternsSeen() const { return _patterns; }

 private:
  void rec(double v) { _trace.push_back(v); }
  int pick(int n) { return static_cast<int>(_rng() % static_cast<unsigned>(n)); }
  const qeltest::Bar& bar(size_t k) const { return _bars[(static_cast<size_t>(_id) * 997 + k) % _bars.size()]; }

  void openEngine() {
    _engine = initEngine();
    ASSERT_GE(_engine, 0);
    const double nums[7] = {3, 1.5, 3, 2000, 2, 10, 120};
    rec(setNonBooleanParams(_engine, nums));
    _engineBars = 0;
  }
  void openOsc(int f, int32_t len) {
    _osc[f] = kOsc[f].init(len);
    ASSERT_GE(_osc[f], 0);
  }

  void step(Shared* shared) {
    const int op = pick(100);
    if (op < 30) {  // a new bar for the pattern engine, with its pivot test and scans
      if (_engineBars == kEngineBars) {
        rec(closeEngine(_engine) >= 0);
        openEngine();
      }
      const qeltest::Bar& b = bar(_fed++);
      if (_engineBars > 0) rec(checkForPivot(_engine));
      rec(addQuote(_engine, b.open, b.high, b.low, b.close, _engineBars++));
      if (_engineBars % kScanEvery == 0) {
        rec(primaryScan(_engine));
        rec(secondaryScan(_engine));
        rec(getConfirmedAlert(_engine));
        rec(getPendingAlert(_engine));
        for (auto fn : {getPivotCount, getQuoteCount, getPartialCount, getConfirmedCount,
                        getPendingCount, getPotentialCount})
          rec(fn(_engine));
      }
    } else if (op < 36) {
      const qeltest::Bar& b = bar(_fed);
      const double f = 1.0 + pick(11) / 1000.0;
      rec(updateQuote(_engine, b.open, b.high * f, b.low, b.close, _engineBars - 1));
    } else if (op < 46) {  // both forms of a pattern
      const int32_t sel = (1 + pick(3)) * 100, idx = pick(4);
      const int32_t r = requestPattern(sel, _engine, idx);
      rec(r);
      if (r == 57) ++_patterns;
      if (r == 57)
        for (int32_t i = 0; i < 57; ++i) rec(requestPatternItem(_engine, i));
      const std::u16string js = requestPatternJSON(sel, _engine, idx);  // copied at once
      rec(static_cast<double>(std::hash<std::u16string>()(js) & 0xFFFFFFFF));
    } else if (op < 50) {
      const double a = pick(400) / 100.0, b2 = pick(400) / 100.0;
      rec(getPrettyBCAB(_engine, a, b2));
      rec(getPrettyCDBC(_engine, a, b2));
      rec(getPrettyDEDC(_engine, a, b2, a));
      rec(getPrettyDEDA(_engine, a, b2, a));
      rec(getPrettyBAXA(_engine, a, b2, a));
    } else if (op < 88) {  // the oscillators
      const int f = pick(3);
      const Osc& o = kOsc[f];
      const int kind = pick(20);
      if (kind == 0) {
        rec(o.close(_osc[f]) >= 0);
        openOsc(f, 2 + pick(30));
      } else {
        const qeltest::Bar& b = bar(_oscFed[f]);
        if (kind < 15) {
          ++_oscFed[f];
          rec(o.add(_osc[f], b.open, b.high, b.low, b.close));
        } else {
          rec(o.update(_osc[f], b.open, b.high, b.low * 0.999, b.close));
        }
        for (auto g : o.getD) rec(g(_osc[f]));
        for (auto g : o.getI)
          if (g != nullptr) rec(g(_osc[f]));
      }
    } else {  // the shared engines; every random choice is made before knowing the mode
      const int which = pick(5);
      const size_t k = static_cast<size_t>(pick(5000));
      if (shared != nullptr) sharedCall(*shared, which, bar(k));
    }
  }

  // Results depend on the other threads here; only their codes are checked.
  static void sharedCall(Shared& s, int which, const qeltest::Bar& b) {
    auto bad = [&](bool isBad) {
      if (isBad) s.badCodes++;
    };
    switch (which) {
      case 0: {
        const int32_t n = s.barsAdded.load();
        if (n >= kSharedBars) break;
        checkForPivot(s.engine);
        const int32_t r = addQuote(s.engine, b.open, b.high, b.low, b.close, n);
        bad(r != 1);
        if (r == 1) s.barsAdded++;
        break;
      }
      case 1:
        bad(updateQuote(s.engine, b.open, b.high, b.low, b.close, 0) != 1);
        break;
      case 2: {
        const int32_t r = requestPattern(100, s.engine, 0);
        bad(r != 57 && r != -1);
        const double v = requestPatternItem(s.engine, 3);
        bad(v == -299.0);
        bad(requestPatternJSON(300, s.engine, 0) == nullptr);
        const int32_t n = s.barsAdded.load();
        if (n % 50 == 0 && n < kSharedBars) bad(primaryScan(s.engine) < 0);
        break;
      }
      default: {
        const Osc& o = kOsc[which - 2];
        const int32_t h = which == 2 ? s.kri : which == 3 ? s.tolm : s.dorn;
        bad(o.add(h, b.open, b.high, b.low, b.close) != 1);
        bad(o.update(h, b.open, b.high, b.low, b.close) != 1);
        for (auto g : o.getD) {
          const double v = g(h);
          bad(v == -200.0 || v == -100.0 || (which != 2 && (v == -1.0 || v == -2.0)));
        }
        break;
      }
    }
  }

  int _id;
  int _patterns = 0;
  std::mt19937 _rng;
  const std::vector<qeltest::Bar>& _bars;
  std::vector<double> _trace;
  int32_t _engine = -1, _engineBars = 0;
  int32_t _osc[3] = {-1, -1, -1};
  size_t _fed = 0, _oscFed[3] = {0, 0, 0};
};

int gPatternsSeen = 0;

std::vector<std::vector<double>> runAll(bool threaded, Shared* shared) {
  std::vector<Script> scripts;
  for (int i = 0; i < kThreads; ++i) scripts.emplace_back(i);
  const size_t calls = callsPerThread();
  if (threaded) {
    std::vector<std::thread> threads;
    for (Script& s : scripts) threads.emplace_back([&s, calls, shared] { s.run(calls, shared); });
    for (std::thread& t : threads) t.join();
  } else {
    for (Script& s : scripts) s.run(calls, shared);
  }
  std::vector<std::vector<double>> traces;
  gPatternsSeen = 0;
  for (const Script& s : scripts) {
    traces.push_back(s.trace());
    gPatternsSeen += s.patternsSeen();
  }
  return traces;
}

// Bit for bit, so that NaN equals NaN and -0.0 differs from 0.0.
void expectSame(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t t = 0; t < got.size(); ++t) {
    ASSERT_EQ(got[t].size(), want[t].size()) << "thread " << t;
    for (size_t i = 0; i < got[t].size(); ++i)
      ASSERT_EQ(std::memcmp(&got[t][i], &want[t][i], sizeof(double)), 0)
          << "thread " << t << ", result " << i << ": " << got[t][i] << " vs " << want[t][i];
  }
}

}  // namespace

TEST(StressTest, OwnHandlesGiveTheResultsOfOneThread) {
  const auto alone = runAll(false, nullptr);
  const auto together = runAll(true, nullptr);
  for (const auto& t : alone) EXPECT_GT(t.size(), callsPerThread());
  EXPECT_GT(gPatternsSeen, 0) << gPatternsSeen;  // the scripts reach patterns, not only empty lists
  expectSame(together, alone);
}

TEST(StressTest, SharedHandlesLeaveOwnResultsAlone) {
  Shared s;
  s.engine = initEngine();
  s.kri = initKRI(10);
  s.tolm = initTolm(14);
  s.dorn = initDorn(14);
  const qeltest::Bar& b = series(0)[0];
  ASSERT_EQ(addQuote(s.engine, b.open, b.high, b.low, b.close, 0), 1);  // updates never add
  s.barsAdded = 1;

  const auto alone = runAll(false, nullptr);
  const auto together = runAll(true, &s);
  expectSame(together, alone);
  EXPECT_EQ(s.badCodes.load(), 0);
  // Every bar a thread was told was stored is there, once.
  EXPECT_EQ(getQuoteCount(s.engine), s.barsAdded.load());
  EXPECT_EQ(closeEngine(s.engine), s.engine);
  closeKRI(s.kri);
  closeTolm(s.tolm);
  closeDorn(s.dorn);
}
