// Output files written under a temporary name: the name is not guessable, the file is made
// exclusively and written only through its descriptor, an existing output keeps its mode, and no
// temporary file is left behind, on an error or when the program is stopped by a signal.
#include <gtest/gtest.h>

#include "tests/support/testdata.h"
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "host/io/qelAtomicFile.h"

namespace fs = std::filesystem;
using qelhost::AtomicFile;

namespace {

// A scratch folder of this file's own.
struct Folder : qeltest::ScratchFolder {
  explicit Folder(const std::string& name) : ScratchFolder("atomic-" + name) {}
  size_t entries() const {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AtomicFile, TemporaryNamesAreRandomAndKeepTheExtension) {
  Folder f("names");
  std::set<std::string> names;
  for (int k = 0; k < 20; ++k) {
    AtomicFile a((f.dir / "chart.png").string());
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(fs::path(a.tempPath()).parent_path(), f.dir);
    EXPECT_EQ(fs::path(a.tempPath()).extension(), ".png");
    EXPECT_EQ(fs::path(a.tempPath()).filename().string().find(std::to_string(getpid())), std::string::npos);
    names.insert(a.tempPath());
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(f.entries(), 0u);  // none committed, none left
}

TEST(AtomicFile, CommitReplacesTheTargetAndKeepsItsMode) {
  Folder f("mode");
  const fs::path target = f.dir / "out.txt";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  {
    AtomicFile a(target.string());
    ASSERT_TRUE(a.ok());
    a.stream() << "new";
    std::string error;
    ASSERT_TRUE(a.commit(error)) << error;
  }
  EXPECT_EQ(readAll(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(f.entries(), 1u);
}

// Whoever may delete files in the folder swaps the temporary file for a link before anything is
// written: the bytes still go to the file created, the link's target is untouched, and the link
// never becomes the output.
TEST(AtomicFile, ALinkSwappedInForTheTemporaryFileGetsNothing) {
  Folder f("swap");
  const fs::path victim = f.dir / "victim";
  std::ofstream(victim) << "secret";
  const fs::path target = f.dir / "out.csv";
  for (bool viaStream : {true, false}) {
    SCOPED_TRACE(viaStream ? "stream" : "write");
    AtomicFile a(target.string());
    ASSERT_TRUE(a.ok());
    fs::remove(a.tempPath());
    fs::create_symlink(victim, a.tempPath());
    if (viaStream) a.stream() << "planted?";
    else EXPECT_TRUE(a.write("planted?", 8));
    std::string error;
    EXPECT_FALSE(a.commit(error));
    EXPECT_NE(error.find("was replaced while it was written"), std::string::npos) << error;
    EXPECT_EQ(readAll(victim), "secret");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    fs::remove(a.tempPath());
  }
}

TEST(AtomicFile, AFailedWriteSaysWhyAndCommitsNothing) {
  Folder f("full");
  const fs::path target = f.dir / "out.txt";
  AtomicFile a(target.string());
  ASSERT_TRUE(a.ok());
  // The descriptor is the file's; make writes to it fail as a full disk does.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  a.stream() << std::string(100000, 'x');
  std::string error;
  const bool committed = a.commit(error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(committed);
  EXPECT_EQ(error, "cannot write " + target.string() + ": file too large");
  EXPECT_EQ(a.writeError(), error);
  EXPECT_EQ(f.entries(), 0u);
}

TEST(AtomicFile, ANewFileGetsTheUmasksMode) {
  Folder f("umask");
  const mode_t old = ::umask(027);
  const fs::path target = f.dir / "new.txt";
  {
    AtomicFile a(target.string());
    std::string error;
    ASSERT_TRUE(a.commit(error)) << error;
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFile, FailuresSayWhyAndLeaveNothing) {
  Folder f("fail");
  AtomicFile missing((f.dir / "no-such-folder" / "x.png").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  std::string error;
  EXPECT_FALSE(missing.commit(error));

  fs::create_directories(f.dir / "taken" / "inside");  // a folder, not empty: rename fails
  {
    AtomicFile a((f.dir / "taken").string());
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(a.commit(error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(a.tempPath()));
  }
  EXPECT_EQ(f.entries(), 1u);
}

TEST(AtomicFile, ASignalRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    Folder f("signal" + std::to_string(sig));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AtomicFile a((f.dir / "chart.svg").string());
      a.stream() << "half" << std::flush;
      ::raise(sig);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(f.entries(), 0u);
  }
}

}  // namespace
