#pragma once
// What several subcommands share: where the plug-in and the bundled sample are, and the help of
// the options they have in common.
#include <string>
#include <vector>

#include "qelScan.h"

namespace qelhost {

extern const char* const kPluginHelp;    // --plugin
extern const char* const kTickSizeHelp;  // --tick-size

// The plug-in beside the program (a build tree), else beside the qelcore the program linked.
std::string defaultPluginPath();
// The bundled sample spx_daily.csv; empty when it is not found.
std::string findSample();

// Each argument is a CSV file or a folder whose .csv files are taken in name order.
std::vector<std::string> expandInputs(const std::vector<std::string>& args);
// Applies --set NAME=VALUE arguments; false with `error` set at the first that does not fit.
bool applySettings(ScanSettings& settings, const std::vector<std::string>& sets, std::string& error);

}  // namespace qelhost
