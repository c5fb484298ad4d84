// The program against files set up to mislead it: a link swapped in for an output while it is
// written, outputs that name an input, a folder with a link to a file that is no price file, a
// symbol made to run as a spreadsheet formula, and adjusted prices out of range.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder of this file's own.
struct Folder : qeltest::ScratchFolder {
  explicit Folder(const std::string& name) : ScratchFolder("hostile-" + name) {}
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

qeltest::ShellRun qelvane(const std::string& args) {
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>&1");
}

// Swaps every temporary file that appears in `folder` for a link to `victim`, as soon as
// inotify tells of it, until stopped: what an unprivileged owner of the output folder can do.
class LinkSwapper {
 public:
  LinkSwapper(const fs::path& folder, const fs::path& victim) : _folder(folder), _victim(victim) {
    _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd >= 0) inotify_add_watch(_fd, folder.c_str(), IN_CREATE);
    _thread = std::thread([this] { run(); });
  }
  ~LinkSwapper() {
    _stop = true;
    _thread.join();
    if (_fd >= 0) close(_fd);
  }
  bool watching() const { return _fd >= 0; }
  int swaps() const { return _swaps.load(); }

 private:
  void run() {
    alignas(inotify_event) char buf[4096];
    while (!_stop) {
      pollfd p{_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(_fd, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || e->name[0] != '.') continue;  // temporary files start with a dot
        const fs::path temp = _folder / e->name;
        if (unlink(temp.c_str()) == 0 && symlink(_victim.c_str(), temp.c_str()) == 0) ++_swaps;
      }
    }
  }

  fs::path _folder, _victim;
  int _fd = -1;
  std::atomic<bool> _stop{false};
  std::atomic<int> _swaps{0};
  std::thread _thread;
};

TEST(HostileFiles, ALinkSwappedInForTheOutputWritesNothingOutsideIt) {
  Folder f("swap");
  const fs::path mal = f.dir / "mal", outside = f.dir / "outside";
  fs::create_directories(mal);
  fs::create_directories(outside);
  const fs::path victim = outside / "root-only";
  const std::string spx = qeltest::dataFile("spx_daily.csv");
  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"chart png", "chart " + spx + " --last 200 -o " + q(mal / "chart.png")},
      {"chart svg", "chart " + spx + " --last 200 -o " + q(mal / "chart.svg")},
      {"report", "report " + spx + " --per-file 1 -o " + q(mal / "report.html")},
      {"outcomes", "outcomes --bars 400 " + spx + " --patterns " + q(mal / "p.csv") + " -o " + q(mal / "o.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int swapped = 0;
    // The swap must land before the program is done with the file; a few tries make sure one did.
    for (int attempt = 0; attempt < 5 && swapped == 0; ++attempt) {
      std::ofstream(victim, std::ios::trunc) << "secret";
      LinkSwapper swapper(mal, victim);
      ASSERT_TRUE(swapper.watching());
      const qeltest::ShellRun r = qelvane(c.args);
      swapped = swapper.swaps();
      EXPECT_TRUE(readAll(victim) == "secret") << "the output went through the link\n" << r.out;
      if (swapped > 0) {
        EXPECT_NE(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("was replaced while it was written"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Wrote"), std::string::npos) << r.out;
      }
      // Whatever the program did, no output became a link to somewhere else.
      for (const auto& e : fs::directory_iterator(mal)) {
        const bool temporary = e.path().filename().string()[0] == '.';
        EXPECT_TRUE(temporary || !fs::is_symlink(e.path())) << e.path();
      }
      for (const auto& e : fs::directory_iterator(mal)) fs::remove(e.path());
    }
    EXPECT_GT(swapped, 0) << "the link never went in before the program finished";
  }
}

TEST(HostileFiles, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  Folder f("same");
  const fs::path x = f.dir / "x.csv", folder = f.dir / "watch";
  fs::copy_file(qeltest::dataFile("spx_daily.csv"), x);
  fs::create_directories(folder);
  fs::copy_file(x, folder / "a.csv");
  fs::create_symlink(x, f.dir / "link.csv");
  fs::create_hard_link(x, f.dir / "hard.png");
  const std::string before = readAll(x);
  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"report over its input", "report " + q(x) + " -o " + q(x)},
      {"report over a file of its folder", "report " + q(folder) + " -o " + q(folder / "a.csv")},
      {"patterns over the input", "outcomes --bars 300 " + q(x) + " --patterns " + q(x)},
      {"image over the input's hard link", "outcomes --bars 300 " + q(f.dir / "hard.png") + " -o " + q(x)},
      {"chart through a link", "chart " + q(f.dir / "link.csv") + " -o " + q(f.dir / "hard.png")},
      {"chart over its input by another path", "chart " + q(x) + " -o " + q(f.dir / "." / "hard.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qeltest::ShellRun r = qelvane(c.args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(": it is the input file "), std::string::npos) << r.out;
    EXPECT_TRUE(readAll(x) == before);
    EXPECT_TRUE(readAll(folder / "a.csv") == before);
  }
  size_t entries = 0;
  for (auto it = fs::directory_iterator(f.dir); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 4u);  // no temporary file left, nothing new
}

// A file named to run as a formula in a spreadsheet: its symbol is text in every CSV written.
TEST(HostileFiles, ASymbolThatLooksLikeAFormulaIsWrittenAsText) {
  Folder f("formula");
  const std::string symbol = "=2+5+cmd|' -c calc'!A0";
  fs::copy_file(qeltest::dataFile("spx_daily.csv"), f.dir / (symbol + ".csv"));
  const fs::path patterns = f.dir / "p.out";
  struct Case {
    const char* what;
    std::string args;
    fs::path file;  // the CSV written; empty: standard output
  };
  const Case cases[] = {
      {"scan", "scan --format csv " + q(f.dir), {}},
      {"outcomes by symbol", "outcomes --bars 600 --csv --by symbol " + q(f.dir) + " 2>/dev/null", {}},
      {"outcomes patterns", "outcomes --bars 600 " + q(f.dir) + " --patterns " + q(patterns), patterns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qeltest::ShellRun r = qelvane(c.args);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string text = c.file.empty() ? r.out : readAll(c.file);
    size_t rows = 0;
    for (size_t at = text.find(symbol); at != std::string::npos; at = text.find(symbol, at + 1)) {
      ++rows;
      EXPECT_EQ(text[at - 1], '\'') << text.substr(at > 40 ? at - 40 : 0, 80);
    }
    EXPECT_GT(rows, 0u) << text.substr(0, 400);
  }
}

// A link in a scanned folder to a private file, and a private file given by name: nothing of
// either reaches a message or the report; a link to a price file elsewhere is still followed.
TEST(HostileFiles, APrivateFileBehindALinkLeaksNothing) {
  Folder f("shadow");
  const fs::path secret = f.dir / "shadow", folder = f.dir / "scanned";
  std::ofstream(secret) << "root:$6$secretsalt$hash:19000:0:99999:7:::\nbin:*:19000:0:99999:7:::\n";
  fs::create_directories(folder);
  fs::create_symlink(secret, folder / "evil.csv");
  fs::create_symlink(qeltest::dataFile("spx_daily.csv"), folder / "spx.csv");
  const fs::path page = f.dir / "r.html";
  const std::string cases[] = {
      "scan " + q(folder),
      "scan " + q(secret),
      "outcomes --bars 300 " + q(folder),
      "report --per-file 1 " + q(folder) + " " + q(secret) + " -o " + q(page),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const qeltest::ShellRun r = qelvane(args);
    const std::string shown = r.out + (fs::exists(page) ? readAll(page) : "");
    EXPECT_EQ(shown.find("secretsalt"), std::string::npos) << r.out;
    EXPECT_EQ(shown.find("root:$"), std::string::npos) << r.out;
    EXPECT_EQ(shown.find("99999:7"), std::string::npos) << r.out;
    EXPECT_EQ(shown.find("evil"), std::string::npos) << r.out;  // the link is not taken at all
    if (args.find(q(secret)) != std::string::npos) {
      EXPECT_NE(shown.find(secret.string() + ":1: not a price file"), std::string::npos) << r.out;
    }
    if (args.rfind("scan " + q(folder), 0) == 0) {
      EXPECT_NE(r.out.find("spx"), std::string::npos) << r.out;
    }
  }
}

// Adjusted prices are held to the limits written ones are: the bar is refused at its line, by
// every command, and no engine ever sees it.
TEST(HostileFiles, AnAdjustedPriceOutOfRangeIsRefusedAtItsLine) {
  Folder f("adjusted");
  const fs::path file = f.dir / "adj.csv";
  std::ofstream(file) << "Date,Open,High,Low,Close,Adj Close\n"
                         "2020-01-01,100,101,99,100,100\n"
                         "2020-01-02,100,100.46,99,100,1e15\n"
                         "2020-01-03,100,101,99,100,100\n";
  const std::string said = file.string() + ":3: High adjusted by Adj Close \"1e15\" is 1.0046e+15, above 1e15";
  const std::string cases[] = {
      "values --adjusted " + q(file),
      "values --adjusted --study KRI " + q(file),
      "scan --adjusted " + q(file),
      "chart --adjusted " + q(file) + " -o " + q(f.dir / "c.png"),
      "replay --adjusted --ticks 2 " + q(file),
      "outcomes --adjusted " + q(file),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const qeltest::ShellRun r = qelvane(args);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(f.dir / "c.png"));
}

// One memory budget for a scan: each of the jobs gets its share, a file that does not fit its
// share is refused with the reason, and the others are scanned as they are alone.
TEST(HostileFiles, AFileOverItsShareOfMemoryIsRefusedAndTheOthersGoOn) {
  Folder f("budget");
  const std::string small = qeltest::minuteSeriesText(3000);  // about 150 KB
  std::ofstream(f.dir / "a.csv") << small;
  std::ofstream(f.dir / "c.csv") << small;
  std::ofstream(f.dir / "big.csv") << qeltest::minuteSeriesText(30000);
  // Short lines: within the size limit, but a bar each takes more than its line.
  {
    std::ofstream tiny(f.dir / "d.csv");
    tiny << "Date,Open,High,Low,Close\n";
    for (int k = 0; k < 30000; ++k) tiny << 1600000000 + 60 * k << ",1,1,1,1\n";  // 570 KB
  }
  const std::string program = std::string(QEL_BIN_DIR) + "/qelvane ";
  const qeltest::ShellRun alone =
      qeltest::runShell(program + "scan " + q(f.dir / "a.csv") + " " + q(f.dir / "c.csv") + " 2>/dev/null");
  ASSERT_EQ(alone.code, 0);
  // 3 jobs share 1.5 MB: 500 KB each, files up to 250 KB.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string args = "scan --max-memory 1500000 --jobs " + std::string(jobs) + " " +
                             q(f.dir / "a.csv") + " " + q(f.dir / "big.csv") + " " + q(f.dir / "c.csv") +
                             " " + q(f.dir / "d.csv");
    const qeltest::ShellRun out = qeltest::runShell(program + args + " 2>/dev/null");
    const qeltest::ShellRun err = qeltest::runShell(program + args + " 2>&1 >/dev/null");
    EXPECT_EQ(out.code, 1);
    EXPECT_TRUE(out.out == alone.out) << "the other files' patterns changed";
    const std::string limit = std::string(jobs) == "3" ? "250000" : "750000";
    EXPECT_NE(err.out.find("big.csv: larger (1311967 bytes) than the limit of " + limit + " bytes"),
              std::string::npos) << err.out;
    if (std::string(jobs) == "1") {
      EXPECT_NE(err.out.find("d.csv: its text and bars need 2010121 bytes, more than the 1500000 bytes"),
                std::string::npos) << err.out;
    } else {
      EXPECT_NE(err.out.find("d.csv: larger (570025 bytes) than the limit of 250000 bytes"), std::string::npos)
          << err.out;
    }
  }
}

}  // namespace
