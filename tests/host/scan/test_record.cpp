// The record of a pattern: its completion point, its prices as the file writes them, and its
// status as of the newest bar, in JSON Lines, CSV and the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/io/qelCsv.h"
#include "host/io/qelPrices.h"
#include "host/scan/qelScanOutput.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

using namespace qelhost;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The text after "key": up to the next comma or brace, from `from`.
std::string member(const std::string& json, const std::string& key, size_t from = 0) {
  const size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return "";
  const size_t b = at + key.size() + 3;
  return json.substr(b, json.find_first_of(",}", b) - b);
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> v;
  std::stringstream in(row);
  for (std::string c; std::getline(in, c, ',');) v.push_back(c);
  if (!row.empty() && row.back() == ',') v.emplace_back();
  return v;
}

std::vector<std::string> words(const std::string& row) {
  std::vector<std::string> v;
  std::istringstream in(row);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

qeltest::ShellRun qelvane(const std::string& args) {
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>/dev/null");
}

std::vector<Bar> barsOf(std::vector<std::pair<double, double>> highLow) {
  std::vector<Bar> bars;
  for (auto [h, l] : highLow) {
    Bar b;
    b.high = h;
    b.low = l;
    b.open = b.close = (h + l) / 2;
    bars.push_back(b);
  }
  return bars;
}

class Record : public ::testing::Test {
 protected:
  qeltest::ScratchFolder scratch_{"record"};
  const fs::path dir_ = scratch_.dir;
};

}  // namespace

// A bullish pattern with stop 95, T1 105, T2 110 (and its mirror), walked from bar 0.
TEST(PatternStatus, TheFirstBarThatReachesTheStopOrT1Decides) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> bars;
    PatternStatus want;
  };
  const Case cases[] = {
      {"no bar after the completion", {}, PatternStatus::active},
      {"between the stop and T1", {{104, 96}, {104.99, 95.01}}, PatternStatus::active},
      {"T1 reached", {{103, 97}, {105, 99}}, PatternStatus::t1},
      {"T1, then the stop", {{105, 99}, {100, 95}, {111, 100}}, PatternStatus::t1},
      {"T1, then T2", {{106, 99}, {110, 100}}, PatternStatus::t2},
      {"T1 and T2 on one bar", {{112, 100}}, PatternStatus::t2},
      {"stopped", {{104, 96}, {100, 95}, {120, 100}}, PatternStatus::stopped},
      {"the stop and T1 on one bar", {{106, 94}}, PatternStatus::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walkStatus(1, 95, 105, 110, barsOf(c.bars), 0), c.want);
    std::vector<std::pair<double, double>> mirror;
    for (auto [h, l] : c.bars) mirror.emplace_back(200 - l, 200 - h);
    EXPECT_EQ(walkStatus(-1, 105, 95, 90, barsOf(mirror), 0), c.want);
  }
  // Bars before `from` (the completion bar and those before it) do not count.
  EXPECT_EQ(walkStatus(1, 95, 105, 110, barsOf({{120, 90}, {104, 96}}), 1), PatternStatus::active);
}

TEST(Prices, DataAndDisplayForms) {
  EXPECT_EQ(dataPrice(2960.5570019431, 2), "2960.56");
  EXPECT_EQ(dataPrice(1.183254999, 5), "1.18325");
  EXPECT_EQ(dataPrice(21.27000046, 3), "21.27");
  EXPECT_EQ(dataPrice(123456.7890625, 3), "123456.789");
  EXPECT_EQ(dataPrice(0.123456789012, 12), "0.12345679");  // at most 8 decimals
  EXPECT_EQ(dataPrice(std::nan(""), 2), "");
  EXPECT_EQ(displayPrice(1267.170044, 6), "1267.17");
  EXPECT_EQ(displayPrice(21.27, 3), "21.270");
  EXPECT_EQ(displayPrice(1.08345, 5), "1.08345");
  EXPECT_EQ(displayPrice(111554.38, 2), "111554.38");
  EXPECT_EQ(displayPrice(0.000123456, 8), "0.00012346");
  EXPECT_EQ(displayPrice(3782.4, 0), "3782");  // never more decimals than the file has
  EXPECT_EQ(displayPrice(3782.4, 0, 2), "3782.40");  // a tick size given by the user
  // The engine's single-precision copy of a high or low gives back the file's value.
  Bar b;
  b.high = 123456.789;
  b.low = 123456.781;
  EXPECT_EQ(fileValueOf(b, double(float(b.high)), 1), 123456.789);
  EXPECT_EQ(fileValueOf(b, double(float(b.low)), -1), 123456.781);
  EXPECT_EQ(fileValueOf(b, 100.5, 1), 100.5);  // neither: the engine's value stands
}

// A Shark completes at E and a 5-0 at F; their stops and targets lie on the trade's side of it.
TEST(PatternRecord, SharkAndFiveOCompleteAtTheirLastPoint) {
  std::vector<Bar> bars(12);
  for (size_t k = 0; k < bars.size(); ++k) {
    bars[k].time = int64_t(k) * 86400000000LL;
    bars[k].high = 1000.125 + double(k);
    bars[k].low = 900.375 + double(k);
  }
  struct Case {
    int32_t type, direction;
    int want;  // completion index: E 5, F 6
  };
  for (const Case c : {Case{QEL_PAT_SHARK, 1, 5}, Case{QEL_PAT_FIVEO, -1, 6}, Case{QEL_PAT_GARTLEY, 1, 4}}) {
    FoundPattern f;
    f.list = QEL_LIST_CONFIRMED;
    f.items[QEL_ITEM_ACTIVE] = 1;
    f.items[QEL_ITEM_PATTERN] = c.type;
    f.items[QEL_ITEM_PTYPE] = c.direction;
    const int slots[] = {QEL_ITEM_A_PBAR, QEL_ITEM_B_PBAR, QEL_ITEM_C_PBAR, QEL_ITEM_D_PBAR, QEL_ITEM_E_PBAR,
                         QEL_ITEM_F_PBAR};
    for (int k = 0; k < 6; ++k) {
      const int32_t bar = 1 + k;  // engine bar; file bar 2 + k
      const bool high = (k % 2 == 0) == (c.direction < 0);
      f.items[slots[k]] = bar;
      f.items[slots[k] + 1] = float(high ? bars[size_t(bar + 1)].high : bars[size_t(bar + 1)].low);
      f.items[slots[k] + 2] = high ? 1 : -1;
    }
    f.items[QEL_ITEM_STOP] = 890.123456;
    f.items[QEL_ITEM_T1] = 1111.987654;
    f.items[QEL_ITEM_T2] = 1222.5;
    const PatternRecord r = makeRecord(f, bars, 1, false, 3);
    EXPECT_EQ(r.completion, c.want);
    const PatternRecord::Point& p = r.completionPoint();
    EXPECT_EQ(p.name, "XABCDEF"[c.want]);
    ASSERT_EQ(p.bar, c.want + 1);
    const Bar& at = bars[size_t(p.bar)];
    // The file's own value, not the float the engine holds.
    EXPECT_EQ(p.price, f.items[slots[c.want - 1] + 2] > 0 ? at.high : at.low);
    EXPECT_EQ(r.stop, 890.123);
    EXPECT_EQ(r.t1, 1111.988);
    EXPECT_EQ(r.barsSince, int64_t(bars.size()) - 1 - p.bar);
    const std::string json = recordJsonFields(r);
    EXPECT_NE(json.find("\"completion\":{\"point\":\"" + std::string(1, p.name) + "\""), std::string::npos) << json;
  }
}

// On a file whose prices single precision cannot hold, every point's price in JSON Lines and CSV
// is the file's value for that bar, and levels have the file's three decimals.
TEST_F(Record, PointPricesAreTheFilesOwnValues) {
  const std::vector<qeltest::Bar> spx = qeltest::loadBars(qeltest::dataFile("spx_daily.csv"));
  const fs::path path = dir_ / "shifted.csv";
  std::map<std::string, std::pair<std::string, std::string>> highLow;  // date: the texts
  {
    std::ofstream out(path);
    out << "Date,Open,High,Low,Close\n";
    for (const qeltest::Bar& b : spx) {
      char row[200], high[40], low[40];
      // 2 decimals plus 120000.789: 3 decimals at a size where a float keeps about 2.
      std::snprintf(high, sizeof high, "%.3f", b.high + 120000.789);
      std::snprintf(low, sizeof low, "%.3f", b.low + 120000.789);
      std::snprintf(row, sizeof row, "%s,%.3f,%s,%s,%.3f\n", b.date.c_str(), b.open + 120000.789, high, low,
                    b.close + 120000.789);
      out << row;
      highLow[b.date] = {high, low};
    }
  }
  const auto json = lines(qelvane("scan --list confirmed " + path.string()).out);
  ASSERT_GE(json.size(), 3u);
  int points = 0, inexact = 0;
  for (const std::string& row : json) {
    const size_t pts = row.find("\"points\":{");
    const size_t end = row.find("\"pattern\":");
    for (size_t at = row.find("\"date\":", pts); at < end; at = row.find("\"date\":", at + 1)) {
      const std::string date = member(row, "date", at);
      const std::string price = member(row, "price", at);
      const auto& [high, low] = highLow.at(date.substr(1, date.size() - 2));
      EXPECT_TRUE(std::stod(price) == std::stod(high) || std::stod(price) == std::stod(low)) << row;
      inexact += double(float(std::stod(price))) != std::stod(price);
      ++points;
    }
    for (const char* level : {"stop", "T1", "T2"}) {
      const std::string v = member(row, level);
      EXPECT_LE(v.size() - v.find('.'), 4u) << level << " " << v;
    }
  }
  EXPECT_GT(inexact, points / 2);  // the file's values, which a float would have moved
  const auto csv = lines(qelvane("scan --list confirmed --format csv " + path.string()).out);
  ASSERT_EQ(csv.size(), json.size() + 1);
  const std::vector<std::string> head = cells(csv[0]);
  const size_t price = size_t(std::find(head.begin(), head.end(), "completion_price") - head.begin());
  ASSERT_LT(price, head.size());
  for (size_t k = 0; k < json.size(); ++k)
    EXPECT_EQ(cells(csv[k + 1])[price], member(json[k], "price", json[k].find("\"completion\":")));
}

// More decimals than 8 in the file: data carries 8.
TEST_F(Record, ElevenDecimalsArePrintedAtEight) {
  const std::vector<qeltest::Bar> spx = qeltest::loadBars(qeltest::dataFile("spx_daily.csv"));
  const fs::path path = dir_ / "fine.csv";
  {
    std::ofstream out(path);
    out << "Date,Open,High,Low,Close\n";
    for (size_t k = spx.size() - 1200; k < spx.size(); ++k) {
      const qeltest::Bar& b = spx[k];
      char row[200];
      std::snprintf(row, sizeof row, "%s,%.11f,%.11f,%.11f,%.11f\n", b.date.c_str(), b.open / 1000 + 1e-11,
                    b.high / 1000 + 3e-11, b.low / 1000 + 1e-11, b.close / 1000 + 1e-11);
      out << row;
    }
  }
  const auto json = lines(qelvane("scan --list confirmed " + path.string()).out);
  ASSERT_GE(json.size(), 1u);
  for (const std::string& row : json)
    for (const char* key : {"price", "stop", "T1"}) {
      const std::string v = member(row, key);
      ASSERT_NE(v.find('.'), std::string::npos) << key << " " << row;
      EXPECT_LE(v.size() - v.find('.') - 1, 8u) << key << " " << v;
    }
}

// Every Shark of a real series completes at its E in JSON Lines, CSV and the table, with the
// stop on the far side of E from both targets.
TEST_F(Record, SharksOfARealFileCompleteAtTheirE) {
  const std::string file = qeltest::dataFile("btcusd_h4.csv");
  const BarSeries series = readBarsCsv(file);
  const auto json = lines(qelvane("scan --bars 100000 --list confirmed " + file).out);
  const auto csv = lines(qelvane("scan --bars 100000 --list confirmed --format csv " + file).out);
  const auto table = lines(qelvane("scan --bars 100000 --list confirmed --table " + file).out);
  ASSERT_EQ(csv.size(), json.size() + 1);
  ASSERT_EQ(table.size(), json.size() + 1);
  const std::vector<std::string> head = cells(csv[0]), columns = words(table[0]);
  ASSERT_EQ(columns.size(), 14u);
  EXPECT_EQ(columns[7], "completion");
  auto at = [&](const std::vector<std::string>& v, const char* name) {
    return size_t(std::find(v.begin(), v.end(), name) - v.begin());
  };
  int sharks = 0;
  for (size_t k = 0; k < json.size(); ++k) {
    const std::string& row = json[k];
    if (member(row, "type") != "\"Shark\"") continue;
    ++sharks;
    const size_t c = row.find("\"completion\":");
    EXPECT_EQ(member(row, "point", c), "\"E\"") << row;
    const int64_t bar = std::stoll(member(row, "bar", c));
    const bool bullish = member(row, "direction") == "\"bullish\"";
    const Bar& b = series.bars.at(size_t(bar));
    const double price = std::stod(member(row, "price", c));
    EXPECT_EQ(price, bullish ? b.low : b.high) << row;
    EXPECT_EQ(member(row, "end"), member(row, "date", c));
    const double stop = std::stod(member(row, "stop")), t1 = std::stod(member(row, "T1"));
    EXPECT_TRUE(bullish ? stop < price && price < t1 : stop > price && price > t1) << row;
    const std::vector<std::string> r = cells(csv[k + 1]);
    EXPECT_EQ(r[at(head, "completion_point")], "E");
    EXPECT_EQ(r[at(head, "completion_price")], member(row, "price", c));
    EXPECT_EQ(r[at(head, "status")], member(row, "status").substr(1, r[at(head, "status")].size()));
    // Counted from the right: the stamps hold a space. completion, stop, T1, T2, status, bars, zone.
    const std::vector<std::string> t = words(table[k + 1]);
    ASSERT_EQ(t.back(), "-");
    EXPECT_EQ(t[t.size() - 7], displayPrice(price, series.priceDecimals)) << table[k + 1];
    EXPECT_EQ("\"" + t[t.size() - 3] + "\"", member(row, "status"));
  }
  EXPECT_GE(sharks, 5);

  // The outcome file and the report's data use the same point.
  const fs::path rows = dir_ / "rows.csv", page = dir_ / "page.html";
  qelvane("outcomes --bars 3000 " + file + " --patterns " + rows.string());
  std::ifstream in(rows);
  std::stringstream text;
  text << in.rdbuf();
  const auto outcome = lines(text.str());
  ASSERT_GT(outcome.size(), 1u);
  const std::vector<std::string> oh = cells(outcome[0]);
  std::map<std::string, size_t> byDate;  // stamp: row, as records stamp it
  for (size_t k = 0; k < series.bars.size(); ++k) byDate[recordStamp(series.bars[k].time, true)] = k;
  int counted = 0;
  for (size_t k = 1; k < outcome.size(); ++k) {
    const std::vector<std::string> r = cells(outcome[k]);
    if (r[at(oh, "type")] != "Shark") continue;
    ++counted;
    EXPECT_EQ(r[at(oh, "completion_point")], "E") << outcome[k];
    const Bar& b = series.bars.at(byDate.at(r[at(oh, "completion_date")]));
    const double price = std::stod(r[at(oh, "completion_price")]);
    EXPECT_TRUE(price == (r[at(oh, "direction")] == "bullish" ? b.low : b.high)) << outcome[k];
  }
  EXPECT_GE(counted, 1);
  qelvane("report --no-outcomes " + file + " -o " + page.string());
  std::ifstream pin(page);
  std::stringstream html;
  html << pin.rdbuf();
  const std::string data = html.str().substr(html.str().find("id=\"qelvane-patterns\">"));
  const size_t shark = data.find("\"type\":\"Shark\"");
  ASSERT_NE(shark, std::string::npos);
  EXPECT_EQ(member(data, "point", shark), "\"E\"");
}

TEST_F(Record, StatusFilter) {
  const std::string file = qeltest::dataFile("eurusd_h1.csv");
  const auto all = lines(qelvane("scan " + file).out);
  const auto live = lines(qelvane("scan --status active,T1 " + file).out);
  size_t want = 0;
  for (const std::string& r : all) want += member(r, "status") == "\"active\"" || member(r, "status") == "\"T1\"";
  EXPECT_EQ(live.size(), want);
  EXPECT_GT(live.size(), 0u);
  EXPECT_LT(live.size(), all.size());
  for (const std::string& r : live) EXPECT_TRUE(member(r, "status") == "\"active\"" || member(r, "status") == "\"T1\"");
  const qeltest::ShellRun bad =
      qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane scan --status active,open " + file + " 2>&1");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.out.find("--status takes active, T1, T2 and stopped"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("\"open\""), std::string::npos) << bad.out;
}

// A chart whose default view holds no pattern says which options would show the newest one, and
// they do.
TEST_F(Record, AChartWithNoPatternInViewSaysSo) {
  const std::string file = qeltest::dataFile("spx_daily.csv"), png = (dir_ / "c.png").string();
  const std::string said = qelvane("chart " + file + " -o " + png).out;
  const size_t at = said.find(": no pattern in view; the newest, confirmed ABCD bearish from 2018-04-02 to 2018-09-21, "
                              "shows with --pattern ");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string last = said.substr(said.find("--last ") + 7);
  EXPECT_EQ(qelvane("chart " + file + " -o " + png + " --last " + last.substr(0, last.find('\n'))).out.find("no pattern"),
            std::string::npos);
}
