// Where and when the plug-in binds qelcore. Each case runs its own copy of the plug-in from a
// folder of its own, so each starts with an unbound table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/plugin/studyHarness.h"

using namespace studytest;
namespace fs = std::filesystem;

namespace {

fs::path freshFolder(const std::string& tag) {
  const fs::path dir = fs::temp_directory_path() / ("qelplugin_" + tag + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::shared_ptr<qelhost::Plugin> pluginCopyIn(const fs::path& dir) {
  fs::copy_file(binFile(kPluginFile), dir / kPluginFile);
  return loadPlugin((dir / kPluginFile).string());
}

}  // namespace

TEST(Binding, MissingLibraryLeavesTheStudyIdleThenBindsAtTheNextSetUpOnce) {
  const fs::path dir = freshFolder("late");
  auto plugin = pluginCopyIn(dir);
  ASSERT_TRUE(plugin);
  const auto bars = firstBars("spx_daily.csv", 1500);

  StudyChart first(0.01f, plugin);
  first.chart.setBars(std::vector<qelhost::Bar>(bars.begin(), bars.end() - 1));
  first.chart.calculate(*first.study);
  EXPECT_EQ(first.slot(1), 0) << "no library, no engine";
  EXPECT_EQ(first.slot(11), 0);
  EXPECT_TRUE(first.study->log().empty()) << first.study->log().front().text;

  // The library is installed; a new bar is not a set-up, so no engine yet.
  fs::copy_file(binFile(kCoreFile), dir / kCoreFile);
  first.chart.appendBar(bars.back());
  EXPECT_EQ(first.slot(1), 0);

  // The next calculation from bar 0 binds it and creates the engine in the library beside the
  // plug-in.
  first.chart.calculate(*first.study);
  ASSERT_EQ(first.slot(1), 1);
  Core beside = Core::open((dir / kCoreFile).string());
  ASSERT_NE(beside.lib, nullptr);
  EXPECT_EQ(beside.getQuoteCount(0), 1000);
  EXPECT_GT(first.slot(11), 0);

  // With the file gone, a second instance still gets an engine from the one loaded library.
  fs::remove(dir / kCoreFile);
  StudyChart second(0.01f, plugin);
  second.calculate(bars);
  EXPECT_EQ(second.slot(1), 2) << "handle 1 of the same engine table";
  EXPECT_EQ(beside.getQuoteCount(1), 1000);
  fs::remove_all(dir);
}

TEST(Binding, LibraryReachableOnlyByTheSearchPathIsNotLoaded) {
  // Make the library reachable by its bare file name in this process (a loaded library answers
  // to its own name), while the plug-in's folder has none.
  ASSERT_NE(Core::shared().lib, nullptr);
  void* byName = dlopen(kCoreFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(byName, nullptr) << "precondition: the bare name resolves";
  dlclose(byName);

  const fs::path dir = freshFolder("nolib");
  auto plugin = pluginCopyIn(dir);
  ASSERT_TRUE(plugin);
  StudyChart c(0.01f, plugin);
  c.calculate(firstBars("spx_daily.csv", 1200));
  EXPECT_EQ(c.slot(1), 0);
  EXPECT_TRUE(c.study->log().empty());
  fs::remove_all(dir);
}

TEST(Binding, DefaultsCallNeverLoadsTheLibrary) {
  const fs::path dir = freshFolder("defaults");
  auto plugin = pluginCopyIn(dir);
  ASSERT_TRUE(plugin);
  fs::copy_file(binFile(kCoreFile), dir / kCoreFile);
  const std::string core = (dir / kCoreFile).string();
  {
    StudyChart c(0.01f, plugin);  // the defaults call only
    EXPECT_EQ(dlopen(core.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    c.calculate(firstBars("spx_daily.csv", 300));
    void* loaded = dlopen(core.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded) dlclose(loaded);
    EXPECT_EQ(c.slot(1), 1);
  }
  fs::remove_all(dir);
}

// The same with the real search path: a child process whose loader path holds the library.
TEST(Binding, SearchPathChild) {
  const char* dir = std::getenv("QEL_PLUGIN_ONLY_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs as the child of LibraryOnTheLoaderPathIsNotLoaded";
  ASSERT_EQ(dlopen(kCoreFile.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "not loaded before the study runs";
  auto plugin = loadPlugin((fs::path(dir) / kPluginFile).string());
  ASSERT_TRUE(plugin);
  StudyChart c(0.01f, plugin);
  c.calculate(firstBars("spx_daily.csv", 1200));
  EXPECT_EQ(c.slot(1), 0);
  EXPECT_TRUE(c.study->log().empty());
  EXPECT_EQ(dlopen(kCoreFile.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the study did not load it";
  void* byPath = dlopen(kCoreFile.c_str(), RTLD_NOW);
  EXPECT_NE(byPath, nullptr) << "precondition: the loader's path finds it";
}

TEST(Binding, LibraryOnTheLoaderPathIsNotLoaded) {
  if (std::getenv("QEL_PLUGIN_ONLY_DIR") != nullptr) GTEST_SKIP();
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const fs::path dir = freshFolder("loaderpath");
  pluginCopyIn(dir);
  const std::string command = "LD_LIBRARY_PATH='" + std::string(QEL_BIN_DIR) + "' QEL_PLUGIN_ONLY_DIR='" +
                              dir.string() + "' '" + self +
                              "' --gtest_filter=Binding.SearchPathChild > '" + (dir / "child.txt").string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(dir / "child.txt");
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  fs::remove_all(dir);
}
