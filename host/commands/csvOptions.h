#pragma once
// How a subcommand reads its price files: the options every subcommand that reads them takes.
#include <CLI/CLI.hpp>

#include "qelCsv.h"

namespace qelhost {

inline void addCsvOptions(CLI::App& command, CsvOptions& options) {
  command.add_flag("--adjusted", options.adjusted,
                   "Scale open, high and low by Adj Close / Close and take Adj Close as the close "
                   "(the file needs an Adj Close column), e.g. --adjusted");
  command.add_option("--date-format", options.dateFormat,
                     "strptime-style form of the file's time stamps, with a Date and a Time column "
                     "joined by a space; needed for day-first and month-first dates, e.g. "
                     "--date-format %m/%d/%Y or --date-format \"%d.%m.%Y %H:%M\". Without it: "
                     "YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD with an optional time, ISO 8601 with Z or "
                     "an offset (read as UTC), epoch seconds or milliseconds");
}

}  // namespace qelhost
