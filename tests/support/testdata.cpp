#include "testdata.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qeltest {

std::vector<Bar> loadBars(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<Bar> bars;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream ss(line);
    Bar b{};
    std::string f;
    std::getline(ss, b.date, ',');
    std::getline(ss, f, ','); b.open = std::strtod(f.c_str(), nullptr);
    std::getline(ss, f, ','); b.high = std::strtod(f.c_str(), nullptr);
    std::getline(ss, f, ','); b.low = std::strtod(f.c_str(), nullptr);
    std::getline(ss, f, ','); b.close = std::strtod(f.c_str(), nullptr);
    b.volume = std::getline(ss, f, ',') ? std::strtod(f.c_str(), nullptr) : 0.0;
    bars.push_back(b);
  }
  return bars;
}

std::string dataFile(const std::string& name) { return std::string(QEL_DATA_DIR) + "/" + name; }

const std::vector<std::string>& allSeries() {
  static const std::vector<std::string> names = {"aapl_daily_2013.csv", "spx_daily.csv",
                                                 "eurusd_h1.csv", "btcusd_h4.csv", "fesx_m1.csv"};
  return names;
}

}  // namespace qeltest
