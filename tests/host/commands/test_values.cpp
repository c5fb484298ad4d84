// qelvane values on real data: every output line of the studies, per bar, as a chart of the same
// file computes them through the same plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

// Runs the built program through the shell and returns what it printed; `2>&1` merges standard
// error in, so refusal messages can be searched for in the same string. `args` reaches the shell
// as written, so callers must quote names that contain spaces. `code` becomes the exit status, or
// -1 when the pipe could not be opened or the program did not exit normally.
std::string run(const std::string& args, int& code) {
  const std::string cmd = std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[1 << 16];
  // Reads to the end before pclose, so a long table cannot leave the program blocked on a full
  // pipe.
  for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = p ? pclose(p) : -1;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Splits at every comma and knows no quoting, so it suits only output whose cells hold no commas.
// Empty cells are kept, which the blank-cell checks depend on.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    size_t start = 0;
    // `k` runs one past the last character so that the final cell is pushed too: "a," gives "a"
    // and "".
    for (size_t k = 0; k <= line.size(); ++k)
      if (k == line.size() || line[k] == ',') {
        cells.push_back(line.substr(start, k - start));
        start = k + 1;
      }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

TEST(Values, EveryLineOfTheStudiesAsTheChartComputesIt) {
  const std::string file = qeltest::dataFile("spx_daily.csv");
  // The order matters: it must match the `--study` order in the command, and index 2 is used below
  // to reach Dorn RSI.
  const std::vector<std::string> studies = {"Zorvin Bands", "KRI", "Dorn RSI"};
  int code = 0;
  const auto rows = csvRows(run("values " + file + " --study \"Zorvin Bands\" --study KRI --study \"Dorn RSI\""
                                " --input \"Dorn RSI.Dorn RSI Length=21\"", code));
  ASSERT_EQ(code, 0);
  const BarSeries series = readBarsCsv(file);
  // One header row plus one row per bar, so bar `i` is in `rows[i + 1]`.
  ASSERT_EQ(rows.size(), series.bars.size() + 1);

  std::string error;
  auto plugin = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
  ASSERT_TRUE(plugin) << error;
  const auto catalogue = listStudies(plugin);
  Chart chart(series.symbol, tickSizeOf(series));
  chart.setBars(series.bars);
  for (const std::string& s : studies) ASSERT_TRUE(chart.addStudy(plugin, findStudyFunction(catalogue, s), error)) << error;
  // The counterpart of the command's `--input`; it has to be set before calculateAll for both
  // sides to compute with length 21.
  ASSERT_TRUE(chart.studies()[2]->setInput(0, 21));
  chart.calculateAll();

  // These six fixed columns come first, which is why study line `c` is read from cell `6 + c`.
  std::vector<std::string> header = {"Date", "Open", "High", "Low", "Close", "Volume"};
  std::vector<std::pair<const StudyInstance*, int32_t>> lines;
  for (const auto& s : chart.studies())
    for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k)
      if (!s->sc().subgraphs[k].name.empty()) lines.emplace_back(s.get(), k);
  // A line name two studies share is written with its study's name before it.
  for (const auto& [study, k] : lines) {
    const std::string name = study->sc().subgraphs[k].name.c_str();
    int uses = 0;
    // The count includes the line itself, so a unique name gives 1 and anything above 1 needs the
    // study's name as prefix.
    for (const auto& [other, j] : lines) uses += name == other->sc().subgraphs[j].name.c_str();
    header.push_back(uses > 1 ? study->graphName() + "." + name : name);
  }
  ASSERT_EQ(rows[0], header);
  ASSERT_GE(lines.size(), 4u + 2u);
  size_t compared = 0;
  for (size_t i = 0; i < series.bars.size(); ++i) {
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), header.size()) << i;
    ASSERT_EQ(row[0], formatDateTime(series.bars[i].time, false));
    ASSERT_EQ(std::strtod(row[4].c_str(), nullptr), series.bars[i].close);
    for (size_t c = 0; c < lines.size(); ++c) {
      const auto& [study, k] = lines[c];
      const std::string& cell = row[6 + c];
      // Bars before the study's first drawn index must be blank in the output, not zero.
      if (static_cast<int32_t>(i) < study->sc().firstDrawnIndex) {
        ASSERT_EQ(cell, "") << header[6 + c] << " at " << i;
        continue;
      }
      // Compared without tolerance, so the printed digits must read back to exactly the chart's
      // value.
      ASSERT_EQ(std::strtof(cell.c_str(), nullptr), study->sc().subgraphs[k].values[static_cast<int32_t>(i)])
          << header[6 + c] << " at " << i;
      ++compared;
    }
  }
  // Keeps the test from passing on mostly blank cells: on average more than four values per bar
  // must have been compared.
  EXPECT_GT(compared, series.bars.size() * 4);
  // The Zorvin bands start where the chart starts drawing them.
  EXPECT_EQ(rows[197][6], "");
  // Row 0 is the header, so this is bar 197, the first with a value in the first study column.
  EXPECT_NE(rows[198][6], "");
}

TEST(Values, RefusesWhatItCannotDo) {
  const std::string file = qeltest::dataFile("aapl_daily_2013.csv");
  int code = 0;
  EXPECT_NE(run("values " + file + " --study Nope", code).find("no study \"Nope\""), std::string::npos);
  EXPECT_EQ(code, 2);
  EXPECT_NE(run("values " + file + " --study KRI --input \"No Such Input=3\"", code).find("no input"), std::string::npos);
  EXPECT_EQ(code, 2);
  const std::string bars = run("values " + file, code);
  EXPECT_EQ(code, 0);
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bars.rfind("Date,Open,High,Low,Close,Volume\n2013-01-02,", 0), 0u) << bars.substr(0, 80);
}

// chart and studies take study inputs by name, the pattern study also by the names scan takes;
// values outside an input's limits are refused rather than clamped.
TEST(Values, StudyInputsByName) {
  int code = 0;
  // Covers several ways to name an input: a short name, the full name in lower case, and the
  // number 13, which the listing shows as Max Pattern Length.
  const std::string listing = run("studies \"Qelvane Scanner\" --set gartley=no --set potential-logic=1"
                                  " --set \"zone line extension bars=25\" --set 13=400", code);
  ASSERT_EQ(code, 0) << listing;
  EXPECT_NE(listing.find("Show Gartley?                            yes/no   No"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\"C is Formed\""), std::string::npos);
  EXPECT_NE(listing.find("Zone Line Extension Bars                 integer  25"), std::string::npos);
  EXPECT_NE(listing.find("Max Pattern Length (bars)                integer  400"), std::string::npos);
  struct Bad {
    const char* set;
    const char* message;
  };
  const Bad kBad[] = {
      {"max-length=5000", "takes 20 to 3000"},
      {"deep-crab=no", "with \"Show Crab?\""},
      {"thickness=2", "several inputs"},
      {"no-such=1", "no input \"no-such\""},
      {"gartley=maybe", "gartley=maybe"},
  };
  const std::string file = qeltest::dataFile("aapl_daily_2013.csv");
  for (const Bad& b : kBad) {
    // Nothing can be created below /dev/null, so no image is left behind; the message check ties
    // the failure to the refused input.
    const std::string out = run("chart " + file + " -o /dev/null/x.png --set " + b.set, code);
    EXPECT_EQ(code, 2) << b.set;
    EXPECT_NE(out.find(b.message), std::string::npos) << out;
  }
  const std::string dorn = run("studies \"Dorn RSI\" --set \"dorn rsi length=21\"", code);
  EXPECT_NE(dorn.find("Dorn RSI Length                          integer  21"), std::string::npos) << dorn;
}
