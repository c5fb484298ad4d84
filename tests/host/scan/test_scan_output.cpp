// What qelvane scan prints: patterns placed in their file with dates, in JSON Lines, CSV or a
// table, after the filters; and files written in other forms scan to the same patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "host/io/qelCsv.h"
#include "host/io/qelPrices.h"
#include "host/scan/qelScanOutput.h"
#include "tests/support/testdata.h"

using namespace qelhost;
namespace fs = std::filesystem;

namespace {

// Runs the built qelvane program through a shell on real price files and checks its exit code,
// output and messages. The helper that starts it returns all three as one Outcome; the output is
// then split into lines, and single JSON values are cut out of a line by key as plain text.
// Expected results come from another scan, from the bars read directly, or from counts over an
// unfiltered scan.
struct Outcome {
  int code;
  std::string out, err;
};

// popen gives back one stream only, so messages go to stderr.txt in dir, which the next run there
// overwrites. The shell splits args at spaces, so one string can hold several options. A code of
// -1 means the shell could not be started or did not exit normally.
Outcome qelvane(const std::string& args, const fs::path& dir) {
  const fs::path err = dir / "stderr.txt";
  const std::string cmd = std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>" + err.string();
  FILE* p = popen(cmd.c_str(), "r");
  Outcome r{-1, "", ""};
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  return r;
}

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
  // Skips the key, its two quotes and the colon: for bar that is 3 + 3 characters. A text value
  // keeps its quotes, so the tests compare dates with quotes around them.
  const size_t b = at + key.size() + 3;
  return json.substr(b, json.find_first_of(",}", b) - b);
}

// dir_ is initialised from scratch_, so scratch_ has to stay declared first.
class ScanOutput : public ::testing::Test {
 protected:
  qeltest::ScratchFolder scratch_{"scanout"};
  const fs::path dir_ = scratch_.dir;
};

}  // namespace

// Copies of a real intraday series in the forms people export: each scans to exactly the output
// of the canonical file, in every format.
TEST_F(ScanOutput, ReformattedCopiesScanToTheCanonicalPatterns) {
  const std::string source = qeltest::dataFile("btcusd_h4.csv");
  const BarSeries s = readBarsCsv(source);
  ASSERT_TRUE(s.intraday);
  struct Form {
    const char* folder;
    std::string header;
    std::function<std::string(const Bar&)> stamp;
    char sep;
    bool adjClose, reversed;
  };
  auto plain = [](const Bar& b) { return formatDateTime(b.time, true); };
  // The canonical form must stay first, as the later ones are compared with its output. It is
  // written through numberText like the others, so any rounding is the same in all. Bar times
  // count microseconds, hence the division by 1000000 for seconds; position 10 is the gap after
  // the ten characters of the date.
  const Form forms[] = {
      {"canonical", "Date,Open,High,Low,Close,Volume", plain, ',', false, false},
      {"semicolon", "Date;Open;High;Low;Close;Adj Close;Volume", plain, ';', true, false},
      {"tab", "Date\tTime\tOpen\tHigh\tLow\tClose\tVolume",
       [](const Bar& b) { std::string t = formatDateTime(b.time, true); t[10] = '\t'; return t; }, '\t', false, false},
      {"iso", "Timestamp,Open,High,Low,Close,Volume",
       [](const Bar& b) { return isoDateTime(b.time) + "Z"; }, ',', false, false},
      {"epoch", "time,open,high,low,close,volume",
       [](const Bar& b) { return std::to_string(b.time / 1000000); }, ',', false, false},
      {"newest", "Date,Open,High,Low,Close,Volume", plain, ',', false, true},
  };
  std::string want[2];
  for (const Form& f : forms) {
    SCOPED_TRACE(f.folder);
    fs::create_directories(dir_ / f.folder);
    // The file name stays the same in each folder because the symbol in the output follows it;
    // another name would change the lines compared.
    const fs::path path = dir_ / f.folder / "btcusd_h4.csv";
    {
      std::ofstream out(path);
      out << f.header << "\n";
      std::vector<std::string> rows;
      for (const Bar& b : s.bars) {
        const char sep = f.sep;
        std::string row = f.stamp(b) + sep + numberText(b.open) + sep + numberText(b.high) + sep +
                          numberText(b.low) + sep + numberText(b.close);
        // Half the close, a value unlike the real one, so that taking this column for the close
        // would show up as different patterns.
        if (f.adjClose) row += sep + numberText(b.close * 0.5);
        rows.push_back(row + sep + numberText(b.volume));
      }
      if (f.reversed) std::reverse(rows.begin(), rows.end());
      for (const std::string& r : rows) out << r << "\n";
    }
    for (int k = 0; k < 2; ++k) {
      const Outcome r = qelvane("scan " + path.string() + (k ? " --format csv" : ""), dir_);
      EXPECT_EQ(r.code, 0) << r.err;
      if (want[k].empty()) {
        want[k] = r.out;
        EXPECT_GT(lines(r.out).size(), 5u);
      } else {
        EXPECT_EQ(r.out, want[k]);
      }
      // Both sides are truth values: the message has to appear for the newest-first copy and be
      // absent for the others.
      EXPECT_EQ(r.err.find("read in reverse") != std::string::npos, f.reversed) << r.err;
    }
  }
}

// JSON Lines, CSV and the table hold the same patterns; the dates are those of the bars named.
TEST_F(ScanOutput, FormatsAgreeAndCarryTheDates) {
  const std::string spx = qeltest::dataFile("spx_daily.csv"), aapl = qeltest::dataFile("aapl_daily_2013.csv");
  const BarSeries series = readBarsCsv(spx);
  const Outcome json = qelvane("scan " + spx, dir_);
  const auto rows = lines(json.out);
  ASSERT_GE(rows.size(), 5u);
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("{\"symbol\":\"spx_daily\",\"list\":\"confirmed\",\"index\":"), 0u);
    EXPECT_NE(row.find(",\"pattern\":{\"PType\":"), std::string::npos);
    // Searching on from here makes bar and date those of point D rather than of a point listed
    // earlier in the row.
    const size_t d = row.find("\"D\":{\"date\":");
    ASSERT_NE(d, std::string::npos) << row;
    const int64_t bar = std::stoll(member(row, "bar", d));
    EXPECT_EQ(member(row, "date", d), "\"" + formatDateTime(series.bars.at(size_t(bar)).time, false) + "\"");
    EXPECT_EQ(member(row, "end"), member(row, "date", d));
  }
  const Outcome csv = qelvane("scan " + spx + " --format csv", dir_);
  const auto csvRows = lines(csv.out);
  ASSERT_EQ(csvRows.size(), rows.size() + 1);
  const size_t columns = std::count(csvRows[0].begin(), csvRows[0].end(), ',');
  for (const std::string& r : csvRows) EXPECT_EQ(size_t(std::count(r.begin(), r.end(), ',')), columns) << r;
  // Two files, one header; the table alias gives the same.
  const Outcome table = qelvane("scan --format table " + spx + " " + aapl, dir_);
  const Outcome alias = qelvane("scan --table " + spx + " " + aapl, dir_);
  EXPECT_EQ(table.out, alias.out);
  const auto tableRows = lines(table.out);
  EXPECT_EQ(std::count_if(tableRows.begin(), tableRows.end(), [](const std::string& l) { return l.rfind("symbol ", 0) == 0; }), 1);
  EXPECT_EQ(tableRows.size(), 1 + rows.size() + lines(qelvane("scan " + aapl, dir_).out).size());
}

TEST_F(ScanOutput, Filters) {
  const std::string spx = qeltest::dataFile("spx_daily.csv"), aapl = qeltest::dataFile("aapl_daily_2013.csv");
  const std::string both = spx + " " + aapl + " --bars 3000";
  const auto all = lines(qelvane("scan " + both, dir_).out);
  ASSERT_GT(all.size(), 10u);
  // Counts the lines of the unfiltered scan that hold a text, which gives the size a filtered scan
  // should have without a separate list of expected patterns.
  auto count = [&](const std::string& needle) {
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_EQ(lines(qelvane("scan --shown-only " + both, dir_).out).size(), size_t(count("\"shown\":true")));
  EXPECT_EQ(lines(qelvane("scan --list pending,potential " + both, dir_).out).size(), 0u);
  EXPECT_EQ(lines(qelvane("scan --list confirmed " + both, dir_).out).size(), all.size());
  // A valid name in the list does not rescue an unknown one: the run ends with code 2.
  EXPECT_EQ(qelvane("scan --list confirmed,later " + spx, dir_).code, 2);
  const auto since = lines(qelvane("scan --since 2019-01-01 " + both, dir_).out);
  // The later file ends in 2020, so the years 2019 and 2020 cover every end date the filter can
  // keep.
  EXPECT_EQ(since.size(), size_t(count("\"end\":\"2019-") + count("\"end\":\"2020-")));
  // aapl's newest 5 bars end 2013-12-31; spx's 2020-09-04.
  const auto recent = lines(qelvane("scan --recent 60 " + both, dir_).out);
  // ISO dates sort as text, and member keeps the opening quote, so the bound starts with one too.
  for (const std::string& r : recent) EXPECT_TRUE(member(r, "end") >= "\"2013-10" ) << r;
  EXPECT_LT(recent.size(), all.size());
  const auto newest = lines(qelvane("scan --sort newest " + both, dir_).out);
  ASSERT_EQ(newest.size(), all.size());
  for (size_t k = 1; k < newest.size(); ++k) EXPECT_GE(member(newest[k - 1], "end"), member(newest[k], "end"));
  EXPECT_EQ(qelvane("scan --since 5/22/2009 " + spx, dir_).code, 2);
}

// A potential pattern shows its D zone where a confirmed one shows stop and targets.
TEST_F(ScanOutput, PotentialZoneInTheTableAndTheData) {
  std::ifstream in(std::string(QEL_SAMPLE_DIR) + "/spx_daily.csv");
  const fs::path path = dir_ / "spx_first_172.csv";
  {
    std::ofstream out(path);
    std::string l;
    for (int k = 0; k <= 172 && std::getline(in, l); ++k) out << l << "\n";
  }
  const auto table = lines(qelvane("scan --format table --list potential " + path.string(), dir_).out);
  ASSERT_GE(table.size(), 2u);
  // Row 0 is the header; the first pattern must show a range and no zero price.
  EXPECT_EQ(table[1].find("0.00000"), std::string::npos) << table[1];
  EXPECT_NE(table[1].find(" to "), std::string::npos) << table[1];
  const auto json = lines(qelvane("scan --list potential " + path.string(), dir_).out);
  ASSERT_EQ(json.size(), table.size() - 1);
  // The key is matched with its closing quote and colon, so min does not hit minPot.
  const double lo = std::stod(member(json[0], "min")), hi = std::stod(member(json[0], "max"));
  EXPECT_LE(lo, hi);
  // The engine's zone, at the file's two decimals.
  EXPECT_EQ(lo, roundToDecimals(std::stod(member(json[0], "minPot")), 2));
  EXPECT_EQ(hi, roundToDecimals(std::stod(member(json[0], "maxPot")), 2));
}
