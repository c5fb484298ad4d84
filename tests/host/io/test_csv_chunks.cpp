// The fast price-file reader, whole and in chunks, against its own plain form (one piece, numbers
// through strtod alone): the same bars to the bit, the same flags, and the same first error with
// the same line. Where the one-pass reader it replaced accepts a file, the bars are also its own.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "tests/host/io/ref_qelCsv.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

// Small sizes put chunk ends on every kind of line; 0 is one chunk.
const size_t kChunkSizes[] = {0, 1, 2, 5, 13, 64, 4096, 65536};

BarSeries readChunked(const std::string& text, const std::string& name, size_t chunkBytes) {
  CsvChunkReader reader(text, name, chunkBytes);
  // Out of order, as the threads of a scan may take them.
  for (size_t k = reader.chunkCount(); k-- > 0;) reader.parseChunk(k);
  return reader.finish();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The series, or the error, as one comparable text; prices in hexadecimal so every bit counts.
std::string outcome(const std::function<BarSeries()>& read) {
  try {
    const BarSeries s = read();
    std::string out = s.path + "|" + s.symbol + "|" + std::to_string(s.hasVolume) +
                      std::to_string(s.intraday) + std::to_string(s.reversed) + "|" +
                      std::to_string(s.priceDecimals) + "\n";
    char buf[200];
    for (const Bar& b : s.bars) {
      std::snprintf(buf, sizeof buf, "%" PRId64 " %a %a %a %a %a\n", b.time, b.open, b.high, b.low,
                    b.close, b.volume);
      out += buf;
    }
    return out;
  } catch (const CsvError& e) {
    return std::string("error ") + e.what() + " @" + std::to_string(e.line());
  }
}

// Where two outcomes first part, with a little of each; empty when they agree.
std::string firstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  const size_t from = k < 80 ? 0 : k - 80;
  return "at " + std::to_string(k) + ": got \"" + got.substr(from, 160) + "\", want \"" +
         want.substr(from, 160) + "\"";
}

void expectSameAsReference(const std::string& text, const std::string& what,
                           const std::vector<size_t>& sizes = {std::begin(kChunkSizes),
                                                               std::end(kChunkSizes)}) {
  CsvOptions plain;
  plain.plainNumbers = true;
  const std::string ref = outcome([&] { return parseBarsCsv(text, "bars.csv", plain); });
  const std::string old = outcome([&] { return qelref::parseBarsCsv(text, "bars.csv"); });
  if (old.rfind("error ", 0) != 0) {
    EXPECT_EQ(firstDifference(ref, old), "") << what << ", the one-pass reader";
  }
  EXPECT_EQ(firstDifference(outcome([&] { return parseBarsCsv(text, "bars.csv"); }), ref), "") << what;
  for (size_t size : sizes)
    EXPECT_EQ(firstDifference(outcome([&] { return readChunked(text, "bars.csv", size); }), ref), "")
        << what << ", chunks of " << size;
}

std::string fileText(const std::string& path) { return readCsvText(path); }

}  // namespace

TEST(CsvChunks, EveryRealFileGivesTheSameBitsWholeAndInChunks) {
  for (const std::string& name : qeltest::allSeries()) {
    SCOPED_TRACE(name);
    const std::string path = qeltest::dataFile(name);
    const std::string text = fileText(path);
    const BarSeries ref = qelref::parseBarsCsv(text, path);
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{65536}}) {
      SCOPED_TRACE(size);
      const BarSeries s = size == 0 ? readBarsCsv(path) : readChunked(text, path, size);
      EXPECT_EQ(s.path, ref.path);
      EXPECT_EQ(s.symbol, ref.symbol);
      EXPECT_EQ(s.hasVolume, ref.hasVolume);
      EXPECT_EQ(s.intraday, ref.intraday);
      EXPECT_EQ(s.priceDecimals, ref.priceDecimals);
      ASSERT_EQ(s.bars.size(), ref.bars.size());
      for (size_t i = 0; i < s.bars.size(); ++i) {
        const Bar &a = s.bars[i], &b = ref.bars[i];
        ASSERT_TRUE(a.time == b.time && sameBits(a.open, b.open) && sameBits(a.high, b.high) &&
                    sameBits(a.low, b.low) && sameBits(a.close, b.close) &&
                    sameBits(a.volume, b.volume))
            << "bar " << i;
      }
    }
  }
}

// Faults deep in a real file land in a later chunk; the first one counts, whatever chunk it is in.
TEST(CsvChunks, FaultsInALaterChunkOfARealFile) {
  const std::string text = fileText(qeltest::dataFile("minute_m1.csv"));
  std::vector<size_t> starts;  // offset of each line
  for (size_t p = 0; p < text.size(); p = text.find('\n', p) + 1) {
    starts.push_back(p);
    if (text.find('\n', p) == std::string::npos) break;
  }
  ASSERT_GT(starts.size(), 30000u);
  auto lineOf = [&](size_t k) { return text.substr(starts[k], starts[k + 1] - starts[k]); };
  struct Edit {
    const char* what;
    std::function<std::string()> make;
  };
  const Edit kEdits[] = {
      {"bad number at line 20001", [&] { std::string t = text; t.replace(starts[20000] + 20, 4, "36x0"); return t; }},
      {"two lines swapped at 25000", [&] {
         return text.substr(0, starts[24999]) + lineOf(25000) + lineOf(24999) + text.substr(starts[25001]);
       }},
      {"a line repeated at 15000", [&] { return text.substr(0, starts[15001]) + text.substr(starts[15000]); }},
      {"a bad line late and an order fault later", [&] {
         std::string t = text.substr(0, starts[29000]) + lineOf(5) + text.substr(starts[29000]);
         t.replace(starts[28000] + 11, 2, "25");  // hour 25
         return t;
       }},
      {"blank lines and CR line ends in the middle", [&] {
         return text.substr(0, starts[12000]) + "\r\n\n  \t\n" + text.substr(starts[12000]);
       }},
      {"no line end after the last bar", [&] { return text.substr(0, text.size() - 1); }},
  };
  for (const Edit& e : kEdits) expectSameAsReference(e.make(), e.what, {0, 100, 4096, 65536});
}

TEST(CsvChunks, SmallFilesWithFaultsAtChunkEnds) {
  const char* const kTexts[] = {
      "",
      "\n \n\r\n",
      "\xEF\xBB\xBF\n\nDate,Open,High,Low,Close\n2020-01-01,1,2,0.5,1\n",
      "Date,Open,High,Low,Close\n",
      "Date,Open,High,Low,Close\n\n\n",
      "Date,Open,High,Low,Close",
      "Time,Open,High,Low,Close\n2020-01-01,1,2,0.5,1\n",
      "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1\n\n\n2020-01-01,1,2,0.5,1\n",
      "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1\n\n2020-01-02 00:00,1,2,0.5,1\n",
      "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1\n2020-01-01,1,2,0.5,1\n2020-01-03,1,x,0.5,1\n",
      "Date,Open,High,Low,Close\n2020-01-02,1,2,0.5,1\n2020-01-03,1,x,0.5,1\n2020-01-01,1,2,0.5,1\n",
      "Date,Open,High,Low,Close,Volume\r\n2020-01-01,+1.5,2e0,.5,1.,0x10\r\n",
      "Date,Open,High,Low,Close,Volume\n2020-01-01,1.5,2,0.5,1,-0\n2020-01-02 ,0001.25, 2.000000000,0.5 ,1,7\n",
      "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,1,9\n",
      "Date,Open,High,Low,Close\n2020-01-01,1,2,0.5,1\n2020-01-02,1,2,0.5,1\n2020-01-03,1,2,0.5",
  };
  for (const char* t : kTexts) expectSameAsReference(t, t);
}

// Every one-byte change of a small file: whatever the reader makes of it, the fast one agrees.
TEST(CsvChunks, EveryOneByteChangeOfASmallFile) {
  const std::string base =
      "Date,Open,High,Low,Close,Volume\r\n"
      "2020-02-28T23:59:59.5,1.25,1.5,1,1.125,0\n"
      "\n"
      "2020-02-29 00:00,1.2,1.3,1.1,1.2,7\n"
      "2020-03-02,1.2,1.3,1.1,1.2,7";
  const char kBytes[] = {',', '\n', '\r', ' ', '-', '+', '.', '0', '9', 'e', 'x', '\0', 'T', ':', 'n'};
  for (size_t at = 0; at < base.size(); ++at) {
    expectSameAsReference(base.substr(0, at) + base.substr(at + 1), "byte " + std::to_string(at) + " gone");
    for (char c : kBytes) {
      std::string t = base;
      t[at] = c;
      expectSameAsReference(t, "byte " + std::to_string(at) + " set to " + std::to_string(c));
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// Prices of every length and scale read to the same double as strtod gives.
TEST(CsvChunks, RandomPricesReadToTheSameBits) {
  std::mt19937_64 rng(11);
  std::string text = "Date,Open,High,Low,Close,Volume\n";
  char buf[64];
  for (int day = 0; day < 20000; ++day) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::string num;
    for (int k = 0; k < digits; ++k) num.push_back(static_cast<char>('0' + rng() % 10));
    num[0] = static_cast<char>('1' + rng() % 9);  // above 0
    // At most 15 digits before the point: larger prices are refused.
    const size_t dot = rng() % (std::min<size_t>(num.size(), 15) + 1);
    if (num.size() > 15 || rng() % 4 != 0) num.insert(dot, ".");
    const int64_t micros = static_cast<int64_t>(day) * 86400000000LL;
    const std::string date = formatDateTime(micros, false);
    std::snprintf(buf, sizeof buf, ",%" PRIu64 "\n", rng() % 100000000);
    text += date + "," + num + "," + num + "," + num + "," + num + buf;
  }
  expectSameAsReference(text, "random prices");
}

// Files put together at random from good, bad, blank and out-of-order lines.
TEST(CsvChunks, RandomFilesOfGoodAndBadLines) {
  const char* const kGood[] = {
      "2020-01-01,1,2,0.5,1.5,10\n", "2020-01-02,1.25,2,0.5,1.5,0\n", "2020-01-02 10:00,1,2,0.5,1,3\n",
      "2020-01-03T10:00:30.25,1,2,0.5,1,3\r\n", "\n", "  \t\r\n", "2020-01-07,1,2,0.5,1.5e0,1\n",
      "2020-01-08 ,+1, 2 ,0.5,1.5,1\n",
  };
  const char* const kBad[] = {
      "2020-01-04,1,2,0.5\n", "2020-01-05,1,2,0.5,1.5,-1\n", "2020-01-06,1,0.4,0.5,1.5,1\n",
      "2020-02-30,1,2,0.5,1.5,1\n", "2020-01-09,0x1,2,0.5,1.5,1\n",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text = rng() % 8 == 0 ? "\n" : "";
    text += rng() % 2 ? "Date,Open,High,Low,Close,Volume\n" : "date , open,HIGH,low,close,volume\r\n";
    const int n = 1 + static_cast<int>(rng() % 60);
    int day = 0;
    for (int k = 0; k < n; ++k) {
      std::string line = rng() % 20 == 0 ? kBad[rng() % std::size(kBad)] : kGood[rng() % std::size(kGood)];
      // Mostly rising dates, now and then one that goes back or repeats.
      day += static_cast<int>(rng() % 40 == 0 ? 0 : 1 + rng() % 3) - (rng() % 40 == 0 ? 5 : 0);
      if (line.size() > 10 && line.substr(5, 5) != "02-30") {
        const std::string date = formatDateTime(static_cast<int64_t>(day + 20000) * 86400000000LL, false);
        line.replace(0, 10, date);
      }
      text += line;
    }
    if (rng() % 4 == 0) text += "2099-01-01,1,2,0.5,1.5,1";  // no line end
    expectSameAsReference(text, "round " + std::to_string(round), {0, 1, 7, 30, 100});
    if (::testing::Test::HasFailure()) return;
  }
}
