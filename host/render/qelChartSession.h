#pragma once
// A chart opened the way every command that calculates studies opens one: the bars, the studies
// by name, the theme, then the study inputs (which have the last word), then the calculation,
// and the check that the studies which need qelcore had it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/render/qelChartRenderer.h"
#include "host/runtime/qelHost.h"

namespace qelhost {

struct ChartRecipe {
  std::vector<std::string> studies;  // by name, as the plug-in's catalogue gives them
  std::optional<ChartTheme> theme;   // the studies' colours; none: their own defaults
  // [STUDY.]KEY=VALUE, applied in this order; a bare KEY is for `defaultStudy` (empty: the
  // first study), and the option's name goes into a refusal.
  struct Inputs {
    std::string option;
    std::vector<std::string> values;
    std::string defaultStudy;
  };
  std::vector<Inputs> inputs;
  double tickSize = 0;  // 0: the price step of the bars
  std::function<void(const StudyInstance&, const LogEntry&)> onLog;
};

// Opens and calculates a chart of `bars` with `plugin`'s studies; null with `error` set at the
// first study, input or library that does not fit.
std::unique_ptr<Chart> openChart(const std::shared_ptr<Plugin>& plugin, const std::string& symbol,
                                 const std::vector<Bar>& bars, const ChartRecipe& recipe,
                                 std::string& error);

// The studies among `functions` (study function names) that calculate with qelcore, when the
// plug-in could not load the qelcore beside it: such a study stays silent and shows nothing, so
// the host says so. False with `error` set then; true when every study has what it needs.
bool studiesHaveTheirLibrary(const Plugin& plugin, const std::vector<std::string>& functions,
                             std::string& error);

// Adds the studies named in `names` to the chart; false with `error` set at the first the plug-in
// does not have or cannot add.
bool addStudiesByName(Chart& chart, const std::shared_ptr<Plugin>& plugin,
                      const std::vector<StudyInfo>& catalogue, const std::vector<std::string>& names,
                      std::string& error);

}  // namespace qelhost
