#pragma once
// The subcommands of qelvane. Each lives in host/commands/<name>.{h,cpp}: an options struct, a
// run function that takes it, and a setup function that adds the subcommand and its options to
// the program and returns it as a Command. main.cpp includes the header and adds one line to its
// table of commands; the order of that table is the order of the help.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace qelhost {

struct Command {
  CLI::App* app = nullptr;  // the subcommand, set when it was given on the command line
  std::function<int()> run;  // runs it with the options parsed into it; returns the exit code
};

// The program's own command line (argv[0] first), for subcommands that start copies of the program.
void setProgramArguments(int argc, char** argv);
const std::vector<std::string>& programArguments();

}  // namespace qelhost
