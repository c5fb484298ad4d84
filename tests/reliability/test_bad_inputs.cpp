// What every export answers to bad input: handles beyond the table or closed, prices that are
// not finite, absurd settings, unknown lists, items and pattern indexes outside their range.
// One row per case, with the exact code.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qelcore.h"
#include "tests/support/testdata.h"

namespace {

// NaN never compares equal to itself or orders against anything, so a check written as a plain
// comparison lets it through or drops it by accident. That is why it gets rows of its own beside
// the infinities, which do order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Used together with -1 and INT32_MIN, so a handle is tried on both sides of the table's range.
constexpr int32_t kBeyond = 1000000;  // far past any table the tests build

// One call held back until the test runs it. The rows are all built first, so each lambda must own
// what it needs: they capture by copy, and the handles, arrays and structs they use outlive the
// loops that made them.
struct Row {
  std::string call;  // the export and the bad input
  // Integer answers are widened to double, which holds every int32_t exactly, so integer and
  // floating exports can share one exact comparison.
  std::function<double()> run;
  double want;
};

// A double to show in a failure message, "empty" for the empty text.
double jsonFirst(const char16_t* s) { return s == nullptr ? -1.0 : static_cast<double>(s[0]); }

// GoogleTest builds a new fixture for each test, so bars and handles are set up afresh and what
// one test does to the live engine does not reach the next.
class BadInputTest : public ::testing::Test {
 protected:
  // Prepares one working and one closed handle of each kind. A failed ASSERT here skips the test
  // body, but TearDown still runs.
  void SetUp() override {
    bars = qeltest::loadBars(qeltest::dataFile("spx_daily.csv"));
    live = initEngine();
    // Opened while live is still open, so the two numbers differ. Closing it leaves a number that
    // lies inside the table but has no engine behind it, which is a different case from a number
    // outside the table.
    closed = initEngine();
    ASSERT_EQ(closeEngine(closed), closed);
    for (int32_t j = 0; j < 400; ++j) {
      const qeltest::Bar& b = bars[static_cast<size_t>(j)];
      // From the second bar on, pivots are checked before the new bar goes in, so the check sees
      // the series ending at the previous bar. At j = 0 there is no bar to look at.
      if (j > 0) checkForPivot(live);
      ASSERT_EQ(addQuote(live, b.open, b.high, b.low, b.close, j), 1);
    }
    // Fills the confirmed list that the index rows ask past. Failures are negative, so zero or
    // more means the scan ran.
    ASSERT_GE(primaryScan(live), 0);
    // Taken once, after the scan. The rows never scan the live engine again, so this stays the
    // first index past the end of the list.
    confirmed = getConfirmedCount(live);
    ASSERT_GT(confirmed, 0) << "the table needs a pattern to ask past";
    for (int f = 0; f < 3; ++f) {
      oscLive[f] = osc(f).init(14);
      // Opened while the live one holds its slot, then closed at once, so each family has a number
      // that is in its table but closed.
      oscClosed[f] = osc(f).init(14);
      ASSERT_EQ(osc(f).close(oscClosed[f]), oscClosed[f]);
      for (size_t j = 0; j < 40; ++j) osc(f).add(oscLive[f], bars[j].open, bars[j].high, bars[j].low, bars[j].close);
    }
  }
  void TearDown() override {
    closeEngine(live);
    for (int f = 0; f < 3; ++f) osc(f).close(oscLive[f]);
  }

  // One oscillator family as a table of function pointers, so the same rows and loops run over all
  // three. The names serve only the failure messages.
  struct Osc {
    const char* name;
    int32_t (*init)(int32_t);
    int32_t (*close)(int32_t);
    int32_t (*add)(int32_t, double, double, double, double);
    int32_t (*update)(int32_t, double, double, double, double);
    const char* dNames[3];
    // Entry g here belongs to entry g of dNames, so both lists must be kept in the same order. The
    // same holds for getI and iNames, where null marks a getter the family does not have.
    double (*getD[3])(int32_t);
    const char* iNames[2];
    int32_t (*getI[2])(int32_t);
    // What the double getters answer for a handle outside the table and for a closed one. KRI uses
    // -100 and -200, the other two -1 and -2.
    double invalidD, failureD;
  };
  // The table is built on first use and lives to the end of the program, so the returned reference
  // stays valid.
  static const Osc& osc(int f) {
    static const Osc all[3] = {
        {"KRI", initKRI, closeKRI, addKRIQuote, updateKRIQuote, {"getKRI", "getKRIDot", "getRawKRI"},
         {getKRI, getKRIDot, getRawKRI}, {nullptr, nullptr}, {nullptr, nullptr}, -100.0, -200.0},
        {"Tolm", initTolm, closeTolm, addTolmQuote, updateTolmQuote,
         {"getTolmRS", "getTolmCSH", "getTolmCSL"}, {getTolmRS, getTolmCSH, getTolmCSL},
         {"getTolmAlertState", "getTolmBullBearState"}, {getTolmAlertState, getTolmBullBearState},
         -1.0, -2.0},
        {"Dorn", initDorn, closeDorn, addDornQuote, updateDornQuote,
         {"getDornRS", "getDornCSH", "getDornCSL"}, {getDornRS, getDornCSH, getDornCSL},
         {"getDornAlertState", "getDornBullBearState"}, {getDornAlertState, getDornBullBearState},
         -1.0, -2.0},
    };
    return all[f];
  }

  // Builds the rows without calling anything on an engine. The test runs them in this order on one
  // live engine, so bars and settings that a row gets accepted are still there for the rows after
  // it.
  std::vector<Row> engineRows() {
    std::vector<Row> r;
    const int32_t L = live, C = closed;
    // Seven acceptable settings, in the order the settings table below names them: PotentialLogic,
    // strictATRs, MinLegLength, MaxLegLength, PointsShared, MinPatternLength, MaxPatternLength.
    const double good[7] = {3, 1.5, 3, 2000, 2, 30, 300};
    // Returns the good settings with one replaced, so only that one can cause the answer. For
    // example nums(5, 1e19) gives 3, 1.5, 3, 2000, 2, 1e19, 300.
    auto nums = [good](int i, double v) {
      std::vector<double> p(good, good + 7);
      p[static_cast<size_t>(i)] = v;
      return p;
    };
    for (int32_t bad : {-1, INT32_MIN, kBeyond}) {
      const std::string h = "(" + std::to_string(bad) + ")";
      r.push_back({"closeEngine" + h, [=] { return closeEngine(bad); }, -1});
      r.push_back({"setBooleanParams" + h, [=] { return setBooleanParams(bad, good); }, -1});
      r.push_back({"setNonBooleanParams" + h, [=] { return setNonBooleanParams(bad, good); }, -1});
      r.push_back({"addQuote" + h, [=] { return addQuote(bad, 1, 2, 0.5, 1.5, 0); }, -1});
      r.push_back({"updateQuote" + h, [=] { return updateQuote(bad, 1, 2, 0.5, 1.5, 0); }, -1});
      r.push_back({"checkForPivot" + h, [=] { return checkForPivot(bad); }, -1});
      r.push_back({"setCurrentBar" + h, [=] { return setCurrentBar(bad, 0); }, -1});
      r.push_back({"primaryScan" + h, [=] { return primaryScan(bad); }, -1});
      r.push_back({"secondaryScan" + h, [=] { return secondaryScan(bad); }, -1});
      // The alert getters have their own codes: -99 for a handle outside the table and -299 for a
      // closed one, where the count getters answer -1 and -2.
      r.push_back({"getConfirmedAlert" + h, [=] { return getConfirmedAlert(bad); }, -99});
      r.push_back({"getPendingAlert" + h, [=] { return getPendingAlert(bad); }, -99});
      r.push_back({"getPivotCount" + h, [=] { return getPivotCount(bad); }, -1});
      r.push_back({"getQuoteCount" + h, [=] { return getQuoteCount(bad); }, -1});
      r.push_back({"getPartialCount" + h, [=] { return getPartialCount(bad); }, -1});
      r.push_back({"getConfirmedCount" + h, [=] { return getConfirmedCount(bad); }, -1});
      r.push_back({"getPendingCount" + h, [=] { return getPendingCount(bad); }, -1});
      r.push_back({"getPotentialCount" + h, [=] { return getPotentialCount(bad); }, -1});
      // The handle is the second argument here; 100 selects the confirmed list and 0 its first
      // pattern.
      r.push_back({"requestPattern(100," + std::to_string(bad) + ",0)", [=] { return requestPattern(100, bad, 0); }, -1});
      // Item 3 is within the range a pattern has, so the handle is the only bad input.
      r.push_back({"requestPatternItem" + h, [=] { return requestPatternItem(bad, 3); }, -99.0});
      // A want of 0 is the terminator of an empty text. A null pointer would come out of jsonFirst
      // as -1 and fail the row.
      r.push_back({"requestPatternJSON(100," + std::to_string(bad) + ",0)",
                   [=] { return jsonFirst(requestPatternJSON(100, bad, 0)); }, 0});
      r.push_back({"getPrettyBCAB" + h, [=] { return getPrettyBCAB(bad, 0.5, 2); }, -1.0});
      r.push_back({"getPrettyCDBC" + h, [=] { return getPrettyCDBC(bad, 0.5, 2); }, -1.0});
      r.push_back({"getPrettyDEDC" + h, [=] { return getPrettyDEDC(bad, 1, 1, 1); }, -1.0});
      r.push_back({"getPrettyDEDA" + h, [=] { return getPrettyDEDA(bad, 1, 1, 1); }, -1.0});
      r.push_back({"getPrettyBAXA" + h, [=] { return getPrettyBAXA(bad, 1, 1, 1); }, -1.0});
    }
    // A closed slot inside the table fails; closing it again answers its number.
    r.push_back({"closeEngine(closed)", [=] { return closeEngine(C); }, static_cast<double>(C)});
    // From here the number is inside the table but its engine is gone, which answers -2 instead of
    // -1. A caller can therefore tell a wrong handle from a stale one.
    r.push_back({"setBooleanParams(closed)", [=] { return setBooleanParams(C, good); }, -2});
    r.push_back({"setNonBooleanParams(closed)", [=] { return setNonBooleanParams(C, good); }, -2});
    r.push_back({"addQuote(closed)", [=] { return addQuote(C, 1, 2, 0.5, 1.5, 0); }, -2});
    r.push_back({"updateQuote(closed)", [=] { return updateQuote(C, 1, 2, 0.5, 1.5, 0); }, -2});
    r.push_back({"checkForPivot(closed)", [=] { return checkForPivot(C); }, -2});
    r.push_back({"setCurrentBar(closed)", [=] { return setCurrentBar(C, 0); }, -2});
    r.push_back({"primaryScan(closed)", [=] { return primaryScan(C); }, -2});
    r.push_back({"secondaryScan(closed)", [=] { return secondaryScan(C); }, -2});
    r.push_back({"getConfirmedAlert(closed)", [=] { return getConfirmedAlert(C); }, -299});
    r.push_back({"getPendingAlert(closed)", [=] { return getPendingAlert(C); }, -299});
    r.push_back({"getPivotCount(closed)", [=] { return getPivotCount(C); }, -2});
    r.push_back({"getQuoteCount(closed)", [=] { return getQuoteCount(C); }, -2});
    r.push_back({"getPartialCount(closed)", [=] { return getPartialCount(C); }, -2});
    r.push_back({"getConfirmedCount(closed)", [=] { return getConfirmedCount(C); }, -2});
    r.push_back({"getPendingCount(closed)", [=] { return getPendingCount(C); }, -2});
    r.push_back({"getPotentialCount(closed)", [=] { return getPotentialCount(C); }, -2});
    r.push_back({"requestPattern(100,closed,0)", [=] { return requestPattern(100, C, 0); }, -2});
    r.push_back({"requestPatternJSON(100,closed,0)", [=] { return jsonFirst(requestPatternJSON(100, C, 0)); }, 0});
    r.push_back({"getPrettyBCAB(closed)", [=] { return getPrettyBCAB(C, 0.5, 2); }, -2.0});
    r.push_back({"getPrettyCDBC(closed)", [=] { return getPrettyCDBC(C, 0.5, 2); }, -2.0});
    r.push_back({"getPrettyDEDC(closed)", [=] { return getPrettyDEDC(C, 1, 1, 1); }, -2.0});
    r.push_back({"getPrettyDEDA(closed)", [=] { return getPrettyDEDA(C, 1, 1, 1); }, -2.0});
    r.push_back({"getPrettyBAXA(closed)", [=] { return getPrettyBAXA(C, 1, 1, 1); }, -2.0});

    // Prices that are not finite, or beyond QEL_MAX_PRICE, are refused; zero, negative and
    // denormal ones are bars.
    const double n = kNaN, i = kInf;
    // Each case is tried as a new bar and as an update; want is 1 for taken and -1 for refused.
    // The limit itself is allowed: multiplying it by 1 + DBL_EPSILON moves only a step or two of
    // double precision past it, and that is already refused. DBL_MAX is finite, so there it is the
    // limit that refuses.
    const struct {
      const char* what;
      double o, h, l, c;
      double want;
    } prices[] = {{"NaN open", n, 2, 1, 1.5, -1},     {"NaN high", 1, n, 1, 1.5, -1},
                  {"NaN low", 1, 2, n, 1.5, -1},      {"NaN close", 1, 2, 1, n, -1},
                  {"+inf high", 1, i, 1, 1.5, -1},    {"-inf low", 1, 2, -i, 1.5, -1},
                  {"+inf close", 1, 2, 1, i, -1},     {"zero prices", 0, 0, 0, 0, 1},
                  {"negative prices", -5, -1, -9, -2, 1},
                  {"denormal prices", DBL_TRUE_MIN, DBL_TRUE_MIN, DBL_TRUE_MIN, DBL_TRUE_MIN, 1},
                  {"huge prices", DBL_MAX, DBL_MAX, -DBL_MAX, 1e300, -1},
                  {"high just beyond the limit", 1, QEL_MAX_PRICE * (1 + DBL_EPSILON), 1, 1, -1},
                  {"low just beyond minus the limit", 1, 2, -QEL_MAX_PRICE * (1 + DBL_EPSILON), 1, -1},
                  {"prices at the limit", QEL_MAX_PRICE, QEL_MAX_PRICE, -QEL_MAX_PRICE, QEL_MAX_PRICE, 1}};
    for (const auto& p : prices) {
      // The fixture fed bars 0 to 399, so 400 is the next number. Every accepted case adds with
      // 400 again, so a repeated bar number is also expected to answer 1.
      r.push_back({std::string("addQuote(") + p.what + ")", [=] { return addQuote(L, p.o, p.h, p.l, p.c, 400); }, p.want});
      r.push_back({std::string("updateQuote(") + p.what + ")", [=] { return updateQuote(L, p.o, p.h, p.l, p.c, 400); }, p.want});
    }
    // The checks above concern prices; the lowest possible bar number is expected to be taken.
    r.push_back({"addQuote(bar INT32_MIN)", [=] { return addQuote(L, 1, 2, 0.5, 1.5, INT32_MIN); }, 1});
    r.push_back({"setCurrentBar(INT32_MIN)", [=] { return setCurrentBar(L, INT32_MIN); }, 1});
    // The handle is good here, so -2 also stands for a call that fails on its data, not just for a
    // closed engine.
    r.push_back({"setBooleanParams(nullptr)", [=] { return setBooleanParams(L, nullptr); }, -2});
    r.push_back({"setNonBooleanParams(nullptr)", [=] { return setNonBooleanParams(L, nullptr); }, -2});
    // Seventeen switches, the first seven of them odd values. The row checks that the call accepts
    // them, not how each one is read.
    const double oddSwitches[17] = {n, i, -i, 2, -1, 0.9999, DBL_TRUE_MIN, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1};
    r.push_back({"setBooleanParams(NaN, inf, 2, -1, 0.9999 switches)", [=] { return setBooleanParams(L, oddSwitches); }, 1});

    // Settings: what cannot be rounded to a 64-bit integer fails; the rest is clamped or wraps.
    const struct {
      const char* what;
      // Position of the replaced value among the seven settings. In the initialisers below, a
      // plain i is still the infinity declared further up, not this field.
      int i;
      // A 64-bit integer ends near 9.22e18, so 1e19 and -1e19 fail, while 1e12 and 2^31 fit and
      // are taken although they exceed 32 bits. Position 1, strictATRs, differs: infinities are
      // accepted there and only NaN fails.
      double v;
      double want;
    } settings[] = {{"NaN PotentialLogic", 0, n, -2},      {"NaN strictATRs", 1, n, -2},
                    {"NaN MinLegLength", 2, n, -2},        {"+inf MaxLegLength", 3, i, -2},
                    {"-inf PointsShared", 4, -i, -2},      {"1e19 MinPatternLength", 5, 1e19, -2},
                    {"-1e19 MaxPatternLength", 6, -1e19, -2}, {"+inf strictATRs", 1, i, 1},
                    {"-inf strictATRs", 1, -i, 1},         {"-1e6 strictATRs", 1, -1e6, 1},
                    {"-5 PotentialLogic", 0, -5, 1},       {"1e12 MaxLegLength", 3, 1e12, 1},
                    {"-3 PointsShared", 4, -3, 1},         {"2^31 MaxPatternLength", 6, 2147483648.0, 1},
                    {"denormal MinLegLength", 2, DBL_TRUE_MIN, 1}};
    for (const auto& s : settings) {
      const std::vector<double> p = nums(s.i, s.v);
      // The lambda holds its own copy of the vector, so p.data() still points at live memory when
      // the row runs after this loop has ended.
      r.push_back({std::string("setNonBooleanParams(") + s.what + ")", [=] { return setNonBooleanParams(L, p.data()); }, s.want});
    }

    // Unknown lists and indexes outside a list.
    for (int32_t sel : {0, 1, 99, 150, 250, 301, 400, -100, INT32_MIN, INT32_MAX}) {
      // The handle and index are good, so only the list number is wrong. The known lists are 100,
      // 200 and 300; 99 and 301 sit right beside two of them.
      r.push_back({"requestPattern(" + std::to_string(sel) + ",h,0)", [=] { return requestPattern(sel, L, 0); }, -1});
      r.push_back({"requestPatternJSON(" + std::to_string(sel) + ",h,0)", [=] { return jsonFirst(requestPatternJSON(sel, L, 0)); }, 0});
    }
    // Valid indexes run from 0 to n100 - 1. With 5 confirmed patterns, 4 is the last good one, and
    // 5 and 6 must be refused.
    const int32_t n100 = confirmed;
    for (int32_t idx : {-1, n100, n100 + 1, INT32_MIN, INT32_MAX}) {
      // The count depends on the price data, so the row shows the word instead of a number that
      // would change with the file.
      const std::string a = std::to_string(idx) == std::to_string(n100) ? "count" : std::to_string(idx);
      r.push_back({"requestPattern(100,h," + a + ")", [=] { return requestPattern(100, L, idx); }, -1});
      r.push_back({"requestPatternJSON(100,h," + a + ")", [=] { return jsonFirst(requestPatternJSON(100, L, idx)); }, 0});
    }
    // Items run from 0 to 56, so -1 and 57 are the nearest values outside.
    for (int32_t item : {-1, 57, 58, INT32_MIN, INT32_MAX})
      r.push_back({"requestPatternItem(h," + std::to_string(item) + ")", [=] {
                     // Selects an existing pattern first, so the item index is the only thing
                     // wrong in the next call. SetUp has made sure there is at least one confirmed
                     // pattern.
                     requestPattern(100, L, 0);
                     return requestPatternItem(L, item);
                   }, -99.0});

    // Any measured ratio gives a standard value: NaN fails every bound and lands in the last row.
    r.push_back({"getPrettyBCAB(NaN)", [=] { return getPrettyBCAB(L, n, n); }, 0.886});
    r.push_back({"getPrettyCDBC(NaN)", [=] { return getPrettyCDBC(L, n, n); }, 3.618});
    // Unlike NaN, an infinity does compare, so it ends up at one end of the table: -inf expects
    // 0.382 where NaN expects 0.886.
    r.push_back({"getPrettyBCAB(-inf)", [=] { return getPrettyBCAB(L, -i, 0); }, 0.382});
    r.push_back({"getPrettyCDBC(+inf, +inf)", [=] { return getPrettyCDBC(L, i, i); }, 3.618});
    // The opposite end from the row above: both ratios at -inf give 2.24, both at +inf give 3.618.
    r.push_back({"getPrettyCDBC(-inf, -inf)", [=] { return getPrettyCDBC(L, -i, -i); }, 2.24});
    r.push_back({"getPrettyDEDC(NaN)", [=] { return getPrettyDEDC(L, n, n, n); }, 2.24});
    r.push_back({"getPrettyDEDA(NaN)", [=] { return getPrettyDEDA(L, n, n, n); }, 1.13});
    r.push_back({"getPrettyBAXA(NaN)", [=] { return getPrettyBAXA(L, n, n, n); }, 1.618});
    // The first two arguments are plain zeros, so this shows the result with only the third one at
    // -inf: 1.13, against 1.618 for NaN.
    r.push_back({"getPrettyBAXA(-inf)", [=] { return getPrettyBAXA(L, 0, 0, -i); }, 1.13});
    return r;
  }

  // The same cases for the three oscillator families. Every price case here is a refusal, so
  // unlike the engine rows these leave the live oscillators with the bars SetUp gave them.
  std::vector<Row> oscillatorRows() {
    std::vector<Row> r;
    for (int f = 0; f < 3; ++f) {
      // Capturing this reference by copy copies the whole Osc into each lambda, function pointers
      // included.
      const Osc& o = osc(f);
      const std::string N = o.name;
      const int32_t L = oscLive[f], C = oscClosed[f];
      for (int32_t bad : {-1, INT32_MIN, kBeyond}) {
        const std::string h = "(" + std::to_string(bad) + ")";
        r.push_back({"close" + N + h, [=] { return o.close(bad); }, -1});
        r.push_back({"add" + N + "Quote" + h, [=] { return o.add(bad, 1, 2, 0.5, 1.5); }, -1});
        r.push_back({"update" + N + "Quote" + h, [=] { return o.update(bad, 1, 2, 0.5, 1.5); }, -1});
        for (int g = 0; g < 3; ++g)
          r.push_back({o.dNames[g] + h, [=] { return o.getD[g](bad); }, o.invalidD});
        // KRI has no integer getters, so its null entries are skipped; calling one would crash.
        for (int g = 0; g < 2; ++g)
          if (o.getI[g] != nullptr) r.push_back({o.iNames[g] + h, [=] { return o.getI[g](bad); }, -1});
      }
      // Closing twice is not an error: the second close answers the handle again, just as the
      // first did.
      r.push_back({"close" + N + "(closed)", [=] { return o.close(C); }, static_cast<double>(C)});
      r.push_back({"add" + N + "Quote(closed)", [=] { return o.add(C, 1, 2, 0.5, 1.5); }, -2});
      r.push_back({"update" + N + "Quote(closed)", [=] { return o.update(C, 1, 2, 0.5, 1.5); }, -2});
      for (int g = 0; g < 3; ++g)
        r.push_back({std::string(o.dNames[g]) + "(closed)", [=] { return o.getD[g](C); }, o.failureD});
      for (int g = 0; g < 2; ++g)
        if (o.getI[g] != nullptr)
          r.push_back({std::string(o.iNames[g]) + "(closed)", [=] { return o.getI[g](C); }, -2});
      const double n = kNaN, i = kInf;
      // DBL_MAX and one and a half times the negative limit are finite, so these two cases reach
      // the price limit on either side and not the test for finite values.
      const struct {
        const char* what;
        double o, h, l, c;
        double want;
      } prices[] = {{"NaN open", n, 2, 1, 1.5, -1},  {"NaN high", 1, n, 1, 1.5, -1},
                    {"NaN low", 1, 2, n, 1.5, -1},   {"NaN close", 1, 2, 1, n, -1},
                    {"+inf high", 1, i, 1, 1.5, -1}, {"-inf close", 1, 2, 1, -i, -1},
                    {"DBL_MAX close", 1, 2, 1, DBL_MAX, -1},
                    {"close beyond the limit", 1, 2, 1, -QEL_MAX_PRICE * 1.5, -1}};
      for (const auto& p : prices) {
        r.push_back({"add" + N + "Quote(" + p.what + ")", [=] { return o.add(L, p.o, p.h, p.l, p.c); }, p.want});
        r.push_back({"update" + N + "Quote(" + p.what + ")", [=] { return o.update(L, p.o, p.h, p.l, p.c); }, p.want});
      }
    }
    return r;
  }

  std::vector<qeltest::Bar> bars;
  // Starting at -1 matters when SetUp stops early: TearDown then passes -1 to the close calls,
  // which answer -1 and close nothing.
  int32_t live = -1, closed = -1, confirmed = 0;
  int32_t oscLive[3] = {-1, -1, -1}, oscClosed[3] = {-1, -1, -1};
};

// EXPECT, not ASSERT, so one wrong code does not hide the rows after it; row.call names the one
// that failed.
TEST_F(BadInputTest, EveryPatternEngineExportAnswersItsCode) {
  for (const Row& row : engineRows()) EXPECT_EQ(row.run(), row.want) << row.call;
}

TEST_F(BadInputTest, EveryOscillatorExportAnswersItsCode) {
  for (const Row& row : oscillatorRows()) EXPECT_EQ(row.run(), row.want) << row.call;
}

// Any period is accepted and limited to 2..100: a handle comes back, never a failure.
TEST_F(BadInputTest, AnyOscillatorPeriodGivesAnEngine) {
  for (int f = 0; f < 3; ++f)
    for (int32_t len : {0, 1, -5, 101, INT32_MIN, INT32_MAX}) {
      // Each handle is shown to work by taking one bar, then closed before the next period is
      // tried, so the loop does not pile up open engines.
      const int32_t h = osc(f).init(len);
      EXPECT_GE(h, 0) << osc(f).name << " period " << len;
      EXPECT_EQ(osc(f).add(h, 1, 2, 0.5, 1.5), 1);
      EXPECT_EQ(osc(f).close(h), h);
    }
}

// Refused bars and calls on other handles leave an engine exactly as if they never came: the
// same patterns as a twin that only ever saw the good bars.
TEST_F(BadInputTest, RefusedBarsChangeNothing) {
  // All three are opened before gone is closed, and no engine is opened during the loop, so gone
  // stays a closed slot and cannot become the number of twin or hit.
  const int32_t twin = initEngine(), hit = initEngine(), gone = initEngine();
  ASSERT_EQ(closeEngine(gone), gone);
  const double n = kNaN, i = kInf;
  for (int32_t j = 0; j < 400; ++j) {
    const qeltest::Bar& b = bars[static_cast<size_t>(j)];
    for (int32_t h : {twin, hit}) {
      if (j > 0) checkForPivot(h);
      ASSERT_EQ(addQuote(h, b.open, b.high, b.low, b.close, j), 1);
    }
    // Offered under the next bar number, right after the good bar. Had it been stored, the count
    // checked below would be j + 2 instead of j + 1.
    ASSERT_EQ(addQuote(hit, n, b.high, b.low, b.close, j + 1), -1);
    // Aimed at the bar just added. An update that wrote some prices before refusing would alter
    // that bar and show up later as a different pattern.
    ASSERT_EQ(updateQuote(hit, b.open, i, b.low, b.close, j), -1);
    ASSERT_EQ(addQuote(gone, b.open, b.high, b.low, b.close, j), -2);
    ASSERT_EQ(getQuoteCount(hit), j + 1);
    // True at j = 49, 99 and so on up to 399, so both engines are scanned eight times, the last
    // time with all 400 bars in.
    if (j % 50 == 49) {
      // The scans themselves happen inside the assertion, one on each engine, so taking this line
      // out would also leave the lists unfilled.
      ASSERT_EQ(primaryScan(hit), primaryScan(twin));
    }
  }
  ASSERT_EQ(secondaryScan(hit), secondaryScan(twin));
  for (int32_t sel : {100, 200, 300}) {
    const int32_t count = sel == 100 ? getConfirmedCount(twin) : sel == 200 ? getPendingCount(twin) : getPotentialCount(twin);
    for (int32_t k = 0; k < count; ++k) {
      // Copied into a string before the next request, which may reuse the memory behind the
      // returned pointer; comparing two raw pointers could compare a text with itself.
      const std::u16string a = requestPatternJSON(sel, twin, k);
      const std::u16string b = requestPatternJSON(sel, hit, k);
      EXPECT_EQ(a, b) << sel << " #" << k;
    }
  }
  closeEngine(twin);
  closeEngine(hit);

  // The same twin comparison for the oscillators: a sees only good bars, b also gets a refused add
  // and a refused update after each one.
  for (int f = 0; f < 3; ++f) {
    const Osc& o = osc(f);
    const int32_t a = o.init(14), b = o.init(14);
    for (size_t j = 0; j < 300; ++j) {
      const qeltest::Bar& q = bars[j];
      ASSERT_EQ(o.add(a, q.open, q.high, q.low, q.close), 1);
      ASSERT_EQ(o.add(b, q.open, q.high, q.low, q.close), 1);
      ASSERT_EQ(o.add(b, q.open, n, q.low, q.close), -1);
      ASSERT_EQ(o.update(b, q.open, q.high, q.low, -i), -1);
      // Compared after every bar, including the first ones before 14 bars are in, and exactly,
      // without tolerance: both sides did the same arithmetic on the same bars, so any difference
      // means a refused call left something behind.
      for (int g = 0; g < 3; ++g) ASSERT_EQ(o.getD[g](a), o.getD[g](b)) << o.dNames[g] << " bar " << j;
    }
    o.close(a);
    o.close(b);
  }
}

}  // namespace
