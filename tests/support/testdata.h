#pragma once
// Real price bars for tests, read from the shared data folder or the bundled sample.
#include <string>
#include <vector>

namespace qeltest {

struct Bar {
  std::string date;
  double open, high, low, close, volume;
};

// Reads a Date,Open,High,Low,Close[,Volume] file; throws std::runtime_error on a bad file.
std::vector<Bar> loadBars(const std::string& path);

// Full path of a file in the shared data folder.
std::string dataFile(const std::string& name);

// The series every real-data test runs over.
const std::vector<std::string>& allSeries();

}  // namespace qeltest
