// qelvane scan on worker processes: a worker killed in the middle of a file is reported for that
// file, the file waiting behind it and the others come out as a scan on one job gives them, and
// nothing hangs. The workers killed are forks of the scan; the ones started in their place are
// new programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testdata.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<std::string> jsonLinesOf(const std::string& text, const std::string& symbol) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.find("{\"symbol\":\"" + symbol + "\"") == 0) out.push_back(l);
  return out;
}

}  // namespace

TEST(ScanWorkers, AKilledWorkerIsReportedForItsFileAndTheRestGoOn) {
  const fs::path dir = fs::temp_directory_path() / ("qelvane_workers_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "in");
  // Two long files, taken first as the largest, and short ones behind them: enough that each
  // worker has a second file waiting when it is killed.
  const std::string minute = slurp(qeltest::dataFile("minute_m1.csv"));
  for (const char* name : {"big_a.csv", "big_b.csv"}) std::ofstream(dir / "in" / name) << minute;
  std::vector<std::string> small;
  for (const std::string source : {"aapl_daily_2013", "spx_daily", "eurusd_h1"}) {
    // The newest 1,200 bars keep the short files short in the replay of every bar.
    std::istringstream in(slurp(qeltest::dataFile(source + ".csv")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (const char* copy : {"", "_2"}) {
      small.push_back(source + copy + ".csv");
      std::ofstream f(dir / "in" / small.back());
      f << lines[0] << "\n";
      for (size_t k = lines.size() > 1200 ? lines.size() - 1200 : 1; k < lines.size(); ++k) f << lines[k] << "\n";
    }
  }

  const std::string program = std::string(QEL_BIN_DIR) + "/qelvane";
  std::vector<std::string> args = {program, "scan", (dir / "in").string(), "--jobs", "2", "--every-bar",
                                   "--bars", "30000"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Both workers started and busy with the long files: kill them.
  std::vector<pid_t> workers;
  const auto t0 = std::chrono::steady_clock::now();
  while (workers.size() < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    workers = childrenOf(pid);
  }
  ASSERT_EQ(workers.size(), 2u);
  // Forks: the program's own command line, without the worker flag a new program is given.
  for (pid_t w : workers) EXPECT_EQ(slurp("/proc/" + std::to_string(w) + "/cmdline").find("--worker"), std::string::npos);
  // A scan draws nothing: the drawing libraries, most of a start, stay unloaded.
  EXPECT_EQ(slurp("/proc/" + std::to_string(pid) + "/maps").find("libcairo"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (pid_t w : workers) kill(w, SIGKILL);

  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    ASSERT_LT(waited, 6000) << "the scan hangs after its workers died";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string out = slurp(dir / "out.txt"), err = slurp(dir / "err.txt");
  for (const char* name : {"big_a.csv", "big_b.csv"})
    EXPECT_NE(err.find((dir / "in" / name).string() + ": the scan worker killed by signal 9"),
              std::string::npos)
        << err;
  EXPECT_TRUE(jsonLinesOf(out, "big_a").empty());

  // The short files as a scan on one job gives them.
  const std::string one = program + " scan --jobs 1 --every-bar --bars 30000";
  for (const std::string& name : small) {
    SCOPED_TRACE(name);
    const std::string cmd = one + " " + (dir / "in" / name).string() + " > " + (dir / "one.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string symbol = fs::path(name).stem().string();
    const auto want = jsonLinesOf(slurp(dir / "one.txt"), symbol);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(jsonLinesOf(out, symbol), want);
  }
  fs::remove_all(dir);
}
