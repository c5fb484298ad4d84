// The oscillator engines against their reference copies (the ref_ files, made by
// make_reference.sh from the engines before their inner calls stopped re-locking): every real
// series, fed as a live feed sends it (one add and three updates per bar) and with a few
// periods, must give the same bits from every getter after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qelDornRSIClass.h"
#include "qelKRIClass.h"
#include "qelKRIIndicatorClass.h"
#include "ref_qelDornRSIClass.h"
#include "ref_qelKRIClass.h"
#include "ref_qelKRIIndicatorClass.h"
#include "testdata.h"

namespace {

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

template <class E>
std::vector<double> rsiState(E& e) {
  return {e.getRS(), e.getLastCSH(), e.getLastCSL(), double(e.getAlertState()),
          double(e.getBullBearState())};
}

template <class E>
std::vector<double> kriState(E& e) {
  std::vector<double> o = {e.getRS(), e.getKRI(), e.getPriorKRI(), e.getRawKRI(), e.getKRIDot()};
  for (const auto& d : e.dots())
    o.insert(o.end(), {d.Value, double(d.Direction), double(d.BIndex), double(d.Retrace),
                       double(d.firstConfirm), double(d.secondConfirm), double(d.Active)});
  return o;
}

// Feeds both engines tick by tick; false (with a failure) at the first difference.
template <class A, class B, class State>
bool replay(A& a, B& b, const std::vector<qeltest::Bar>& bars, State state,
            const std::string& what) {
  for (size_t k = 0; k < bars.size(); ++k) {
    const qeltest::Bar& x = bars[k];
    const double c1 = x.open + 0.25 * (x.close - x.open);
    const double c2 = x.open + 0.75 * (x.close - x.open);
    const double t[4][4] = {{x.open, x.open, x.open, x.open},
                            {x.open, std::max(x.open, c1), std::min(x.open, c1), c1},
                            {x.open, std::max(x.open, c2), x.low, c2},
                            {x.open, x.high, x.low, x.close}};
    for (int s = 0; s < 4; ++s) {
      const bool ra = s == 0 ? a.addQuote(t[s][0], t[s][1], t[s][2], t[s][3])
                             : a.updateQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      const bool rb = s == 0 ? b.addQuote(t[s][0], t[s][1], t[s][2], t[s][3])
                             : b.updateQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      if (ra != rb || !sameBits(state(a), state(b))) {
        ADD_FAILURE() << what << ": bar " << k << " tick " << s << " differs";
        return false;
      }
    }
  }
  return true;
}

TEST(OscillatorDifferential, EveryEngineAgreesWithItsReferenceOnEveryCall) {
  for (const std::string& name : qeltest::allSeries()) {
    std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    if (bars.size() > 4000) bars.erase(bars.begin(), bars.end() - 4000);
    for (int32_t period : {2, 14, 100}) {
      const std::string what = name + " period " + std::to_string(period);
      {
        QELTolmCL a(period);
        qelref::QELTolmCL b(period);
        ASSERT_TRUE(replay(a, b, bars, [](auto& e) { return rsiState(e); }, what + " Tolm"));
      }
      {
        QELDornRSICL a(period);
        qelref::QELDornRSICL b(period);
        ASSERT_TRUE(replay(a, b, bars, [](auto& e) { return rsiState(e); }, what + " Dorn"));
      }
      {
        QELkriCL a(period);
        qelref::QELkriCL b(period);
        ASSERT_TRUE(replay(a, b, bars, [](auto& e) { return kriState(e); }, what + " Kirrane"));
        EXPECT_FALSE(a.dots().empty()) << what;
      }
    }
  }
}

}  // namespace
