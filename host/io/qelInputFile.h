#pragma once
// Reading an input file whole, safely: only a regular file is read (a FIFO or a device would
// block or never end), and only up to a size limit checked before reading, so that a huge or
// sparse file is refused instead of exhausting memory.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/io/qelCsv.h"

namespace qelhost {

// What is wrong with an input file as a whole: what() is "FILE: REASON".
class InputFileError : public std::runtime_error {
 public:
  InputFileError(const std::string& file, const std::string& reason)
      : std::runtime_error(file + ": " + reason) {}
};

// Whether a folder entry's name is that of a price file: .csv, .CSV or .txt.
bool isPriceFileName(const std::string& name);

// The default limit: a quarter of the machine's memory (a file's bars take about as much again
// as its text, and a scan holds a few files at once), at least 64 MiB.
uint64_t defaultMaxFileSize();

// The whole content of the regular file at `path`; throws InputFileError (not a regular file,
// larger than maxBytes, cannot open or read it, with the system's reason).
std::string readInputFile(const std::string& path, uint64_t maxBytes);

// The bars of the price file at `path`, read as readInputFile reads it and parsed as `options`
// say; throws InputFileError (out of memory included) or CsvError. Says on standard error when
// the file was read in reverse, and what else the reading notices. With one timeframe in
// `options`, the bars come resampled to it.
BarSeries readPriceFile(const std::string& path, uint64_t maxBytes, const CsvOptions& options = {});

// "WHAT: REASON" with the system's reason for errno `err`, in lower case ("cannot open file:
// permission denied").
std::string systemReason(const std::string& what, int err);

}  // namespace qelhost
