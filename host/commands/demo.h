#pragma once
// qelvane demo: scan and chart of the bundled sample into a folder.
#include <string>

#include "host/commands/commands.h"

namespace qelhost {

struct DemoOptions {
  std::string out = "qelvane-demo";
};

Command setupDemo(CLI::App& app);
int runDemo(const DemoOptions& o);

}  // namespace qelhost
