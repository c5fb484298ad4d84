// Price files as exports write them, and bars resampled to a longer timeframe: what the program
// scans from them is what it scans from the plain file, or from bars resampled independently.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/qelResample.h"
#include "host/io/qelCsv.h"
#include "tests/support/testdata.h"

using namespace qelhost;
namespace fs = std::filesystem;

namespace {

// Runs the built program on price files in other export forms or at other timeframes and compares
// what it prints with a reference run, mostly byte for byte. Test inputs are made by taking a kept
// data file apart line by line and joining the fields again in another layout, inside a temporary
// folder that goes away with the test. The reference is the plain file, a file resampled by a
// Python script, or separate runs at one timeframe each, whose rows are put together into the
// expected text. By default stderr is dropped, so notes about how a file was read do not disturb
// the comparison.
qeltest::ShellRun qelvane(const std::string& args, bool withErr = false) {
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args + (withErr ? " 2>&1" : " 2>/dev/null"));
}

// Keeps stderr and drops stdout; this works because 2>&1 comes before the redirection of stdout.
std::string stderrOf(const std::string& args) {
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>&1 >/dev/null").out;
}

// Owns one folder for the length of a test. The destructor also runs when ASSERT or GTEST_SKIP
// returns early, so the folder is removed on those paths too.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qelreadXXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code form reports a failed removal through ec; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Missing parent folders are created first, since ofstream does not make them. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before the program is
// started on it.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts with one empty field and opens another at each separator, so empty fields are kept:
// "a,,b" gives three fields, "a," gives two and an empty line gives one.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

// A Date,Open,High,Low,Close,Volume file rewritten line by line: `row` gets the fields as the
// file writes them and returns the new line (empty: none).
std::string rewrite(const std::string& text, const std::string& header,
                    const std::function<std::string(const std::vector<std::string>&, size_t)>& row) {
  std::istringstream in(text);
  std::string line, out = header;
  // Drops the plain file's own header. The replacement must bring its own line ends, and an empty
  // one makes a file without a header. Rows are then counted from 0.
  std::getline(in, line);
  for (size_t k = 0; std::getline(in, line); ++k) {
    const std::string r = row(split(line, ','), k);
    if (!r.empty()) out += r + "\n";
  }
  return out;
}

// Joins the fields from index `from` on, with no separator in front: a, b, c from 1 gives "b,c".
// The forms use 1 to write the date themselves and keep the rest.
std::string join(const std::vector<std::string>& f, const std::string& sep, size_t from = 0) {
  std::string out;
  for (size_t k = from; k < f.size(); ++k) out += (k > from ? sep : "") + f[k];
  return out;
}

// Replaces every point in the text, so it is meant for the price fields after they have been
// joined with semicolons; joined with commas, separators and decimals could not be told apart.
std::string commas(std::string s) {
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// "2017-01-01 22:00:00" as epoch milliseconds.
std::string epochMs(const std::string& stamp) {
  int64_t micros = 0;
  bool hasTime = false;
  EXPECT_TRUE(parseDateTime(stamp, micros, hasTime)) << stamp;
  // parseDateTime yields microseconds, so dividing by 1000 gives milliseconds.
  return std::to_string(micros / 1000);
}





}  // namespace

TEST(Resample, TheProgramRefusesAnUnknownOrTooFineTimeframe) {
  const qeltest::ShellRun run = qelvane("scan " + qeltest::dataFile("btcusd_h4.csv") + " --timeframe 7m", true);
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.out.find("--timeframe: takes 5m, 15m, 30m, 1h, 4h, 1d, 1w"), std::string::npos) << run.out;
  // Finer than the file: refused, naming the file.
  const std::string h4 = qeltest::dataFile("btcusd_h4.csv");
  // The file's bars are 4h apart and cannot be split into 1h bars, so each of these commands has
  // to refuse with the same message.
  for (const char* cmd : {"scan", "values", "outcomes"}) {
    SCOPED_TRACE(cmd);
    const qeltest::ShellRun fine = qelvane(std::string(cmd) + " " + h4 + " --timeframe 1h", true);
    EXPECT_NE(fine.code, 0);
    EXPECT_NE(fine.out.find(h4 + ":0: --timeframe 1h is finer than the file's bars, which are 4h apart"),
              std::string::npos)
        << fine.out;
  }
  EXPECT_NE(qelvane("chart " + h4 + " -o /dev/null --timeframe 4h,1d", true).out.find("takes one timeframe here"),
            std::string::npos);
}

// Each export form made from a real file the project keeps gives the same patterns as the plain
// file: the program prints the same records, byte for byte.
TEST(ReadingForms, EveryFormOfARealFileScansAsThePlainFile) {
  TempDir dir;
  const std::string daily = readFile(qeltest::dataFile("aapl_daily_2013.csv"));
  const std::string hourly = readFile(qeltest::dataFile("eurusd_h1.csv"));
  struct Form {
    const char* name;
    const char* file;  // the plain file it is made from
    std::string text;
  };
  // Cuts off any time of day before splitting: "2017-01-01 22:00:00" gives "2017", "01", "01",
  // with leading zeros kept.
  const auto ymd = [](const std::string& d) { return split(d.substr(0, 10), '-'); };
  const std::vector<Form> forms = {
      {"binance", "eurusd_h1.csv",
       rewrite(hourly, "", [](const std::vector<std::string>& f, size_t) {
         // The close time is the last millisecond of the hourly bar: 3,600,000 ms in an hour less
         // 1. With the five fields after it the row has twelve columns, as many as the header of
         // the next form names.
         return epochMs(f[0]) + "," + join(f, ",", 1) + "," + std::to_string(std::stoll(epochMs(f[0])) + 3599999) +
                ",0,12,0,0,0";
       })},
      {"binance-header", "eurusd_h1.csv",
       rewrite(hourly,
               "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
               "taker_buy_quote_volume,ignore\n",
               [](const std::vector<std::string>& f, size_t) {
                 // close_time is written as 0 here, and the scan must still match, so the result
                 // may not depend on that column.
                 return epochMs(f[0]) + "," + join(f, ",", 1) + ",0,0,12,0,0,0";
               })},
      {"mt4", "eurusd_h1.csv",
       rewrite(hourly, "", [&](const std::vector<std::string>& f, size_t) {
         const auto d = ymd(f[0]);
         // Date and time become two columns and the seconds are dropped: "2017-01-01 22:00:00"
         // turns into "2017.01.01,22:00".
         return d[0] + "." + d[1] + "." + d[2] + "," + f[0].substr(11, 5) + "," + join(f, ",", 1);
       })},
      {"yfinance", "aapl_daily_2013.csv",
       rewrite(daily, "Price,Close,High,Low,Open,Volume\nTicker,AAPL,AAPL,AAPL,AAPL,AAPL\nDate,,,,,\n",
               [](const std::vector<std::string>& f, size_t) {
                 // The columns follow the header's order, Close, High, Low, Open, Volume, so a
                 // reader that assumed open first would swap open and close. The second and third
                 // header lines hold no bar.
                 return f[0] + "," + f[4] + "," + f[2] + "," + f[3] + "," + f[1] + "," + f[5];
               })},
      {"yahoo-null", "aapl_daily_2013.csv",
       rewrite(daily, "Date,Open,High,Low,Close,Adj Close,Volume\n",
               [](const std::vector<std::string>& f, size_t k) {
                 // Cuts the volume off the end, then adds the close as Adj Close and the volume
                 // again: "d,1,2,0.5,1.5,100" becomes "d,1,2,0.5,1.5,1.5,100".
                 const std::string line = join(f, ",", 0).substr(0, join(f, ",", 0).size() - f[5].size()) + f[4] + "," + f[5];
                 // Rows of a day without trading, as Yahoo writes them, before every tenth bar.
                 return k % 10 == 5 ? f[0] + ",null,null,null,null,null,null\n" + line : line;
               })},
      {"decimal-commas", "aapl_daily_2013.csv",
       rewrite(daily, "Date;Open;High;Low;Close;Volume\n",
               [](const std::vector<std::string>& f, size_t) { return f[0] + ";" + commas(join(f, ";", 1)); })},
      {"day-first", "aapl_daily_2013.csv",
       rewrite(daily, "Date,Open,High,Low,Close,Volume\n",
               [&](const std::vector<std::string>& f, size_t) {
                 const auto d = ymd(f[0]);
                 return d[2] + "." + d[1] + "." + d[0] + "," + join(f, ",", 1);
               })},
      {"month-first", "aapl_daily_2013.csv",
       rewrite(daily, "Date,Open,High,Low,Close,Volume\n",
               [&](const std::vector<std::string>& f, size_t) {
                 const auto d = ymd(f[0]);
                 // stoi drops leading zeros, so "2013-01-02" becomes "1/2/2013".
                 return std::to_string(std::stoi(d[1])) + "/" + std::to_string(std::stoi(d[2])) + "/" + d[0] + "," +
                        join(f, ",", 1);
               })},
      {"half-written", "eurusd_h1.csv", hourly + "2017-12-29 22:00:00,1.20"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // The rewritten file keeps the plain file's name and differs only in its folder, so a file
    // name in the output cannot make the two runs differ.
    const fs::path path = dir.path / form.name / form.file;
    writeFile(path, form.text);
    const qeltest::ShellRun plain = qelvane("scan " + qeltest::dataFile(form.file));
    ASSERT_EQ(plain.code, 0);
    // Guards the comparison below: two runs that both printed nothing would also be equal.
    ASSERT_GT(plain.out.size(), 1000u);
    const qeltest::ShellRun got = qelvane("scan " + path.string());
    EXPECT_EQ(got.code, 0);
    // Compares inside EXPECT_TRUE so that a failure prints the first 300 characters and the
    // program's notes instead of two whole scans.
    EXPECT_TRUE(got.out == plain.out) << got.out.substr(0, 300) << "\n" << stderrOf("scan " + path.string());
  }
  // What was assumed is said, once.
  EXPECT_EQ(stderrOf("scan " + (dir.path / "mt4" / "eurusd_h1.csv").string()),
            "qelvane: " + (dir.path / "mt4" / "eurusd_h1.csv").string() +
                ": no header; read as a MetaTrader 4 export (date, time, open, high, low, close, volume)\n");
  // The form ends in "2017-12-29 22:00:00,1.20" with no line end: two fields where six are
  // expected.
  const std::string half = stderrOf("values " + (dir.path / "half-written" / "eurusd_h1.csv").string());
  EXPECT_NE(half.find(": the last line, 6227, has no line end and does not read (expected 6 fields, found 2); left out"),
            std::string::npos)
      << half;
}

// A folder takes .csv, .CSV and .txt files; one with none says so.
TEST(ReadingForms, FoldersOfPriceFiles) {
  TempDir dir;
  const std::string daily = readFile(qeltest::dataFile("aapl_daily_2013.csv"));
  writeFile(dir.path / "prices" / "a.CSV", daily);
  writeFile(dir.path / "prices" / "b.txt", daily);
  writeFile(dir.path / "prices" / "notes.md", "not prices");
  writeFile(dir.path / "empty" / "notes.md", "not prices");
  const qeltest::ShellRun both = qelvane("scan " + (dir.path / "prices").string() + " --format csv");
  const qeltest::ShellRun a = qelvane("scan " + (dir.path / "prices" / "a.CSV").string() + " --format csv");
  const qeltest::ShellRun b = qelvane("scan " + (dir.path / "prices" / "b.txt").string() + " --format csv");
  EXPECT_EQ(both.code, 0);
  // The folder's output has one CSV header and lists a.CSV before b.txt, so the header line of the
  // second run is cut off before joining.
  EXPECT_EQ(both.out, a.out + b.out.substr(b.out.find('\n') + 1));
  const std::string empty = (dir.path / "empty").string();
  // stderr is merged in here, so the exact comparison below also shows that nothing else was
  // printed on either stream.
  const qeltest::ShellRun none = qelvane("scan " + empty, true);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "qelvane: " + empty + ": no price files in the folder (.csv, .CSV or .txt)\n");
}

// scan FILE --timeframe 1d of four-hour bars gives exactly what a scan of daily bars resampled
// by another program (pandas) gives.
TEST(ReadingForms, DailyFromFourHourBarsScansAsDailyBarsResampledElsewhere) {
  TempDir dir;
  const std::string script = std::string(QEL_SAMPLE_DIR) + "/../tests/host/commands/resample_daily.py";
  const fs::path daily = dir.path / "btcusd_h4.csv";
  const qeltest::ShellRun made =
      qeltest::runShell("/usr/bin/python3 " + script + " " + qeltest::dataFile("btcusd_h4.csv") + " " + daily.string() + " 2>&1");
  // Exit code 77 is how the script reports that pandas is missing, which skips the test; another
  // non-zero code is a failure.
  if (made.code == 77) GTEST_SKIP() << "pandas is not installed for /usr/bin/python3";
  ASSERT_EQ(made.code, 0) << made.out;
  for (const char* format : {"jsonl", "table"}) {
    SCOPED_TRACE(format);
    const qeltest::ShellRun mine = qelvane("scan " + qeltest::dataFile("btcusd_h4.csv") + " --timeframe 1d --format " + format);
    const qeltest::ShellRun theirs = qelvane("scan " + daily.string() + " --format " + format);
    EXPECT_EQ(mine.code, 0);
    ASSERT_GT(mine.out.size(), 500u);
    EXPECT_TRUE(mine.out == theirs.out) << mine.out.substr(0, 400) << "\n---\n" << theirs.out.substr(0, 400);
  }
  // Several timeframes: each set of rows is the scan at that timeframe, marked with it.
  const qeltest::ShellRun several = qelvane("scan " + qeltest::dataFile("btcusd_h4.csv") + " --timeframe 4h,1d");
  // Without --timeframe the file is scanned at its own 4h spacing, which serves as the reference
  // for the 4h rows.
  const qeltest::ShellRun h4 = qelvane("scan " + qeltest::dataFile("btcusd_h4.csv"));
  const qeltest::ShellRun d1 = qelvane("scan " + daily.string());
  std::string expected;
  for (const auto& [tf, run] : {std::pair{"4h", &h4}, std::pair{"1d", &d1}}) {
    std::istringstream in(run->out);
    // Each record is a JSON object on its own line. substr(1) drops its opening brace so the
    // timeframe can go in as the first key: {"a":1} becomes {"timeframe":"4h","a":1}.
    for (std::string line; std::getline(in, line);) expected += "{\"timeframe\":\"" + std::string(tf) + "\"," + line.substr(1) + "\n";
  }
  EXPECT_TRUE(several.out == expected);
}

// Several timeframes in one run: each timeframe's rows are those of a run at that timeframe alone,
// the timeframe first, for outcomes, for scan in every format and for the values of studies.
TEST(ReadingForms, SeveralTimeframesGiveTheRowsOfEach) {
  const std::string file = qeltest::dataFile("eurusd_h1.csv");
  const auto rowsOf = [](const std::string& text, size_t headerLines) {
    std::istringstream in(text);
    std::string line, head, rows;
    for (size_t k = 0; std::getline(in, line); ++k) (k < headerLines ? head : rows) += line + "\n";
    return std::pair{head, rows};
  };
  const auto prefixed = [](const std::string& rows, const std::string& with) {
    std::istringstream in(rows);
    std::string out;
    for (std::string line; std::getline(in, line);) out += with + line + "\n";
    return out;
  };
  // `column` is put before the first header line and `row` is a printf pattern with one %s for the
  // timeframe. In the table forms "%-4s " pads "4h" to five characters, the width of "tf   ", so
  // the columns line up.
  struct Case {
    std::string command;
    size_t headerLines;
    const char* column;  // the timeframe column of the header, then of each row as "%s"
    const char* row;
  };
  const Case kCases[] = {
      {"outcomes " + file + " --csv", 1, "timeframe,", "%s,"},
      {"outcomes " + file, 2, "tf   ", "%-4s "},
      {"scan " + file + " --format csv", 1, "timeframe,", "%s,"},
      {"scan " + file + " --format table", 1, "tf   ", "%-4s "},
      {"values " + file + " --study \"Zorvin Bands\"", 1, "timeframe,", "%s,"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    const qeltest::ShellRun both = qelvane(c.command + " --timeframe 4h,1d");
    EXPECT_EQ(both.code, 0);
    std::string expected;
    for (const char* tf : {"4h", "1d"}) {
      const qeltest::ShellRun one = qelvane(c.command + " --timeframe " + tf);
      const auto [head, rows] = rowsOf(one.out, c.headerLines);
      // Without rows at a timeframe, the comparison would say nothing about how they are marked.
      ASSERT_FALSE(rows.empty());
      // The combined output has one header, so it is taken from the first timeframe's run and
      // later headers are dropped.
      if (expected.empty()) {
        // A second header line, as in the outcomes table, gets blanks of the same width instead of
        // the column name. With one header line that part is empty and adds nothing.
        const std::string blank = std::string(std::strlen(c.column), ' ');
        expected = prefixed(head.substr(0, head.find('\n') + 1), c.column) +
                   prefixed(head.substr(head.find('\n') + 1), blank);
      }
      char col[16];
      std::snprintf(col, sizeof col, c.row, tf);
      expected += prefixed(rows, col);
    }
    EXPECT_TRUE(both.out == expected) << both.out.substr(0, 600) << "\n---\n" << expected.substr(0, 600);
  }
}

// The report with several timeframes: a section for each, holding the rows of the report at that
// timeframe alone.
TEST(ReadingForms, TheReportHasASectionPerTimeframe) {
  TempDir dir;
  const std::string file = qeltest::dataFile("eurusd_h1.csv");
  // Collects the data-id of each pattern row in page order, so comparing two lists checks the
  // order as well as the set.
  const auto rowsOf = [](const std::string& html) {
    std::vector<std::string> ids;
    for (size_t at = html.find("<tr class=\"pattern\""); at != std::string::npos;
         at = html.find("<tr class=\"pattern\"", at + 1)) {
      // 9 is the length of data-id=" and moves from the start of the attribute to its value, which
      // runs to the next quote.
      const size_t a = html.find("data-id=\"", at) + 9;
      ids.push_back(html.substr(a, html.find('"', a) - a));
    }
    return ids;
  };
  const auto page = [&](const std::string& tf) {
    // The timeframe is part of the file name, so the combined page and the two single ones do not
    // overwrite each other.
    const fs::path out = dir.path / ("r" + tf + ".html");
    const qeltest::ShellRun r = qelvane("report " + file + " --no-outcomes --per-file 50 --timeframe " + tf + " -o " + out.string());
    EXPECT_EQ(r.code, 0);
    return readFile(out);
  };
  const std::string both = page("4h,1d");
  const size_t h4 = both.find("<h2 id=\"timeframe-4h\">Timeframe 4h</h2>"), d1 = both.find("<h2 id=\"timeframe-1d\">Timeframe 1d</h2>");
  ASSERT_NE(h4, std::string::npos);
  ASSERT_NE(d1, std::string::npos);
  // The order must hold before the page is cut: d1 - h4 is unsigned and would wrap if the daily
  // section came first.
  ASSERT_LT(h4, d1);
  const std::vector<std::string> four = rowsOf(page("4h")), daily = rowsOf(page("1d"));
  ASSERT_FALSE(four.empty());
  ASSERT_FALSE(daily.empty());
  // The 4h section runs from its heading up to the daily one, and the daily section to the end of
  // the page, so a row placed under the wrong heading changes both lists.
  EXPECT_EQ(rowsOf(both.substr(h4, d1 - h4)), four);
  EXPECT_EQ(rowsOf(both.substr(d1)), daily);
}
