#include "host/commands/common.h"
#include "host/runtime/qelStudyInputs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/qelDynLib.h"
#include "host/render/qelChartSession.h"
#include "host/runtime/qelHost.h"
#include "host/io/qelInputFile.h"
#include "qelcore.h"

namespace fs = std::filesystem;

namespace qelhost {

const char* const kPluginHelp =
    "Study plug-in to load instead of the one beside the program, e.g. --plugin "
    "/opt/qel/lib/libQEL_Sierra_64.so";
const char* const kTickSizeHelp =
    "Tick size of the symbol; default: from the most decimals in the file's prices, e.g. "
    "--tick-size 0.25";

namespace {

const char* kPluginFile =
#if defined(_WIN32)
    "QEL_Sierra_64.dll";
#else
    "libQEL_Sierra_64.so";
#endif

}  // namespace

CLI::Validator finitePositive() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(v) || !(v > 0))
          return "takes a finite number above 0, not \"" + text + "\"";
        return {};
      },
      "POSITIVE");
}

// An installed tree keeps the plug-in and qelcore side by side in its library folder.
std::string defaultPluginPath() {
  const std::string besideProgram = programFolder() + kPluginFile;
  std::error_code ec;
  if (fs::exists(besideProgram, ec)) return besideProgram;
  const std::string core = qelplat::modulePathOf(reinterpret_cast<const void*>(&::initEngine));
  const std::string besideCore = qelplat::folderOf(core) + kPluginFile;
  if (!core.empty() && fs::exists(besideCore, ec)) return besideCore;
  return besideProgram;
}

// Beside the build tree (build/bin/../../data) or in the install's share folder.
std::string findSample() {
  const fs::path bin = programFolder();
  const fs::path candidates[] = {bin / "data" / "spx_daily.csv",  // beside the program (Windows zip)
                                 bin / ".." / ".." / "data" / "spx_daily.csv",
                                 bin / ".." / "share" / "qelvane" / "data" / "spx_daily.csv",
                                 bin / ".." / "share" / "qelvane" / "spx_daily.csv",
#ifdef QEL_SOURCE_DATA_DIR
                                 // the source tree the program was built from, for a build folder outside it
                                 fs::path(QEL_SOURCE_DATA_DIR) / "spx_daily.csv",
#endif
  };
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return fs::weakly_canonical(c, ec).string();
  }
  return {};
}

// A link in a folder is followed only to a regular file with a price file's name: a link to
// anything else (a private file, a device) is no price file of the folder. A link that cannot be
// resolved (a loop, a missing target) is kept, and reading it says why.
namespace {
bool linkToAnotherKind(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_symlink(ec) || ec) return false;
  const fs::path target = fs::canonical(e.path(), ec);
  if (ec) return false;
  const fs::file_status st = fs::status(target, ec);
  return ec || !fs::is_regular_file(st) || !isPriceFileName(target.filename().string());
}
}  // namespace

// Each argument is a CSV file or a folder of them. A folder entry that cannot be looked at (a
// link loop, a link into a folder that cannot be read) is kept, so that reading it reports it
// with the system's reason while the other files are scanned. A folder that cannot be listed
// stays itself, and reading it says why.
std::vector<std::string> expandInputs(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const auto& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> inDir;
      fs::directory_iterator it(a, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!isPriceFileName(it->path().filename().string())) continue;
        if (linkToAnotherKind(*it)) continue;
        std::error_code entry;
        if (it->is_regular_file(entry) || entry) inDir.push_back(it->path().string());
      }
      std::sort(inDir.begin(), inDir.end());
      if (inDir.empty()) files.push_back(a);  // reported as a folder without price files
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else {
      files.push_back(a);
    }
  }
  return files;
}

bool applySettings(ScanSettings& settings, const std::vector<std::string>& sets, std::string& error) {
  for (const std::string& kv : sets) {
    std::string name, value;
    if (!splitKeyValue(kv, "--set", name, value, error)) return false;
    if (!applySetting(settings, name, value, error)) return false;
  }
  return true;
}

bool applyStudyInputs(StudyInstance& study, const std::vector<std::string>& inputs,
                      std::string& error) {
  for (const std::string& kv : inputs)
    if (!applyStudyInput(study, kv, "--input", error)) return false;
  return true;
}

namespace {
std::vector<std::string>& arguments() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

void setProgramArguments(int argc, char** argv) { arguments().assign(argv, argv + argc); }
const std::vector<std::string>& programArguments() { return arguments(); }

std::shared_ptr<Plugin> loadPlugin(const std::string& given) {
  std::string error;
  auto plugin = Plugin::load(given.empty() ? defaultPluginPath() : given, error);
  if (!plugin) std::cerr << "qelvane: " << error << "\n";
  return plugin;
}

void printStudyLog(const StudyInstance& s, const LogEntry& e) {
  if (!e.isAlert && isNothingToScanLog(e.text)) return;
  std::cerr << "qelvane: " << s.graphName() << ": " << (e.isAlert ? "alert " : "") << e.text << "\n";
}

bool addStudies(Chart& chart, const std::shared_ptr<Plugin>& plugin,
                const std::vector<StudyInfo>& catalogue, const std::vector<std::string>& names) {
  std::string error;
  if (addStudiesByName(chart, plugin, catalogue, names, error)) return true;
  std::cerr << "qelvane: " << error << "\n";
  return false;
}

}  // namespace qelhost
