#pragma once
// How a subcommand reads its price files: the options every subcommand that reads them takes.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "host/io/qelCsv.h"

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

// The price file a subcommand reads, its one positional argument.
inline void addPriceFileArgument(CLI::App& command, std::string& file) {
  command
      .add_option("file", file,
                  "Price file: Date,Open,High,Low,Close[,Volume], oldest first, e.g. data/spx_daily.csv")
      ->required();
}

// The limit every subcommand that reads price files takes, so that none reads a huge file whole.
inline void addMaxFileSizeOption(CLI::App& command, uint64_t& maxFileSize) {
  command.add_option("--max-file-size", maxFileSize,
                     "Largest price file read, in bytes; a larger one is refused unread (default: a "
                     "quarter of this machine's memory), e.g. --max-file-size 2000000000")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
}

}  // namespace qelhost
