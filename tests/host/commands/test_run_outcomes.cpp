// How a run of the real program ends on hostile input: the exit code and what it says, and that
// the good files of a run still give their output. Each row is one way a run used to go wrong.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("qel-outcomes-" + std::to_string(getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }

  // Runs qelvane with `args` (shell words); stdout goes to `stdoutTo` unless it is empty. The
  // timeout turns a run that blocks into a failed row instead of a hung suite.
  Outcome run(const std::string& args, const std::string& stdoutTo = "") const {
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const std::string cmd = "cd " + dir.string() + " && timeout 60 " + QEL_BIN_DIR + "/qelvane " +
                            args + " >" + (stdoutTo.empty() ? out.string() : stdoutTo) + " 2>" +
                            err.string();
    const int status = std::system(cmd.c_str());
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = stdoutTo.empty() ? slurp(out) : "";
    r.err = slurp(err);
    return r;
  }
  fs::path file(const std::string& name, const std::string& text) const {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

std::string goodCsv() { return slurp(qeltest::dataFile("aapl_daily_2013.csv")); }

// The first n bars of the good file.
std::string firstBars(size_t n) {
  const std::string all = goodCsv();
  size_t pos = 0;
  for (size_t k = 0; k <= n; ++k)
    if ((pos = all.find('\n', pos + 1)) == std::string::npos) return all;
  return all.substr(0, pos + 1);
}

TEST(RunOutcomes, StandardOutputThatCannotBeWrittenFailsTheRun) {
  Scratch s;
  s.file("good.csv", goodCsv());
  for (const char* args : {"scan good.csv", "scan good.csv --table", "replay good.csv --live 20",
                           "studies", "values good.csv", "outcomes good.csv --bars 300"}) {
    SCOPED_TRACE(args);
    const Outcome r = s.run(args, "/dev/full");
    EXPECT_EQ(r.code, 2);
    const std::string said = "qelvane: cannot write standard output: no space left on device";
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said twice";
    }
  }
}

TEST(RunOutcomes, AFifoOrADeviceIsRefusedAtOnce) {
  Scratch s;
  const fs::path fifo = s.dir / "prices.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& f : {fifo.string(), std::string("/dev/zero")}) {
    for (const std::string& args : {"scan " + f, "chart " + f + " -o x.png"}) {
      SCOPED_TRACE(args);
      const Outcome r = s.run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("qelvane: " + f + ": not a regular file"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(s.dir / "x.png"));
}

TEST(RunOutcomes, AHugeSparseFileIsRefusedAndTheGoodFileStillScanned) {
  Scratch s;
  s.file("good.csv", goodCsv());
  const fs::path big = s.dir / "big.csv";
  { std::ofstream(big) << "Date,Open,High,Low,Close\n"; }
  fs::resize_file(big, uintmax_t{100} << 30);  // 100 GB, sparse
  const Outcome alone = s.run("scan good.csv");
  ASSERT_EQ(alone.code, 0) << alone.err;
  for (const char* jobs : {"1", "4"}) {
    const Outcome r = s.run(std::string("scan big.csv good.csv --jobs ") + jobs);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("qelvane: big.csv: larger (107374182400 bytes) than the limit"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, alone.out);
  }
  // Every subcommand that reads price files takes the limit.
  for (const char* args : {"scan good.csv", "outcomes good.csv", "values good.csv", "replay good.csv",
                           "chart good.csv -o small.png", "report good.csv -o small.html"}) {
    SCOPED_TRACE(args);
    const Outcome limited = s.run(std::string(args) + " --max-file-size 1000");
    EXPECT_EQ(limited.code, 1);
    EXPECT_NE(limited.err.find("good.csv: larger"), std::string::npos) << limited.err;
  }
  const Outcome chart = s.run("chart big.csv -o big.png");
  EXPECT_EQ(chart.code, 1);
  EXPECT_NE(chart.err.find("big.csv: larger"), std::string::npos) << chart.err;
}

// Memory running out while one file is read is that file's error; the run goes on.
TEST(RunOutcomes, RunningOutOfMemoryOnOneFileLeavesTheOthers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  Scratch s;
  s.file("good.csv", goodCsv());
  const fs::path big = s.dir / "big.csv";
  { std::ofstream(big) << "Date,Open,High,Low,Close\n"; }
  fs::resize_file(big, uintmax_t{3} << 30);  // 3 GB, sparse, under a 1.5 GB address space
  const Outcome alone = s.run("scan good.csv");
  const std::string limited = "bash -c 'ulimit -v 1500000; exec " + std::string(QEL_BIN_DIR) + "/qelvane \"$@\"' qelvane ";
  for (const char* jobs : {"1", "3"}) {
    const std::string cmd = "cd " + s.dir.string() + " && timeout 60 " + limited +
                            "scan big.csv good.csv --max-file-size 100000000000 --jobs " + jobs +
                            " >stdout 2>stderr";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = slurp(s.dir / "stderr");
    EXPECT_NE(err.find("qelvane: big.csv: out of memory"), std::string::npos) << err;
    EXPECT_EQ(slurp(s.dir / "stdout"), alone.out);
  }
}

TEST(RunOutcomes, ABadFolderEntryIsReportedAndTheRestScanned) {
  Scratch s;
  s.file("prices/a.csv", goodCsv());
  s.file("prices/c.csv", firstBars(200));
  fs::create_symlink("loop.csv", s.dir / "prices" / "loop.csv");  // a link to itself
  const Outcome good = s.run("scan prices/a.csv prices/c.csv");
  ASSERT_EQ(good.code, 0) << good.err;
  const Outcome r = s.run("scan prices");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("qelvane: prices/loop.csv: cannot open file: too many levels of symbolic links"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.out, good.out);
  // A link into a folder the user may not read: only meaningful where permissions bind.
  if (geteuid() != 0) {
    s.file("locked/x.csv", goodCsv());
    fs::create_symlink(s.dir / "locked" / "x.csv", s.dir / "prices" / "b.csv");
    fs::permissions(s.dir / "locked", fs::perms::none);
    const Outcome p = s.run("scan prices");
    fs::permissions(s.dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(p.code, 1);
    EXPECT_NE(p.err.find("prices/b.csv: cannot open file: permission denied"), std::string::npos) << p.err;
    EXPECT_EQ(p.out, good.out);
  }
}

TEST(RunOutcomes, AThirtyBarFileScansAndChartsCleanly) {
  Scratch s;
  s.file("short.csv", firstBars(30));
  const Outcome scan = s.run("scan short.csv");
  EXPECT_EQ(scan.code, 0) << scan.err;
  EXPECT_EQ(scan.err, "");
  const Outcome chart = s.run("chart short.csv -o short.svg");
  EXPECT_EQ(chart.code, 0) << chart.err;
  EXPECT_TRUE(fs::is_regular_file(s.dir / "short.svg"));
}

// The temporary file's name used to be .NAME.part<PID>-<n>.EXT: links planted under every name
// the next few hundred processes could use must not be followed.
TEST(RunOutcomes, APlantedTemporaryNameLeavesItsTargetUntouched) {
  Scratch s;
  s.file("good.csv", firstBars(300));
  const fs::path victim = s.file("victim.txt", "precious");
  long last = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
  for (long pid = last + 1; pid < last + 400; ++pid)
    fs::create_symlink(victim, s.dir / (".chart.part" + std::to_string(pid) + "-0.png"));
  const Outcome r = s.run("chart good.csv -o chart.png");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.dir / "chart.png")));
  size_t links = 0;
  for (const auto& e : fs::directory_iterator(s.dir)) links += e.is_symlink();
  EXPECT_EQ(links, 399u);  // every planted link is still a link, none was renamed into place
}

TEST(RunOutcomes, AStudyWhoseLibraryIsMissingFailsTheChart) {
  Scratch s;
  s.file("good.csv", firstBars(300));
  fs::create_directories(s.dir / "alone");
  fs::copy_file(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", s.dir / "alone" / "libQEL_Sierra_64.so");
  const std::string plugin = " --plugin " + (s.dir / "alone" / "libQEL_Sierra_64.so").string();
  const Outcome r = s.run("chart good.csv -o c.png --study KRI" + plugin);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("could not load libqelcore_64.so from its folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scsf_QELSetup scsf_KRISetup"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s.dir / "c.png"));
  // A study that needs no library draws as before.
  const Outcome z = s.run("chart good.csv -o z.png --no-patterns --study \"Zorvin Bands\"" + plugin);
  EXPECT_EQ(z.code, 0) << z.err;
  const Outcome rp = s.run("replay good.csv --live 5" + plugin);
  EXPECT_EQ(rp.code, 2);
  EXPECT_NE(rp.err.find("could not load libqelcore_64.so"), std::string::npos) << rp.err;
}

// The symbol comes from the file name, which may hold any bytes: the JSON line stays valid.
TEST(RunOutcomes, ASymbolThatIsNotUtf8IsEscaped) {
  Scratch s;
  s.file("pr\xe9s\xc3\xa9.csv", goodCsv());  // a Latin-1 byte, then a real UTF-8 é
  const Outcome r = s.run("scan 'pr\xe9s\xc3\xa9.csv'");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.rfind("{\"symbol\":\"pr\\ufffds\xc3\xa9\",", 0), 0u) << r.out.substr(0, 60);
}

// A chart of every bar of a long file: memory grows with what is drawn and calculated, not by
// a kilobyte a bar of arrays no study uses (it was 1.1 KB a bar, 220 MB here).
TEST(RunOutcomes, ALongChartStaysSmall) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#endif
  Scratch s;
  std::string text = "Date,Open,High,Low,Close\n";
  char line[96];
  double p = 100;
  for (int k = 0; k < 200000; ++k) {
    const double c = p + ((k * 7919) % 13 - 6) * 0.1;
    const int day = k / 1440;  // minute bars, months of 28 days
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d,%.2f,%.2f,%.2f,%.2f\n", 2000 + day / 336,
                  1 + day / 28 % 12, 1 + day % 28, k / 60 % 24, k % 60, p,
                  std::max(p, c) + 0.2, std::min(p, c) - 0.2, c);
    text += line;
    p = c;
  }
  s.file("long.csv", text);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(s.dir.c_str()) != 0) _exit(99);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(99);
    const std::string program = std::string(QEL_BIN_DIR) + "/qelvane";
    execl(program.c_str(), program.c_str(), "chart", "long.csv", "-o", "long.png", "--last", "0",
          static_cast<char*>(nullptr));
    _exit(99);
  }
  int status = 0;
  struct rusage use {};
  ASSERT_EQ(wait4(child, &status, 0, &use), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(use.ru_maxrss, 100 * 1024) << "peak KB";
}

TEST(RunOutcomes, TickSizeMustBeFiniteAndPositive) {
  Scratch s;
  s.file("good.csv", firstBars(50));
  for (const char* command : {"chart good.csv -o t.png", "values good.csv", "watch good.csv"})
    for (const char* t : {"0", "-0.25", "inf", "nan", "1e999"}) {
      SCOPED_TRACE(std::string(command) + " " + t);
      const Outcome r = s.run(std::string(command) + " --tick-size " + t);
      EXPECT_NE(r.code, 0);
      EXPECT_NE(r.err.find("--tick-size"), std::string::npos) << r.err;
    }
  EXPECT_EQ(s.run("chart good.csv -o t.png --tick-size 0.01").code, 0);
}

}  // namespace
