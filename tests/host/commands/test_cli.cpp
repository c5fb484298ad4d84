// The qelvane program on real price files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/io/qelCsv.h"
#include "host/scan/qelScanOutput.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

using ProgramRun = qeltest::ShellRun;

// Runs the program with `args`; stdout, and stderr too when `withErr`.
ProgramRun qelvane(const std::string& args, bool withErr = false) {
  // The arguments go to the shell as written, so a caller must quote a value that holds a space.
  // The redirection comes last and covers stderr only; merging it lets a test look for an error
  // message without knowing which stream carried it.
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args +
                           (withErr ? " 2>&1" : " 2>/dev/null"));
}

std::vector<std::string> lines(const std::string& text) {
  // getline ends a line at each newline and yields nothing after the last one, so "a\nb\n" gives
  // two lines and an empty text gives none. The tests below rely on this when they compare line
  // counts.
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The number after "key": in a JSON text (first occurrence after `from`).
double jsonNumber(const std::string& json, const std::string& key, size_t from = 0) {
  const auto k = json.find("\"" + key + "\":", from);
  // A missing key gives NAN, which fails every ordered comparison, so a caller's range check
  // reports it instead of passing on a made-up zero.
  if (k == std::string::npos) return NAN;
  // The 3 skips the two quotes and the colon around the key: for "PBar":12 that is 4 + 3 = 7
  // characters, and strtod then reads 12 and stops at whatever follows the number.
  return std::strtod(json.c_str() + k + key.size() + 3, nullptr);
}

}  // namespace

// The program prints, line for line, what the engine gives for the file; each pattern's points
// sit on the highs and lows of the bars they name, so bars were fed with the right numbers.
TEST(QelvaneScan, JsonLinesMatchTheEngineAndThePricesOfTheFile) {
  for (const std::string& name : qeltest::allSeries()) {
    SCOPED_TRACE(name);
    const std::string path = qeltest::dataFile(name);
    const ProgramRun run = qelvane("scan " + path);
    const BarSeries series = readBarsCsv(path);
    // The same file is scanned inside the test with default settings, which gives the reference
    // for both the exit code and the text of the program's run.
    const ScanResult direct = scanSeries(linkedCoreApi(), series, ScanSettings{});
    EXPECT_EQ(run.code, direct.warning.empty() ? 0 : 1);
    EXPECT_EQ(run.out, ScanWriter::make(ScanFormat::jsonl)->records(patternRecords(direct, series, 0)));
    // Without other settings only the newest 1000 bars are scanned: a file of 1500 bars starts at
    // bar 500, and one of 800 bars starts at 0 because the difference is clamped.
    EXPECT_EQ(direct.startBar, std::max(0, static_cast<int32_t>(series.bars.size()) - 1000));
    int confirmed = 0;
    for (const FoundPattern& f : direct.patterns) {
      if (f.list != 100) continue;
      ++confirmed;
      for (const char* point : {"A", "B", "C", "D"}) {
        // The search for the numbers starts at the point's own object. PBar, PValue and PType
        // occur once per point, so a search from the start of the text would read the first point
        // each time.
        const size_t at = f.json.find(std::string("\"") + point + "\":{");
        ASSERT_NE(at, std::string::npos);
        const double bar = jsonNumber(f.json, "PBar", at);
        const double price = jsonNumber(f.json, "PValue", at);
        const double type = jsonNumber(f.json, "PType", at);
        // A point with type 0 is neither a high nor a low, so there is no bar extreme to hold it
        // against.
        if (type == 0) continue;
        ASSERT_GE(bar, 0);
        ASSERT_LT(bar, 1000);
        // Pattern bar numbers count from the first scanned bar, not from the first row of the
        // file. With startBar 500, bar 20 of a pattern is row 520 of the series.
        const Bar& b = series.bars[direct.startBar + static_cast<size_t>(bar)];
        // The file's price is narrowed to float before the comparison because the expected pattern
        // price has single precision. 1.1 becomes about 1.1000000238, which is 2.4e-8 away from
        // the double and would miss the 5e-9 tolerance.
        const double extreme = type > 0 ? static_cast<float>(b.high) : static_cast<float>(b.low);
        EXPECT_NEAR(price, extreme, 5e-9) << point << " of " << f.json.substr(0, 80);
      }
    }
    // Without a confirmed pattern the loop above would check nothing and still succeed.
    EXPECT_GT(confirmed, 0);
  }
}

TEST(QelvaneScan, AFolderGivesTheSameOutputWhateverTheJobs) {
  const ProgramRun one = qelvane("scan --jobs 1 " + std::string(QEL_DATA_DIR));
  const ProgramRun many = qelvane("scan --jobs 8 " + std::string(QEL_DATA_DIR));
  EXPECT_EQ(one.code, many.code);
  // The whole text is compared, so neither the order of the files nor that of the lines within a
  // file may depend on which job finishes first.
  EXPECT_EQ(one.out, many.out);
  // Files in name order: aapl first, spx last.
  const auto l = lines(one.out);
  ASSERT_FALSE(l.empty());
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(l.front().rfind("{\"symbol\":\"aapl_daily_2013\"", 0), 0u);
  EXPECT_EQ(l.back().rfind("{\"symbol\":\"spx_daily\"", 0), 0u);
}

TEST(QelvaneScan, TableAndBadFiles) {
  const std::string good = qeltest::dataFile("aapl_daily_2013.csv");
  const ProgramRun table = qelvane("scan --table " + good);
  const auto rows = lines(table.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("symbol", 0), 0u);
  EXPECT_NE(rows[1].find("aapl_daily_2013"), std::string::npos);
  EXPECT_NE(rows[1].find("2013-"), std::string::npos);

  // The process number in the name keeps test processes that run at the same time out of each
  // other's folders.
  const auto dir = std::filesystem::temp_directory_path() / ("qelvane_cli_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto bad = (dir / "bad.csv").string();
  std::ofstream(bad) << "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,1\n2020-01-02,1,2,0.5,abc\n";
  // A bad file is named with its line and reason; the good file beside it is still scanned.
  const ProgramRun both = qelvane("scan " + bad + " " + good, true);
  EXPECT_EQ(both.code, 1);
  EXPECT_NE(both.out.find(bad + ":3: Close: bad number \"abc\""), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("\"symbol\":\"aapl_daily_2013\""), std::string::npos);
  const ProgramRun missing = qelvane("scan " + (dir / "none.csv").string(), true);
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.out.find("none.csv: cannot open file: no such file or directory"), std::string::npos) << missing.out;
  // Replay must report the same place in the file as scan does, though here there is no good file
  // beside the bad one.
  const ProgramRun replayBad = qelvane("replay " + bad, true);
  EXPECT_NE(replayBad.code, 0);
  EXPECT_NE(replayBad.out.find(bad + ":3:"), std::string::npos) << replayBad.out;
  std::filesystem::remove_all(dir);
}

TEST(QelvaneCli, VersionAndDemo) {
  const ProgramRun v = qelvane("--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("qelvane ", 0), 0u);
  const auto dir = std::filesystem::temp_directory_path() / ("qelvane_demo_" + std::to_string(getpid()));
  const ProgramRun d = qelvane("demo --out " + dir.string());
  EXPECT_NE(d.out.find("Wrote "), std::string::npos) << d.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "spx_daily_patterns.jsonl"));
  std::filesystem::remove_all(dir);
}

// A build folder outside the source tree: the program still finds the bundled sample.
TEST(QelvaneCli, DemoRunsFromABuildFolderOutsideTheSourceTree) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qelvane_outside_" + std::to_string(getpid()));
  fs::create_directories(dir / "bin");
  // The whole content of the build folder's top level is copied, not just the program, so that
  // files it needs beside itself come along. Subfolders are left out.
  for (const auto& e : fs::directory_iterator(QEL_BIN_DIR))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / "bin" / e.path().filename());
  // The command is built by hand because qelvane() runs the program from the build folder, while
  // this test needs the copy.
  const std::string cmd = (dir / "bin" / "qelvane").string() + " demo --out " + (dir / "out").string() +
                          " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir / "out" / "spx_daily_chart.png"));
  fs::remove_all(dir);
}

// An engine with nothing to look at for pending and potential patterns answers -1: a history too
// short for any partial pattern, or both switched off. That is an empty list, not a failure.
// Contradictory settings are refused before any bar is read.
TEST(QelvaneCli, NothingToScanIsNoFailureAndContradictorySettingsAreRefused) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qelvane_short_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string shortFile = (dir / "short.csv").string();
  {
    std::ifstream in(qeltest::dataFile("aapl_daily_2013.csv"));
    std::ofstream out(shortFile);
    std::string line;
    // 22 lines are the heading and 21 bars.
    for (int k = 0; k < 22 && std::getline(in, line); ++k) out << line << "\n";
  }
  const std::string aapl = qeltest::dataFile("aapl_daily_2013.csv");
  const std::string png = (dir / "c.png").string();
  struct Case {
    std::string args;
    int code;
    // An empty mustShow means there is no text to require. mustNotShow is searched for in every
    // case, so it must not be empty: an empty string is found at position 0 and would fail the
    // check.
    std::string mustShow, mustNotShow;
  };
  // Exit code 2 marks the refused settings, against 0 for the runs that merely find little. In
  // that last case the absence of "confirmed" shows that no results were printed beside the
  // message.
  const Case cases[] = {
      {"scan " + shortFile, 0, "", "failed"},
      {"scan --every-bar --table " + shortFile, 0, "short: no patterns", "failed"},
      {"scan --set pending=no --set potential=no --table " + aapl, 0, "confirmed", "failed"},
      {"scan --set pending=no --set potential=no --table " + aapl + " " + shortFile, 0, "short: no patterns",
       "failed"},
      {"chart " + shortFile + " -o " + png, 0, "Wrote", "Error"},
      {"chart " + aapl + " --input 17=No --input 18=No -o " + png, 0, "Wrote", "Error"},
      {"replay " + shortFile + " --live 10", 0, "Study Summary", "failed"},
      {"scan --set min-length=500 --set max-length=100 " + aapl, 2,
       "setting min-length (500) is above max-length (100)", "confirmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = qelvane(c.args, true);
    EXPECT_EQ(r.code, c.code) << r.out;
    if (!c.mustShow.empty()) {
      EXPECT_NE(r.out.find(c.mustShow), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find(c.mustNotShow), std::string::npos) << r.out;
  }
  fs::remove_all(dir);
}

// Live replay of the pattern study: every file runs and ends with the Study Summary of its last bar.
TEST(QelvaneReplay, RunsOnEveryFileAndEndsWithTheSummary) {
  const std::string plugin = std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so";
  // Replay needs the plug-in library, so the test is skipped where only the program was built.
  if (!std::filesystem::exists(plugin)) GTEST_SKIP() << "no plug-in built";
  for (const std::string& name : qeltest::allSeries()) {
    SCOPED_TRACE(name);
    const std::string path = qeltest::dataFile(name);
    const ProgramRun r = qelvane("replay " + path + " --live 60 --ticks 3 --input 55=Yes --input 56=Yes");
    EXPECT_EQ(r.code, 0);
    const auto out = lines(r.out);
    const BarSeries series = readBarsCsv(path);
    const int last = static_cast<int>(series.bars.size()) - 1;
    // Live messages come before the summary and its rows after it, so this iterator splits the
    // output into the two parts that are checked separately.
    auto it = std::find_if(out.begin(), out.end(),
                           [](const std::string& l) { return l.rfind("Study Summary of", 0) == 0; });
    ASSERT_NE(it, out.end()) << r.out.substr(0, 400);
    EXPECT_NE(it->find("at bar " + std::to_string(last)), std::string::npos) << *it;
    std::vector<std::string> names;
    // Only the first word of each row is kept. Since the list is compared as a whole, a missing,
    // extra or reordered row fails, and so does a blank line, which adds an empty name.
    for (auto row = it + 1; row != out.end(); ++row) {
      std::istringstream ss(*row);
      std::string n;
      ss >> n;
      names.push_back(n);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Status", "Potential", "Pattern", "Bars", "HOP", "T1", "T2"}));
    // Everything before the summary is a time-stamped alert or message from the live part.
    for (auto l = out.begin(); l != it; ++l) {
      const int bar = std::atoi(l->c_str() + l->find("bar ") + 4);
      // --live 60 plays the last 60 bars: when the last bar is 999 the first live one is 940,
      // which is 999 - 59.
      EXPECT_GE(bar, last - 59) << *l;
      EXPECT_LE(bar, last) << *l;
    }
  }
}

TEST(QelvaneChart, WritesTheImageAndNamesUnknownStudies) {
  const std::string plugin = std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so";
  if (!std::filesystem::exists(plugin)) GTEST_SKIP() << "no plug-in built";
  const auto dir = std::filesystem::temp_directory_path() / ("qelvane_chart_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = qeltest::dataFile("aapl_daily_2013.csv");
  const std::string png = (dir / "a.png").string();
  // The study is asked for as "kri" although the plug-in lists it as "KRI", so this run also needs
  // the name to match regardless of case.
  const ProgramRun ok = qelvane("chart " + file + " -o " + png + " --study kri --input 20=15", true);
  EXPECT_EQ(ok.code, 0) << ok.out;
  // file_size throws when the file does not exist, so this line covers a missing image as well as
  // a nearly empty one.
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  // The message must name the study that was asked for and also offer the ones that exist, of
  // which one is looked for here.
  const ProgramRun unknown = qelvane("chart " + file + " -o " + png + " --study Nope", true);
  EXPECT_NE(unknown.code, 0);
  EXPECT_NE(unknown.out.find("no study \"Nope\""), std::string::npos) << unknown.out;
  EXPECT_NE(unknown.out.find("\"Zorvin Bands\""), std::string::npos) << unknown.out;
  // No study is named, so input 53 belongs to the study drawn by default. The value 5 lies below
  // the range, and the message must give the input's name and limits.
  const ProgramRun badInput = qelvane("chart " + file + " -o " + png + " --input 53=5", true);
  EXPECT_NE(badInput.code, 0);
  EXPECT_NE(badInput.out.find("\"Total Bars To Use\" takes 200 to 10000"), std::string::npos) << badInput.out;
  std::filesystem::remove_all(dir);
}

TEST(QelvaneStudies, ListsThePluginsStudiesAndAStudysInputs) {
  const std::string plugin = std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so";
  if (!std::filesystem::exists(plugin)) GTEST_SKIP() << "no plug-in built";
  const ProgramRun all = qelvane("studies");
  EXPECT_EQ(all.code, 0);
  for (const char* name : {"Qelvane Scanner", "KRI", "KRI Arrows", "Dorn RSI", "RSI Tolm", "Zorvin Bands"})
    EXPECT_NE(all.out.find(std::string("  ") + name + " "), std::string::npos) << name;
  // The escaped quotes reach the shell, which then passes the two words as a single argument.
  const ProgramRun one = qelvane("studies \"Qelvane Scanner\"");
  EXPECT_NE(one.out.find("53  Total Bars To Use"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("1000 [200 to 10000] (bars)"), std::string::npos);
  EXPECT_NE(one.out.find("\"B Exceeded\" [C is Formed;B/C Midpoint Exceeded;B Exceeded]"), std::string::npos);
}

TEST(QelvaneScan, EngineSettingsByName) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    // An index of -1 means that the case has no value to look up in that array. "nonsense" has -1
    // in both, so only the refusal and its error text are checked.
    int boolIndex, numIndex;
    // The value stored after the call. For a refused setting it is the default, which must be left
    // untouched: "50.5" for max-length still leaves 300.
    double expect;
  } cases[] = {
      {"gartley", "no", true, 7, -1, 0},        {"deep-crab", "No", true, 15, -1, 0},
      {"ac-filter", "yes", true, 13, -1, 1},    {"gartley", "maybe", false, 7, -1, 1},
      {"potential-logic", "1", true, -1, 0, 1}, {"potential-logic", "4", false, -1, 0, 3},
      {"strict-atrs", "2.5", true, -1, 1, 2.5}, {"max-length", "500", true, -1, 6, 500},
      {"max-length", "50.5", false, -1, 6, 300}, {"min-length", "nan", false, -1, 5, 30},
      {"nonsense", "1", false, -1, -1, 0},
      // Only plainly written numbers: no hex, exponent, sign, blanks or bare points.
      {"points-shared", "0x3", false, -1, 4, 2}, {"min-length", " 30", false, -1, 5, 30},
      {"min-length", "30 ", false, -1, 5, 30},   {"max-length", "3e2", false, -1, 6, 300},
      {"max-length", "+300", false, -1, 6, 300}, {"strict-atrs", ".5", false, -1, 1, 1.5},
      {"strict-atrs", "2.", false, -1, 1, 1.5},  {"strict-atrs", "inf", false, -1, 1, 1.5},
      {"strict-atrs", "0.25", true, -1, 1, 0.25}, {"gartley", " no", false, 7, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Each case starts from fresh defaults, so an accepted value cannot carry over into the next
    // one.
    ScanSettings s;
    std::string error;
    EXPECT_EQ(applySetting(s, c.name, c.value, error), c.ok);
    // The error text must be set exactly when the setting is refused, because a caller may go by
    // either.
    EXPECT_EQ(error.empty(), c.ok);
    if (c.boolIndex >= 0) {
      EXPECT_EQ(s.booleans[c.boolIndex], c.expect);
    }
    if (c.numIndex >= 0) {
      EXPECT_EQ(s.numbers[c.numIndex], c.expect);
    }
  }
  // Through the program: no AB=CD is left once it is switched off.
  const std::string file = qeltest::dataFile("eurusd_h1.csv");
  const ProgramRun all = qelvane("scan " + file);
  const ProgramRun noAbcd = qelvane("scan " + file + " --set abcd=no");
  // The unrestricted scan must contain the pattern first, or its absence below would prove
  // nothing. The comma after the 1 keeps type 10 from matching.
  EXPECT_NE(all.out.find("\"Pattern\":1,"), std::string::npos);
  EXPECT_EQ(noAbcd.out.find("\"Pattern\":1,"), std::string::npos);
  EXPECT_LT(lines(noAbcd.out).size(), lines(all.out).size());
  const ProgramRun bad = qelvane("scan " + file + " --set shark", true);
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.out.find("--set takes NAME=VALUE"), std::string::npos);
}

// A real 5-0: BTC's four-hour bars read as daily bars hold one (2019-09-06 to 2019-11-08). It
// completes at F, whose price is the file's own low of F's day, in JSON Lines, CSV and the table,
// and its status is the one the daily bars after F give.
TEST(QelvaneScan, TheFiveOOfARealFileCompletesAtF) {
  const std::string file = qeltest::dataFile("btcusd_h4.csv");
  // The daily bars, from the file's text: each day's highest high and lowest low.
  struct Day {
    std::string date;
    // The infinities let the first row of a day set both extremes without a special case.
    double high = -INFINITY, low = INFINITY;
  };
  std::vector<Day> days;
  std::ifstream in(file);
  std::string row;
  std::getline(in, row);
  while (std::getline(in, row)) {
    std::vector<std::string> f;
    std::stringstream cells(row);
    for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
    // The first ten characters of the time are the date. A new day opens whenever it differs from
    // the previous row's, which relies on the rows being in time order.
    if (days.empty() || days.back().date != f[0].substr(0, 10)) days.push_back({f[0].substr(0, 10)});
    days.back().high = std::max(days.back().high, std::stod(f[2]));
    days.back().low = std::min(days.back().low, std::stod(f[3]));
  }

  // 100000 daily bars are more than 270 years, so nothing is cut from the front and a reported bar
  // number can index days directly.
  const std::string args = "scan " + file + " --timeframe 1d --bars 100000 --list confirmed";
  const auto json = lines(qelvane(args).out);
  const auto csv = lines(qelvane(args + " --format csv").out);
  const auto table = lines(qelvane(args + " --table").out);
  // CSV and table have one heading line and then one row per JSON line in the same order, so
  // record k is row k + 1 in both.
  ASSERT_EQ(csv.size(), json.size() + 1);
  ASSERT_EQ(table.size(), json.size() + 1);
  // The value's text for the first such key after `from`, without its quotes, or an empty string
  // when the key is absent. It ends at the first comma or brace, which suits plain values but not
  // nested objects.
  auto member = [](const std::string& text, const std::string& key, size_t from = 0) {
    const size_t at = text.find("\"" + key + "\":", from);
    if (at == std::string::npos) return std::string();
    const size_t b = at + key.size() + 3;
    std::string v = text.substr(b, text.find_first_of(",}", b) - b);
    return v.front() == '"' ? v.substr(1, v.size() - 2) : v;
  };
  // Splitting at commas keeps empty cells between two commas, so "a,,b" gives three and the
  // columns stay aligned. Splitting at blanks treats a run of them as one gap, as the padded table
  // needs.
  auto split = [](const std::string& text, bool byComma) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string w; byComma ? bool(std::getline(s, w, ',')) : bool(s >> w);) v.push_back(w);
    return v;
  };
  const std::vector<std::string> head = split(csv[0], true);
  auto col = [&](const char* name) { return size_t(std::find(head.begin(), head.end(), name) - head.begin()); };
  int fives = 0;
  for (size_t k = 0; k < json.size(); ++k) {
    if (member(json[k], "type") != "5-0") continue;
    ++fives;
    const std::string& j = json[k];
    // Keys such as "date" and "price" can occur in several objects of a record, so the reads below
    // start from the completion object.
    const size_t c = j.find("\"completion\":");
    EXPECT_EQ(member(j, "point", c), "F") << j;
    const std::string date = member(j, "date", c), price = member(j, "price", c);
    EXPECT_EQ(date, member(j, "date", j.find("\"F\":{")));
    EXPECT_EQ(date, member(j, "end"));
    const size_t bar = std::stoul(member(j, "bar", c));
    ASSERT_LT(bar, days.size());
    EXPECT_EQ(days[bar].date, date);
    const bool bullish = member(j, "direction") == "bullish";
    // The equality is exact, so the printed price must read back as the very number in the file,
    // with no rounding on the way through the scan.
    EXPECT_EQ(std::stod(price), bullish ? days[bar].low : days[bar].high) << j;
    const double stop = std::stod(member(j, "stop")), t1 = std::stod(member(j, "T1")), t2 = std::stod(member(j, "T2"));
    const double f = std::stod(price);
    EXPECT_TRUE(bullish ? stop < f && f < t1 : stop > f && f > t1) << j;
    // The first day after F that reaches the stop or T1 decides, the stop when it reaches both;
    // after T1, T2 counts when it comes before the stop.
    std::string status = "active";
    // The search starts on the day after F, since F's own day completes the pattern. It goes on
    // after T1, because T2 may still follow, and ends at T2 or at the stop.
    for (size_t d = bar + 1; d < days.size() && (status == "active" || status == "T1"); ++d) {
      const bool hitStop = bullish ? days[d].low <= stop : days[d].high >= stop;
      const bool hitT1 = bullish ? days[d].high >= t1 : days[d].low <= t1;
      const bool hitT2 = bullish ? days[d].high >= t2 : days[d].low <= t2;
      // The stop is tested first because a daily bar does not tell which price came first. Take a
      // bullish pattern with stop 90 and T1 110: a day from 89 to 111 counts as stopped. If T1 was
      // reached on an earlier day, the stop only ends the search and the status stays T1.
      if (hitStop) {
        if (status == "active") status = "stopped";
        break;
      }
      // A day that runs through both targets counts as T2 at once, so the farther target is tested
      // before T1.
      if (hitT2) status = "T2";
      else if (hitT1) status = "T1";
    }
    EXPECT_EQ(member(j, "status"), status) << j;
    // The number of days after F: with 100 days and F at index 90 it is 9, and with F on the last
    // day it is 0.
    EXPECT_EQ(member(j, "bars_since"), std::to_string(days.size() - 1 - bar));

    const std::vector<std::string> r = split(csv[k + 1], true);
    EXPECT_EQ(r[col("type")], "5-0");
    EXPECT_EQ(r[col("completion_point")], "F");
    EXPECT_EQ(r[col("completion_date")], date);
    // Compared as text, so CSV and JSON must print the price with the same digits.
    EXPECT_EQ(r[col("completion_price")], price);
    EXPECT_EQ(r[col("F_price")], price);
    EXPECT_EQ(r[col("status")], status);
    // The table, counted from the right: completion, stop, T1, T2, status, bars, zone.
    const std::vector<std::string> t = split(table[k + 1], false);
    // The positions below are subtracted from an unsigned size, which would wrap round for a row
    // of fewer than seven words.
    ASSERT_GE(t.size(), 7u);
    char shown[32];
    // The table shows prices to two decimals, so the full price is rounded the same way before the
    // texts are compared.
    std::snprintf(shown, sizeof shown, "%.2f", f);
    EXPECT_EQ(t[t.size() - 7], shown) << table[k + 1];
    EXPECT_EQ(t[t.size() - 3], status) << table[k + 1];
  }
  // The checks above run only for 5-0 records, so at least one must have been found for them to
  // mean anything.
  EXPECT_GE(fives, 1);
}
