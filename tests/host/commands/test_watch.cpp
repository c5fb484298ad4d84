// qelvane watch: the file follower, the alert lines and commands, and the program fed by a writer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "host/io/qelPrices.h"
#include "host/scan/qelWatchCommands.h"
#include "host/scan/qelWatchAlert.h"
#include "host/scan/qelWatchWebhook.h"
#include "host/io/qelWatchFollow.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"

using namespace qelhost;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The program guards the commands it runs.
const std::string kGuard = std::string(QEL_BIN_DIR) + "/qelvane";

fs::path tempDir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("qelwatch_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void appendText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

bool waitUntil(const std::function<bool()>& done, int ms, int stepMs = 10) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return done();
}

// A program run with its output in files.
struct Proc {
  pid_t pid = -1;
  fs::path out, err;
  int status = -1;
  bool start(const std::vector<std::string>& args, const fs::path& dir, const std::string& name) {
    out = dir / (name + ".out");
    err = dir / (name + ".err");
    std::vector<std::string> a = {std::string(QEL_BIN_DIR) + "/qelvane"};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0;
  }
  std::string stdoutText() const { return slurp(out); }
  std::string stderrText() const { return slurp(err); }
  bool waitReady() {
    return waitUntil([&] { return stderrText().find("watching") != std::string::npos; }, 20000);
  }
  // Stops it with `sig`; false when it does not end within `ms`.
  bool stop(int sig = SIGTERM, int ms = 10000) {
    if (pid < 0) return true;
    ::kill(pid, sig);
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
    return ended;
  }
  ~Proc() { stop(SIGKILL, 1000); }
};

// Waits until the program, idle at `before` (its read count), has read again and gone back to
// waiting: it has then handled what was written in between.
long long readCount(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  for (std::string k; in >> k;) {
    long long v = 0;
    in >> v;
    if (k == "rchar:") return v;
  }
  return -1;
}
bool idle(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'S';
}
void waitHandled(pid_t pid, long long before) {
  waitUntil([&] { return readCount(pid) > before && idle(pid); }, 5000, 1);
}

// "time|bar|text" of each alert of a replay.
std::vector<std::string> replayAlerts(const fs::path& file, int live, int ticks,
                                      const std::vector<std::string>& inputs, const fs::path& dir) {
  std::vector<std::string> args = {"replay", file.string(), "--live", std::to_string(live), "--ticks",
                                   std::to_string(ticks), "--input", "55=Yes", "--input", "56=Yes"};
  for (const auto& i : inputs) args.insert(args.end(), {"--input", i});
  Proc r;
  EXPECT_TRUE(r.start(args, dir, "replay"));
  waitUntil([&] { return ::waitpid(r.pid, &r.status, WNOHANG) == r.pid; }, 60000);
  r.pid = -1;
  std::vector<std::string> v;
  for (const std::string& l : linesOf(r.stdoutText())) {
    // "2017-10-11 06:00:00  bar 4857   ALERT 2 ABCD Pending Bear"
    const auto bar = l.find("  bar ");
    const auto alert = l.find(" ALERT ");
    if (bar == std::string::npos || alert == std::string::npos) continue;
    std::istringstream n(l.substr(bar + 6));
    int b = 0;
    n >> b;
    v.push_back(l.substr(0, bar) + "|" + std::to_string(b) + "|" + l.substr(alert + 9));
  }
  return v;
}

std::string jsonText(const std::string& json, const std::string& key) {
  const auto k = json.find("\"" + key + "\":\"");
  if (k == std::string::npos) return {};
  const auto b = k + key.size() + 4;
  return json.substr(b, json.find('"', b) - b);
}

std::string jsonRaw(const std::string& json, const std::string& key) {
  const auto k = json.find("\"" + key + "\":");
  if (k == std::string::npos) return {};
  const auto b = k + key.size() + 3;
  return json.substr(b, json.find_first_of(",}", b) - b);
}

// An ISO stamp of the record as replay prints it, with a space.
std::string replayStamp(std::string t) {
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

std::vector<std::string> watchAlerts(const std::string& jsonl) {
  std::vector<std::string> v;
  for (const std::string& l : linesOf(jsonl))
    v.push_back(replayStamp(jsonText(l, "date")) + "|" + jsonRaw(l, "bar") + "|" + jsonText(l, "text"));
  return v;
}

// A fake study side of the follower that records what it is told.
struct Recorder : FollowSink {
  std::vector<std::string> events;
  std::vector<std::string> reports;
  void reset(const std::vector<Bar>& bars, bool restart) override {
    events.push_back((restart ? "restart " : "reset ") + std::to_string(bars.size()) +
                     (bars.empty() ? "" : " " + formatDateTime(bars.back().time, false)));
  }
  void append(const Bar& b) override {
    events.push_back("append " + formatDateTime(b.time, false) + " " + std::to_string(b.close));
  }
  void update(const Bar& b) override {
    events.push_back("update " + formatDateTime(b.time, false) + " " + std::to_string(b.close));
  }
  void report(const std::string& t) override { reports.push_back(t); }
  std::string take() {
    std::string s;
    for (auto& e : events) s += e + ";";
    events.clear();
    return s;
  }
};

const char* kHeader = "Date,Open,High,Low,Close\n";
std::string line(int day, double close) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "2020-01-%02d,10,12,9,%g\n", day, close);
  return buf;
}

}  // namespace

// Appends are new bars, a rewritten last line with its stamp updates the forming bar, a line cut
// short waits for its end, and a bad line is reported with its number and skipped.
TEST(WatchFollower, AppendsUpdatesPartialAndBadLines) {
  const fs::path dir = tempDir("follow");
  const fs::path f = dir / "abc.csv";
  std::ofstream(f) << kHeader << line(1, 10) << line(2, 11);
  FileFollower ff(f.string());
  Recorder r;
  ff.poll(r);
  EXPECT_EQ(r.take(), "reset 2 2020-01-02;");
  EXPECT_EQ(ff.symbol(), "abc");

  appendText(f, line(3, 11.5) + "2020-01-04,10,1");  // the last line is not finished yet
  ff.poll(r);
  EXPECT_EQ(r.take(), "append 2020-01-03 11.500000;");
  appendText(f, "2,9,11\n");
  ff.poll(r);
  EXPECT_EQ(r.take(), "append 2020-01-04 11.000000;");

  // The forming bar rewritten in place: the file shrinks, then holds the new last line.
  std::string text = slurp(f);
  text.resize(text.rfind("2020-01-04"));
  std::ofstream(f, std::ios::binary | std::ios::trunc) << text;
  ff.poll(r);
  EXPECT_EQ(r.take(), "");
  appendText(f, "2020-01-04,10,12,9,11.25\n");
  ff.poll(r);
  EXPECT_EQ(r.take(), "update 2020-01-04 11.250000;");

  appendText(f, "2020-01-05,10,x,9,11\n" + line(3, 11) + line(5, 10.5) + line(5, 10.75));
  ff.poll(r);
  EXPECT_EQ(r.take(), "append 2020-01-05 10.500000;update 2020-01-05 10.750000;");
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[0].rfind(f.string() + ":6: ", 0), 0u) << r.reports[0];
  EXPECT_NE(r.reports[0].find("skipped"), std::string::npos);
  EXPECT_EQ(r.reports[1].rfind(f.string() + ":7: 2020-01-03 is before", 0), 0u) << r.reports[1];
  ff.poll(r);  // nothing changed, nothing reported again
  EXPECT_EQ(r.take(), "");
  EXPECT_EQ(r.reports.size(), 2u);
  if (!HasFailure()) fs::remove_all(dir);
}

// A truncated file, a file replaced by other content and one that goes away all restart or stop
// its symbol; a file replaced by a longer copy of itself just goes on.
TEST(WatchFollower, TruncatedReplacedAndGoneFiles) {
  const fs::path dir = tempDir("restart");
  const fs::path f = dir / "abc.csv";
  std::ofstream(f) << kHeader << line(1, 10) << line(2, 11) << line(3, 12);
  FileFollower ff(f.string());
  Recorder r;
  ff.poll(r);
  EXPECT_EQ(r.take(), "reset 3 2020-01-03;");

  std::ofstream(f, std::ios::trunc) << kHeader << line(1, 10);
  ff.poll(r);
  EXPECT_EQ(r.take(), "restart 1 2020-01-01;");

  // Replaced through a rename by the same lines and one more: an append, no restart.
  const fs::path tmp = dir / "abc.tmp";
  std::ofstream(tmp) << kHeader << line(1, 10) << line(2, 11.5);
  fs::rename(tmp, f);
  ff.poll(r);
  EXPECT_EQ(r.take(), "append 2020-01-02 11.500000;");

  std::ofstream(tmp) << kHeader << line(5, 10) << line(6, 11);
  fs::rename(tmp, f);
  ff.poll(r);
  EXPECT_EQ(r.take(), "restart 2 2020-01-06;");

  fs::remove(f);
  ff.poll(r);
  ff.poll(r);
  EXPECT_FALSE(ff.present());
  ASSERT_FALSE(r.reports.empty());
  EXPECT_NE(r.reports.back().find("gone"), std::string::npos);
  const size_t reported = r.reports.size();
  std::ofstream(f) << kHeader << line(7, 10.5);
  ff.poll(r);
  EXPECT_EQ(r.take(), "restart 1 2020-01-07;");
  EXPECT_GT(r.reports.size(), reported);
  if (!HasFailure()) fs::remove_all(dir);
}

// The alert line of an XABCD pattern: the scan record's completion, stop and targets, its
// completion zone from the ratio levels, and one key for the pattern on every bar while its D
// still moves.
TEST(WatchAlert, FieldsZoneAndKeyOfAPendingPattern) {
  FoundPattern f;
  f.list = QEL_LIST_PENDING;
  double* it = f.items;
  it[0] = 1;
  it[2] = 1;    // bullish
  it[3] = 4;    // Gartley
  it[4] = 0.9;  // stop
  it[5] = 1.2;
  it[6] = 1.3;
  std::vector<Bar> bars(60);
  for (size_t k = 0; k < bars.size(); ++k) {
    bars[k].time = int64_t(k) * 1000000;
    bars[k].high = 1.19;  // between the stop and T1: still active
    bars[k].low = 1.1;
  }
  auto pivot = [&](int item, int bar, double price, int type) {
    it[item] = bar;
    it[item + 1] = price;
    it[item + 2] = type;
    bars[size_t(bar)].high = bars[size_t(bar)].low = price;
  };
  pivot(30, 10, 1.0, -1);  // X
  pivot(12, 20, 2.0, 1);   // A
  pivot(15, 30, 1.4, -1);  // B
  pivot(18, 40, 1.8, 1);   // C
  pivot(21, 50, 1.2, -1);  // D
  it[43] = 0.786;      // DAXA
  it[49] = 1.27;       // XABCD
  it[50] = 1.618;      // XCDBC
  WatchAlert a;
  a.symbol = "eur\"usd";
  a.file = "/f/eur.csv";
  a.time = 50 * 1000000LL;
  a.decimals = 4;
  fillAlertFromPattern(a, f, bars, 0);
  EXPECT_EQ(a.type, 4);
  EXPECT_EQ(a.record.completionPoint().name, 'D');
  EXPECT_DOUBLE_EQ(a.record.completionPoint().price, 1.2);
  // Levels: (B - A) * 1.27 + C, (B - C) * 1.618 + C, (X - A) * 0.786 + A, at 4 decimals.
  EXPECT_DOUBLE_EQ(a.record.zoneMin, roundToDecimals((1.4 - 2.0) * 1.27 + 1.8, 4));
  EXPECT_DOUBLE_EQ(a.record.zoneMax, roundToDecimals((1.0 - 2.0) * 0.786 + 2.0, 4));
  EXPECT_EQ(alertTextLine(a),
            "1970-01-01  eur\"usd  pending  Gartley bullish  D 1.2000  stop 0.9000  T1 1.2000  T2 1.3000"
            "  zone 1.0380 to 1.2140");
  const std::string json = alertJsonLine(a);
  EXPECT_EQ(json.find("{\"date\":\"1970-01-01\",\"bar\":0,\"file\":\"/f/eur.csv\""), 0u) << json;
  EXPECT_NE(json.find("\"symbol\":\"eur\\\"usd\",\"list\":\"pending\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"type\":\"Gartley\",\"direction\":\"bullish\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"completion\":{\"point\":\"D\",\"date\":\"1970-01-01\",\"price\":1.2,\"bar\":50}"),
            std::string::npos) << json;
  EXPECT_NE(json.find("\"stop\":0.9,\"T1\":1.2,\"T2\":1.3"), std::string::npos) << json;
  EXPECT_NE(json.find("\"zone\":{\"min\":1.038,\"max\":1.214}"), std::string::npos) << json;
  // What scan would write for the same pattern, after the alert's own fields.
  EXPECT_NE(json.find(recordJsonFields(a.record)), std::string::npos);
  const auto env = alertEnvironment(a);
  const std::set<std::string> has(env.begin(), env.end());
  for (const char* e : {"QELVANE_SYMBOL=eur\"usd", "QELVANE_TYPE=Gartley", "QELVANE_LIST=pending",
                        "QELVANE_DIRECTION=bullish", "QELVANE_COMPLETION_POINT=D",
                        "QELVANE_COMPLETION_PRICE=1.2", "QELVANE_STOP=0.9", "QELVANE_T1=1.2",
                        "QELVANE_T2=1.3", "QELVANE_ZONE_MIN=1.038", "QELVANE_STATUS=active",
                        "QELVANE_BARS_SINCE=9"})
    EXPECT_TRUE(has.count(e)) << e;

  const std::string key = alertKey(a);
  pivot(21, 51, 1.15, -1);  // the next bar: D moved
  WatchAlert b = a;
  fillAlertFromPattern(b, f, bars, 0);
  EXPECT_EQ(alertKey(b), key);
  b.confirmed = true;
  EXPECT_NE(alertKey(b), key);
  pivot(18, 41, 1.8, 1);  // another C: another pattern
  fillAlertFromPattern(a, f, bars, 0);
  EXPECT_NE(alertKey(a), key);
}

// Commands get the alert on standard input and in their environment; a failing one and one that
// hangs are reported, the hanging one stopped at its time, and no more than N run at once.
TEST(WatchExec, InputEnvironmentFailuresTimeoutsAndLimit) {
  const fs::path dir = tempDir("exec");
  std::vector<std::string> reports;
  auto rep = [&](const std::string& t) { reports.push_back(t); };
  {
    ExecRunner ok({"sh", "-c", "cat > \"$0\"; printf %s \"$QELVANE_SYMBOL\" > \"$0.env\"",
                   (dir / "in").string()},
                  5000, 1, rep, kGuard);
    ok.submit("{\"a\":1}", {"QELVANE_SYMBOL=x;$(rm -rf /)"}, "one");
    ok.finish();
  }
  EXPECT_EQ(slurp(dir / "in"), "{\"a\":1}\n");
  EXPECT_EQ(slurp(dir / "in.env"), "x;$(rm -rf /)");
  EXPECT_TRUE(reports.empty());

  ExecRunner fail({"sh", "-c", "exit 3"}, 5000, 2, rep, kGuard);
  fail.submit("{}", {}, "AAA");
  fail.finish();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("exit code 3 for AAA"), std::string::npos) << reports[0];

  ExecRunner missing({(dir / "no-such-command").string()}, 5000, 1, rep, kGuard);
  missing.submit("{}", {}, "BBB");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].find("cannot start"), std::string::npos) << reports[1];

  // Hanging commands, one at a time, each stopped after 150 ms.
  ExecRunner hang({"sleep", "30"}, 150, 1, rep, kGuard);
  const auto t0 = Clock::now();
  hang.submit("{}", {}, "C1");
  hang.submit("{}", {}, "C2");
  EXPECT_EQ(hang.running(), 1u);
  EXPECT_EQ(hang.queued(), 1u);
  waitUntil([&] {
    hang.poll();
    EXPECT_LE(hang.running(), 1u);
    return hang.running() + hang.queued() == 0;
  }, 5000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 5000);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_NE(reports[2].find("took longer than 150 ms for C1"), std::string::npos) << reports[2];
  EXPECT_NE(reports[3].find("for C2"), std::string::npos);
  if (!HasFailure()) fs::remove_all(dir);
}

// A writer puts real bars into a watched folder, line by line, with a bad line in the middle. The
// alerts raised equal replay's on the same bars, every one (--repeat) and once per pattern and
// kind (by default, here with polling instead of file-system events); each line names the symbol and holds the completion price, stop, T1 and T2; the bad line is
// reported with its number; the command runs once per alert.
TEST(WatchProgram, WholeBarsGiveReplaysAlerts) {
  const fs::path dir = tempDir("bars");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  constexpr int kHistory = 4000, kLive = 400;
  ASSERT_GE(all.size(), size_t{kHistory + kLive + 1});
  std::string history;
  for (int k = 0; k <= kHistory; ++k) history += all[k] + "\n";
  std::string whole = history;
  for (int k = kHistory + 1; k <= kHistory + kLive; ++k) whole += all[k] + "\n";
  std::ofstream(dir / "eurusd.csv") << whole;
  const auto expected = replayAlerts(dir / "eurusd.csv", kLive, 1, {}, dir);
  ASSERT_GT(expected.size(), 10u);

  Proc every, once;
  ASSERT_TRUE(every.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--repeat"},
                          dir, "every"));
  ASSERT_TRUE(once.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--poll", "20", "--exec",
                          "sh", "-c", "printf '%s %s\\n' \"$QELVANE_SYMBOL\" \"$QELVANE_T1\" >> \"$0\"",
                          (dir / "exec.txt").string()},
                         dir, "once"));
  ASSERT_TRUE(every.waitReady());
  ASSERT_TRUE(once.waitReady());
  // A new file in the folder: written aside, moved in, then grown line by line.
  std::ofstream(dir / "eurusd.tmp") << history;
  fs::rename(dir / "eurusd.tmp", feed / "eurusd.csv");
  for (Proc* p : {&every, &once})
    ASSERT_TRUE(waitUntil([&] { return p->stderrText().find("bars read; following") != std::string::npos; },
                          20000));
  const int badAt = kLive / 2;
  for (int k = kHistory + 1; k <= kHistory + kLive; ++k) {
    if (k == kHistory + badAt) appendText(feed / "eurusd.csv", "2017-13-45,1,2,3\n");
    appendText(feed / "eurusd.csv", all[k] + "\n");
  }
  ASSERT_TRUE(waitUntil([&] { return linesOf(every.stdoutText()).size() >= expected.size(); }, 90000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(every.stop());
  EXPECT_EQ(watchAlerts(every.stdoutText()), expected);

  // Once per pattern and kind: the first of each pattern in the stream above.
  std::vector<std::string> first;
  std::set<std::string> seen;
  const auto everyLines = linesOf(every.stdoutText());
  for (size_t k = 0; k < everyLines.size(); ++k) {
    const std::string& l = everyLines[k];
    std::string key = jsonText(l, "list") + jsonText(l, "type") + jsonText(l, "direction");
    // the points before the completion point, which moves while the pattern is pending
    const auto pts = l.substr(l.find("\"points\":"));
    const std::string completion = jsonText(l.substr(l.find("\"completion\":")), "date");
    for (char name : std::string("XABCDEF")) {
      const auto p = pts.find(std::string("\"") + name + "\":{\"date\":\"");
      if (p == std::string::npos) continue;
      const std::string t = pts.substr(p + 13, 19);
      if (jsonText(l, "list") == "pending" && t >= completion) continue;
      key += name + t;
    }
    if (seen.insert(key).second) first.push_back(watchAlerts(l)[0]);
  }
  ASSERT_LT(first.size(), expected.size());
  ASSERT_TRUE(waitUntil([&] { return linesOf(once.stdoutText()).size() >= first.size(); }, 90000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(once.stop());
  EXPECT_EQ(watchAlerts(once.stdoutText()), first);
  for (const std::string& l : linesOf(once.stdoutText())) {
    EXPECT_EQ(jsonText(l, "symbol"), "eurusd");
    for (const char* k : {"price", "stop", "T1", "T2"}) EXPECT_GT(std::stod(jsonRaw(l, k)), 0.5) << l;
    if (jsonText(l, "list") == "pending") {
      EXPECT_FALSE(jsonRaw(l, "min").empty()) << l;
    }
  }
  const std::string err = once.stderrText();
  const std::string badLine = (feed / "eurusd.csv").string() + ":" + std::to_string(kHistory + badAt + 1) + ": ";
  EXPECT_NE(err.find(badLine), std::string::npos) << err;
  const auto ran = linesOf(slurp(dir / "exec.txt"));
  EXPECT_EQ(ran.size(), first.size());
  if (!ran.empty()) {
    EXPECT_EQ(ran[0].rfind("eurusd ", 0), 0u);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// The same bars written in ticks (the last line rewritten with the bar's stamp) give the alerts
// of replay with as many ticks; a truncated file then starts its engine again from the new lines.
TEST(WatchProgram, TicksThenTruncation) {
  const fs::path dir = tempDir("ticks");
  const fs::path f = dir / "eurusd.csv";
  const std::string source = qeltest::dataFile("eurusd_h1.csv");
  const auto all = linesOf(slurp(source));
  const BarSeries series = readBarsCsv(source);
  constexpr int kHistory = 4200, kLive = 200, kTicks = 3;
  std::string history;
  for (int k = 0; k <= kHistory; ++k) history += all[k] + "\n";
  std::string whole = history;
  for (int k = kHistory + 1; k <= kHistory + kLive; ++k) whole += all[k] + "\n";
  std::ofstream(dir / "ref.csv") << whole;
  const std::vector<std::string> once = {"22=0"};  // the study looks again only at a new bar
  auto expected = replayAlerts(dir / "ref.csv", kLive, kTicks, once, dir);
  ASSERT_GT(expected.size(), 3u);

  std::ofstream(f) << history;
  Proc w;
  ASSERT_TRUE(w.start({"watch", f.string(), "--clock", "bars", "--format", "jsonl", "--repeat",
                       "--input", "22=0"},
                      dir, "watch"));
  ASSERT_TRUE(w.waitReady());
  std::string text = history;
  for (int k = kHistory; k < kHistory + kLive; ++k) {
    const Bar& bar = series.bars[static_cast<size_t>(k)];
    const std::string date = all[static_cast<size_t>(k) + 1].substr(0, all[k + 1].find(','));
    const auto ticks = ticksOfBar(bar, series.bars[static_cast<size_t>(k) + 1].time, kTicks);
    for (size_t t = 0; t < ticks.size(); ++t) {
      char buf[200];
      const Bar& b = ticks[t].bar;
      std::snprintf(buf, sizeof buf, "%s,%.17g,%.17g,%.17g,%.17g,%.17g\n", date.c_str(), b.open,
                    b.high, b.low, b.close, b.volume);
      const size_t lastStart = text.rfind('\n', text.size() - 2) + 1;
      if (t > 0) text.resize(lastStart);  // the last line rewritten
      text += buf;
      const long long before = readCount(w.pid);
      if (t == 0) {
        appendText(f, buf);
      } else {  // by a new file moved over it, so that no reader sees half of it
        const fs::path tmp = dir / "eurusd.tmp";
        std::ofstream(tmp) << text;
        fs::rename(tmp, f);
      }
      waitHandled(w.pid, before);  // each tick is seen, as replay sends each
    }
  }
  ASSERT_TRUE(waitUntil([&] { return linesOf(w.stdoutText()).size() >= expected.size(); }, 90000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(watchAlerts(w.stdoutText()), expected);

  // Truncated to its first 3000 bars: its engine starts again from them.
  size_t cut = 0;
  for (int k = 0; k <= 3000; ++k) cut += all[k].size() + 1;
  fs::resize_file(f, cut);
  ASSERT_TRUE(waitUntil([&] { return w.stderrText().find("truncated") != std::string::npos; }, 10000))
      << w.stderrText();
  EXPECT_TRUE(waitUntil([&] { return w.stderrText().find("3000 bars read again") != std::string::npos; },
                        10000));
  EXPECT_TRUE(w.stop());
  EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// SIGTERM in the middle of a burst of lines: the watch ends at once, cleanly, and every line it
// wrote is whole.
TEST(WatchProgram, StopsCleanlyDuringABurst) {
  const fs::path dir = tempDir("burst");
  const fs::path f = dir / "eurusd.csv";
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  std::string history;
  for (int k = 0; k <= 2000; ++k) history += all[k] + "\n";
  std::ofstream(f) << history;
  Proc w;
  ASSERT_TRUE(w.start({"watch", f.string(), "--clock", "bars", "--format", "jsonl", "--repeat"}, dir, "w"));
  ASSERT_TRUE(w.waitReady());
  std::string burst;
  for (size_t k = 2001; k < all.size(); ++k) burst += all[k] + "\n";
  appendText(f, burst);
  ASSERT_TRUE(waitUntil([&] { return !w.stdoutText().empty(); }, 20000));
  const auto t0 = Clock::now();
  EXPECT_TRUE(w.stop(SIGTERM, 5000));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2000);
  EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0);
  const std::string out = w.stdoutText();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  for (const std::string& l : linesOf(out)) {
    EXPECT_EQ(l.front(), '{');
    EXPECT_EQ(l.back(), '}');
  }
  EXPECT_NE(w.stderrText().find("stopped"), std::string::npos);
  if (!HasFailure()) fs::remove_all(dir);
}

// A worker process that dies is started again and its files are read again; the watch goes on.
// A stop that comes while the new worker is still setting up must end it too.
TEST(WatchProgram, AWorkerThatDiesIsStartedAgain) {
  const fs::path dir = tempDir("workers");
  const auto all = linesOf(slurp(qeltest::dataFile("spx_daily.csv")));
  std::string text;
  for (int k = 0; k <= 1200; ++k) text += all[k] + "\n";
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) std::ofstream(dir / name) << text;
  for (const bool stopAtOnce : {false, true, true, true}) {
    SCOPED_TRACE(stopAtOnce ? "stopped as the death is reported" : "stopped once the new worker runs");
    Proc w;
    ASSERT_TRUE(w.start({"watch", dir.string(), "--jobs", "2"}, dir, "w"));
    ASSERT_TRUE(w.waitReady());
    // Children of every thread of the watch: a worker may be started again from any of them.
    auto children = [&] {
      std::vector<pid_t> v;
      std::error_code ec;
      for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(w.pid) + "/task", ec)) {
        std::ifstream in(t.path() / "children");
        for (pid_t p; in >> p;) v.push_back(p);
      }
      return v;
    };
    ASSERT_TRUE(waitUntil([&] { return children().size() == 2; }, 5000));
    const pid_t victim = children()[0];
    ::kill(victim, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return w.stderrText().find("signal 9") != std::string::npos; }, 30000, 1))
        << w.stderrText();
    if (!stopAtOnce) {
      EXPECT_TRUE(waitUntil([&] {
        const auto c = children();
        return c.size() == 2 && std::find(c.begin(), c.end(), victim) == c.end();
      }, 30000));
    }
    EXPECT_TRUE(w.stop());
    EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0);
    EXPECT_NE(w.stderrText().find("stopped"), std::string::npos);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

namespace {

// The header and the first `n` bars of a file's lines.
std::string firstBars(const std::vector<std::string>& all, size_t n) {
  std::string s;
  for (size_t k = 0; k <= n && k < all.size(); ++k) s += all[k] + "\n";
  return s;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Processes whose parent chain reaches `root` (not `root` itself).
[[maybe_unused]] std::set<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(e.path() / "stat");
    const auto p = stat.rfind(')');
    if (p == std::string::npos) continue;
    std::istringstream in(stat.substr(p + 2));
    char state = 0;
    pid_t ppid = 0;
    in >> state >> ppid;
    parent[static_cast<pid_t>(std::stol(name))] = ppid;
  }
  std::set<pid_t> out;
  for (const auto& [pid, pp] : parent) {
    for (pid_t up = pp, hops = 0; up > 1 && hops < 64; up = parent.count(up) ? parent[up] : 0, ++hops)
      if (up == root) {
        out.insert(pid);
        break;
      }
  }
  return out;
}

// Alive and not a zombie.
[[maybe_unused]] bool running(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z' && stat[p + 2] != 'X';
}

// The alerts of `out` (JSON Lines) after its first `skip` lines.
std::vector<std::string> alertsAfter(const std::string& out, size_t skip) {
  auto lines = linesOf(out);
  std::vector<std::string> v;
  for (size_t k = skip; k < lines.size(); ++k) v.push_back(watchAlerts(lines[k])[0]);
  return v;
}

}  // namespace

// A file rewritten in place (truncated, then written in two parts as a slow writer would),
// deleted and recreated, or replaced by a rename, each time with one bar more: the alerts are
// those of that bar alone, as replay gives them for a chart that was at the bar before. The
// bars in between come as appends.
TEST(WatchProgram, RewritesRaiseOnlyTheNewBarsAlerts) {
  const fs::path dir = tempDir("rewrite");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const fs::path f = feed / "eurusd.csv";
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  constexpr size_t kHistory = 4000, kLive = 300;
  std::ofstream(dir / "ref.csv") << firstBars(all, kHistory + kLive);
  // Bars (0-based) on which replay raises alerts.
  std::vector<size_t> alertBars;
  for (const std::string& a : replayAlerts(dir / "ref.csv", kLive, 1, {}, dir)) {
    const size_t bar = std::stoul(a.substr(a.find('|') + 1));
    if (alertBars.empty() || alertBars.back() != bar) alertBars.push_back(bar);
  }
  ASSERT_GE(alertBars.size(), 6u);

  std::ofstream(f) << firstBars(all, kHistory);
  Proc w;
  ASSERT_TRUE(w.start({"watch", f.string(), "--clock", "bars", "--format", "jsonl", "--repeat", "--settle", "150"},
                      dir, "w"));
  ASSERT_TRUE(w.waitReady());
  size_t have = kHistory, reloadedAt = kHistory, next = 0;
  for (const std::string method : {"in place", "delete and recreate", "rename"}) {
    SCOPED_TRACE(method);
    // The next bar with alerts, two bars on at least.
    while (next < alertBars.size() && alertBars[next] < have + 2) ++next;
    ASSERT_LT(next, alertBars.size());
    const size_t bar = alertBars[next];
    while (have < bar) {  // appends up to the bar before
      const long long before = readCount(w.pid);
      appendText(f, all[have + 1] + "\n");
      ++have;
      waitHandled(w.pid, before);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t shown = linesOf(w.stdoutText()).size();
    const int reloads = countOf(w.stderrText(), "bars read again");
    const std::string text = firstBars(all, bar + 1);
    if (method == std::string("in place")) {
      std::ofstream out(f, std::ios::binary | std::ios::trunc);
      out << text.substr(0, text.size() / 2) << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      out << text.substr(text.size() / 2);
    } else if (method == std::string("delete and recreate")) {
      fs::remove(f);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      std::ofstream(f, std::ios::binary) << text;
    } else {
      std::ofstream(dir / "eurusd.tmp", std::ios::binary) << text;
      fs::rename(dir / "eurusd.tmp", f);
    }
    have = bar + 1;
    const bool reloads_ = method != std::string("rename");
    if (reloads_) {
      ASSERT_TRUE(waitUntil([&] { return countOf(w.stderrText(), "bars read again") > reloads; }, 10000))
          << w.stderrText();
      // Read again once, when whole: the writer's pause is shorter than the settling time.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      EXPECT_EQ(countOf(w.stderrText(), "bars read again"), reloads + 1);
      EXPECT_NE(w.stderrText().find(std::to_string(have) + " bars read again"), std::string::npos);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The engine that took the new bar: started at the last reload, as replay's is.
    std::ofstream(dir / "upto.csv") << text;
    std::vector<std::string> expected;
    for (const std::string& a : replayAlerts(dir / "upto.csv", have - (reloads_ ? bar : reloadedAt), 1, {}, dir))
      if (std::stoul(a.substr(a.find('|') + 1)) == bar) expected.push_back(a);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(alertsAfter(w.stdoutText(), shown), expected);
    if (reloads_) reloadedAt = bar;
  }
  EXPECT_TRUE(w.stop());
  if (!HasFailure()) fs::remove_all(dir);
}

// A watch stopped and started again with --state repeats no alert: not for the bars it had
// handled, whether the files changed meanwhile or not, alone or with workers; and a state file
// that is not one is refused with a clear message.
TEST(WatchProgram, ARestartWithStateRepeatsNothing) {
  const fs::path dir = tempDir("state");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  constexpr size_t kHistory = 4000;
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("--jobs " + jobs);
    const fs::path state = dir / ("watch" + jobs + ".state");
    std::vector<fs::path> files = {feed / ("a" + jobs + ".csv"), feed / ("b" + jobs + ".csv")};
    for (const fs::path& f : files) std::ofstream(f) << firstBars(all, kHistory);
    const std::vector<std::string> args = {"watch", feed.string(), "--clock", "bars", "--format", "jsonl",
                                           "--jobs", jobs, "--state", state.string()};
    std::set<std::string> seen;
    size_t have = kHistory;
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      Proc w;
      ASSERT_TRUE(w.start(args, dir, "run" + std::to_string(run)));
      ASSERT_TRUE(waitUntil([&] { return countOf(w.stderrText(), "watching") == std::stoi(jobs); }, 20000));
      if (run < 2) {
        for (size_t k = 0; k < 150; ++k, ++have)
          for (const fs::path& f : files) appendText(f, all[have + 1] + "\n");
        ASSERT_TRUE(waitUntil([&] { return linesOf(w.stdoutText()).size() >= 2; }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
      EXPECT_TRUE(w.stop());
      const auto lines = linesOf(w.stdoutText());
      if (run == 2) {
        EXPECT_TRUE(lines.empty()) << w.stdoutText();  // nothing new: nothing to say
      }
      for (const std::string& l : lines) EXPECT_TRUE(seen.insert(l).second) << "repeated: " << l;
      // Between runs the files gain bars the next run must take as new, and only those.
      if (run == 0) {
        for (size_t k = 0; k < 20; ++k, ++have)
          for (const fs::path& f : files) appendText(f, all[have + 1] + "\n");
      }
    }
    EXPECT_GT(seen.size(), 4u);
  }
  std::ofstream(dir / "bad.state") << "qelvane watch state 1\nF 99999\nshort\n";
  Proc bad;
  ASSERT_TRUE(bad.start({"watch", feed.string(), "--state", (dir / "bad.state").string()}, dir, "bad"));
  ASSERT_TRUE(waitUntil([&] { return ::waitpid(bad.pid, &bad.status, WNOHANG) == bad.pid; }, 20000));
  bad.pid = -1;
  EXPECT_TRUE(WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == 2);
  EXPECT_NE(bad.stderrText().find("bad.state: a malformed record"), std::string::npos) << bad.stderrText();
  if (!HasFailure()) fs::remove_all(dir);
}

// FIFOs in the watched folder (one there at the start, one made while it runs) and on the
// command line, and a device, are reported once each and never opened: alerts go on for the
// regular file, and a stop still ends the watch at once.
TEST(WatchProgram, FifosAndDevicesAreSkipped) {
  const fs::path dir = tempDir("fifo");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  ASSERT_EQ(::mkfifo((feed / "early.csv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "named.csv").c_str(), 0600), 0);
  std::ofstream(feed / "eurusd.csv") << firstBars(all, 4000);
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("--jobs " + jobs);
    Proc w;
    ASSERT_TRUE(w.start({"watch", feed.string(), (dir / "named.csv").string(), "/dev/zero", "--clock", "bars",
                         "--format", "jsonl", "--repeat", "--jobs", jobs},
                        dir, "w"));
    ASSERT_TRUE(waitUntil([&] { return countOf(w.stderrText(), "watching") == (jobs == "1" ? 1 : 2); }, 20000))
        << w.stderrText();
    const fs::path late = feed / ("late" + jobs + ".csv");
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    for (size_t k = 4001; k <= 4300; ++k) appendText(feed / "eurusd.csv", all[k] + "\n");
    EXPECT_TRUE(waitUntil([&] { return linesOf(w.stdoutText()).size() >= 5; }, 20000)) << w.stderrText();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // a sweep of the folder too
    const auto t0 = Clock::now();
    EXPECT_TRUE(w.stop(SIGTERM, 5000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2000);
    const std::string err = w.stderrText();
    for (const fs::path& p : {feed / "early.csv", dir / "named.csv", late})
      EXPECT_EQ(countOf(err, p.string() + ": a FIFO, not a regular file; it is not followed"), 1) << err;
    EXPECT_EQ(countOf(err, "/dev/zero: a device, not a regular file"), 1) << err;
    for (const std::string& l : linesOf(w.stdoutText())) EXPECT_EQ(jsonText(l, "symbol"), "eurusd");
    std::ofstream(feed / "eurusd.csv") << firstBars(all, 4000);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Alert commands run by the watch, a worker killed while they run: they finish (a new worker
// starts no command and kills none), and no alert is printed or run twice, then or after.
TEST(WatchProgram, KillingAWorkerLeavesCommandsAndRepeatsNoAlert) {
  const fs::path dir = tempDir("kill_worker");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) std::ofstream(feed / name) << firstBars(all, 4000);
  const fs::path ran = dir / "ran.txt";
  Proc w;
  ASSERT_TRUE(w.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--jobs", "2", "--exec-jobs",
                       "64", "--exec", "sh", "-c", "sleep 0.7; printf '%s %s %s\\n' \"$QELVANE_SYMBOL\" \"$QELVANE_DATE\" \"$QELVANE_TEXT\" >> \"$0\"",
                       ran.string()},
                      dir, "w"));
  ASSERT_TRUE(waitUntil([&] { return countOf(w.stderrText(), "watching") == 2; }, 20000));
  size_t have = 4000;
  auto feedBars = [&](size_t n) {
    for (size_t k = 0; k < n; ++k, ++have)
      for (const char* name : {"a.csv", "b.csv", "c.csv"}) appendText(feed / name, all[have + 1] + "\n");
  };
  feedBars(150);
  ASSERT_TRUE(waitUntil([&] { return linesOf(w.stdoutText()).size() >= 3; }, 20000));
  // Commands are running now: a worker dies under them.
  const std::set<pid_t> before = descendants(w.pid);
  pid_t worker = -1;
  for (pid_t p : before)
    if (slurp("/proc/" + std::to_string(p) + "/cmdline").find("--worker-slot") != std::string::npos) worker = p;
  ASSERT_GT(worker, 0);
  ::kill(worker, SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return w.stderrText().find("signal 9") != std::string::npos; }, 20000));
  ASSERT_TRUE(waitUntil([&] { return countOf(w.stderrText(), "watching") == 3; }, 20000)) << w.stderrText();
  feedBars(150);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(waitUntil([&] { return linesOf(slurp(ran)).size() >= linesOf(w.stdoutText()).size(); }, 20000));
  EXPECT_TRUE(w.stop());
  const auto lines = linesOf(w.stdoutText());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << w.stdoutText();
  // Every alert's command ran to its end, once.
  const auto runs = linesOf(slurp(ran));
  EXPECT_EQ(runs.size(), lines.size());
  EXPECT_EQ(std::set<std::string>(runs.begin(), runs.end()).size(), runs.size());
  EXPECT_EQ(w.stderrText().find("was ended by signal"), std::string::npos) << w.stderrText();
  if (!HasFailure()) fs::remove_all(dir);
}

// Whatever ends the watch, no process it started is left: SIGKILL of the main process ends its
// workers and its commands within 2 s; SIGHUP stops it as SIGTERM does; at a stop, a command
// that ignores SIGTERM is killed after --exec-grace, or at once on a second signal.
TEST(WatchProgram, NothingOutlivesTheWatch) {
  const fs::path dir = tempDir("lifecycle");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  struct Case {
    const char* name;
    int signal;
    bool twice;
    int minMs, maxMs;  // how long the watch takes to end
    const char* grace;
  };
  const Case cases[] = {
      {"SIGKILL", SIGKILL, false, 0, 1000, "1"},
      {"SIGHUP with the grace", SIGHUP, false, 2900, 8000, "3"},
      {"SIGTERM twice", SIGTERM, true, 0, 2000, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"a.csv", "b.csv"}) std::ofstream(feed / name) << firstBars(all, 4000);
    Proc w;
    // The command ignores SIGTERM, and so does what it starts.
    ASSERT_TRUE(w.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--jobs", "2",
                         "--exec-grace", c.grace, "--exec", "sh", "-c", "trap '' TERM; sleep 30; :"},
                        dir, "w"));
    ASSERT_TRUE(waitUntil([&] { return countOf(w.stderrText(), "watching") == 2; }, 20000));
    for (size_t k = 4001; k <= 4150; ++k)
      for (const char* name : {"a.csv", "b.csv"}) appendText(feed / name, all[k] + "\n");
    ASSERT_TRUE(waitUntil([&] { return !w.stdoutText().empty(); }, 20000));
    std::set<pid_t> started;
    ASSERT_TRUE(waitUntil([&] {
      started = descendants(w.pid);
      return std::any_of(started.begin(), started.end(), [](pid_t p) {
        return slurp("/proc/" + std::to_string(p) + "/cmdline").rfind(std::string("sleep\0", 6), 0) == 0;
      });
    }, 10000));
    const auto t0 = Clock::now();
    ::kill(w.pid, c.signal);
    if (c.twice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(w.pid, c.signal);
    }
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(w.pid, &w.status, WNOHANG) == w.pid; }, 10000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    w.pid = -1;
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    if (c.signal != SIGKILL) {
      EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0) << w.stderrText();
      EXPECT_NE(w.stderrText().find("stopped"), std::string::npos);
    }
    const bool gone = waitUntil([&] {
      return std::none_of(started.begin(), started.end(), [](pid_t p) { return running(p); });
    }, c.signal == SIGKILL ? 2000 : 200);
    EXPECT_TRUE(gone);
    for (pid_t p : started)
      if (running(p)) ::kill(p, SIGKILL);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

namespace {

// A webhook endpoint on 127.0.0.1: answers every POST with 200, or the first two with 500, or
// never; keeps what it was sent.
class HookServer {
 public:
  enum Mode { kOk, kFailTwice, kSilent };
  explicit HookServer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~HookServer() {
    if (thread_.joinable()) {
      const char c = 'x';
      (void)!::write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> l(m_);
    return bodies_;
  }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> l(m_);
    return heads_;
  }
  int requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }
  // A port nobody listens on.
  static int downPort() {
    HookServer probe(kOk);
    return probe.port_;
  }

 private:
  void run() {
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    std::map<int, std::string> got;
    while (true) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) fds.push_back({c, POLLIN, 0});
      }
      for (size_t k = 2; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
        char buf[65536];
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[k].fd);
          got.erase(fds[k].fd);
          fds.erase(fds.begin() + static_cast<long>(k--));
          continue;
        }
        std::string& req = got[fds[k].fd];
        req.append(buf, static_cast<size_t>(n));
        const size_t headEnd = req.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        std::string head = req.substr(0, headEnd);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return std::tolower(ch); });
        const size_t cl = lower.find("content-length:");
        const size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        if (req.size() < headEnd + 4 + length) continue;
        const std::string body = req.substr(headEnd + 4, length);
        req.erase(0, headEnd + 4 + length);
        int answer = 200;
        {
          std::lock_guard<std::mutex> l(m_);
          ++requests_;
          if (mode_ == kSilent) continue;
          if (mode_ == kFailTwice && requests_ <= 2) answer = 500;
          if (answer == 200) {
            bodies_.push_back(body);
            heads_.push_back(head);
          }
        }
        const std::string resp = "HTTP/1.1 " + std::to_string(answer) + (answer == 200 ? " OK" : " Oops") +
                                 "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::write(fds[k].fd, resp.data(), resp.size());
      }
    }
    for (size_t k = 2; k < fds.size(); ++k) ::close(fds[k].fd);
  }

  Mode mode_;
  int fd_ = -1, port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> bodies_, heads_;
  int requests_ = 0;
};

}  // namespace

// Template bodies: every placeholder replaced by the alert's field, JSON-escaped in a JSON
// template and as written in another; unknown names left alone; URLs shown without their path.
TEST(WatchWebhook, TemplatesAndShownUrls) {
  const std::string alert =
      "{\"symbol\":\"eu\\\"r\\nx\",\"type\":4,\"direction\":\"bull\",\"D\":1.25,\"stop\":1.1,"
      "\"points\":{\"X\":{\"time\":\"2020-01-02\",\"price\":1.5}},\"text\":\"Gartley\"}";
  struct Case {
    const char* tmpl;
    const char* body;
  };
  const Case cases[] = {
      {"{\"text\": \"{symbol} {type} {direction} at {completion_price}, stop {stop}\"}",
       "{\"text\": \"eu\\\"r\\nx 4 bull at 1.25, stop 1.1\"}"},
      {"{symbol} X {points_X_price} on {points_X_time} {nope}", "eu\"r\nx X 1.5 on 2020-01-02 {nope}"},
      {"[{\"a\": \"{text}\"}, {\"b\": {}}]", "[{\"a\": \"Gartley\"}, {\"b\": {}}]"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderWebhookBody(c.tmpl, alert), c.body) << c.tmpl;
  EXPECT_EQ(renderWebhookBody("", alert), alert);
  EXPECT_EQ(shownUrl("https://api.telegram.org/bot123:SECRET/sendMessage"), "https://api.telegram.org");
  EXPECT_EQ(shownUrl("http://user:pw@127.0.0.1:8080?token=x"), "http://127.0.0.1:8080");
  WebhookOptions o;
  o.urls = {"https://hooks.example.com/x"};
  EXPECT_EQ(checkWebhookOptions(o, alert), "");
  o.headers = {"Authorization: Bearer abc\r\nX-Evil: 1"};
  EXPECT_EQ(checkWebhookOptions(o, alert).find("abc"), std::string::npos);
  EXPECT_NE(checkWebhookOptions(o, alert), "");
  o.headers = {};
  o.bodyTemplate = "{\"text\": \"{symbl}\"}";
  EXPECT_NE(checkWebhookOptions(o, alert).find("{symbl}"), std::string::npos);
  o.bodyTemplate = {};
  o.urls = {"file:///etc/passwd"};
  EXPECT_NE(checkWebhookOptions(o, alert), "");
}

// Alerts go to webhooks on 127.0.0.1 while detection goes on: one that answers 500 twice then
// 200 gets every alert once, in order, with its header; one that never answers and one that is
// down cost the alerts nothing and are reported as dropped; the docs' templates give JSON bodies.
// No header value and no URL path is ever printed.
TEST(WatchProgram, WebhooksGetEveryAlertOnceWhileDetectionGoesOn) {
  const fs::path dir = tempDir("webhook");
  const fs::path feed = dir / "feed";
  fs::create_directories(feed);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  std::ofstream(feed / "eurusd.csv") << firstBars(all, 4000);
  HookServer flaky(HookServer::kFailTwice), silent(HookServer::kSilent), templated(HookServer::kOk);
  const int down = HookServer::downPort();
  const std::string secret = "s3cr3t-value-77";
  const std::string tmpl = std::string(QEL_SOURCE_DIR) + "/docs/webhooks/discord.json";
  Proc w;
  ASSERT_TRUE(w.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--jobs", "1", "--webhook",
                       flaky.url("/hook/TOKEN123"), "--webhook", silent.url("/silent/TOKEN123"), "--webhook",
                       "http://127.0.0.1:" + std::to_string(down) + "/down/TOKEN123", "--webhook-header",
                       "Authorization: Bearer " + secret, "--webhook-retries", "2", "--webhook-timeout", "0.3",
                       "--exec-grace", "1"},
                      dir, "w"));
  Proc t;
  ASSERT_TRUE(t.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--jobs", "1", "--webhook",
                       templated.url("/t"), "--webhook-template", tmpl},
                      dir, "t"));
  ASSERT_TRUE(w.waitReady());
  ASSERT_TRUE(t.waitReady());
  const auto t0 = Clock::now();
  for (size_t k = 4001; k <= 4300; ++k) appendText(feed / "eurusd.csv", all[k] + "\n");
  // The alerts come at once, whatever the endpoints do: the dead ones need seconds per alert.
  ASSERT_TRUE(waitUntil([&] { return linesOf(w.stdoutText()).size() >= 5; }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto lines = linesOf(w.stdoutText());
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 5000);
  ASSERT_TRUE(waitUntil([&] { return flaky.bodies().size() >= lines.size(); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return templated.bodies().size() >= lines.size(); }, 20000));
  EXPECT_TRUE(w.stop());
  EXPECT_TRUE(t.stop());
  EXPECT_EQ(flaky.bodies(), lines);
  EXPECT_EQ(flaky.requests(), static_cast<int>(lines.size()) + 2);
  for (const std::string& h : flaky.heads()) {
    EXPECT_NE(h.find("POST /hook/TOKEN123 "), std::string::npos) << h;
    EXPECT_NE(h.find("Authorization: Bearer " + secret), std::string::npos) << h;
    EXPECT_NE(h.find("Content-Type: application/json"), std::string::npos) << h;
  }
  EXPECT_GE(silent.requests(), 1);
  const auto bodies = templated.bodies();
  ASSERT_EQ(bodies.size(), linesOf(t.stdoutText()).size());
  const std::string tmplText = slurp(tmpl);
  for (size_t k = 0; k < bodies.size(); ++k) {
    EXPECT_EQ(bodies[k], renderWebhookBody(tmplText, linesOf(t.stdoutText())[k]));
    EXPECT_EQ(bodies[k].rfind("{\"content\": \"**eurusd** ", 0), 0u) << bodies[k];
    EXPECT_EQ(bodies[k].find('{', 1), std::string::npos) << bodies[k];  // every placeholder filled
  }
  const std::string err = w.stderrText();
  EXPECT_NE(err.find("webhook http://127.0.0.1:" + std::to_string(down) + ": alert "), std::string::npos) << err;
  EXPECT_NE(err.find("3 tries)"), std::string::npos) << err;
  EXPECT_NE(err.find("webhook " + silent.url("")), std::string::npos) << err;
  EXPECT_EQ(err.find("webhook " + flaky.url("")), std::string::npos) << err;
  for (const std::string& text : {err, w.stdoutText(), t.stderrText()}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find("TOKEN123"), std::string::npos);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Zone alerts on a real series replayed bar by bar: each one comes on a bar whose range meets
// the zone it names, once per pattern; they come only when asked for, and the other kinds stay
// as they were.
TEST(WatchProgram, ZoneAlertsWhenTheFormingBarEntersAPotentialPatternsZone) {
  const fs::path dir = tempDir("zone");
  const std::string source = qeltest::dataFile("eurusd_h1.csv");
  const auto all = linesOf(slurp(source));
  const BarSeries series = readBarsCsv(source);
  constexpr size_t kHistory = 3000, kLive = 2000;
  ASSERT_GT(all.size(), kHistory + kLive);
  Proc zone, plain;
  for (const char* sub : {"z", "p"}) {
    fs::create_directories(dir / sub);
    std::ofstream(dir / sub / "eurusd.csv") << firstBars(all, kHistory);
  }
  ASSERT_TRUE(zone.start({"watch", (dir / "z" / "eurusd.csv").string(), "--clock", "bars", "--format", "jsonl",
                          "--alert", "confirmed,pending,zone"},
                         dir, "zone"));
  ASSERT_TRUE(plain.start({"watch", (dir / "p" / "eurusd.csv").string(), "--clock", "bars", "--format", "jsonl"},
                          dir, "plain"));
  ASSERT_TRUE(zone.waitReady());
  ASSERT_TRUE(plain.waitReady());
  std::string live;
  for (size_t k = kHistory + 1; k <= kHistory + kLive; ++k) live += all[k] + "\n";
  appendText(dir / "z" / "eurusd.csv", live);
  appendText(dir / "p" / "eurusd.csv", live);
  for (Proc* p : {&zone, &plain}) {
    size_t size = 0;
    // Done when the output has not grown for a while.
    waitUntil([&] {
      const size_t now = p->stdoutText().size();
      const bool still = now == size && now > 0;
      size = now;
      return still;
    }, 30000, 700);
  }
  EXPECT_TRUE(zone.stop());
  EXPECT_TRUE(plain.stop());
  std::vector<std::string> zones, others;
  std::set<std::string> keys;
  for (const std::string& l : linesOf(zone.stdoutText())) {
    if (jsonText(l, "kind") != "zone") {
      others.push_back(l);
      continue;
    }
    zones.push_back(l);
    const size_t bar = std::stoul(jsonRaw(l, "bar"));
    ASSERT_LT(bar, series.bars.size());
    const Bar& b = series.bars[bar];
    const std::string zone = l.substr(l.find("\"zone\":{"));
    const double low = std::stod(jsonRaw(zone, "min")), high = std::stod(jsonRaw(zone, "max"));
    EXPECT_LE(low, high) << l;
    EXPECT_TRUE(b.high >= low && b.low <= high) << l;
    EXPECT_EQ(jsonText(l, "list"), "potential") << l;
    EXPECT_NE(jsonText(l, "text").find(" Zone "), std::string::npos) << l;
    // One per pattern: its points before the forming one name it.
    const std::string pts = l.substr(l.find("\"points\":"));
    EXPECT_TRUE(keys.insert(jsonText(l, "type") + jsonText(l, "direction") + pts.substr(0, pts.find("\"D\":")))
                    .second)
        << l;
  }
  EXPECT_GE(zones.size(), 3u) << zone.stdoutText();
  // The next zone alert comes only once price has left the zone of the one before.
  for (size_t k = 1; k < zones.size(); ++k) {
    const std::string zone = zones[k - 1].substr(zones[k - 1].find("\"zone\":{"));
    const double low = std::stod(jsonRaw(zone, "min")), high = std::stod(jsonRaw(zone, "max"));
    const size_t from = std::stoul(jsonRaw(zones[k - 1], "bar")), to = std::stoul(jsonRaw(zones[k], "bar"));
    bool left = false;
    for (size_t b = from + 1; b <= to && b < series.bars.size(); ++b)
      left = left || series.bars[b].high < low || series.bars[b].low > high;
    EXPECT_TRUE(left) << zones[k - 1] << "\n" << zones[k];
  }
  std::string rest;
  for (const std::string& l : others) rest += l + "\n";
  EXPECT_EQ(watchAlerts(rest), watchAlerts(plain.stdoutText()));
  EXPECT_EQ(plain.stdoutText().find("\"kind\":\"zone\""), std::string::npos);
  if (!HasFailure()) fs::remove_all(dir);
}

// What a follower holds stays small: a line longer than 64 KiB is reported once and skipped as
// it comes, never kept whole; a file over --max-file-size is reported and not read until it is
// smaller again.
TEST(WatchFollower, LongLinesAndLargeFilesAreNotHeld) {
  const fs::path dir = tempDir("limits");
  const fs::path f = dir / "abc.csv";
  std::ofstream(f) << kHeader << line(1, 10) << line(2, 11);
  FileFollower ff(f.string(), FollowLimits{150000, 0});
  Recorder r;
  ff.poll(r);
  EXPECT_EQ(r.take(), "reset 2 2020-01-02;");
  const std::string chunk(20000, '7');
  for (int k = 0; k < 6; ++k) {  // 120 KB without a line end, in pieces
    appendText(f, chunk);
    ff.poll(r);
    EXPECT_LT(ff.heldBytes(), kMaxLineBytes + 25000);
  }
  appendText(f, "\n" + line(3, 12));
  ff.poll(r);
  EXPECT_EQ(r.take(), "append 2020-01-03 12.000000;");
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_NE(r.reports[0].find(":4: the line is longer than 64 KiB; it is skipped"), std::string::npos) << r.reports[0];
  EXPECT_LT(ff.heldBytes(), 4096u);

  // Over the limit: reported once, nothing read; back under it: read again.
  std::ofstream(f, std::ios::trunc) << kHeader << line(1, 10) << std::string(160000, '\n');
  ff.poll(r);
  ff.poll(r);
  EXPECT_EQ(r.take(), "");
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_NE(r.reports[1].find("more than the limit of 150000 (--max-file-size)"), std::string::npos) << r.reports[1];
  std::ofstream(f, std::ios::trunc) << kHeader << line(5, 10);
  ff.poll(r);
  EXPECT_EQ(r.take(), "restart 1 2020-01-05;");

  // No line end in the first 64 KiB (a sparse or binary file): refused without reading it whole.
  const fs::path sparse = dir / "sparse.csv";
  std::ofstream(sparse, std::ios::binary) << std::string(100000, '\0');
  FileFollower sf(sparse.string());
  Recorder rs;
  sf.poll(rs);
  EXPECT_EQ(rs.take(), "");
  ASSERT_EQ(rs.reports.size(), 1u);
  EXPECT_NE(rs.reports[0].find("sparse.csv:1: the line is longer than 64 KiB: not a price file"), std::string::npos)
      << rs.reports[0];
  EXPECT_LT(sf.heldBytes(), 1024u);
  if (!HasFailure()) fs::remove_all(dir);
}

// A last line that grows a byte at a time is read once, not again from its start on every
// change: the program reads about what was written.
TEST(WatchProgram, AGrowingLastLineIsNotReadAgain) {
  const fs::path dir = tempDir("partial");
  const fs::path f = dir / "abc.csv";
  std::ofstream(f) << kHeader << line(1, 10) << line(2, 11) << "2020-01-03,10,12,9," << std::string(30000, '1');
  Proc w;
  ASSERT_TRUE(w.start({"watch", f.string(), "--bars", "200"}, dir, "w"));
  ASSERT_TRUE(w.waitReady());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long start = readCount(w.pid);
  for (int k = 0; k < 40; ++k) {
    const long long before = readCount(w.pid);
    appendText(f, "1");
    waitHandled(w.pid, before);
  }
  // 40 reads of the whole 30 KB line would be 1.2 MB.
  EXPECT_LT(readCount(w.pid) - start, 200000);
  EXPECT_TRUE(w.stop());
  if (!HasFailure()) fs::remove_all(dir);
}

// One record of a pattern: the newest confirmed alert of a watch, then scan and the report's data
// over the same bars, give the pattern the same fields (dates, completion, levels, status, points,
// zone).
TEST(WatchProgram, ScanAlertAndReportGiveOneRecord) {
  const fs::path dir = tempDir("record");
  const fs::path feed = dir / "feed", cut = dir / "cut";
  fs::create_directories(feed);
  fs::create_directories(cut);
  const auto all = linesOf(slurp(qeltest::dataFile("eurusd_h1.csv")));
  constexpr int kHistory = 4000, kLive = 400, kBars = 1000;
  std::string history;
  for (int k = 0; k <= kHistory; ++k) history += all[k] + "\n";
  Proc w;
  ASSERT_TRUE(w.start({"watch", feed.string(), "--clock", "bars", "--format", "jsonl", "--poll", "20", "--jobs", "1"},
                      dir, "watch"));
  ASSERT_TRUE(w.waitReady());
  std::ofstream(dir / "eurusd.tmp") << history;
  fs::rename(dir / "eurusd.tmp", feed / "eurusd.csv");
  ASSERT_TRUE(waitUntil([&] { return w.stderrText().find("bars read; following") != std::string::npos; }, 20000));
  for (int k = kHistory + 1; k <= kHistory + kLive; ++k) appendText(feed / "eurusd.csv", all[k] + "\n");
  // Done when the output stops growing, after the first confirmed alert.
  ASSERT_TRUE(waitUntil([&] { return w.stdoutText().find("\"list\":\"confirmed\"") != std::string::npos; }, 60000));
  size_t size = 0;
  for (int quiet = 0; quiet < 15;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = w.stdoutText().size();
    quiet = now == size ? quiet + 1 : 0;
    size = now;
  }
  EXPECT_TRUE(w.stop());
  std::string alert;
  for (const std::string& l : linesOf(w.stdoutText()))
    if (jsonText(l, "list") == "confirmed") alert = l;
  ASSERT_FALSE(alert.empty()) << w.stdoutText();
  // The bars the watch had when it raised the alert, and its engine's window of them.
  const int bar = std::stoi(jsonRaw(alert, "bar"));
  std::string bars;
  for (int k = 0; k <= bar + 1; ++k) bars += all[size_t(k)] + "\n";
  std::ofstream(cut / "eurusd.csv") << bars;
  const std::string file = (cut / "eurusd.csv").string();
  const std::string window = std::to_string(bar + 1 - (kHistory - kBars));

  // The same pattern: type, direction and completion; its fields from the start to the engine's text.
  auto key = [](const std::string& l) {
    return jsonText(l, "type") + "|" + jsonText(l, "direction") + "|" + jsonRaw(l, "completion");
  };
  auto fields = [](const std::string& l) {
    const size_t a = l.find(",\"start\":"), b = l.find(",\"pattern\":");
    return a == std::string::npos || b == std::string::npos ? std::string() : l.substr(a, b - a);
  };
  EXPECT_EQ(jsonText(alert, "symbol"), "eurusd");
  const std::string want = fields(alert);
  ASSERT_NE(want.find("\"status\":\""), std::string::npos) << alert;
  std::string fromScan;
  for (const std::string& l : linesOf(qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane scan --bars " + window +
                                                        " " + file).out))
    if (key(l) == key(alert)) fromScan = l;
  EXPECT_EQ(fields(fromScan), want) << fromScan;

  const fs::path page = dir / "report.html";
  ASSERT_EQ(qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane report --no-outcomes " + file + " -o " +
                              page.string() + " >/dev/null 2>&1")
                .code,
            0);
  const std::string html = slurp(page);
  const std::string open = "id=\"qelvane-patterns\">[";
  const size_t at = html.find(open);
  ASSERT_NE(at, std::string::npos);
  const std::string data = html.substr(at + open.size(), html.find("]</script>", at) - at - open.size());
  std::string fromReport;
  for (size_t k = data.find("{\"symbol\":"); k != std::string::npos; k = data.find(",{\"symbol\":", k + 1)) {
    const size_t from = data[k] == ',' ? k + 1 : k;
    const size_t next = data.find(",{\"symbol\":", from);
    const std::string one = data.substr(from, next == std::string::npos ? std::string::npos : next - from);
    if (key(one) == key(alert)) fromReport = one;
  }
  EXPECT_EQ(fields(fromReport), want) << fromReport;
  if (!HasFailure()) fs::remove_all(dir);
}

// --timeframe 4h on a file of hourly bars: each hourly line changes the forming 4h bar or starts
// the next one, so the alerts are those of a file of 4h bars whose last line is rewritten as the
// bar forms.
TEST(WatchProgram, AFormingFourHourBarFromHourlyLines) {
  const fs::path dir = tempDir("timeframe");
  const std::string source = qeltest::dataFile("eurusd_h1.csv");
  const auto all = linesOf(slurp(source));
  const BarSeries series = readBarsCsv(source);
  constexpr size_t kHistory = 4000, kLive = 600;
  constexpr int64_t kFour = 4 * 3600 * 1000000LL;
  ASSERT_GE(series.bars.size(), kHistory + kLive);
  std::vector<Bar> four;  // the 4h bars so far, the last one forming
  const auto feed = [&](const Bar& b) {
    const int64_t start = b.time - b.time % kFour;
    if (four.empty() || four.back().time != start) {
      four.push_back(b);
      four.back().time = start;
      return true;
    }
    Bar& f = four.back();
    f.high = std::max(f.high, b.high);
    f.low = std::min(f.low, b.low);
    f.close = b.close;
    f.volume += b.volume;
    return false;
  };
  const auto lineOf = [](const Bar& b) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s,%.17g,%.17g,%.17g,%.17g,%.17g\n", formatDateTime(b.time, true).c_str(),
                  b.open, b.high, b.low, b.close, b.volume);
    return std::string(buf);
  };
  std::string hourly = all[0] + "\n";
  for (size_t k = 0; k < kHistory; ++k) {
    hourly += all[k + 1] + "\n";
    feed(series.bars[k]);
  }
  std::string fourText = all[0] + "\n";
  for (const Bar& b : four) fourText += lineOf(b);
  const fs::path h1 = dir / "eurusd.csv", h4 = dir / "four" / "eurusd.csv";
  fs::create_directories(h4.parent_path());
  std::ofstream(h1) << hourly;
  std::ofstream(h4) << fourText;
  const std::vector<std::string> common = {"--clock", "bars", "--format", "jsonl", "--repeat",
                                           "--input", "22=0", "--tick-size", "0.00001"};
  std::vector<std::string> a = {"watch", h1.string(), "--timeframe", "4h"}, b = {"watch", h4.string()};
  a.insert(a.end(), common.begin(), common.end());
  b.insert(b.end(), common.begin(), common.end());
  Proc resampled, written;
  ASSERT_TRUE(resampled.start(a, dir, "resampled"));
  ASSERT_TRUE(written.start(b, dir, "written"));
  ASSERT_TRUE(resampled.waitReady());
  ASSERT_TRUE(written.waitReady());
  EXPECT_NE(resampled.stderrText().find(std::to_string(four.size()) + " bars read; following it"), std::string::npos)
      << resampled.stderrText();
  for (size_t k = kHistory; k < kHistory + kLive; ++k) {
    const long long before1 = readCount(resampled.pid), before4 = readCount(written.pid);
    appendText(h1, all[k + 1] + "\n");
    if (feed(series.bars[k])) {
      fourText += lineOf(four.back());
      appendText(h4, lineOf(four.back()));
    } else {  // the forming bar's line rewritten, by a new file moved over it
      fourText.resize(fourText.rfind('\n', fourText.size() - 2) + 1);
      fourText += lineOf(four.back());
      std::ofstream(dir / "four.tmp") << fourText;
      fs::rename(dir / "four.tmp", h4);
    }
    waitHandled(resampled.pid, before1);
    waitHandled(written.pid, before4);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(resampled.stop());
  EXPECT_TRUE(written.stop());
  const auto expected = watchAlerts(written.stdoutText());
  ASSERT_GT(expected.size(), 2u);
  EXPECT_EQ(watchAlerts(resampled.stdoutText()), expected);
  for (const std::string& l : linesOf(resampled.stdoutText())) {
    // Alerts name 4h bars.
    const std::string hour = jsonText(l, "date").substr(11, 2);
    EXPECT_TRUE(hour == "00" || hour == "04" || hour == "08" || hour == "12" || hour == "16" || hour == "20") << l;
  }
  if (!HasFailure()) fs::remove_all(dir);
}
