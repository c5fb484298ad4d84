#include "commands/common.h"

#include <algorithm>
#include <filesystem>

#include "qelDynLib.h"
#include "qelHost.h"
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
  const fs::path candidates[] = {bin / ".." / ".." / "data" / "spx_daily.csv",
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

// Each argument is a CSV file or a folder of them.
std::vector<std::string> expandInputs(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const auto& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> inDir;
      for (const auto& e : fs::directory_iterator(a, ec))
        if (e.is_regular_file() && e.path().extension() == ".csv") inDir.push_back(e.path().string());
      std::sort(inDir.begin(), inDir.end());
      if (inDir.empty()) files.push_back(a);  // reported as a folder, not a price file
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else {
      files.push_back(a);
    }
  }
  return files;
}

bool applySettings(ScanSettings& settings, const std::vector<std::string>& sets, std::string& error) {
  for (const std::string& kv : sets) {
    const auto eq = kv.find('=');
    if (eq == std::string::npos) {
      error = "--set takes NAME=VALUE, not \"" + kv + "\"";
      return false;
    }
    if (!applySetting(settings, kv.substr(0, eq), kv.substr(eq + 1), error)) return false;
  }
  return true;
}

}  // namespace qelhost
