#pragma once
// qelvane report: one self-contained HTML page for a watch-list: the newest patterns of every
// file in a sortable table, each with its chart (drawn in the browser by the bundled charting
// library, or a picture with --static), and how such patterns played out.
#include <cstdint>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/io/qelCsv.h"
#include "host/io/qelInputFile.h"

namespace qelhost {

struct ReportOptions {
  std::vector<std::string> inputs;  // price files and folders of them
  std::string out;                  // the .html file
  std::string plugin;
  std::string theme = "light";
  int perFile = 5;  // the newest N confirmed and pending patterns of each file
  int width = 720, height = 340;  // of each chart
  bool outcomes = true;           // the outcome statistics of the files
  bool staticPage = false;        // pictures in the page instead of charts drawn in the browser
  CsvOptions csv;                 // how the files are read
  uint64_t maxFileSize = defaultMaxFileSize();
};

Command setupReport(CLI::App& app);
// Writes the page; 1 when a file could not be read (the page lists it), 2 for bad options.
int runReport(const ReportOptions& o);

}  // namespace qelhost
