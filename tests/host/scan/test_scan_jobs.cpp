// qelvane scan on many workers, with large files read in pieces: the same output, the same
// errors in the same order, whatever the number of jobs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/io/qelCsv.h"
#include "host/scan/qelScan.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  int code;
  std::string out, err;
};

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each run overwrites the same two files in `dir`, so their text is copied into the result before
// returning. Callers pass the folder above in/, which keeps these files out of the scanned folder.
ProgramRun qelvane(const std::string& args, const fs::path& dir) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string cmd = std::string(QEL_BIN_DIR) + "/qelvane " + args + " > " + out.string() +
                          " 2> " + err.string();
  const int status = std::system(cmd.c_str());
  // A program that did not exit normally, for instance one killed by a signal, gives -1.
  return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The error the reader gives for `text` in one piece, as the program prints it.
std::string referenceError(const std::string& text, const std::string& path) {
  try {
    qelhost::parseBarsCsv(text, path);
  } catch (const qelhost::CsvError& e) {
    return std::string("qelvane: ") + e.what() + "\n";
  }
  // Text that parses adds nothing, so good files can go through the same loop as bad ones.
  return "";
}

class ScanJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("qelvane_jobs_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `text` as in/NAME and returns its path.
  std::string put(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / "in" / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

}  // namespace

TEST_F(ScanJobs, BadFilesAmongGoodOnesReportTheSameFirstFault) {
  const std::string minute = qelhost::readCsvText(qeltest::dataFile("minute_m1.csv"));
  const std::string btc = qelhost::readCsvText(qeltest::dataFile("btcusd_h4.csv"));
  // The text must have at least `line` - 1 newlines: a failed find returns npos, and adding 1
  // wraps the offset back to 0.
  auto lineStart = [](const std::string& t, int line) {  // offset of 1-based line
    size_t p = 0;
    for (int k = 1; k < line; ++k) p = t.find('\n', p) + 1;
    return p;
  };
  // A bad number far into the file, then a date out of order further on: the number counts.
  std::string late = minute;
  // Five characters replace four, and the second dot spoils the number. The text grows by one
  // byte, so the offsets below are taken afterwards.
  late.replace(lineStart(late, 25001) + 20, 4, "36.0.");
  const size_t s = lineStart(late, 28000), e = lineStart(late, 28001), e2 = lineStart(late, 28002);
  late = late.substr(0, s) + late.substr(e, e2 - e) + late.substr(s, e - s) + late.substr(e2);
  // A repeated bar near the end of a large file.
  std::string repeated = btc;
  const size_t r = lineStart(repeated, 20000), r2 = lineStart(repeated, 20001);
  repeated.insert(r2, repeated.substr(r, r2 - r));
  const std::string files[][2] = {
      {"a_late_fault.csv", late},
      {"b_good.csv", slurp(qeltest::dataFile("spx_daily.csv"))},
      {"c_repeat.csv", repeated},
      {"d_bad_header.csv", "Date;Open;High;Low\n2020-01-01;1;2;0.5\n"},
      {"e_empty.csv", ""},
      {"f_good.csv", minute},
  };
  // The files are listed in name order, and their errors are joined in that order.
  std::string expectedErrors;
  for (const auto& f : files) {
    const std::string path = put(f[0], f[1]);
    expectedErrors += referenceError(f[1], path);
  }
  // These two checks prove that the edits caused the intended faults; comparing the runs alone
  // would not show it.
  ASSERT_NE(expectedErrors.find("a_late_fault.csv:25001: Open: bad number"), std::string::npos);
  ASSERT_NE(expectedErrors.find("c_repeat.csv:20001: Date: "), std::string::npos);
  const std::string in = (dir_ / "in").string();
  const ProgramRun one = qelvane("scan --jobs 1 " + in, dir_);
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(one.err, expectedErrors);
  EXPECT_NE(one.out.find("\"symbol\":\"b_good\""), std::string::npos);
  EXPECT_NE(one.out.find("\"symbol\":\"f_good\""), std::string::npos);
  // The counts run from fewer workers than the six files to far more.
  for (const char* jobs : {"2", "8", "64"}) {
    SCOPED_TRACE(jobs);
    const ProgramRun many = qelvane(std::string("scan --jobs ") + jobs + " " + in, dir_);
    EXPECT_EQ(many.code, one.code);
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(many.out, one.out);
  }
  const ProgramRun tableOne = qelvane("scan --table --jobs 1 " + in, dir_);
  const ProgramRun tableMany = qelvane("scan --table --jobs 8 " + in, dir_);
  EXPECT_EQ(tableMany.out, tableOne.out);
  EXPECT_EQ(tableMany.err, tableOne.err);
}

TEST(ScanText, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // A valid surrogate pair becomes four bytes: D83D DE00 is U+1F600. A lone surrogate becomes
  // U+FFFD, and in D800 D800 DC00 only the first is lone, since the second pairs up as U+10000.
  const Case kCases[] = {
      {u"", ""},
      {u"{\"PType\":1}", "{\"PType\":1}"},
      {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {std::u16string{0xD83D, 0xDE00, u'x'}, "\xF0\x9F\x98\x80x"},
      {std::u16string{0xDC00, u'a'}, "\xEF\xBF\xBD" "a"},
      {std::u16string{u'a', 0xD800}, "a\xEF\xBF\xBD"},
      {std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {std::u16string(5000, 0xFFFF), [] {
         std::string s;
         // Each unit takes three bytes, so 5000 units need 15000.
         for (int k = 0; k < 5000; ++k) s += "\xEF\xBF\xBF";
         return s;
       }()},
  };
  for (const Case& c : kCases) EXPECT_EQ(qelhost::utf16ToUtf8(c.in.c_str()), c.out);
  EXPECT_EQ(qelhost::utf16ToUtf8(nullptr), "");
}
