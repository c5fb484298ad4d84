// Every way a run of the program can go wrong gives one message naming the file (and line),
// a non-zero exit, and leaves no output file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the built program through a shell on price files it cannot read and outputs it cannot
// write, then checks the exit code, the text on stderr and what is left on disk. Each test works
// in its own folder under the temporary directory, named by process id so that parallel runs do
// not collide. Removing that folder is the test's last step, so an ASSERT that fails leaves it in
// place.
struct Outcome {
  int code;
  std::string err;
};

Outcome runProgram(const std::string& args) {
  // The order of the redirections matters: stderr is first joined to the pipe, then stdout alone
  // goes to /dev/null. Swapped, both would be discarded.
  const std::string cmd = std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Outcome r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.err.append(buf, n);
  const int status = pclose(p);
  // pclose gives a wait status, not an exit code; a run that did not exit normally becomes -1,
  // which no exit code equals.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Case {
  const char* what;
  const char* content;  // nullptr: the file is not created
  const char* message;  // expected after "qelvane: <file>"
};

}  // namespace

TEST(ProgramErrors, EachBadPriceFileGetsOneClearMessage) {
  const fs::path dir = fs::temp_directory_path() / ("qel-errors-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Case cases[] = {
      {"missing", nullptr, ": cannot open file: no such file or directory"},
      {"empty", "", ":0: empty file (no header)"},
      {"header", "Day,Open,High,Low,Close\n2020-01-01,1,2,0.5,1.5\n",
       ":1: bad header \"Day,Open,High,Low,Close\": no Date column"},
      {"number", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,1.5\n2020-01-02,1,x,0.5,1\n",
       ":3: High: bad number \"x\""},
      {"order", "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1.5\n2020-01-03,1,2,0.5,1.5\n2020-01-01,1,2,0.5,1\n",
       ":4: Date: \"2020-01-01\" is before the previous bar's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / (std::string(c.what) + ".csv");
    if (c.content) std::ofstream(file) << c.content;
    const fs::path png = dir / (std::string(c.what) + ".png");
    for (const std::string& args :
         {"scan " + file.string(), "chart " + file.string() + " -o " + png.string()}) {
      SCOPED_TRACE(args);
      const Outcome r = runProgram(args);
      EXPECT_NE(r.code, 0);
      // rfind with position 0 can match only at the start, so this is a prefix test and the
      // message may go on after the expected part.
      EXPECT_EQ(r.err.rfind("qelvane: " + file.string() + c.message, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(png));
  }
  // An unreadable file: only meaningful where permissions bind the test's user.
  if (geteuid() != 0) {
    const fs::path file = dir / "locked.csv";
    std::ofstream(file) << "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,1.5\n";
    // Deleting a file needs rights on its folder, not on the file, so remove_all below still
    // works.
    fs::permissions(file, fs::perms::none);
    const Outcome r = runProgram("scan " + file.string());
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
  }
  fs::remove_all(dir);
}

TEST(ProgramErrors, UnwritableOutputLeavesNothingBehind) {
  const fs::path dir = fs::temp_directory_path() / ("qel-out-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string bars = std::string(QEL_DATA_DIR) + "/aapl_daily_2013.csv";
  const fs::path target = dir / "missing-folder" / "chart.png";
  const Outcome r = runProgram("chart " + bars + " -o " + target.string());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err.rfind("qelvane: cannot write " + target.string(), 0), 0u) << r.err;
  // A chart that is written leaves only the finished file, under its own name.
  const fs::path ok = dir / "chart.svg";
  ASSERT_EQ(runProgram("chart " + bars + " -o " + ok.string()).code, 0);
  size_t files = 0;
  // Counts files directly in the folder, so a leftover from either run beside chart.svg would make
  // this 2.
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_GT(fs::file_size(ok), 1000u);
  fs::remove_all(dir);
}
