#pragma once
// qelvane settings: the engine settings that `--set` takes, with their Python names, defaults,
// ranges and the pattern study inputs that feed them.
#include <string>

#include "host/commands/commands.h"

namespace qelhost {

struct SettingsOptions {
  std::string format = "table";  // table or json (one object per line)
};

Command setupSettings(CLI::App& app);
int runSettings(const SettingsOptions& o);

}  // namespace qelhost
