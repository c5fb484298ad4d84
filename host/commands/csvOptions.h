#pragma once
// How a subcommand reads its price files: the options every subcommand that reads them takes.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "host/io/qelCsv.h"
#include "host/io/qelResample.h"

namespace qelhost {

inline void addCsvOptions(CLI::App& command, CsvOptions& options) {
  command.add_flag("--adjusted", options.adjusted,
                   "Scale open, high and low by Adj Close / Close and take Adj Close as the close "
                   "(the file needs an Adj Close column), e.g. --adjusted");
  command.add_option("--date-format", options.dateFormat,
                     "strptime-style form of the file's time stamps, with a Date and a Time column "
                     "joined by a space, e.g. --date-format %m/%d/%Y or --date-format "
                     "\"%d.%m.%Y %H:%M\". Without it: YYYY-MM-DD, YYYY/MM/DD, YYYY.MM.DD or "
                     "YYYYMMDD with an optional time, ISO 8601 with Z or an offset (read as UTC), "
                     "epoch seconds or milliseconds, and day-first or month-first dates when a day "
                     "above 12 somewhere in the file tells which");
}

// --timeframe: the file's bars resampled before anything else sees them. `several`: the command
// takes a list too, giving one set of results per timeframe.
inline void addTimeframeOption(CLI::App& command, std::vector<Timeframe>& timeframes, bool several) {
  command
      .add_option_function<std::string>(
          "--timeframe",
          [&timeframes](const std::string& text) {
            std::string error;
            if (!parseTimeframes(text, timeframes, error)) throw CLI::ValidationError(error);
          },
          several ? "Resample the bars to 5m, 15m, 30m, 1h, 4h, 1d or 1w (UTC, weeks from Monday; the "
                    "newest bar may be forming); several separated by commas give one set of rows "
                    "per timeframe, e.g. --timeframe 4h or --timeframe 1h,4h,1d"
                  : "Resample the bars to 5m, 15m, 30m, 1h, 4h, 1d or 1w (UTC, weeks from Monday; the "
                    "newest bar may be forming), e.g. --timeframe 4h")
      ->check(CLI::Validator(
          [several](std::string& text) -> std::string {
            std::vector<Timeframe> t;
            std::string error;
            if (!parseTimeframes(text, t, error)) return error;
            if (!several && t.size() > 1) return "takes one timeframe here, not " + quoteField(text);
            return {};
          },
          "TIMEFRAME"));
}

inline void addTimeframeOption(CLI::App& command, CsvOptions& options, bool several) {
  addTimeframeOption(command, options.timeframes, several);
}

// The price file a subcommand reads, its one positional argument.
inline void addPriceFileArgument(CLI::App& command, std::string& file) {
  command
      .add_option("file", file,
                  "Price file: Date,Open,High,Low,Close[,Volume] or an export (Yahoo, yfinance, "
                  "Binance klines, MetaTrader 4 or 5), e.g. data/spx_daily.csv")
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

// The memory budget of a command that holds several files at once, and its file limit, which
// is derived from the budget unless given.
inline void addMemoryOptions(CLI::App& command, uint64_t& maxMemory, uint64_t& maxFileSize,
                             const char* sharedBy) {
  command.add_option("--max-memory", maxMemory,
                     std::string("Memory the price files in hand may take in all, in bytes or with "
                                 "a unit (KB, MB, GB: powers of 1024); ") + sharedBy +
                         " share it, a file may take half of a share as text (its bars take about "
                         "as much again), and a file that needs more is refused while the others go "
                         "on (default: half of this machine's memory), e.g. --max-memory 4GB")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  command.add_option("--max-file-size", maxFileSize,
                     "Largest price file read, in bytes; a larger one is refused unread (default: "
                     "what --max-memory gives), e.g. --max-file-size 2000000000")
      ->check(CLI::PositiveNumber);
}

}  // namespace qelhost
