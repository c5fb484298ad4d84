#pragma once
// What several subcommands share: where the plug-in and the bundled sample are, and the help of
// the options they have in common.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/scan/qelScan.h"

namespace qelhost {

extern const char* const kPluginHelp;    // --plugin
extern const char* const kTickSizeHelp;  // --tick-size

// The plug-in beside the program (a build tree), else beside the qelcore the program linked.
std::string defaultPluginPath();
class Plugin;
class StudyInstance;
// Sets study inputs given as "KEY=VALUE" (input number or name, value as text), as
// applyStudyInput reads them; false with `error` set at the first that does not fit.
bool applyStudyInputs(StudyInstance& study, const std::vector<std::string>& inputs,
                      std::string& error);

// Loads the plug-in given by --plugin, else the default one; null, with the reason said on
// standard error, when it does not load.
std::shared_ptr<Plugin> loadPlugin(const std::string& given);

class Chart;
struct LogEntry;
struct StudyInfo;
// Says a study's message or alert on standard error, as the chart and values commands do. The
// engine's "nothing to scan" answer of a short history is left out: on a chart that is an empty
// pending and potential list.
void printStudyLog(const StudyInstance& study, const LogEntry& entry);
// Adds the studies named in `names` to the chart; false, with the reason said on standard
// error, at the first the plug-in does not have or cannot add.
bool addStudies(Chart& chart, const std::shared_ptr<Plugin>& plugin,
                const std::vector<StudyInfo>& catalogue, const std::vector<std::string>& names);

// The bundled sample spx_daily.csv; empty when it is not found.
std::string findSample();

// Each argument is a CSV file or a folder whose .csv files are taken in name order.
std::vector<std::string> expandInputs(const std::vector<std::string>& args);
// Applies --set NAME=VALUE arguments; false with `error` set at the first that does not fit.
bool applySettings(ScanSettings& settings, const std::vector<std::string>& sets, std::string& error);
// Checks that an option's value is a finite number above 0 (CLI11's PositiveNumber lets "inf"
// through).
CLI::Validator finitePositive();

}  // namespace qelhost
