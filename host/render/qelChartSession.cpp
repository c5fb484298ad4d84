/*
 * Builds a calculated chart from a plug-in, bars and a recipe, stopping at the first thing that
 * does not fit. openChart finds the studies in the plug-in's catalogue, adds them, sets colours
 * and inputs, calculates, and last checks that qelcore was there for the studies that need it. A
 * failure leaves its text in the one error string, and the half-built chart goes with its
 * unique_ptr.
 */
#include "host/render/qelChartSession.h"

#include "host/runtime/qelStudyInputs.h"
#include "platform/qelDynLib.h"

namespace qelhost {

namespace {

const char* kCoreFile =
#if defined(_WIN32)
    "qelcore_64.dll";
#else
    "libqelcore_64.so";
#endif

// The plug-in's studies that use qelcore (all but the Zorvin bands).
const char* const kCoreStudies[] = {"scsf_QELSetup", "scsf_KRISetup", "scsf_KRIArrowsSetup",
                                    "scsf_DornRSISetup", "scsf_RSITolmSetup"};

}  // namespace

bool studiesHaveTheirLibrary(const Plugin& plugin, const std::vector<std::string>& functions,
                             std::string& error) {
  std::vector<std::string> unbound;
  for (const std::string& fn : functions)
    for (const char* c : kCoreStudies)
      if (fn == c) unbound.push_back(fn);
  // A chart without any of the qelcore studies passes here, whether or not the library is loaded.
  if (unbound.empty()) return true;
  // The plug-in loads qelcore from its own folder by full path: loaded there, or not at all.
  const std::string folder = qelplat::folderOf(plugin.path());
  if (qelplat::isLoaded(folder + kCoreFile)) return true;
  error = "the plug-in could not load " + std::string(kCoreFile) + " from its folder " +
          (folder.empty() ? std::string(".") : folder) + ", so these studies calculated nothing:";
  for (const std::string& fn : unbound) error += " " + fn;
  return false;
}

// Studies added before the failing name stay on the chart; openChart then discards the whole
// chart.
bool addStudiesByName(Chart& chart, const std::shared_ptr<Plugin>& plugin,
                      const std::vector<StudyInfo>& catalogue, const std::vector<std::string>& names,
                      std::string& error) {
  for (const std::string& name : names) {
    const std::string fn = findStudyFunction(catalogue, name);
    if (fn.empty()) {
      error = "the plug-in has no study \"" + name + "\"; it offers:";
      for (const auto& s : catalogue) error += " \"" + s.name + "\"";
      return false;
    }
    if (!chart.addStudy(plugin, fn, error)) return false;
  }
  return true;
}

std::unique_ptr<Chart> openChart(const std::shared_ptr<Plugin>& plugin, const std::string& symbol,
                                 const std::vector<Bar>& bars, const ChartRecipe& recipe,
                                 std::string& error) {
  const auto catalogue = listStudies(plugin);
  auto chart = std::make_unique<Chart>(symbol, recipe.tickSize > 0 ? recipe.tickSize : priceStepOf(bars));
  // Set before the studies are added, because addStudy already runs each one's defaults call,
  // which may log.
  if (recipe.onLog) chart->onLog = recipe.onLog;
  chart->setBars(bars);
  if (!addStudiesByName(*chart, plugin, catalogue, recipe.studies, error)) return nullptr;
  if (recipe.theme) applyTheme(*chart, *recipe.theme);  // before the inputs, which have the last word
  for (const ChartRecipe::Inputs& in : recipe.inputs) {
    // An option without values asks for nothing, so it does not fail on a chart without studies.
    if (in.values.empty()) continue;
    if (chart->studies().empty()) {
      error = in.option + " needs a study on the chart";
      return nullptr;
    }
    const std::string study = in.defaultStudy.empty() ? chart->studies().front()->graphName() : in.defaultStudy;
    for (const std::string& kv : in.values)
      if (!applyStudyInput(*chart, catalogue, kv, in.option, study, error)) return nullptr;
  }
  // Calculated once, when theme and inputs are final. The library check comes after it, so a
  // qelcore loaded as late as the calculation still counts.
  chart->calculateAll();
  std::vector<std::string> functions;
  for (const auto& s : chart->studies()) functions.push_back(s->functionName());
  if (!studiesHaveTheirLibrary(*plugin, functions, error)) return nullptr;
  return chart;
}

}  // namespace qelhost
