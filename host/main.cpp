// qelvane: the command-line charting host of the Qelvane studies.
#include <CLI/CLI.hpp>

#include <exception>
#include <new>
#include <iostream>
#include <string>

#include "host/commands/chart.h"
#include "host/commands/demo.h"
#include "host/commands/outcomes.h"
#include "host/commands/replay.h"
#include "host/commands/report.h"
#include "host/commands/scan.h"
#include "host/commands/settings.h"
#include "host/commands/studies.h"
#include "host/commands/values.h"
#include "host/commands/watch.h"
#include "host/io/qelCsv.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelOutput.h"

#ifndef QEL_VERSION
// Only a fallback for builds that don't define QEL_VERSION themselves.
#define QEL_VERSION "0.0.0"
#endif

using namespace qelhost;

int main(int argc, char** argv) {
  // A result of 0 or more becomes the exit code at once, before CLI11 sees the arguments; a
  // negative one lets the normal run go on.
  if (const int rc = runCommandGuardIfAsked(argc, argv); rc >= 0) return rc;
  CLI::App app{"Qelvane: harmonic pattern and oscillator studies on price files.\n"
               "Price files are CSV with a header naming Date (or Datetime, Timestamp; a Time "
               "column is joined), Open, High, Low, Close and optional Volume, in any order and "
               "case, separated by commas, semicolons or tabs, oldest or newest bar first; "
               "Binance klines and MetaTrader 4 files need no header (docs/reading.md).\n"
               "Example: qelvane demo"};
  app.set_version_flag("--version", std::string("qelvane ") + QEL_VERSION, "Print the version and exit");
  // Exactly one subcommand must be given, which is why the loop below can stop at the first parsed
  // one.
  app.require_subcommand(1);

  // One line per subcommand (host/commands/<name>.h), in the order the help lists them.
  const Command commands[] = {
      setupReplay(app),
      setupScan(app),
      setupOutcomes(app),
      setupChart(app),
      setupStudies(app),
      setupSettings(app),
      setupValues(app),
      setupDemo(app),
      setupReport(app),
      setupWatch(app, argc, argv),
  };

  setProgramArguments(argc, argv);
  // The macro returns from main on a parse error, and also for --help and --version, so no command
  // runs then.
  CLI11_PARSE(app, argc, argv);
  try {
    // A CLI::App converts to true once it was parsed, which picks out the command the user named.
    for (const Command& c : commands)
      if (*c.app) {
        const int rc = c.run();
        // Output lost on a full disk or a closed pipe is a failed run, whatever the command.
        if (std::string error; !flushStdout(error)) {
          // Skips the message if the failure was already reported; the exit code 2 replaces rc
          // either way.
          if (!stdoutFailureTold()) std::cerr << "qelvane: " << error << "\n";
          return 2;
        }
        return rc;
      }
  } catch (const CsvError& e) {
    // Handlers are tried in order, so these input errors, with exit code 1, must stay ahead of the
    // general handler, which returns 2.
    std::cerr << "qelvane: " << e.what() << "\n";
    return 1;
  } catch (const InputFileError& e) {
    std::cerr << "qelvane: " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "qelvane: out of memory\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qelvane: " << e.what() << "\n";
    return 2;
  }
  // Parsing already fails without a subcommand, so this is only a fallback.
  return 0;
}
