// A plug-in whose folder lacks qelcore: its engine-based studies stay silent and empty, and once
// the library is installed they bind it and start at their next calculation from bar 0.
#include <unistd.h>

#include <filesystem>

#include "tests/studies/indicatorHarness.h"

using namespace indtest;
namespace fs = std::filesystem;

namespace {

struct LonePlugin {
  fs::path folder;
  std::shared_ptr<qelhost::Plugin> plugin;
  LonePlugin() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("qel-studies-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // To the loader a copy is a different file, so this plug-in starts with its own state and not
    // with the qelcore that the shared one may have bound already.
    fs::copy_file(binFile("libQEL_Sierra_64.so"), folder / "libQEL_Sierra_64.so",
                  fs::copy_options::overwrite_existing);
    std::string error;
    plugin = qelhost::Plugin::load((folder / "libQEL_Sierra_64.so").string(), error);
    EXPECT_TRUE(plugin) << error;
  }
  ~LonePlugin() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void installCore() {
    fs::copy_file(binFile("libqelcore_64.so"), folder / "libqelcore_64.so",
                  fs::copy_options::overwrite_existing);
  }
};

TEST(EngineStudies, WithoutTheLibraryShowNothingUntilTheNextCalculationAfterItArrives) {
  LonePlugin lone;
  ASSERT_TRUE(lone.plugin);
  const auto& all = realBars("spx_daily.csv");
  const std::vector<qelhost::Bar> bars(all.begin(), all.begin() + 150);
  // Declared after lone, so the chart and its studies go first, while the plug-in is still loaded.
  qelhost::Chart chart;
  chart.setBars(bars);
  std::vector<qelhost::StudyInstance*> studies;
  for (const char* f : {"scsf_KRISetup", "scsf_KRIArrowsSetup", "scsf_DornRSISetup",
                        "scsf_RSITolmSetup"}) {
    std::string error;
    studies.push_back(chart.addStudy(lone.plugin, f, error));
    ASSERT_NE(studies.back(), nullptr) << error;
  }
  chart.calculateAll();
  auto allZero = [](qelhost::StudyInstance& s) {
    // Eight lines cover the longest of these studies; the arrows study declares four.
    for (int k = 0; k < 8; ++k)
      for (int32_t i = 0; i < s.sc().barCount; ++i)
        if (s.sc().subgraphs[k].values[i] != 0.0f) return false;
    return true;
  };
  for (auto* s : studies) {
    EXPECT_TRUE(allZero(*s)) << s->graphName();
    EXPECT_TRUE(s->log().empty()) << s->graphName();
    // With an engine these would be 20, 20, 14 and 15, so 0 shows that the set-up did not get that
    // far.
    EXPECT_EQ(s->sc().firstDrawnIndex, 0) << s->graphName();
  }

  // Installed now: the next call binds it, but no engine exists before the next set-up.
  lone.installCore();
  qelhost::Bar next = all[150];
  chart.appendBar(next);
  for (auto* s : studies) EXPECT_TRUE(allZero(*s)) << s->graphName();

  // This run starts at bar 0 again and creates the engines, so all 151 bars must now carry values,
  // including those that were calculated empty before.
  chart.calculateAll();
  std::vector<qelhost::Bar> shown(bars);
  shown.push_back(next);
  const EngineTrace kri = traceEngine(Family::KRI, 13, shown);
  const EngineTrace dorn = traceEngine(Family::Dorn, 13, shown);
  for (size_t i = 0; i < shown.size(); ++i) {
    ASSERT_EQ(studies[0]->sc().subgraphs[0].values[int32_t(i)], kri.value[i]) << i;
    ASSERT_EQ(studies[1]->sc().subgraphs[0].extra[0][int32_t(i)], kri.value[i]) << i;
    ASSERT_EQ(studies[2]->sc().subgraphs[0].values[int32_t(i)], dorn.value[i]) << i;
  }
  // Default length 14 plus 1, which the study sets only once its engine exists.
  EXPECT_EQ(studies[3]->sc().firstDrawnIndex, 15);
  for (auto* s : studies) EXPECT_TRUE(s->log().empty()) << s->graphName();
}

}  // namespace
