#pragma once
// What several subcommands share: where the plug-in and the bundled sample are, and the help of
// the options they have in common.
#include <string>

namespace qelhost {

extern const char* const kPluginHelp;    // --plugin
extern const char* const kTickSizeHelp;  // --tick-size

// The plug-in beside the program (a build tree), else beside the qelcore the program linked.
std::string defaultPluginPath();
// The bundled sample spx_daily.csv; empty when it is not found.
std::string findSample();

}  // namespace qelhost
