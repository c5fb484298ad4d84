/*
 * Follows price files, runs the pattern study on each and delivers its alerts as lines, commands
 * and webhook requests. A file event or sweep marks a path dirty; processDirty polls its follower,
 * which calls back into Symbol; the chart recalculates, and raiseAlerts passes new alerts to
 * Watch::emit. With one process emit delivers directly. With several, workers write frames to
 * standard output, and the main process decodes, deduplicates and delivers them. WatchMemory holds
 * the newest bar and the raised alert keys per file, which prevents repeats after a reread or
 * restart. Stop signals set gStop and wake the loops through a pipe.
 */
#include "host/commands/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "model/qelPatternTypes.h"
#include "host/commands/common.h"
#include "host/commands/csvOptions.h"
#include "host/commands/watchState.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelResample.h"
#include "host/io/qelWatchFollow.h"
#include "host/render/qelChartRenderer.h"
#include "host/runtime/qelHost.h"
#include "host/scan/qelWatchAlert.h"
#include "host/scan/qelWatchCommands.h"
#include "host/scan/qelWatchWebhook.h"
#include "host/scan/qelWorkerPool.h"
#include "platform/qelDynLib.h"
#include "platform/qelFileEvents.h"
#include "platform/qelProcess.h"
#include "qelcore.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// Stop signals seen: the first stops the watch, the second ends its grace period too.
volatile sig_atomic_t gStop = 0;
// Write end of the current WakePipe, or -1 when there is none; the signal handler reads it.
int gWakeFd = -1;

// Runs in signal context, so it does no more than raise a counter, which stays at 2, and write a
// byte. The write matters because a signal that lands just before poll() would otherwise go
// unnoticed until the timeout.
void onStopSignal(int) {
  if (gStop < 2) gStop = gStop + 1;
  if (gWakeFd >= 0) {
    const char c = 's';
    const ssize_t n = ::write(gWakeFd, &c, 1);
    (void)n;
  }
}

// Given to the delivery classes as a callback, so that a second stop signal can cut their grace
// period short.
bool hurry() { return gStop >= 2; }

// Timers use the monotonic clock, so that a change of the system time neither fires nor delays
// them.
int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The machine's local time, in the microseconds-since-1970 form of the bars' own stamps.
int64_t localNowMicros() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  tm local{};
  ::localtime_r(&secs, &local);
  // tm_gmtoff is the offset in seconds east of UTC: at UTC+2 it adds 7200, so that the stamp reads
  // as local wall time.
  return (static_cast<int64_t>(secs) + local.tm_gmtoff) * 1000000 + tv.tv_usec;
}

// Whole lines only, so that a stop or a reader never sees half of one.
void writeLine(FILE* f, const std::string& text) {
  // Text and newline are joined first, so that they go out in one call and are flushed together.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

// Messages go to standard error, because standard output carries the alert lines or, in a worker,
// the frames.
void report(const std::string& text) { writeLine(stderr, "qelvane watch: " + text); }

// One write() may take just part of the bytes, so it goes on from where the last one ended. An
// interrupted call is repeated; another failure returns false, possibly with part of a frame
// already sent.
bool writeAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

// The stop signals wake the loop through a pipe.
class WakePipe {
 public:
  WakePipe() {
    // Non-blocking, so that a full pipe cannot hang the signal handler and drain() ends when the
    // pipe is empty. Close-on-exec keeps both ends out of the programs started later.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    // The counter starts again here, so the pipe must be made before the signal handlers are
    // installed; the other order could lose a stop.
    gStop = 0;
    gWakeFd = fds_[1];
  }
  ~WakePipe() {
    // Cleared before the close, so that a late signal does not write to a closed descriptor or to
    // one that has since been reused.
    gWakeFd = -1;
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int fd() const { return fds_[0]; }
  // Reads until nothing is left; a byte left behind would make each later poll return at once.
  void drain() {
    char buf[64];
    while (::read(fds_[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// The pattern lists of the qelcore the plug-in runs: the same library file, so the same engines.
struct CoreView {
  // The types come from the declarations in qelcore.h, so a changed signature there reaches these
  // pointers without an edit here.
  decltype(&::requestPattern) requestPattern = nullptr;
  decltype(&::requestPatternItem) requestPatternItem = nullptr;
  decltype(&::requestPatternJSON) requestPatternJSON = nullptr;
  decltype(&::getQuoteCount) getQuoteCount = nullptr;
  // requestPatternJSON is left out on purpose: findPattern works without it, while raiseZoneAlerts
  // checks for it itself.
  bool ok() const { return requestPattern && requestPatternItem && getQuoteCount; }
};

// Returns a view whose ok() is false when the folder or library cannot be had. The library handle
// is not closed here, since the pointers stay in use for as long as the watch runs.
CoreView openCore(const std::string& pluginPath) {
  CoreView v;
  const std::string folder = qelplat::folderOf(pluginPath);
  if (folder.empty()) return v;
  // The name is appended directly, so the folder text must end with its separator.
  qelplat::LibHandle lib = qelplat::openLibrary(folder + "libqelcore_64.so");
  if (lib == nullptr) return v;
  v.requestPattern = reinterpret_cast<decltype(v.requestPattern)>(qelplat::findSymbol(lib, "requestPattern"));
  v.requestPatternItem =
      reinterpret_cast<decltype(v.requestPatternItem)>(qelplat::findSymbol(lib, "requestPatternItem"));
  v.requestPatternJSON =
      reinterpret_cast<decltype(v.requestPatternJSON)>(qelplat::findSymbol(lib, "requestPatternJSON"));
  v.getQuoteCount = reinterpret_cast<decltype(v.getQuoteCount)>(qelplat::findSymbol(lib, "getQuoteCount"));
  return v;
}

// "Gartley 886 Pending Bear" → type 44, direction -1, pending.
bool parseAlertText(const std::string& text, int32_t& type, int32_t& direction) {
  const auto space = text.rfind(' ');
  if (space == std::string::npos) return false;
  // Any last word other than "Bull" counts as bearish. The direction is already set when a later
  // step returns false.
  direction = text.compare(space + 1, std::string::npos, "Bull") == 0 ? 1 : -1;
  // Looks for the space before the kind word. In "Gartley 886 Pending Bear" the last space is at
  // 19 and this one at 11, which leaves "Gartley 886" as the name.
  const auto kind = text.rfind(' ', space - 1);
  if (kind == std::string::npos) return false;
  const std::string name = text.substr(0, kind);
  for (const qelpat::PatternType& t : qelpat::kPatternTypes)
    if (t.study != nullptr && name == t.study) {
      type = t.code;
      return true;
    }
  // An unknown name gives type 0, and the caller still goes on with the alert.
  type = 0;
  return false;
}

// An alert with every field a pattern's alert has, for checking a webhook template's names.
std::string sampleAlertJson() {
  double items[QEL_ITEM_COUNT] = {};
  items[QEL_ITEM_PTYPE] = 1;
  items[QEL_ITEM_PATTERN] = QEL_PAT_GARTLEY;
  double side = -1;
  int bar = 1;
  // Each point fills three neighbouring items: bar, price and side. The five points land on bars 1
  // to 5 with prices 1, 2, 1, 2, 1 and sides -1, 1, -1, 1, -1.
  for (int point : {QEL_ITEM_X_PBAR, QEL_ITEM_A_PBAR, QEL_ITEM_B_PBAR, QEL_ITEM_C_PBAR, QEL_ITEM_D_PBAR}) {
    items[point] = bar++;
    items[point + 1] = side < 0 ? 1 : 2;
    items[point + 2] = side;
    side = -side;
  }
  items[QEL_ITEM_XABCD] = 1.27;
  FoundPattern f;
  f.list = QEL_LIST_PENDING;
  std::copy(items, items + QEL_ITEM_COUNT, f.items);
  // Eight bars, one day apart, so that the point bars 1 to 5 all exist when the engine's bar 0 is
  // chart bar 0.
  std::vector<Bar> bars(8);
  for (size_t k = 0; k < bars.size(); ++k) {
    bars[k].time = static_cast<int64_t>(k) * 86400000000LL;
    bars[k].open = bars[k].high = bars[k].low = bars[k].close = 1;
  }
  WatchAlert a;
  fillAlertFromPattern(a, f, bars, 0);
  return alertJsonLine(a);
}

// The main process and its workers must agree on this: addFile uses it to choose files, and
// runMain to choose which memory a worker is sent. A hash of 7 with 3 workers gives worker 1.
size_t ownerOf(const std::string& path, int workers) {
  return std::hash<std::string>{}(path) % static_cast<size_t>(std::max(1, workers));
}

// Frames from a worker: a 4-byte length, a type letter, then NUL-ended fields. 'A' an alert
// (file, key, line, JSON line, label, environment...), 'S' the newest bar a file's engine has
// (file, time, open, high, low, close, volume).
std::string frame(char type, const std::vector<std::string>& fields) {
  // Four bytes are held free for the length, which is known once the fields are in.
  std::string msg(4, '\0');
  msg += type;
  for (const std::string& f : fields) {
    msg += f;
    msg += '\0';
  }
  // The length counts the type letter and the fields but not itself: type 'S' with the one field
  // "a" takes 7 bytes and says 3. It is in the machine's own byte order, as both ends run on one
  // machine.
  const uint32_t len = static_cast<uint32_t>(msg.size() - 4);
  std::memcpy(msg.data(), &len, 4);
  return msg;
}

// Seventeen digits let the main process read back exactly the same double. A rounded price would
// make an unchanged bar look changed to a worker started again.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

class Watch;

// One followed file: its chart with the pattern study, fed as the file grows.
class Symbol : public FollowSink {
 public:
  // Keeps references to the watch and to the file's memory, so both must outlive this object.
  Symbol(Watch& w, std::string path, FileMemory& mem, FollowLimits limits)
      : w_(w), follower_(std::move(path), limits), mem_(mem) {}
  FileFollower& follower() { return follower_; }
  void reset(const std::vector<Bar>& bars, bool restart) override;
  void append(const Bar& bar) override;
  void update(const Bar& bar) override;
  void report(const std::string& text) override { qelhost::report(text); }
  // Any stop signal counts here, so the follower can tell during a long reading that the watch is
  // ending.
  bool stopping() override { return gStop != 0; }

 private:
  // A bar the watch has not handled yet: newer than the newest it has, or that one changed.
  bool isNew(const Bar& bar) const {
    return !mem_.haveBar || bar.time > mem_.bar.time || (bar.time == mem_.bar.time && !sameBar(bar, mem_.bar));
  }
  void remember(const Bar& bar);
  void setClock(const Bar& bar);
  void raiseAlerts(bool live, const Bar* forming);
  void raiseZoneAlerts(const Bar& forming);
  bool findPattern(WatchAlert& a);
  WatchAlert alertBase(int32_t bar) const;
  bool resetBars(const std::vector<Bar>& bars);

  Watch& w_;
  FileFollower follower_;
  // Belongs to the watch's memory, which is what gets saved or sent to a worker; in here it is the
  // line between history and new bars.
  FileMemory& mem_;
  std::unique_ptr<Resampler> resampler_;  // --timeframe: the file's bars go through it
  std::unique_ptr<Chart> chart_;
  // The study on chart_; it is set to null whenever the chart is dropped.
  StudyInstance* study_ = nullptr;
  // Alerts the study logged while it calculated, waiting for raiseAlerts to take them.
  std::vector<LogEntry> raised_;
  std::vector<Bar> bars_;  // the chart's bars as the file gives them: the record's prices and status
  bool inZone_ = false;    // since the last zone alert, price has stayed in its zone
  // Meaningful while inZone_ is true: the bounds of the zone named by the last zone alert.
  double zoneMin_ = 0, zoneMax_ = 0;
  // Limits the message about a failed study to one per file.
  bool failedReported_ = false;
};

class Watch {
 public:
  explicit Watch(const WatchOptions& o) : o_(o) {}
  // Checks the plug-in, the study's inputs, the paths and the options; an exit code, 0 when
  // all is well.
  int prepare();
  int workersWanted() const;
  // One process that follows the files and delivers the alerts itself.
  int runAlone();
  // A worker: follows its share of the files, hands alerts to the main process.
  int runWorker();
  // The main process of `n` workers: delivers their alerts, starts a new one for one that dies.
  int runMain(int n);

  const WatchOptions& options() const { return o_; }
  const std::shared_ptr<Plugin>& plugin() const { return plugin_; }
  const CoreView& core() const { return core_; }
  bool wants(const char* kind) const {
    return std::find(o_.alerts.begin(), o_.alerts.end(), kind) != o_.alerts.end();
  }
  bool setInputs(StudyInstance& s);
  // From a file's engine: an alert not raised before, and the newest bar it has now.
  void emit(const WatchAlert& a, const std::string& key);
  void remembered(const std::string& path, const Bar& bar);

 private:
  struct Folder {
    std::string dir;
    bool all = false;             // every .csv in it
    std::set<std::string> names;  // else just these
    // The number FolderEvents gave for this folder; -1 means no events come for it, so sweeps must
    // find its changes.
    int wd = -1;
  };
  int follow(int index, int workers);
  void addFile(const std::string& path);
  void sweep(bool rescanFolders);
  void processDirty();
  void deliver(const std::string& line, const std::string& json, const std::string& label,
               std::vector<std::string> env);
  void deliverFrames(std::string& buf);
  void printLine(const std::string& line);
  void startDelivery();
  void finishDelivery();
  void saveState(bool now);
  std::vector<std::string> workerArgs(int slot, int n) const;

  // A reference, so the options must outlive the watch.
  const WatchOptions& o_;
  std::shared_ptr<Plugin> plugin_;
  CoreView core_;
  WebhookOptions hooks_;
  std::unique_ptr<ExecRunner> exec_;
  std::unique_ptr<Webhooks> webhooks_;
  // Declared before files_, so that on destruction the symbols go before the memory they refer to.
  WatchMemory memory_;
  // Set by a new alert or bar and cleared by saveState, which skips the write while nothing has
  // changed.
  bool memoryDirty_ = false;
  int64_t savedAt_ = 0;
  std::vector<Folder> folders_;
  std::map<std::string, std::unique_ptr<Symbol>> files_;
  // Paths to poll next. Being a set, it turns several events for one file into a single poll.
  std::set<std::string> dirty_;
  std::vector<std::string> explicit_;  // files named on the command line
  bool outputBroken_ = false;
  bool worker_ = false;  // alerts go to the main process as frames on standard output
  int index_ = 0, workers_ = 1;
  int wakeFd_ = -1;
};

void Symbol::setClock(const Bar& bar) {
  // With "bars" the study sees the bar's own time, so a run over the same data does not depend on
  // when it happens.
  if (chart_) chart_->setClock(w_.options().clock == "bars" ? bar.time : localNowMicros());
}

// Moves the remembered bar forward or replaces it by a changed bar of the same time. Older and
// identical bars return early, so they cause no frame to the main process and no save of the
// state.
void Symbol::remember(const Bar& bar) {
  if (mem_.haveBar && bar.time < mem_.bar.time) return;
  if (mem_.haveBar && sameBar(bar, mem_.bar)) return;
  mem_.bar = bar;
  mem_.haveBar = true;
  w_.remembered(follower_.path(), bar);
}

// Called with the whole content of the file, on the first reading or after it was rewritten. It
// splits the bars into history, which the chart gets in one go, and new ones, which pass through
// append one at a time.
void Symbol::reset(const std::vector<Bar>& bars, bool restart) {
  // Alerts still queued from the previous chart must not be raised on the new one.
  raised_.clear();
  // What the watch has handled before (this run or, with --state, an earlier one) is history;
  // newer bars come one by one as they would have live, so that only they raise alerts. Many
  // bars that came while nobody watched are history too, but for the newest few.
  constexpr size_t kCatchUp = 100;
  // With nothing remembered, the whole file is history.
  size_t history = bars.size();
  if (mem_.haveBar) {
    // Finds the first bar later than the remembered one. With bars at times 1 to 5 and 3
    // remembered, history is 3 and bars 4 and 5 are new; if bar 3 has changed, the next step
    // lowers history to 2.
    history = static_cast<size_t>(
        std::upper_bound(bars.begin(), bars.end(), mem_.bar.time, [](int64_t t, const Bar& b) { return t < b.time; }) -
        bars.begin());
    if (history > 0 && isNew(bars[history - 1])) --history;  // the forming bar changed
    // With 250 new bars, the oldest 150 join the history and 100 are appended.
    if (bars.size() - history > kCatchUp) {
      qelhost::report(follower_.path() + ": " + std::to_string(bars.size() - history) +
                      " bars are new since it was last watched; the newest " + std::to_string(kCatchUp) +
                      " are taken as new");
      history = bars.size() - kCatchUp;
    }
  }
  const std::vector<Bar> past(bars.begin(), bars.begin() + static_cast<long>(history));
  // With --timeframe the chart gets the file's bars resampled; the newest bucket is the forming
  // bar, so a bar of the file inside it updates the chart's newest bar.
  const std::vector<Timeframe>& tf = w_.options().timeframes;
  resampler_.reset();
  bool ready = false;
  if (tf.empty()) {
    ready = resetBars(past);
  } else {
    // Resampling can only join bars, so a timeframe shorter than the file's own step is refused.
    // Without a chart, later append and update calls for this file do nothing.
    const int64_t step = shortestStep(bars);
    if (step > 0 && tf[0].micros < step) {
      qelhost::report(follower_.path() + ": --timeframe " + tf[0].name + " is finer than the file's bars, which are " +
                      lengthText(step) + " apart; give " + lengthText(step) + " or longer");
      chart_.reset();
      study_ = nullptr;
      return;
    }
    resampler_ = std::make_unique<Resampler>(tf[0].micros);
    // The resampler starts over from the history, and the chart gets the buckets it returns.
    ready = resetBars(resampler_->restart(past));
  }
  if (!ready) return;
  // The history's own alerts come only on a first reading with nothing remembered.
  raiseAlerts(!mem_.haveBar, nullptr);
  // Has to follow raiseAlerts above, which reads haveBar to recognise a first reading; this call
  // sets it.
  if (history > 0) remember(bars[history - 1]);
  for (size_t k = history; k < bars.size() && chart_; ++k) append(bars[k]);
  if (chart_)
    qelhost::report(follower_.path() + ": " + std::to_string(chart_->barCount()) +
                    (restart ? " bars read again" : " bars read; following it"));
}

// Builds a new chart from the given bars and runs the study once. On failure there is neither
// chart nor study, which append and update take as a reason to do nothing.
bool Symbol::resetBars(const std::vector<Bar>& bars) {
  chart_.reset();  // the old study gets its last call and closes its engine
  study_ = nullptr;
  const WatchOptions& o = w_.options();
  // Without --tick-size the tick follows from the decimals of the prices: 2 decimals give 0.01.
  const float tick = o.tickSize > 0 ? o.tickSize
                                    : static_cast<float>(std::pow(10.0, -follower_.priceDecimals()));
  chart_ = std::make_unique<Chart>(follower_.symbol(), tick);
  // Set before the study is added, so that messages from its setup are caught too. Alerts are
  // queued, as raiseAlerts decides later whether they count; other messages are reported at once.
  chart_->onLog = [this](const StudyInstance&, const LogEntry& e) {
    if (e.isAlert)
      raised_.push_back(e);
    else
      qelhost::report(follower_.path() + ": " + e.text);
  };
  chart_->setBars(bars);
  // Must match the chart bar for bar, because the alert records look up prices here by chart
  // index.
  bars_ = bars;
  if (!bars.empty()) setClock(bars.back());
  std::string error;
  study_ = chart_->addStudy(w_.plugin(), o.study, error);
  // Inputs have to be in place before the first calculation. setInputs reports its own errors, so
  // just the failure of addStudy is reported here.
  if (study_ == nullptr || !w_.setInputs(*study_)) {
    if (study_ == nullptr) qelhost::report(error);
    chart_.reset();
    study_ = nullptr;
    return false;
  }
  chart_->calculate(*study_);
  return true;
}

// Takes one more bar of the file. Without a resampler it is a new chart bar; with one it may start
// a bucket or fall into the current one.
void Symbol::append(const Bar& bar) {
  if (!chart_) return;
  // Decided before remember() runs, since that makes this bar the newest known and isNew would
  // then say no.
  const bool live = isNew(bar);
  // The clock is set first, because the chart calls below make the study calculate with it.
  setClock(bar);
  Bar done;
  bool had = false;
  // True when the bar opens a new bucket, which becomes a new chart bar. With 1h bars and a 4h
  // timeframe, the later bars of a bucket take the other branch and update the newest chart bar.
  if (!resampler_ || resampler_->add(bar, done, had)) {
    const Bar& b = resampler_ ? resampler_->forming() : bar;
    chart_->appendBar(b);
    bars_.push_back(b);
  } else {
    chart_->updateNewestBar(resampler_->forming());
    if (!bars_.empty()) bars_.back() = resampler_->forming();
  }
  raiseAlerts(live, bars_.empty() ? nullptr : &bars_.back());
  remember(bar);
}

// The newest line of the file changed: the chart's last bar is replaced and the number of bars
// stays the same.
void Symbol::update(const Bar& bar) {
  if (!chart_ || chart_->barCount() == 0) return;
  const bool live = isNew(bar);
  setClock(bar);
  // The resampler must take the change in first, since forming() is read right after it.
  if (resampler_) resampler_->update(bar);
  const Bar& b = resampler_ ? resampler_->forming() : bar;
  chart_->updateNewestBar(b);
  if (!bars_.empty()) bars_.back() = b;
  raiseAlerts(live, bars_.empty() ? nullptr : &bars_.back());
  remember(bar);
}

WatchAlert Symbol::alertBase(int32_t bar) const {
  WatchAlert a;
  a.file = follower_.path();
  a.symbol = follower_.symbol();
  a.bar = bar;
  // A bar index outside the chart gives time 0, which raiseAlerts replaces by the time of the log
  // entry.
  a.time = bar >= 0 && bar < chart_->barCount() ? chart_->time()[static_cast<size_t>(bar)] : 0;
  a.decimals = follower_.priceDecimals();
  if (w_.options().tickSize > 0) a.tickDecimals = decimalsForTick(w_.options().tickSize);
  a.intraday = follower_.intraday();
  return a;
}

// Searches the engine's list for the pattern behind an alert, by type and direction, and fills in
// its record. False means that no engine, no bars or no match was found; the alert then goes out
// without price levels.
bool Symbol::findPattern(WatchAlert& a) {
  const CoreView& core = w_.core();
  // A stored 0 means the study has no engine yet; it becomes -1 here and is turned away below.
  const int32_t h = study_->persistentInt(1) - 1;  // the study keeps handle + 1
  const int32_t start = study_->persistentInt(4);   // host index of engine bar 0
  if (!core.ok() || h < 0) return false;
  const int32_t cur = core.getQuoteCount(h) - 1;
  if (cur < 0) return false;
  // The study's alert names the engine's pattern: for a confirmed alert the first shown pattern
  // ending within three bars of the newest, for a pending one the newest pending pattern.
  const int32_t list = a.confirmed ? QEL_LIST_CONFIRMED : QEL_LIST_PENDING;
  for (int32_t idx = 0; idx < 100000; ++idx) {
    // Selects the pattern whose items are then read one by one. A result below the full item count
    // marks the end of the list.
    if (core.requestPattern(list, h, idx) < QEL_ITEM_COUNT) break;
    double items[QEL_ITEM_COUNT];
    for (int32_t k = 0; k < QEL_ITEM_COUNT; ++k) items[k] = core.requestPatternItem(h, k);
    const int32_t type = static_cast<int32_t>(items[QEL_ITEM_PATTERN]);
    const int32_t dir = items[QEL_ITEM_PTYPE] < 0 ? -1 : 1;
    if (type != a.type || dir != a.direction) continue;
    // With the engine's newest bar at 100, a pattern end from 98 to 102 passes; 97 is three bars
    // away and is skipped.
    if (a.confirmed &&
        (items[QEL_ITEM_ACTIVE] != 1.0 || std::llabs(static_cast<int64_t>(items[QEL_ITEM_PEND]) - cur) >= 3))
      continue;
    FoundPattern f;
    f.list = list;
    f.index = idx;
    std::copy(items, items + QEL_ITEM_COUNT, f.items);
    // The JSON text is an extra; without the function the alert is filled from the items alone.
    if (core.requestPatternJSON) f.json = utf16ToUtf8(core.requestPatternJSON(list, h, idx));
    fillAlertFromPattern(a, f, bars_, start);
    return true;
  }
  return false;
}

// The forming bar inside the completion zone of a potential pattern: one alert per pattern, and
// none for another pattern until price has left the zone it named.
void Symbol::raiseZoneAlerts(const Bar& forming) {
  const CoreView& core = w_.core();
  const int32_t h = study_->persistentInt(1) - 1;
  const int32_t start = study_->persistentInt(4);
  if (!core.ok() || !core.requestPatternJSON || h < 0) return;
  // Two ranges overlap when each starts before the other ends. For a zone of 10 to 12, a bar from
  // 11.5 to 13 is still inside and nothing more is raised; a bar from 12.5 to 13 has left it, and
  // the search starts again.
  if (inZone_ && forming.high >= zoneMin_ && forming.low <= zoneMax_) return;
  inZone_ = false;
  for (int32_t idx = 0; idx < 1000; ++idx) {
    FoundPattern f;
    f.list = QEL_LIST_POTENTIAL;
    f.index = idx;
    if (core.requestPattern(f.list, h, idx) < QEL_ITEM_COUNT) break;
    for (int32_t k = 0; k < QEL_ITEM_COUNT; ++k) f.items[k] = core.requestPatternItem(h, k);
    f.json = utf16ToUtf8(core.requestPatternJSON(f.list, h, idx));
    WatchAlert a = alertBase(chart_->barCount() - 1);
    a.enteredZone = true;
    fillAlertFromPattern(a, f, bars_, start);
    const double low = a.record.zoneMin, high = a.record.zoneMax;
    // A zone without usable bounds cannot be compared with the bar, so the pattern is passed over.
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) continue;
    if (forming.high < low || forming.low > high) continue;
    a.text = std::string(patternTypeName(a.type)) + " Zone " + (a.direction > 0 ? "Bull" : "Bear");
    // The prefix keeps zone keys apart from those of confirmed and pending alerts, so one pattern
    // can raise each kind.
    const std::string key = "Z" + alertKey(a);
    // A pattern that was alerted before is passed over and the search goes on to the next.
    // --repeat has no effect here.
    if (!mem_.addKey(key)) continue;
    w_.emit(a, key);
    inZone_ = true;
    // The zone is kept so that the following bars can be tested against it before the engine is
    // asked again.
    zoneMin_ = low;
    zoneMax_ = high;
    return;
  }
}

// Turns the alerts queued by the last calculation into deliveries. `live` is false for bars
// handled before, and a null `forming` leaves out the zone check.
void Symbol::raiseAlerts(bool live, const Bar* forming) {
  if (study_ != nullptr && study_->failed() && !failedReported_) {
    qelhost::report(follower_.path() + ": the study stopped; this file gives no more alerts");
    failedReported_ = true;
  }
  std::vector<LogEntry> raised;
  // The queue is emptied before the early return below; otherwise alerts of old bars would be
  // raised with the next live one.
  raised.swap(raised_);
  if (!live || !chart_) return;  // a bar handled before: its alerts were raised then
  for (const LogEntry& e : raised) {
    WatchAlert a = alertBase(e.bar);
    if (a.time == 0) a.time = e.time;
    a.confirmed = e.sound == qelsdk::kAlertConfirmed;
    a.text = e.text;
    if (!parseAlertText(e.text, a.type, a.direction)) {
      qelhost::report(follower_.path() + ": alert \"" + e.text + "\" names no pattern type");
    }
    // The alert still goes out when its pattern is not found, but marked as having no price
    // levels.
    if (!findPattern(a)) a.levels = false;
    if (!w_.wants(a.confirmed ? "confirmed" : "pending")) continue;
    // Built after findPattern, so that the key can draw on the fields filled in from the pattern.
    const std::string key = alertKey(a);
    // addKey returns false for a key already stored. With --repeat it is not called, so these
    // alerts leave no keys in the memory.
    if (!w_.options().repeat && !mem_.addKey(key)) continue;
    w_.emit(a, key);
  }
  if (forming != nullptr && w_.wants("zone")) raiseZoneAlerts(*forming);
}

bool Watch::setInputs(StudyInstance& s) {
  std::string error;
  // Alerts are what a watch is for; --input can still turn either kind off.
  std::vector<std::string> inputs = {"55=Yes", "56=Yes", "53=" + std::to_string(o_.bars)};
  // The user's inputs come after the preset ones, so that they are applied later and win.
  inputs.insert(inputs.end(), o_.inputs.begin(), o_.inputs.end());
  if (!applyStudyInputs(s, inputs, error)) {
    report(error);
    return false;
  }
  return true;
}

// The one way out for an alert. A worker packs it into a frame for the main process; a process
// that runs alone delivers it directly.
void Watch::emit(const WatchAlert& a, const std::string& key) {
  const std::string json = alertJsonLine(a);
  const std::string line = o_.format == "jsonl" ? json : alertTextLine(a);
  const std::string label = a.symbol + " " + (a.text.empty() ? patternTypeName(a.type) : a.text) +
                            " at " + formatDateTime(a.time, a.intraday);
  std::vector<std::string> env = alertEnvironment(a);
  if (worker_) {
    // deliverFrames relies on this order: five fixed fields, then any number of environment
    // entries.
    std::vector<std::string> fields = {a.file, key, line, json, label};
    fields.insert(fields.end(), env.begin(), env.end());
    if (!writeAll(1, frame('A', fields))) gStop = 1;  // the watch that printed for us is gone
    return;
  }
  memoryDirty_ = true;
  deliver(line, json, label, std::move(env));
}

// Alone, the symbol has already changed the shared memory, so a mark for saving is enough. A
// worker's memory is its own copy, so it must send the bar to the main process, which keeps the
// one that counts.
void Watch::remembered(const std::string& path, const Bar& b) {
  if (worker_) {
    const std::vector<std::string> fields = {path,        std::to_string(b.time), num(b.open), num(b.high),
                                             num(b.low), num(b.close),            num(b.volume)};
    if (!writeAll(1, frame('S', fields))) gStop = 1;
    return;
  }
  memoryDirty_ = true;
}

void Watch::deliver(const std::string& line, const std::string& json, const std::string& label,
                    std::vector<std::string> env) {
  printLine(line);
  // After a stop no command starts: it would only be stopped again.
  if (exec_ && !gStop) exec_->submit(json, std::move(env), label);
  // Webhooks are still queued after a stop, as finishDelivery gives them the grace period to go
  // out.
  if (webhooks_) webhooks_->submit(json, label);
}

// Frames from the workers (see frame()); a partial one waits in `buf` for the rest.
void Watch::deliverFrames(std::string& buf) {
  size_t at = 0;
  // Five bytes are the smallest frame: the length and the type letter.
  while (buf.size() - at >= 5) {
    uint32_t len = 0;
    // Copied out, because a frame may start at any offset and a direct read could be misaligned.
    std::memcpy(&len, buf.data() + at, 4);
    // The frame has not fully arrived; it stays in the buffer until more bytes come.
    if (buf.size() - at - 4 < len) break;
    const char type = buf[at + 4];
    std::vector<std::string> parts;
    const char* p = buf.data() + at + 5;
    const char* end = buf.data() + at + 4 + len;
    // Cuts the body at its NUL bytes, so "a", NUL, "b", NUL gives the two fields "a" and "b". An
    // empty field is kept, and so the positions hold.
    while (p < end) {
      const char* z = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
      if (z == nullptr) z = end;
      parts.emplace_back(p, z);
      p = z + 1;
    }
    at += 4 + len;
    if (type == 'A' && parts.size() >= 5) {
      // A worker started again may raise what its predecessor had sent: once is enough.
      if (!o_.repeat && !memory_.file(parts[0]).addKey(parts[1])) continue;
      memoryDirty_ = true;
      deliver(parts[2], parts[3], parts[4], std::vector<std::string>(parts.begin() + 5, parts.end()));
    } else if (type == 'S' && parts.size() == 7) {
      // Workers send a bar just when it differs from the one remembered, so it replaces the stored
      // bar without a comparison.
      FileMemory& m = memory_.file(parts[0]);
      Bar b;
      b.time = std::strtoll(parts[1].c_str(), nullptr, 10);
      b.open = std::strtod(parts[2].c_str(), nullptr);
      b.high = std::strtod(parts[3].c_str(), nullptr);
      b.low = std::strtod(parts[4].c_str(), nullptr);
      b.close = std::strtod(parts[5].c_str(), nullptr);
      b.volume = std::strtod(parts[6].c_str(), nullptr);
      m.bar = b;
      m.haveBar = true;
      memoryDirty_ = true;
    }
  }
  // Drops the frames that were read and moves a partial one to the front.
  buf.erase(0, at);
}

void Watch::printLine(const std::string& line) {
  // After the first failed write no more lines are tried, so the failure is reported once.
  if (outputBroken_) return;
  writeLine(stdout, line);
  if (std::ferror(stdout)) {
    outputBroken_ = true;
    report("cannot write the alerts to standard output; stopping");
    gStop = 1;
  }
}

void Watch::startDelivery() {
  if (!o_.exec.empty()) {
    // The options are in seconds and the runner takes milliseconds: 0.05 becomes 50.
    exec_ = std::make_unique<ExecRunner>(o_.exec, static_cast<int>(std::lround(o_.execTimeout * 1000)),
                                         o_.execJobs, [](const std::string& t) { report(t); });
    exec_->setGrace(static_cast<int>(std::lround(o_.execGrace * 1000)));
  }
  if (!hooks_.urls.empty()) webhooks_ = std::make_unique<Webhooks>(hooks_, [](const std::string& t) { report(t); });
}

void Watch::finishDelivery() {
  // Commands and webhooks share one deadline. With a grace of 5 seconds of which the commands use
  // 3, the webhooks have 2 left.
  const int64_t until = steadyMs() + static_cast<int64_t>(std::lround(o_.execGrace * 1000));
  if (exec_) exec_->stop(static_cast<int>(std::max<int64_t>(0, until - steadyMs())), &hurry);
  if (webhooks_) webhooks_->finish(static_cast<int>(std::max<int64_t>(0, until - steadyMs())), &hurry);
  exec_.reset();
  webhooks_.reset();
}

void Watch::saveState(bool now) {
  // Workers do not touch the state file; the main process writes it for all of them.
  if (worker_ || o_.state.empty() || !memoryDirty_) return;
  // At most one save a second while running. The final call passes `now` to skip this wait.
  if (!now && steadyMs() - savedAt_ < 1000) return;
  std::string error;
  if (!memory_.save(o_.state, error)) report("cannot keep the state: " + error);
  // Cleared after a failed save as well, so the next attempt comes with the next change.
  memoryDirty_ = false;
  savedAt_ = steadyMs();
}

void Watch::addFile(const std::string& path) {
  // A path may come from the command line, a sweep and an event; it is added once.
  if (files_.count(path)) return;
  if (workers_ > 1 && ownerOf(path, workers_) != static_cast<size_t>(index_)) return;  // another worker's
  const FollowLimits limits{o_.maxFileSize, o_.settleMs};
  // The symbol keeps a reference to its entry in the memory, so that entry must stay in place
  // while the file is followed.
  files_.emplace(path, std::make_unique<Symbol>(*this, path, memory_.file(path), limits));
  // Marked at once, so that the next processDirty does the first reading.
  dirty_.insert(path);
}

void Watch::sweep(bool rescanFolders) {
  if (rescanFolders)
    for (const Folder& f : folders_) {
      // With an error code, a folder that cannot be opened gives an empty loop instead of an
      // exception.
      std::error_code ec;
      if (!f.all) continue;
      // Every .csv name but folders: a FIFO or device among them is reported once, never opened.
      for (const auto& e : fs::directory_iterator(f.dir, ec))
        if (e.path().extension() == ".csv" && !e.is_directory(ec)) addFile(e.path().string());
    }
  // Followed files are marked whether or not an event came, and the follower finds out whether
  // something changed.
  for (const auto& kv : files_) dirty_.insert(kv.first);
}

void Watch::processDirty() {
  while (!dirty_.empty() && !gStop) {
    // A copy, because erasing the element destroys the string it refers to.
    const std::string path = *dirty_.begin();
    dirty_.erase(dirty_.begin());
    auto it = files_.find(path);
    if (it == files_.end()) continue;
    try {
      it->second->follower().poll(*it->second);
    } catch (const std::exception& e) {
      // One file must never end the watch.
      report(path + ": " + e.what());
    }
    // Commands are looked after between files, so that a long round of readings does not hold them
    // up.
    if (exec_) exec_->poll();
  }
}

// The loop shared by a lone process and the workers. It reads the files once, then waits for
// events, timers and stop signals until one of them ends it.
int Watch::follow(int index, int workers) {
  index_ = index;
  workers_ = workers;
  std::unique_ptr<qelplat::FolderEvents> events;
  if (o_.pollMs <= 0) {
    events = std::make_unique<qelplat::FolderEvents>();
    if (!events->ok()) report("no file-system events (" + events->error() + "); polling every 250 ms");
    // Event watches are set before the first reading, so a change made during that reading still
    // produces an event.
    for (Folder& f : folders_)
      if (events->ok()) {
        f.wd = events->add(f.dir);
        if (f.wd < 0) report(f.dir + ": no file-system events (" + events->error() + "); it is polled");
      }
  }
  // One folder without events is enough to bring the sweep interval down to 250 ms for all of
  // them.
  const bool anyPolled = !events || !events->ok() ||
                         std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.wd < 0; });
  // With events, a slow sweep still catches what a missed event would hide.
  const int sweepMs = o_.pollMs > 0 ? o_.pollMs : anyPolled ? 250 : 1000;

  // These are added even if they do not exist yet: prepare() checked just their folder.
  for (const std::string& p : explicit_) addFile(p);
  sweep(true);
  processDirty();
  report("watching " + std::to_string(files_.size()) + " files in " + std::to_string(folders_.size()) +
         " folders" + (o_.pollMs > 0 ? ", polling every " + std::to_string(o_.pollMs) + " ms" : "") +
         (workers_ > 1 ? " (worker " + std::to_string(index_ + 1) + " of " + std::to_string(workers_) + ")"
                       : ""));
  // Maps an event to a path. In a folder followed as a whole a new .csv is added; in the others,
  // names not asked for are ignored.
  auto onChange = [&](int wd, const std::string& name) {
    for (const Folder& f : folders_) {
      if (f.wd != wd) continue;
      const bool wanted = f.all ? fs::path(name).extension() == ".csv" : f.names.count(name) > 0;
      if (!wanted) continue;
      const std::string path = (fs::path(f.dir) / name).string();
      if (files_.count(path))
        dirty_.insert(path);
      else if (f.all)
        addFile(path);
    }
  };
  int64_t nextSweep = steadyMs() + sweepMs;
  while (!gStop) {
    const int64_t now = steadyMs();
    int64_t wakeAt = nextSweep;
    for (const auto& kv : files_) {
      // A negative time means the follower is not waiting for anything.
      const int64_t w = kv.second->follower().wakeAtMs();
      if (w >= 0) wakeAt = std::min(wakeAt, w);
    }
    if (memoryDirty_ && !o_.state.empty()) wakeAt = std::min(wakeAt, savedAt_ + 1000);
    // A moment already past gives 0, so poll returns at once; the upper bound is one hour.
    int timeout = static_cast<int>(std::clamp<int64_t>(wakeAt - now, 0, 3600000));
    if (exec_) {
      const int w = exec_->wakeInMs();
      if (w >= 0) timeout = std::min(timeout, w);
    }
    std::vector<pollfd> fds;
    const int eventsFd = events && events->ok() ? events->fd() : -1;
    // The three entries keep fixed places because they are read by index below. poll() skips a
    // negative descriptor and reports nothing for it.
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({eventsFd, POLLIN, 0});
    fds.push_back({worker_ ? 0 : -1, POLLIN, 0});  // a worker's line to the main process
    const int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (r < 0 && errno != EINTR) break;
    if (gStop) break;
    if (fds[1].revents & POLLIN) events->read(onChange, [&] { sweep(true); });
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      // The bytes themselves are ignored; what counts is the end of the input, which shows that
      // the main process has gone.
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the main process is gone
    }
    if (steadyMs() >= nextSweep) {
      sweep(true);
      nextSweep = steadyMs() + sweepMs;
    }
    // Followers whose waiting time is over, such as a settling file, are polled even though no
    // event came for them.
    for (const auto& kv : files_) {
      const int64_t w = kv.second->follower().wakeAtMs();
      if (w >= 0 && w <= steadyMs()) dirty_.insert(kv.first);
    }
    processDirty();
    if (exec_) exec_->poll();
    saveState(false);
  }
  // Done before the function returns, while the plug-in and the delivery are still there for what
  // the studies do in their last call.
  files_.clear();  // each study's last call
  return outputBroken_ ? 1 : 0;
}

// Everything that can be refused is refused here, before a file is read or a process started. It
// also fills hooks_, memory_, plugin_, core_ and folders_, which the run functions take as ready.
int Watch::prepare() {
  std::string error;
  for (const std::string& k : o_.alerts)
    if (k != "confirmed" && k != "pending" && k != "zone") {
      report("--alert " + k + ": the kinds are confirmed, pending and zone");
      return 2;
    }
  hooks_.urls = o_.webhooks;
  hooks_.headers = o_.webhookHeaders;
  hooks_.retries = o_.webhookRetries;
  hooks_.timeoutSeconds = o_.webhookTimeout;
  // Headers or a template without a URL would have no effect, so this is an error instead of being
  // ignored.
  if (hooks_.urls.empty() && (!o_.webhookHeaders.empty() || !o_.webhookTemplate.empty())) {
    report("--webhook-header and --webhook-template go with --webhook URL");
    return 2;
  }
  if (!o_.webhookTemplate.empty()) {
    try {
      // Templates are limited to 64 KiB.
      hooks_.bodyTemplate = readInputFile(o_.webhookTemplate, 64 * 1024);
    } catch (const std::exception& e) {
      report(std::string("--webhook-template: ") + e.what());
      return 2;
    }
    if (hooks_.bodyTemplate.empty()) {
      report("--webhook-template " + o_.webhookTemplate + ": the file is empty");
      return 2;
    }
  }
  // Workers deliver nothing themselves.
  if (const std::string bad = o_.workerSlot.empty() ? checkWebhookOptions(hooks_, sampleAlertJson()) : "";
      !bad.empty()) {
    report(bad);
    return 2;
  }
  // A worker skips the state file and gets its part of the memory from the main process on
  // standard input.
  if (!o_.state.empty() && o_.workerSlot.empty() && !memory_.load(o_.state, error)) {
    report("--state " + o_.state + ": " + error + "; remove it to start without what it kept");
    return 2;
  }
  plugin_ = Plugin::load(o_.plugin.empty() ? defaultPluginPath() : o_.plugin, error);
  if (!plugin_) {
    report(error);
    return 2;
  }
  core_ = openCore(plugin_->path());
  // Not fatal: the study still raises alerts, and just the lookup of their patterns fails.
  if (!core_.ok()) report("the plug-in's qelcore cannot be read; alerts carry no prices");
  {
    // The study's inputs are checked once, before any file is read.
    Chart scratch;
    // A throwaway chart without bars is enough to find out whether the study exists and takes the
    // inputs.
    StudyInstance* s = scratch.addStudy(plugin_, o_.study, error);
    if (s == nullptr) {
      report(error);
      return 2;
    }
    if (!setInputs(*s)) return 2;
  }
  for (const std::string& p : o_.paths) {
    std::error_code ec;
    Folder f;
    if (fs::is_directory(p, ec)) {
      f.dir = p;
      f.all = true;
    } else {
      const fs::path fp(p);
      // A bare name such as "a.csv" has no parent path, so its folder is the current one.
      f.dir = fp.has_parent_path() ? fp.parent_path().string() : ".";
      if (!fs::is_directory(f.dir, ec)) {
        report(p + ": its folder does not exist; it is not watched");
        // A missing folder drops this path and not the whole watch; if no folder is left, the
        // check at the end refuses to start.
        continue;
      }
      f.names.insert(fp.filename().string());
      explicit_.push_back(p);
    }
    // Compares the folders on disk and not their spelling, so "prices" and "./prices/" share one
    // entry and one event watch.
    auto same = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& g) {
      return fs::equivalent(g.dir, f.dir, ec);
    });
    if (same == folders_.end()) {
      folders_.push_back(f);
    } else {
      // When a folder is given both whole and through single files, the wider request wins and the
      // names are kept too.
      same->all = same->all || f.all;
      same->names.insert(f.names.begin(), f.names.end());
    }
  }
  if (folders_.empty()) {
    report("nothing to watch");
    return 2;
  }
  return 0;
}

int Watch::workersWanted() const {
  const bool folder = std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.all; });
  const int files = static_cast<int>(explicit_.size());
  // For a folder the number of files is open, so all jobs are used. For named files more workers
  // than files would sit idle: 8 jobs with 3 files give 3 workers.
  return std::max(1, folder ? o_.jobs : std::min(o_.jobs, files));
}

int Watch::runAlone() {
  WakePipe wake;
  if (!wake.ok()) {
    report(std::string("cannot set up: ") + std::strerror(errno));
    return 2;
  }
  wakeFd_ = wake.fd();
  // Installed once the pipe exists and declared after it, so it is also destroyed before the pipe
  // is closed.
  qelplat::StopSignals signals(&onStopSignal);
  startDelivery();
  const int rc = follow(0, 1);
  // Delivery ends before the last save, and both come after follow() has let the studies make
  // their last calls.
  finishDelivery();
  saveState(true);
  report("stopped");
  return rc;
}

int Watch::runWorker() {
  int slot = 0, n = 0;
  char extra = 0;
  // The extra character catches trailing text: "1/4" converts two values and passes, "1/4x"
  // converts three and is refused. Slots count from 0, so "4/4" is out of range.
  if (std::sscanf(o_.workerSlot.c_str(), "%d/%d%c", &slot, &n, &extra) != 2 || n < 1 || slot < 0 || slot >= n)
    return 2;
  // A worker never outlives the watch: it ends when the main process does, however that ends.
  qelplat::endWithParent(static_cast<pid_t>(o_.parentPid), SIGTERM);
  WakePipe wake;
  if (!wake.ok()) return 2;
  wakeFd_ = wake.fd();
  qelplat::StopSignals signals(&onStopSignal);
  // What the main process remembers of this worker's files comes first on standard input.
  std::string text, error;
  char buf[65536];
  while (!gStop) {
    const ssize_t got = ::read(0, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Exit code 0, so that this does not count as a failed worker.
    if (got <= 0) return 0;  // the main process is gone
    text.append(buf, static_cast<size_t>(got));
    // The text may arrive in several pieces. Reading goes on until it ends with the closing line
    // and also parses, so a piece that merely happens to break there is not enough.
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0 && memory_.parse(text, error)) break;
  }
  // From here on alerts and bars leave as frames on standard output.
  worker_ = true;
  return follow(slot, n);
}

std::vector<std::string> Watch::workerArgs(int slot, int n) const {
  // The first word is the program name, as in any argument list. The process id lets the worker
  // tie its life to this process.
  std::vector<std::string> a = {"qelvane", "watch", "--worker-slot", std::to_string(slot) + "/" + std::to_string(n),
                                "--parent-pid", std::to_string(::getpid())};
  a.insert(a.end(), o_.workerArgs.begin(), o_.workerArgs.end());
  return a;
}

// Each worker process follows its share of the files with a qelcore of its own (one process runs
// one pattern-engine call at a time) and hands its alerts here, where they are printed whole and
// the commands run. Workers are fresh copies of the program, so nothing of this process (its
// commands, its buffers) is theirs. One that dies is started again with what this process
// remembers of its files: the bars handled and the alerts raised, so that none comes twice.
int Watch::runMain(int n) {
  // Made before the workers start, so that a stop during their start is seen.
  WakePipe wake;
  if (!wake.ok()) {
    report(std::string("cannot set up: ") + std::strerror(errno));
    return 2;
  }
  wakeFd_ = wake.fd();
  qelplat::StopSignals signals(&onStopSignal);
  startDelivery();
  WorkerPool pool(static_cast<size_t>(n));
  std::vector<int> restarts(static_cast<size_t>(n), 0);
  auto start = [&](size_t k) {
    if (!pool.startProgram(k, workerArgs(static_cast<int>(k), n))) return false;
    // Sends just the entries this worker will follow, chosen by the same hash as in addFile. A
    // worker started again gets what is remembered by then.
    pool.send(k, memory_.serialize([&](const std::string& p) { return ownerOf(p, n) == k; }));
    return true;
  };
  for (size_t k = 0; k < pool.size(); ++k)
    if (!start(k)) {
      report(std::string("cannot start a worker: ") + std::strerror(errno));
      // The loop below then tells the workers that did start to end.
      gStop = 1;
      break;
    }
  bool forwarded = false;
  int64_t killAt = 0;
  int rc = 0;
  auto onEnd = [&](size_t k, int status) {
    // The highest exit code of any worker becomes the result, even if that worker was replaced
    // later.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) rc = std::max(rc, WEXITSTATUS(status));
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A worker that ended normally is not replaced, nor is one that ended after a stop.
    if (clean || gStop) return;
    report("worker " + std::to_string(k + 1) + " ended (" +
           (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit code " + std::to_string(WEXITSTATUS(status))) +
           "); its files are read again in a new one");
    // The comma expression counts the attempt before making it, so a slot is started again at most
    // 10 times.
    if (restarts[k] < 10 && (++restarts[k], start(k))) return;
    report("worker " + std::to_string(k + 1) + " is not started again");
  };
  // Runs until the last worker has ended, so that the frames they send while stopping are still
  // delivered.
  while (pool.alive() > 0) {
    if (gStop && !forwarded) {
      // Sent once; from then on the workers have 5 seconds before SIGKILL.
      pool.signalAll(SIGTERM);
      forwarded = true;
      killAt = steadyMs() + 5000;  // a worker stuck in a study call
    }
    if (forwarded && steadyMs() >= killAt) pool.signalAll(SIGKILL);
    // While stopping, the loop wakes every 100 ms so that the deadline for the kill is noticed
    // soon.
    int timeout = forwarded ? 100 : 1000;
    if (exec_) {
      const int t = exec_->wakeInMs();
      if (t >= 0) timeout = std::min(timeout, t);
    }
    pool.wait(timeout, wake.fd(), [&](size_t, std::string& buf) { deliverFrames(buf); }, onEnd);
    // The pipe would otherwise stay readable and make each wait return at once.
    wake.drain();
    if (exec_) exec_->poll();
    saveState(false);
  }
  finishDelivery();
  saveState(true);
  report("stopped");
  return outputBroken_ ? 1 : rc;
}

}  // namespace

// Gives -1 for an ordinary run, which tells the caller to go on; otherwise the process was started
// as a guard, and the result is its exit code.
int runCommandGuardIfAsked(int argc, char** argv) {
  return qelplat::isGuardInvocation(argc, argv) ? qelplat::runGuard(argc, argv) : -1;
}

// Must run before the command line is parsed: it shortens argc, so that the parser does not take
// the options of the --exec command for its own.
Command setupWatch(CLI::App& app, int& argc, char** argv) {
  auto o = std::make_shared<WatchOptions>();
  o->maxFileSize = defaultMaxFileSize();
  // The subcommand is the first word that is not an option; the command after --exec is its own.
  for (int k = 1; k < argc; ++k) {
    if (argv[k][0] == '-') continue;
    if (std::strcmp(argv[k], "watch") != 0) break;
    // Needs at least one word after --exec. With none, the option is left in place for the parser,
    // which demands a value for it.
    for (int e = k + 1; e + 1 < argc; ++e)
      if (std::strcmp(argv[e], "--exec") == 0) {
        o->exec.assign(argv + e + 1, argv + argc);
        // For "qelvane watch prices/ --exec ./run.sh -v" argc drops from 6 to 3, exec becomes
        // "./run.sh", "-v", and the workers' arguments are just "prices/".
        argc = e;
        break;
      }
    // The workers' command line: the same options, without the command they never run.
    o->workerArgs.assign(argv + k + 1, argv + argc);
    break;
  }
  CLI::App* w = app.add_subcommand(
      "watch", "Follow price files as they grow and print an alert when the pattern study raises "
               "one: the bar's time, the symbol, confirmed or pending, the pattern and its "
               "direction, its completion point, stop, T1, T2 and status, and a pending pattern's "
               "completion zone (the record of docs/record.md). A line "
               "added to a file is a new bar; its last line rewritten with the same time is an "
               "update of the forming bar; a file rewritten as a whole raises alerts only for the "
               "bars it did not have. Stop it with Ctrl-C (twice: without waiting for commands).\n"
               "Example: qelvane watch prices/ --format jsonl --exec notify-send \"Qelvane alert\"");
  w->add_option("paths", o->paths,
                "Price files, or folders whose .csv files are followed (new ones too), e.g. prices/ "
                "feed/eurusd.csv; only regular files are read (a FIFO or device is reported and skipped)")
      ->required();
  w->add_option("--format", o->format, "Alert lines as text or JSON Lines, e.g. --format jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}))
      ->capture_default_str();
  w->add_option("--alert", o->alerts,
                "Kinds of alert, comma-separated: confirmed, pending, and zone (once when the forming "
                "bar first enters the completion zone of a potential pattern), e.g. --alert "
                "confirmed,pending,zone")
      ->delimiter(',')
      ->check(CLI::IsMember({"confirmed", "pending", "zone"}))
      ->capture_default_str();
  w->add_option("--bars", o->bars,
                "Bars of each file's history the study starts on, as its \"Total Bars To Use\" "
                "(200-10000), e.g. --bars 2000")
      ->check(CLI::Range(200, 10000))
      ->capture_default_str();
  w->add_option("--poll", o->pollMs,
                "Look at the files every MS milliseconds instead of waiting for file-system events "
                "(network folders), e.g. --poll 500")
      ->check(CLI::Range(1, 3600000));
  w->add_option("--settle", o->settleMs,
                "Milliseconds a truncated, recreated or replaced file must stay unchanged before it "
                "is read again as history, e.g. --settle 500")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  w->add_option("--state", o->state,
                "File that keeps, across restarts, the newest bar handled and the alerts raised per "
                "file (written atomically), so that a restarted watch repeats no alert; without it a "
                "restart takes the files' content as history, e.g. --state watch.state");
  addMaxFileSizeOption(*w, o->maxFileSize);
  w->add_option("--clock", o->clock,
                "The study's clock: wall (the machine's local time, as live) or bars (each bar's "
                "own time stamp, so a run gives the same alerts whenever it happens), e.g. --clock bars")
      ->check(CLI::IsMember({"wall", "bars"}))
      ->capture_default_str();
  w->add_flag("--repeat", o->repeat,
              "Alert again each time the study raises a pattern's alert (on every new bar while "
              "it is pending or just confirmed) instead of once per pattern and kind, e.g. --repeat");
  w->add_option("--input", o->inputs,
                "Study input N=VALUE by number (see: qelvane studies \"Qelvane Scanner\"), "
                "repeatable; alerts (55, 56) are on, e.g. --input 22=\"Update: Once per Bar\"");
  w->add_option("--tick-size", o->tickSize, kTickSizeHelp)->check(finitePositive());
  addTimeframeOption(*w, o->timeframes, false);
  w->add_option("--plugin", o->plugin, kPluginHelp);
  w->add_option("--study", o->study, "Study function to run")->capture_default_str();
  w->add_option("--webhook", o->webhooks,
                "URL to POST each alert's JSON object to (http or https; certificates are always "
                "checked), repeatable; a slow or dead one never delays the alerts, e.g. --webhook "
                "https://hooks.slack.com/services/...");
  w->add_option("--webhook-header", o->webhookHeaders,
                "Header sent with every webhook request, repeatable; its value is never printed, e.g. "
                "--webhook-header 'Authorization: Bearer TOKEN'");
  w->add_option("--webhook-template", o->webhookTemplate,
                "File that shapes the webhook body: {symbol}, {type}, {direction}, {completion_price}, "
                "{stop}, {T1}, {T2} and every other field of the alert's JSON object are replaced "
                "(JSON-escaped when the file is JSON); docs/webhooks/ has templates for Slack, Discord "
                "and Telegram, e.g. --webhook-template docs/webhooks/slack.json");
  w->add_option("--webhook-retries", o->webhookRetries,
                "Tries again after a network error or a 5xx answer, with a growing pause, e.g. "
                "--webhook-retries 5")
      ->check(CLI::Range(0, 20))
      ->capture_default_str();
  w->add_option("--webhook-timeout", o->webhookTimeout,
                "Seconds one webhook request may take, e.g. --webhook-timeout 5")
      ->check(CLI::Range(0.05, 300.0))
      ->capture_default_str();
  // The command is normally taken out above; the option is registered for the help text and for a
  // --exec without a command.
  w->add_option("--exec", o->exec,
                "CMD ARGS...: run a command once per alert (everything after --exec is the command "
                "and its arguments, so put it last). It is started directly, not by a shell; the "
                "alert is in its environment (QELVANE_SYMBOL, QELVANE_TYPE, QELVANE_LIST, "
                "QELVANE_DIRECTION, QELVANE_DATE, QELVANE_COMPLETION_PRICE, QELVANE_STOP, QELVANE_T1, "
                "QELVANE_T2, QELVANE_STATUS, QELVANE_ZONE_MIN, QELVANE_ZONE_MAX, ...; docs/record.md) "
                "and its JSON line on its standard "
                "input; its output goes to standard error. No command outlives the watch, e.g. "
                "--exec ./notify.sh --urgent")
      ->expected(1, -1);
  w->add_option("--exec-timeout", o->execTimeout,
                "Seconds a command may run before it is killed and reported, e.g. --exec-timeout 5")
      ->check(CLI::Range(0.001, 86400.0))
      ->capture_default_str();
  w->add_option("--exec-grace", o->execGrace,
                "At the stop, seconds between SIGTERM and SIGKILL for commands still running (and "
                "for webhooks still delivering); a second Ctrl-C skips it, e.g. --exec-grace 2")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  w->add_option("--jobs", o->jobs,
                "Worker processes that share the files, each with its engines; bars of several "
                "files that arrive at once are handled side by side, e.g. --jobs 8")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  w->add_option("--exec-jobs", o->execJobs,
                "Commands running at once at most; more alerts wait their turn, e.g. --exec-jobs 2")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  // An empty group hides these two from the help; workerArgs sets them when the main process
  // starts a worker.
  w->add_option("--worker-slot", o->workerSlot)->group("");
  w->add_option("--parent-pid", o->parentPid)->group("");
  return {w, [o] { return runWatch(*o); }};
}

// A worker prepares like the main process but must branch off before workers are counted, or it
// would start workers of its own.
int runWatch(const WatchOptions& o) {
  Watch w(o);
  if (const int rc = w.prepare()) return rc;
  if (!o.workerSlot.empty()) return w.runWorker();
  const int n = w.workersWanted();
  return n > 1 ? w.runMain(n) : w.runAlone();
}

}  // namespace qelhost
