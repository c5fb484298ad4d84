#include "commands/common.h"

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

}  // namespace qelhost
