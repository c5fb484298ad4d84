#pragma once
// qelvane studies: the plug-in's studies, or one study's inputs and output lines.
#include <string>
#include <vector>

#include "host/commands/commands.h"

namespace qelhost {

struct StudiesOptions {
  std::string plugin;
  std::string name;  // empty: list the studies
  std::vector<std::string> sets;  // NAME=VALUE for the listed study's inputs
};

Command setupStudies(CLI::App& app);
int runStudies(const StudiesOptions& o);

}  // namespace qelhost
