#pragma once
// The recorded trace of the oscillator engines: each engine's calls over a bundled series, their
// results and states chained into one digest per block of bars.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/differential/trace.h"

namespace qeltrace {

inline constexpr size_t kBlock = 25;
inline constexpr size_t kBars = 4000;  // the newest bars of each series
inline constexpr int32_t kPeriods[] = {2, 14, 100};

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

// The lines of one engine's replay: a digest per block of bars, then the state after the last
// call (its first values in full, then how many values it has).
template <class E, class State>
std::vector<std::string> replay(E& e, const std::vector<qeltest::Bar>& bars, State state) {
  std::vector<std::string> out;
  qeltrace::Digest d;
  std::vector<double> last;
  for (size_t k = 0; k < bars.size(); ++k) {
    const qeltest::Bar& x = bars[k];
    const double c1 = x.open + 0.25 * (x.close - x.open);
    const double c2 = x.open + 0.75 * (x.close - x.open);
    const double t[4][4] = {{x.open, x.open, x.open, x.open},
                            {x.open, std::max(x.open, c1), std::min(x.open, c1), c1},
                            {x.open, std::max(x.open, c2), x.low, c2},
                            {x.open, x.high, x.low, x.close}};
    for (int s = 0; s < 4; ++s) {
      const bool r = s == 0 ? e.addQuote(t[s][0], t[s][1], t[s][2], t[s][3])
                            : e.updateQuote(t[s][0], t[s][1], t[s][2], t[s][3]);
      last = state(e);
      d.num(int64_t{r});
      d.num(static_cast<int64_t>(last.size()));
      for (const double v : last) d.num(v);
    }
    if ((k + 1) % kBlock == 0 || k + 1 == bars.size()) out.push_back(qeltrace::hex(d.h));
  }
  std::string s = "@";
  char b[32];
  for (size_t i = 0; i < std::min<size_t>(5, last.size()); ++i) {
    std::snprintf(b, sizeof b, " %.17g", last[i]);
    s += b;
  }
  out.push_back(s + " / " + std::to_string(last.size()));
  return out;
}

// Every series, period and engine in the trace's order, each as a heading and its lines.
template <class Tolm, class Dorn, class Kirrane>
std::vector<std::string> allLines() {
  std::vector<std::string> out;
  auto add = [&out](const std::string& head, const std::vector<std::string>& lines) {
    out.push_back(head);
    out.insert(out.end(), lines.begin(), lines.end());
  };
  for (const std::string& name : qeltest::allSeries()) {
    std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    if (bars.size() > kBars) bars.erase(bars.begin(), bars.end() - kBars);
    out.push_back("series " + name + " bars " + std::to_string(bars.size()));
    for (const int32_t period : kPeriods) {
      const std::string p = " period " + std::to_string(period);
      {
        Tolm e(period);
        add("engine Tolm" + p, replay(e, bars, [](auto& x) { return rsiState(x); }));
      }
      {
        Dorn e(period);
        add("engine Dorn" + p, replay(e, bars, [](auto& x) { return rsiState(x); }));
      }
      {
        Kirrane e(period);
        add("engine Kirrane" + p, replay(e, bars, [](auto& x) { return kriState(x); }));
        EXPECT_FALSE(e.dots().empty()) << name << p;
      }
    }
  }
  return out;
}

}  // namespace qeltrace
