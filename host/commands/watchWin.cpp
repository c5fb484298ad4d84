// qelvane watch in the Windows build: following files needs the Linux build's file-system
// events and processes, so the subcommand is there only to say so.
#include <iostream>

#include "host/commands/watch.h"

namespace qelhost {

int runCommandGuardIfAsked(int, char**) { return -1; }

Command setupWatch(CLI::App& app, int&, char**) {
  auto* cmd = app.add_subcommand("watch", "Follow growing price files (Linux build only, as are its --exec and --webhook)");
  cmd->allow_extras();
  return {cmd, [] {
            std::cerr << "qelvane: watch is not part of the Windows build; run it with the Linux build\n";
            return 2;
          }};
}

}  // namespace qelhost
