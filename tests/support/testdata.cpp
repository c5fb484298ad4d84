/*
 * Supplies the tests with price series as files and as parsed bars, runs shell commands and owns
 * temporary folders. A caller turns a series name into a path with dataFile and passes that path
 * to loadBars. Asking for the minute series first builds its text in memory and brings the file on
 * disk into line with it, once per process. The text depends on nothing but the bar count, so
 * processes running side by side agree on the content.
 */
#include "tests/support/testdata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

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
    // Volume is optional: with no sixth field getline fails and the bar gets 0.
    b.volume = std::getline(ss, f, ',') ? std::strtod(f.c_str(), nullptr) : 0.0;
    bars.push_back(b);
  }
  return bars;
}

namespace {

const char* const kMinuteName = "minute_m1.csv";
const int kMinuteBars = 30000;

// Advances the caller's state in place, so the order of calls decides which draw gets which value;
// unsigned wraparound is defined, hence the same on every platform.
uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform in [0, 1).
double unit(uint64_t& s) { return double(splitmix(s) >> 11) / 9007199254740992.0; }

// Written once per build folder; ctest runs test processes side by side, so the file is made
// under a private name and renamed into place.
std::string generatedMinuteFile() {
  // If the lambda throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    const std::filesystem::path dir = std::filesystem::path(QEL_BIN_DIR) / ".." / "testdata";
    std::filesystem::create_directories(dir);
    path = (dir / kMinuteName).string();
    const std::string text = minuteSeriesText(kMinuteBars);
    std::ifstream old(path, std::ios::binary);
    std::stringstream have;
    have << old.rdbuf();
    // A file that already matches is left untouched; a missing or outdated one is written anew.
    if (old && have.str() == text) return;
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
      // The inner scope closes the stream before the rename.
      std::ofstream out(tmp, std::ios::binary);
      out << text;
      if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, path);
  });
  return path;
}

}  // namespace

std::string minuteSeriesText(int bars) {
  uint64_t seed = 20060102;
  std::string out = "Date,Open,High,Low,Close,Volume\n";
  int day = 2, month = 1, minute = 9 * 60 + 1;
  double price = 3600.0, drift = 0.0;
  char line[128];
  for (int n = 0; n < bars;) {
    // Minute 1320 (22:00) still gets its turn; 1321 rolls over to 09:01 (541) of the next day.
    // Stopping at day 28 keeps dates valid in every month.
    if (minute > 22 * 60) {
      minute = 9 * 60 + 1;
      if (++day > 28) { day = 1; ++month; }
    }
    const int hh = minute / 60, mm = minute % 60;
    // Advanced before the skip below, so a minute without a trade leaves a hole in the times; n
    // counts written bars only.
    ++minute;
    if (unit(seed) < 0.03) continue;  // a minute with no trade
    // A slowly turning drift makes swings of tens of points, as an index future shows intraday.
    drift = 0.97 * drift + 0.4 * (unit(seed) - 0.5);
    const double open = price;
    // Whole-point closes lose nothing in the %.0f output, and each bar opens exactly at the
    // previous close.
    double close = std::round(open + drift + 3.0 * (unit(seed) - 0.5));
    if (unit(seed) < 0.2) close = open;
    // The second draw happens only if the first is below 0.6, so reordering these lines changes
    // the whole series after them. Example: open 3600, close 3602, second draw 0.5 gives
    // floor(1.5) = 1 and a high of 3603.
    const double high = std::max(open, close) + (unit(seed) < 0.6 ? std::floor(unit(seed) * 3) : 0);
    const double low = std::min(open, close) - (unit(seed) < 0.6 ? std::floor(unit(seed) * 3) : 0);
    const int volume = 1 + int(unit(seed) * 400);
    std::snprintf(line, sizeof line, "2006-%02d-%02d %02d:%02d:00,%.0f,%.0f,%.0f,%.0f,%d\n", month, day,
                  hh, mm, open, high, low, close, volume);
    out += line;
    price = close;
    ++n;
  }
  return out;
}

std::string dataFile(const std::string& name) {
  if (name == kMinuteName) return generatedMinuteFile();
  return std::string(QEL_DATA_DIR) + "/" + name;
}

const std::vector<std::string>& allSeries() {
  static const std::vector<std::string> names = {"aapl_daily_2013.csv", "spx_daily.csv",
                                                 "eurusd_h1.csv", "btcusd_h4.csv", kMinuteName};
  return names;
}

#if !defined(_WIN32)
ShellRun runShell(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Output is drained to the end before pclose waits, so the command cannot stall on a full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
#endif

ScratchFolder::ScratchFolder(const std::string& name) {
  dir = std::filesystem::temp_directory_path() / ("qel-" + name + "-" + std::to_string(getpid()));
  std::error_code ec;
  // Clears leftovers of an earlier process that had the same id.
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace qeltest
