#pragma once
// Price bars for tests: the real series in tests/data, the bundled sample, and a generated minute series.
#include <filesystem>
#include <string>
#include <vector>

namespace qeltest {

struct Bar {
  std::string date;
  double open, high, low, close, volume;
};

// Reads a Date,Open,High,Low,Close[,Volume] file; throws std::runtime_error on a bad file.
std::vector<Bar> loadBars(const std::string& path);

// Full path of a file in tests/data; "minute_m1.csv" is the generated minute series.
std::string dataFile(const std::string& name);

// The series every real-data test runs over: the four real ones and the generated minute series.
const std::vector<std::string>& allSeries();

// What a shell command printed on standard output, and its exit code (-1: it did not exit).
struct ShellRun {
  int code = -1;
  std::string out;
};
#if !defined(_WIN32)
ShellRun runShell(const std::string& command);  // through popen
#endif

// A fresh, empty folder "qel-NAME-PID" in the system's temporary folder, removed at the end.
struct ScratchFolder {
  std::filesystem::path dir;
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// CSV text of a deterministic one-minute series of whole-point prices (sessions 09:01-22:00 with
// holes and flat bars, as an index future trades): the same text on every machine and every run.
std::string minuteSeriesText(int bars);

}  // namespace qeltest
