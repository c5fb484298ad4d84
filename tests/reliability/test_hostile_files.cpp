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

struct Folder {
  fs::path dir;
  explicit Folder(const std::string& name)
      : dir(fs::temp_directory_path() / ("qel-hostile-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() { fs::remove_all(dir); }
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

}  // namespace
