#pragma once
// qelvane studies: the plug-in's studies, or one study's inputs and output lines.
#include <string>

#include "commands/commands.h"

namespace qelhost {

struct StudiesOptions {
  std::string plugin;
  std::string name;  // empty: list the studies
};

Command setupStudies(CLI::App& app);
int runStudies(const StudiesOptions& o);

}  // namespace qelhost
