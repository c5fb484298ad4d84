// The price-file reader: every malformed input is named by file, line and reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "qelCsv.h"
#include "testdata.h"

using namespace qelhost;

namespace {

// Feeds price files to the reader, as text through parseBarsCsv and from disk through readBarsCsv,
// and checks both what it refuses and what it accepts. Refusals come mostly from a table of bad
// texts, each expected to throw a CsvError that carries file, line and reason. Accepted input is
// checked by its bars, by facts derived from it such as decimals and symbol, and, for real series,
// against a second loader.
struct BadCase {
  const char* what;
  const char* text;
  int line;
  const char* reason;  // a part of the reason
};

// Some texts break several rules at once, and the expected reason fixes which check speaks first.
// With high 0.5, low 2 and open 1, the open is also above the high, yet high below low is
// reported; a header without close is named before the lack of bars. 1e999 has the form of a
// number, so it fails as not finite rather than as a bad number.
const BadCase kBad[] = {
    {"empty file", "", 0, "empty file"},
    {"only blank lines", "\n\n", 1, "empty file"},
    {"header only", "Date,Open,High,Low,Close\n", 1, "no bars"},
    {"wrong header", "Time,Open,High,Low,Close\n2020-01-01,1,2,0.5,1.5\n", 1, "bad header"},
    {"header missing close", "Date,Open,High,Low\n", 1, "bad header"},
    {"too few fields", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5\n", 2, "expected 5 fields, found 4"},
    {"volume column missing on a row", "Date,Open,High,Low,Close,Volume\n2020-01-01,1,2,0.5,1.5,10\n2020-01-02,1,2,0.5,1.5\n", 3, "expected 6 fields"},
    {"bad date", "Date,Open,High,Low,Close\n2020-13-01,1,2,0.5,1.5\n", 2, "bad date"},
    {"day past month end", "Date,Open,High,Low,Close\n2021-02-29,1,2,0.5,1.5\n", 2, "bad date"},
    {"bad time", "Date,Open,High,Low,Close\n2020-01-01 24:00,1,2,0.5,1.5\n", 2, "bad date"},
    {"bad number", "Date,Open,High,Low,Close\n2020-01-01,1,2x,0.5,1.5\n", 2, "bad number \"2x\" for high"},
    {"hexadecimal number", "Date,Open,High,Low,Close\n2020-01-01,0x1,2,0.5,1.5\n", 2, "bad number \"0x1\" for open"},
    {"overflowing number", "Date,Open,High,Low,Close\n2020-01-01,1,1e999,0.5,1.5\n", 2, "high is not a finite number"},
    {"empty number", "Date,Open,High,Low,Close\n2020-01-01,1,,0.5,1.5\n", 2, "empty high"},
    {"nan price", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,nan\n", 2, "close is not a finite number"},
    {"infinite price", "Date,Open,High,Low,Close\n2020-01-01,inf,2,0.5,1\n", 2, "open is not a finite number"},
    {"zero price", "Date,Open,High,Low,Close\n2020-01-01,1,2,0,1\n", 2, "low must be above 0"},
    {"negative price", "Date,Open,High,Low,Close\n2020-01-01,-1,2,0.5,1\n", 2, "open must be above 0"},
    {"negative volume", "Date,Open,High,Low,Close,Volume\n2020-01-01,1,2,0.5,1,-3\n", 2, "volume must not be negative"},
    {"high below low", "Date,Open,High,Low,Close\n2020-01-01,1,0.5,2,1\n", 2, "high is below low"},
    {"close above high", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,3\n", 2, "high is below open or close"},
    {"open below low", "Date,Open,High,Low,Close\n2020-01-01,0.4,2,0.5,1\n", 2, "low is above open or close"},
    {"dates out of order", "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1\n2020-01-01,1,2,0.5,1\n", 3, "before the previous bar"},
    {"repeated time", "Date,Open,High,Low,Close\n2020-01-02 10:00,1,2,0.5,1\n2020-01-02 10:00:00,1,2,0.5,1\n", 3, "repeats"},
};

}  // namespace

TEST(CsvReader, MalformedInputNamesFileLineAndReason) {
  for (const BadCase& c : kBad) {
    SCOPED_TRACE(c.what);
    try {
      parseBarsCsv(c.text, "bars.csv");
      // Reached only when nothing was thrown; the failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << "accepted";
    } catch (const CsvError& e) {
      EXPECT_EQ(e.file(), "bars.csv");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
      // rfind from position 0 tests the start of the text, here bars.csv:2: for a fault in the
      // first data row.
      EXPECT_EQ(std::string(e.what()).rfind("bars.csv:" + std::to_string(c.line) + ": ", 0), 0u)
          << e.what();
    }
  }
}

TEST(CsvReader, MissingFileAndFolder) {
  // A folder exists but holds no lines to parse, so it must be refused like a missing path.
  for (const std::string& path : {std::string("/nonexistent/x.csv"), std::string(QEL_DATA_DIR)}) {
    try {
      readBarsCsv(path);
      ADD_FAILURE() << path;
    } catch (const CsvError& e) {
      EXPECT_EQ(e.file(), path);
      EXPECT_EQ(e.line(), 0);
    }
  }
}

// The byte-order mark is a literal of its own because a hex escape takes in every hex digit after
// it, and the d and a of date are such digits.
TEST(CsvReader, AcceptsTheFormsAFileMayTake) {
  // Byte-order mark, CRLF, lower-case header, 'T' separator, seconds with fraction, blank line.
  const auto s = parseBarsCsv(
      "\xEF\xBB\xBF" "date,open,high,low,close,volume\r\n"
      "2020-02-28T23:59:59.5,1.25,1.5,1,1.125,0\r\n\r\n"
      "2020-02-29 00:00,1.2,1.3,1.1,1.2,7\r\n",
      "fx.csv");
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_TRUE(s.hasVolume);
  EXPECT_TRUE(s.intraday);
  EXPECT_EQ(s.bars[1].time - s.bars[0].time, 500000);  // half a second apart
  EXPECT_EQ(formatDateTime(s.bars[1].time, true), "2020-02-29 00:00:00");
  // The longest price, 1.125, sets three decimals, and the tick is one unit of the last, 0.001.
  EXPECT_EQ(s.priceDecimals, 3);
  EXPECT_FLOAT_EQ(tickSizeOf(s), 0.001f);
  EXPECT_EQ(s.symbol, "fx");
}

TEST(CsvReader, ReadsEveryRealSeries) {
  struct Expect {
    const char* file;
    size_t bars;
    const char* first;
    const char* last;
    bool intraday;
  };
  const Expect kReal[] = {
      {"spx_daily.csv", 5285, "1999-09-07", "2020-09-04", false},
      {"aapl_daily_2013.csv", 252, "2013-01-02", "2013-12-31", false},
      {"eurusd_h1.csv", 6225, "2017-01-01 22:00:00", "2017-12-29 21:00:00", true},
      {"btcusd_h4.csv", 20693, "2016-05-18 04:00:00", "2025-10-28 00:00:00", true},
      {"minute_m1.csv", 30000, "2006-01-02 09:02:00", "2006-02-13 18:06:00", true},
  };
  for (const Expect& e : kReal) {
    SCOPED_TRACE(e.file);
    const BarSeries s = readBarsCsv(qeltest::dataFile(e.file));
    // Stops the test on a wrong count, since the comparisons below index the bars by it.
    ASSERT_EQ(s.bars.size(), e.bars);
    EXPECT_EQ(s.intraday, e.intraday);
    EXPECT_EQ(formatDateTime(s.bars.front().time, e.intraday), e.first);
    EXPECT_EQ(formatDateTime(s.bars.back().time, e.intraday), e.last);
    // Same prices as the shared test loader reads.
    const auto ref = qeltest::loadBars(qeltest::dataFile(e.file));
    ASSERT_EQ(ref.size(), s.bars.size());
    EXPECT_EQ(ref.back().close, s.bars.back().close);
    EXPECT_EQ(ref[e.bars / 2].high, s.bars[e.bars / 2].high);
  }
  EXPECT_FLOAT_EQ(tickSizeOf(readBarsCsv(qeltest::dataFile("eurusd_h1.csv"))), 1e-5f);
}
