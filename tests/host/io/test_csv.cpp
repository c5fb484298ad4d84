// The price-file reader: every malformed input is named by file, line and reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "host/io/qelCsv.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

// Runs the price-file reader on short texts, sample files and a shared table of file forms, and
// checks the bars, notices and errors it gives back. Text goes in whole through parseBarsCsv or in
// pieces through CsvChunkReader, whose chunks are parsed by index before finish() returns the
// series; both ways must agree. Malformed texts sit in kBad, while fileCases reads the shared
// table into FileCase records whose expect string says whether a case must fail, parse, or equal
// an earlier case. Errors arrive as CsvError, notices inside the BarSeries.
struct BadCase {
  const char* what;
  const char* text;
  // Counted from 1, with the header and blank lines included; 0 when the text has no line at all.
  int line;
  const char* reason;  // a part of the reason
};

const BadCase kBad[] = {
    {"empty file", "", 0, "empty file"},
    {"only blank lines", "\n\n", 1, "empty file"},
    {"header only", "Date,Open,High,Low,Close\n", 1, "no bars"},
    {"wrong header", "When,Open,High,Low,Close\n2020-01-01,1,2,0.5,1.5\n", 1, "bad header \"When,Open,High,Low,Close\": no Date column"},
    {"header missing close", "Date,Open,High,Low\n", 1, "no Close column"},
    // Another kind of file: its first line is not shown back.
    {"no price columns", "root:$6$salt:19000:0:99999:7:::\n", 1, "not a price file (its first line names no Open"},
    {"too few fields", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5\n", 2, "expected 5 fields, found 4"},
    {"volume column missing on a row", "Date,Open,High,Low,Close,Volume\n2020-01-01,1,2,0.5,1.5,10\n2020-01-02,1,2,0.5,1.5\n", 3, "expected 6 fields"},
    {"bad date", "Date,Open,High,Low,Close\n2020-13-01,1,2,0.5,1.5\n", 2, "Date: bad date"},
    {"day past month end", "Date,Open,High,Low,Close\n2021-02-29,1,2,0.5,1.5\n", 2, "bad date"},
    {"bad time", "Date,Open,High,Low,Close\n2020-01-01 24:00,1,2,0.5,1.5\n", 2, "bad date"},
    {"bad number", "Date,Open,High,Low,Close\n2020-01-01,1,2x,0.5,1.5\n", 2, "High: bad number \"2x\""},
    {"hexadecimal number", "Date,Open,High,Low,Close\n2020-01-01,0x1,2,0.5,1.5\n", 2, "Open: bad number \"0x1\""},
    {"overflowing number", "Date,Open,High,Low,Close\n2020-01-01,1,1e999,0.5,1.5\n", 2, "High: \"1e999\" is beyond the range"},
    {"nan price", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,nan\n", 2, "Close: not a finite number"},
    {"infinite price", "Date,Open,High,Low,Close\n2020-01-01,inf,2,0.5,1\n", 2, "Open: not a finite number"},
    {"zero price", "Date,Open,High,Low,Close\n2020-01-01,1,2,0,1\n", 2, "Low: must be above 0"},
    {"negative price", "Date,Open,High,Low,Close\n2020-01-01,-1,2,0.5,1\n", 2, "Open: must be above 0"},
    {"volume beyond single precision", "Date,Open,High,Low,Close,Volume\n2020-01-01,1,2,0.5,1,1e39\n", 2, "Volume: \"1e39\" is beyond single precision"},
    {"close above high", "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,3\n", 2, "High is below Open or Close"},
    {"open below low", "Date,Open,High,Low,Close\n2020-01-01,0.4,2,0.5,1\n", 2, "Low is above Open or Close"},
    {"chunk of a newest-first file out of order", "Date,Open,High,Low,Close\n2020-01-03,1,2,0.5,1\n2020-01-02,1,2,0.5,1\n2020-01-04,1,2,0.5,1\n", 4, "is after the previous bar's"},
};

// The cases of csv_cases.txt, which the Python binding's tests read too.
struct FileCase {
  // text is already decoded. expect is "ok", "error" with a line number and part of the reason, or
  // a word whose sixth character onward names an earlier case.
  std::string name, text, expect;
  CsvOptions options;
};

// Handles \t, \r and \x with two hex digits; a backslash before another character yields that
// character, so a doubled one gives a single backslash.
std::string decodeEscapes(const std::string& s) {
  std::string out;
  for (size_t k = 0; k < s.size(); ++k) {
    // A backslash that ends the line has nothing to escape and is kept as it is.
    if (s[k] != '\\' || k + 1 >= s.size()) {
      out.push_back(s[k]);
      continue;
    }
    const char c = s[++k];
    if (c == 't') out.push_back('\t');
    else if (c == 'r') out.push_back('\r');
    else if (c == 'x' && k + 2 < s.size()) {
      // k stands on the x, so the digits are at k + 1 and k + 2: "\x41" gives "A". With fewer than
      // two characters left, the x is taken literally instead.
      out.push_back(static_cast<char>(std::stoi(s.substr(k + 1, 2), nullptr, 16)));
      k += 2;
    } else out.push_back(c);
  }
  return out;
}

// A reader with two states: inside a case, lines are directives or text; between a "-> " line and
// the next "== " they are skipped and can serve as remarks. If the file cannot be opened the
// result is empty, which the caller has to check.
std::vector<FileCase> fileCases() {
  std::ifstream in(std::string(QEL_SAMPLE_DIR) + "/../tests/host/io/csv_cases.txt");
  std::vector<FileCase> cases;
  std::string line;
  bool inText = false;
  while (std::getline(in, line)) {
    // rfind with position 0 is a starts-with test. Markers are looked for before decoding, so a
    // text line that must begin with "== " can be written with a backslash in front.
    if (line.rfind("== ", 0) == 0) {
      cases.push_back({line.substr(3), "", "", {}});
      inText = true;
    } else if (!inText) {
      continue;
    } else if (line == "-- adjusted") {
      cases.back().options.adjusted = true;
    } else if (line.rfind("-- date-format ", 0) == 0) {
      cases.back().options.dateFormat = line.substr(15);
    } else if (line.rfind("-> ", 0) == 0) {
      // The verdict closes the case, so directives and text have to come before it.
      cases.back().expect = line.substr(3);
      inText = false;
    } else {
      // An empty line here is a blank line of the text. Every line gets a line end, so a text with
      // an unfinished last line cannot be written in the table; NoticesNameTheFormAndTheLine
      // covers that.
      cases.back().text += decodeEscapes(line) + "\n";
    }
  }
  return cases;
}

// Compares with plain equality, without tolerance, since the same digits must give the same
// doubles however the text is cut. Only the bars count: notices, decimals and flags are not
// compared.
bool sameBars(const BarSeries& a, const BarSeries& b) {
  if (a.bars.size() != b.bars.size()) return false;
  for (size_t k = 0; k < a.bars.size(); ++k) {
    const Bar &x = a.bars[k], &y = b.bars[k];
    if (x.time != y.time || x.open != y.open || x.high != y.high || x.low != y.low ||
        x.close != y.close || x.volume != y.volume)
      return false;
  }
  return true;
}

}  // namespace

TEST(CsvReader, MalformedInputNamesFileLineAndReason) {
  for (const BadCase& c : kBad) {
    SCOPED_TRACE(c.what);
    try {
      parseBarsCsv(c.text, "bars.csv");
      // ADD_FAILURE records the failure and goes on, so one accepted text does not hide the cases
      // after it.
      ADD_FAILURE() << "accepted";
    } catch (const CsvError& e) {
      EXPECT_EQ(e.file(), "bars.csv");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
      // The message has to begin with file and line, as in "bars.csv:2: ", not merely contain
      // them.
      EXPECT_EQ(std::string(e.what()).rfind("bars.csv:" + std::to_string(c.line) + ": ", 0), 0u)
          << e.what();
    }
  }
}

// One path does not exist and the other is a folder; neither has a line to blame, so the line is
// 0.
TEST(CsvReader, MissingFileAndFolder) {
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

// The byte-order mark is a literal of its own because a \x escape takes in all hex digits that
// follow, and "date" starts with two of them.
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
  // The longest price fraction decides: 1.125 has three decimals, which makes the tick 0.001.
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
    // ASSERT leaves the test here, because front(), back() and the middle index below need the
    // bars to exist.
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

// Every accepted form of a file gives exactly the bars of the reference it names, whole and in
// chunks of every size; every refused one its line and reason.
TEST(CsvReader, TheTableOfFileForms) {
  const std::vector<FileCase> cases = fileCases();
  // Without this a table that was not found would give no cases, and the loop would pass having
  // tested nothing.
  ASSERT_GT(cases.size(), 30u);
  // Filled as the "ok" cases go by, so a case must stand in the table after the one it is compared
  // with.
  std::map<std::string, BarSeries> refs;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For a bare "ok" find returns npos, and substr then takes the whole string.
    const std::string verdict = c.expect.substr(0, c.expect.find(' '));
    if (verdict == "error") {
      size_t end = 0;
      const int64_t line = std::stoll(c.expect.substr(6), &end);
      // For "error 3 bad date" stoll reads one character, so end is 1 and the reason starts at 6 +
      // 1 + 1 = 8.
      const std::string reason = c.expect.substr(6 + end + 1);
      for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
        try {
          // Construction is inside the try as well, so the error may come from the constructor, a
          // chunk or finish().
          CsvChunkReader reader(c.text, "f.csv", chunk, c.options);
          for (size_t k = 0; k < reader.chunkCount(); ++k) reader.parseChunk(k);
          reader.finish();
          ADD_FAILURE() << "accepted";
        } catch (const CsvError& e) {
          EXPECT_EQ(e.line(), line) << e.what();
          EXPECT_NE(e.reason().find(reason), std::string::npos) << e.what();
        }
      }
      continue;
    }
    BarSeries s;
    ASSERT_NO_THROW(s = parseBarsCsv(c.text, "f.csv", c.options));
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{40}}) {
      CsvChunkReader reader(c.text, "f.csv", chunk, c.options);
      // Chunks are parsed last to first to show that their order does not matter. The test runs
      // before the decrement, so three chunks give 2, 1, 0 and the unsigned index stops properly.
      for (size_t k = reader.chunkCount(); k-- > 0;) reader.parseChunk(k);
      EXPECT_TRUE(sameBars(reader.finish(), s)) << "chunks of " << chunk;
    }
    if (verdict == "ok") {
      refs[c.name] = s;
    } else {
      // Checked first because operator[] would quietly add an empty series for an unknown name.
      ASSERT_TRUE(refs.count(c.expect.substr(5))) << c.expect;
      EXPECT_TRUE(sameBars(s, refs[c.expect.substr(5)]));
      // Tied to the name of the case in the table; renaming it there means changing it here.
      EXPECT_EQ(s.reversed, c.name == "newest first");
    }
  }
}

// What the reader assumed or left out is said once per kind, naming the file and the line.
TEST(CsvReader, NoticesNameTheFormAndTheLine) {
  const std::string plain = "Date,Open,High,Low,Close\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> notices;
  };
  const Case kCases[] = {
      {"plain", plain + "2020-01-02,1,2,0.5,1.5\n", {}},
      {"Binance", "1577923200000,1,2,0.5,1.5,7,1577923259999,10,3,4,5,0\n",
       {"f.csv: no header; read as Binance klines (open time in epoch milliseconds, open, high, low, close, volume)"}},
      {"MetaTrader 4", "2020.01.02,00:00,1.1212,1.1220,1.1201,1.1215,1234\n",
       {"f.csv: no header; read as a MetaTrader 4 export (date, time, open, high, low, close, volume)"}},
      {"null rows", plain + "2020-01-02,1,2,0.5,1.5\n2020-01-03,null,null,null,null\n2020-01-06,1,2,0.5,1.5\n2020-01-07,,,,\n",
       {"f.csv: 2 rows without prices (null, NaN or empty) left out, the first at line 3"}},
      {"day first", plain + "03.02.2020,1,2,0.5,1.5\n04.02.2020,1,2,0.5,1.5\n\n29.02.2020,1,2,0.5,1.5\n",
       {"f.csv: dates read day-first, as \"29.02.2020\" at line 5 shows"}},
      {"half-written last line", plain + "2020-01-02,1,2,0.5,1.5\n2020-01-03,1,2",
       {"f.csv: the last line, 3, has no line end and does not read (expected 5 fields, found 3); left out as a line still being written"}},
      {"newest first, a half-written last line", plain + "2020-01-03,1,2,0.5,1.5\n2020-01-02,1,2,0.5,1.5\n2020-01-01,1,2,0.",
       {"f.csv: the last line, 4, has no line end and does not read (expected 5 fields, found 4); left out as a line still being written",
        "f.csv: newest bar first; read in reverse"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Small chunks put the rows behind one notice in different chunks, so counts and line numbers
    // have to be joined across them.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{9}}) {
      CsvChunkReader reader(c.text, "f.csv", chunk);
      for (size_t k = 0; k < reader.chunkCount(); ++k) reader.parseChunk(k);
      BarSeries s;
      ASSERT_NO_THROW(s = reader.finish());
      // The whole list is compared, so wording and order matter and an extra notice fails the
      // test.
      EXPECT_EQ(s.notices, c.notices);
    }
  }
  // With its line end, the same line is an error, as any other.
  try {
    parseBarsCsv(plain + "2020-01-02,1,2,0.5,1.5\n2020-01-03,1,2\n", "f.csv");
    ADD_FAILURE() << "accepted";
  } catch (const CsvError& e) {
    EXPECT_EQ(std::string(e.what()), "f.csv:3: expected 5 fields, found 3");
  }
  // Nothing but a half-written line: the line's own fault.
  try {
    parseBarsCsv(plain + "2020-01-03,1,2", "f.csv");
    ADD_FAILURE() << "accepted";
  } catch (const CsvError& e) {
    EXPECT_EQ(std::string(e.what()), "f.csv:2: expected 5 fields, found 3");
  }
}

// Offending fields are quoted short and escaped, so a huge line or a NUL cannot flood or cut the
// message.
TEST(CsvReader, FieldsInMessagesAreShortAndEscaped) {
  EXPECT_EQ(quoteField("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The literal is split after \0, as "\02" would be a single octal escape, and the length 6 keeps
  // the string from ending at the NUL. FF cannot occur in UTF-8 and is escaped; C3 A9 is a valid
  // character and stays.
  EXPECT_EQ(quoteField(std::string("1\0" "2\xFF\xC3\xA9", 6)), "\"1\\x002\\xFF\xC3\xA9\"");
  const std::string huge(60000, '7');  // within the longest line read
  try {
    parseBarsCsv("Date,Open,High,Low,Close\n2020-01-01,1,2," + huge + "x,1\n", "big.csv");
    ADD_FAILURE() << "accepted";
  } catch (const CsvError& e) {
    EXPECT_LT(std::string(e.what()).size(), 160u) << e.what();
    // The 60000 sevens and the x make 60001 bytes; the message gives the size in place of the full
    // field.
    EXPECT_NE(e.reason().find("(60001 bytes)"), std::string::npos) << e.what();
  }
}

// A line past 64 KiB is refused at that line, header or bar, whole or in chunks, and nothing of
// it is shown.
TEST(CsvReader, ALineLongerThan64KiBIsRefusedAtThatLine) {
  const std::string good = "2020-01-01,1,2,0.5,1.5\n2020-01-02,1,2,0.5,1.5\n";
  std::string longest = "2020-01-03,1,2,0.5,1.5";
  // Pads to exactly the limit, which is still accepted; one space more is refused.
  longest.resize(kMaxLineBytes, ' ');  // fields are read trimmed
  ASSERT_EQ(longest.size(), kMaxLineBytes);
  struct Case {
    std::string text;
    int64_t line;  // 0: accepted
  };
  // The third text has no line end, yet its long line must be refused, not left out as one still
  // being written. The fourth starts with 1 MiB of spaces: even a blank line is held to the limit.
  const Case cases[] = {
      {"Date,Open,High,Low,Close\n" + good + longest + "\n", 0},
      {"Date,Open,High,Low,Close\n" + good + longest + " \n" + good, 4},
      {"Date,Open,High,Low,Close\n" + good + longest + " ", 4},
      {std::string(1 << 20, ' ') + "\n" + good, 1},
      {"Date,Open,High,Low,Close," + std::string(kMaxLineBytes, 'x') + "\n" + good, 1},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{100}}) {
      // The constructor and parseChunk stand outside the try, so a line that is too long, header
      // included, must be reported by finish() and not before.
      CsvChunkReader reader(c.text, "long.csv", chunk);
      for (size_t k = 0; k < reader.chunkCount(); ++k) reader.parseChunk(k);
      try {
        const BarSeries s = reader.finish();
        EXPECT_EQ(c.line, 0) << "accepted";
      } catch (const CsvError& e) {
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_EQ(e.reason(), "a line longer than 65536 bytes; no price file has one");
      }
    }
  }
}

// Line numbers past 2^31 stay right: the counters are 64-bit.
TEST(CsvReader, LineNumbersBeyondThirtyTwoBits) {
  // 2^32 cut to 32 bits would be 0. The shift starts from an int64_t because shifting a 32-bit int
  // that far is undefined.
  const CsvError e("f.csv", int64_t{1} << 32, "x");
  EXPECT_EQ(e.line(), int64_t{1} << 32);
  EXPECT_EQ(std::string(e.what()), "f.csv:4294967296: x");
}

TEST(CsvReader, StampForms) {
  struct Form {
    const char* text;
    const char* iso;  // empty: refused
  };
  // The offset is taken off to reach UTC: 23:59:59.25 at -01:30 becomes 01:29:59.25 the next day.
  // Bare digits are told apart by length: eight are a calendar date, ten are epoch seconds,
  // thirteen are milliseconds, and seventeen are refused.
  const Form kForms[] = {
      {"2009-05-22", "2009-05-22T00:00:00"},
      {"2009-05-22T23:59:59.25-01:30", "2009-05-23T01:29:59.250000"},
      {"20090522", "2009-05-22T00:00:00"},
      {"1243002600.5", "2009-05-22T14:30:00.500000"},
      {"1243002600123", "2009-05-22T14:30:00.123000"},
      {"2009-02-29", ""},
      {"12345678901234567", ""},
      {"2009-05-22 14:30:00 CET", ""},
  };
  for (const Form& f : kForms) {
    int64_t micros = 0;
    bool hasTime = false;
    const bool ok = parseDateTime(f.text, micros, hasTime);
    // *f.iso is the terminating zero for an empty string, so the form is expected to be refused.
    EXPECT_EQ(ok, *f.iso != 0) << f.text;
    if (ok) {
      EXPECT_EQ(isoDateTime(micros), f.iso) << f.text;
    }
  }
}
