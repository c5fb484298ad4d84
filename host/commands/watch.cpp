#include "host/commands/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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
#include "host/io/qelResample.h"
#include "host/scan/qelWatchAlert.h"
#include "host/io/qelWatchFollow.h"
#include "platform/qelDynLib.h"
#include "host/render/qelChartRenderer.h"
#include "host/runtime/qelHost.h"
#include "qelcore.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

volatile sig_atomic_t gStop = 0;
int gWakeFd = -1;

void onStopSignal(int) {
  gStop = 1;
  if (gWakeFd >= 0) {
    const char c = 's';
    const ssize_t n = ::write(gWakeFd, &c, 1);
    (void)n;
  }
}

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
  return (static_cast<int64_t>(secs) + local.tm_gmtoff) * 1000000 + tv.tv_usec;
}

// Whole lines only, so that a stop or a reader never sees half of one.
void writeLine(FILE* f, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

void report(const std::string& text) { writeLine(stderr, "qelvane watch: " + text); }

// SIGINT and SIGTERM set gStop and wake the loop through a pipe; SIGPIPE is ignored so that a
// closed output is an error to report, not the end of the program.
class StopSignals {
 public:
  StopSignals() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      report(std::string("cannot set up: ") + std::strerror(errno));
      wake_[0] = wake_[1] = -1;
      return;
    }
    gStop = 0;
    gWakeFd = wake_[1];
    struct sigaction sa {};
    sa.sa_handler = &onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a write cut by the signal goes on
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
    installed_ = true;
    // A forked worker starts with both blocked, so that a stop sent before this point waits here.
    sigset_t stops = stopSet();
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  }
  ~StopSignals() {
    if (!installed_) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
    gWakeFd = -1;
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  bool ok() const { return installed_; }
  int fd() const { return wake_[0]; }
  void drain() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
  static sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }
  // In a forked worker, which sets up its own.
  void forget() {
    gWakeFd = -1;
    ::close(wake_[0]);
    ::close(wake_[1]);
    installed_ = false;
  }

 private:
  int wake_[2] = {-1, -1};
  bool installed_ = false;
  struct sigaction oldInt_ {}, oldTerm_ {}, oldPipe_ {};
};


// The pattern lists of the qelcore the plug-in runs: the same library file, so the same engines.
struct CoreView {
  decltype(&::requestPattern) requestPattern = nullptr;
  decltype(&::requestPatternItem) requestPatternItem = nullptr;
  decltype(&::getQuoteCount) getQuoteCount = nullptr;
  decltype(&::requestPatternJSON) requestPatternJSON = nullptr;  // optional: the record's "pattern"
  bool ok() const { return requestPattern && requestPatternItem && getQuoteCount; }
};

CoreView openCore(const std::string& pluginPath) {
#if defined(_WIN32)
  const char* file = "qelcore_64.dll";
#else
  const char* file = "libqelcore_64.so";
#endif
  CoreView v;
  const std::string folder = qelplat::folderOf(pluginPath);
  if (folder.empty()) return v;
  qelplat::LibHandle lib = qelplat::openLibrary(folder + file);
  if (lib == nullptr) return v;
  v.requestPattern = reinterpret_cast<decltype(v.requestPattern)>(qelplat::findSymbol(lib, "requestPattern"));
  v.requestPatternItem =
      reinterpret_cast<decltype(v.requestPatternItem)>(qelplat::findSymbol(lib, "requestPatternItem"));
  v.getQuoteCount = reinterpret_cast<decltype(v.getQuoteCount)>(qelplat::findSymbol(lib, "getQuoteCount"));
  v.requestPatternJSON =
      reinterpret_cast<decltype(v.requestPatternJSON)>(qelplat::findSymbol(lib, "requestPatternJSON"));
  return v;
}

// "Gartley 886 Pending Bear" → type 44, direction -1, pending.
bool parseAlertText(const std::string& text, int32_t& type, int32_t& direction) {
  const auto space = text.rfind(' ');
  if (space == std::string::npos) return false;
  direction = text.compare(space + 1, std::string::npos, "Bull") == 0 ? 1 : -1;
  const auto kind = text.rfind(' ', space - 1);
  if (kind == std::string::npos) return false;
  const std::string name = text.substr(0, kind);
  for (const qelpat::PatternType& t : qelpat::kPatternTypes)
    if (t.study != nullptr && name == t.study) {
      type = t.code;
      return true;
    }
  type = 0;
  return false;
}

class Watch;

// One followed file: its chart with the pattern study, fed as the file grows.
class Symbol : public FollowSink {
 public:
  Symbol(Watch& w, std::string path) : w_(w), follower_(std::move(path)) {}
  FileFollower& follower() { return follower_; }
  void reset(const std::vector<Bar>& bars, bool restart) override;
  void append(const Bar& bar) override;
  void update(const Bar& bar) override;
  void report(const std::string& text) override { qelhost::report(text); }
  bool stopping() override { return gStop != 0; }

 private:
  void setClock(const Bar& bar);
  void raiseAlerts();
  bool findPattern(WatchAlert& a);
  void resetBars(const std::vector<Bar>& bars, bool restart);

  Watch& w_;
  FileFollower follower_;
  std::unique_ptr<Resampler> resampler_;  // --timeframe: the file's bars go through it
  std::unique_ptr<Chart> chart_;
  StudyInstance* study_ = nullptr;
  std::vector<LogEntry> raised_;
  std::vector<Bar> bars_;  // the file's bars as it writes them: the record's prices and status
  std::set<std::string> alerted_;  // kept across restarts: a pattern alerts once
  bool failedReported_ = false;
};

class Watch {
 public:
  explicit Watch(const WatchOptions& o) : o_(o) {}
  // Checks the plug-in, the study's inputs and the paths; an exit code, 0 when all is well.
  int prepare();
  // Follows the files (of worker `index` of `workers`) until stopped; alerts go to `outFd`
  // when it is not -1, else to standard output and the command.
  int loop(int index, int workers, int outFd);
  int workersWanted() const;
  int runWorkers(int n);

  const WatchOptions& options() const { return o_; }
  const std::shared_ptr<Plugin>& plugin() const { return plugin_; }
  const CoreView& core() const { return core_; }
  void emit(const WatchAlert& a);
  bool setInputs(StudyInstance& s);

 private:
  struct Folder {
    std::string dir;
    bool all = false;             // every .csv in it
    std::set<std::string> names;  // else just these
    int wd = -1;
  };
  void addFile(const std::string& path);
  void sweep(bool rescanFolders);
  void readEvents();
  void processDirty();
  void deliver(std::string& buf);
  void printLine(const std::string& line);

  const WatchOptions& o_;
  std::shared_ptr<Plugin> plugin_;
  CoreView core_;
  std::unique_ptr<ExecRunner> exec_;
  std::vector<Folder> folders_;
  std::map<std::string, std::unique_ptr<Symbol>> files_;
  std::set<std::string> dirty_;
  std::vector<std::string> explicit_;  // files named on the command line
  int inotify_ = -1;
  bool outputBroken_ = false;
  int index_ = 0, workers_ = 1, outFd_ = -1;
};

void Symbol::setClock(const Bar& bar) {
  if (chart_) chart_->setClock(w_.options().clock == "bars" ? bar.time : localNowMicros());
}

// With --timeframe the chart gets the file's bars resampled; the newest bucket is the forming
// bar, so a bar of the file inside it updates the chart's newest bar.
void Symbol::reset(const std::vector<Bar>& bars, bool restart) {
  const std::vector<Timeframe>& tf = w_.options().timeframes;
  if (tf.empty()) return resetBars(bars, restart);
  const int64_t step = shortestStep(bars);
  resampler_ = std::make_unique<Resampler>(tf[0].micros);
  if (step > 0 && tf[0].micros < step) {
    qelhost::report(follower_.path() + ": --timeframe " + tf[0].name + " is finer than the file's bars, which are " +
                    lengthText(step) + " apart; give " + lengthText(step) + " or longer");
    resampler_.reset();
    chart_.reset();
    study_ = nullptr;
    return;
  }
  resetBars(resampler_->restart(bars), restart);
}

void Symbol::resetBars(const std::vector<Bar>& bars, bool restart) {
  raised_.clear();
  chart_.reset();  // the old study gets its last call and closes its engine
  study_ = nullptr;
  const WatchOptions& o = w_.options();
  const float tick = o.tickSize > 0 ? o.tickSize
                                    : static_cast<float>(std::pow(10.0, -follower_.priceDecimals()));
  chart_ = std::make_unique<Chart>(follower_.symbol(), tick);
  chart_->onLog = [this](const StudyInstance&, const LogEntry& e) {
    if (e.isAlert)
      raised_.push_back(e);
    else
      qelhost::report(follower_.path() + ": " + e.text);
  };
  chart_->setBars(bars);
  bars_ = bars;
  if (!bars.empty()) setClock(bars.back());
  std::string error;
  study_ = chart_->addStudy(w_.plugin(), o.study, error);
  if (study_ == nullptr || !w_.setInputs(*study_)) {
    if (study_ == nullptr) qelhost::report(error);
    chart_.reset();
    study_ = nullptr;
    return;
  }
  qelhost::report(follower_.path() + ": " + std::to_string(bars.size()) +
                  (restart ? " bars read again" : " bars read; following it"));
  chart_->calculate(*study_);
  raiseAlerts();
}

void Symbol::append(const Bar& bar) {
  if (!chart_) return;
  setClock(bar);
  Bar done;
  bool had = false;
  if (!resampler_ || resampler_->add(bar, done, had)) {
    chart_->appendBar(resampler_ ? resampler_->forming() : bar);
    bars_.push_back(resampler_ ? resampler_->forming() : bar);
  } else {
    chart_->updateNewestBar(resampler_->forming());
    if (!bars_.empty()) bars_.back() = resampler_->forming();
  }
  raiseAlerts();
}

void Symbol::update(const Bar& bar) {
  if (!chart_ || chart_->barCount() == 0) return;
  setClock(bar);
  if (resampler_) resampler_->update(bar);
  chart_->updateNewestBar(resampler_ ? resampler_->forming() : bar);
  if (!bars_.empty()) bars_.back() = resampler_ ? resampler_->forming() : bar;
  raiseAlerts();
}

bool Symbol::findPattern(WatchAlert& a) {
  const CoreView& core = w_.core();
  const int32_t h = study_->persistentInt(1) - 1;  // the study keeps handle + 1
  const int32_t start = study_->persistentInt(4);   // host index of engine bar 0
  if (!core.ok() || h < 0) return false;
  const int32_t cur = core.getQuoteCount(h) - 1;
  if (cur < 0) return false;
  // The study's alert names the engine's pattern: for a confirmed alert the first shown pattern
  // ending within three bars of the newest, for a pending one the newest pending pattern.
  const int32_t list = a.confirmed ? QEL_LIST_CONFIRMED : QEL_LIST_PENDING;
  for (int32_t idx = 0; idx < 100000; ++idx) {
    if (core.requestPattern(list, h, idx) < QEL_ITEM_COUNT) break;
    double items[QEL_ITEM_COUNT];
    for (int32_t k = 0; k < QEL_ITEM_COUNT; ++k) items[k] = core.requestPatternItem(h, k);
    const int32_t type = static_cast<int32_t>(items[QEL_ITEM_PATTERN]);
    const int32_t dir = items[QEL_ITEM_PTYPE] < 0 ? -1 : 1;
    if (type != a.type || dir != a.direction) continue;
    if (a.confirmed &&
        (items[QEL_ITEM_ACTIVE] != 1.0 || std::llabs(static_cast<int64_t>(items[QEL_ITEM_PEND]) - cur) >= 3))
      continue;
    FoundPattern f;
    f.list = list;
    f.index = idx;
    std::copy(items, items + QEL_ITEM_COUNT, f.items);
    if (core.requestPatternJSON) f.json = utf16ToUtf8(core.requestPatternJSON(list, h, idx));
    fillAlertFromPattern(a, f, bars_, start);
    return true;
  }
  return false;
}

void Symbol::raiseAlerts() {
  if (study_ != nullptr && study_->failed() && !failedReported_) {
    qelhost::report(follower_.path() + ": the study stopped; this file gives no more alerts");
    failedReported_ = true;
  }
  std::vector<LogEntry> raised;
  raised.swap(raised_);
  for (const LogEntry& e : raised) {
    WatchAlert a;
    a.file = follower_.path();
    a.symbol = follower_.symbol();
    a.bar = e.bar;
    a.time = e.bar >= 0 && e.bar < chart_->barCount() ? chart_->time()[static_cast<size_t>(e.bar)] : e.time;
    a.confirmed = e.sound == qelsdk::kAlertConfirmed;
    a.text = e.text;
    a.decimals = follower_.priceDecimals();
    if (w_.options().tickSize > 0) a.tickDecimals = decimalsForTick(w_.options().tickSize);
    a.intraday = follower_.intraday();
    if (!parseAlertText(e.text, a.type, a.direction)) {
      qelhost::report(follower_.path() + ": alert \"" + e.text + "\" names no pattern type");
    }
    if (!findPattern(a)) a.levels = false;
    if (!w_.options().repeat && !alerted_.insert(alertKey(a)).second) continue;
    w_.emit(a);
  }
}

bool Watch::setInputs(StudyInstance& s) {
  std::string error;
  // Alerts are what a watch is for; --input can still turn either kind off.
  std::vector<std::string> inputs = {"55=Yes", "56=Yes", "53=" + std::to_string(o_.bars)};
  inputs.insert(inputs.end(), o_.inputs.begin(), o_.inputs.end());
  if (!applyStudyInputs(s, inputs, error)) {
    report(error);
    return false;
  }
  return true;
}

void Watch::emit(const WatchAlert& a) {
  const std::string line = o_.format == "jsonl" ? alertJsonLine(a) : alertTextLine(a);
  const std::string label = a.symbol + " " + (a.text.empty() ? patternTypeName(a.type) : a.text) +
                            " at " + formatDateTime(a.time, a.intraday);
  if (outFd_ >= 0) {
    std::string msg(4, '\0');
    msg += line + '\0' + alertJsonLine(a) + '\0' + label + '\0';
    for (const std::string& e : alertEnvironment(a)) msg += e + '\0';
    const uint32_t len = static_cast<uint32_t>(msg.size() - 4);
    std::memcpy(msg.data(), &len, 4);
    for (size_t at = 0; at < msg.size();) {
      const ssize_t w = ::write(outFd_, msg.data() + at, msg.size() - at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        gStop = 1;  // the watch that printed for us is gone
        return;
      }
      at += static_cast<size_t>(w);
    }
    return;
  }
  printLine(line);
  if (exec_) exec_->submit(alertJsonLine(a), alertEnvironment(a), label);
}

void Watch::addFile(const std::string& path) {
  if (files_.count(path)) return;
  if (workers_ > 1 && std::hash<std::string>{}(path) % static_cast<size_t>(workers_) !=
                          static_cast<size_t>(index_))
    return;  // another worker's
  files_.emplace(path, std::make_unique<Symbol>(*this, path));
  dirty_.insert(path);
}

void Watch::sweep(bool rescanFolders) {
  if (rescanFolders)
    for (const Folder& f : folders_) {
      std::error_code ec;
      if (!f.all) continue;
      for (const auto& e : fs::directory_iterator(f.dir, ec))
        if (e.path().extension() == ".csv" && e.is_regular_file(ec)) addFile(e.path().string());
    }
  for (const auto& kv : files_) dirty_.insert(kv.first);
}

void Watch::readEvents() {
  alignas(inotify_event) char buf[16384];
  while (true) {
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        sweep(true);
        continue;
      }
      if (ev->len == 0) continue;
      const std::string name = ev->name;
      for (const Folder& f : folders_) {
        if (f.wd != ev->wd) continue;
        const bool wanted = f.all ? fs::path(name).extension() == ".csv" : f.names.count(name) > 0;
        if (!wanted) continue;
        const std::string path = (fs::path(f.dir) / name).string();
        if (files_.count(path))
          dirty_.insert(path);
        else if (f.all && (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY)))
          addFile(path);
      }
    }
  }
}

void Watch::processDirty() {
  while (!dirty_.empty() && !gStop) {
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
    if (exec_) exec_->poll();
  }
}

int Watch::prepare() {
  std::string error;
  plugin_ = Plugin::load(o_.plugin.empty() ? defaultPluginPath() : o_.plugin, error);
  if (!plugin_) {
    report(error);
    return 2;
  }
  core_ = openCore(plugin_->path());
  if (!core_.ok()) report("the plug-in's qelcore cannot be read; alerts carry no prices");
  {
    // The study's inputs are checked once, before any file is read.
    Chart scratch;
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
      f.dir = fp.has_parent_path() ? fp.parent_path().string() : ".";
      if (!fs::is_directory(f.dir, ec)) {
        report(p + ": its folder does not exist; it is not watched");
        continue;
      }
      f.names.insert(fp.filename().string());
      explicit_.push_back(p);
    }
    auto same = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& g) {
      return fs::equivalent(g.dir, f.dir, ec);
    });
    if (same == folders_.end()) {
      folders_.push_back(f);
    } else {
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

int Watch::loop(int index, int workers, int outFd) {
  index_ = index;
  workers_ = workers;
  outFd_ = outFd;
  if (o_.pollMs <= 0) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) report(std::string("no file-system events (") + std::strerror(errno) + "); polling every 250 ms");
    for (Folder& f : folders_)
      if (inotify_ >= 0) {
        f.wd = ::inotify_add_watch(inotify_, f.dir.c_str(),
                                   IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                       IN_MOVED_FROM | IN_ATTRIB);
        if (f.wd < 0) report(f.dir + ": no file-system events (" + std::strerror(errno) + "); it is polled");
      }
  }
  const bool anyPolled = inotify_ < 0 ||
                         std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.wd < 0; });
  // With events, a slow sweep still catches what a missed event would hide.
  const int sweepMs = o_.pollMs > 0 ? o_.pollMs : anyPolled ? 250 : 1000;
  if (!o_.exec.empty() && outFd_ < 0)
    exec_ = std::make_unique<ExecRunner>(o_.exec, static_cast<int>(std::lround(o_.execTimeout * 1000)),
                                         o_.execJobs, [](const std::string& t) { report(t); });

  StopSignals signals;
  if (!signals.ok()) return 2;
  for (const std::string& p : explicit_) addFile(p);
  sweep(true);
  processDirty();
  report("watching " + std::to_string(files_.size()) + " files in " + std::to_string(folders_.size()) +
         " folders" + (o_.pollMs > 0 ? ", polling every " + std::to_string(o_.pollMs) + " ms" : "") +
         (workers_ > 1 ? " (worker " + std::to_string(index_ + 1) + " of " + std::to_string(workers_) + ")"
                       : ""));
  int64_t nextSweep = steadyMs() + sweepMs;
  while (!gStop) {
    int timeout = static_cast<int>(std::max<int64_t>(0, nextSweep - steadyMs()));
    if (exec_) {
      const int w = exec_->wakeInMs();
      if (w >= 0) timeout = std::min(timeout, w);
    }
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {inotify_, POLLIN, 0}};
    const int nfds = inotify_ >= 0 ? 2 : 1;
    const int r = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
    if (r < 0 && errno != EINTR) break;
    if (gStop) break;
    if (nfds == 2 && (fds[1].revents & POLLIN)) readEvents();
    if (steadyMs() >= nextSweep) {
      sweep(true);
      nextSweep = steadyMs() + sweepMs;
    }
    processDirty();
    if (exec_) exec_->poll();
  }
  if (exec_) exec_->finish();
  files_.clear();  // each study's last call
  if (inotify_ >= 0) ::close(inotify_);
  if (workers_ == 1) report("stopped");
  return outputBroken_ ? 1 : 0;
}


int Watch::workersWanted() const {
  const bool folder = std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.all; });
  const int files = static_cast<int>(explicit_.size());
  return std::max(1, folder ? o_.jobs : std::min(o_.jobs, files));
}

// Each worker process follows its share of the files with a qelcore of its own (one process runs
// one pattern-engine call at a time) and hands its alerts here, where they are printed whole and
// the commands run. A worker that dies is started again; its files are read again from the start.
int Watch::runWorkers(int n) {
  StopSignals signals;
  if (!signals.ok()) return 2;
  if (!o_.exec.empty())
    exec_ = std::make_unique<ExecRunner>(o_.exec, static_cast<int>(std::lround(o_.execTimeout * 1000)),
                                         o_.execJobs, [](const std::string& t) { report(t); });
  struct Worker {
    int index;
    pid_t pid;
    int fd;
    std::string buf;
    int restarts;
  };
  std::vector<Worker> workers;
  auto spawn = [&](int index, int restarts) -> bool {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    // Blocked across the fork: a stop forwarded to a worker that has not yet set up its own
    // handling would otherwise be taken by ours and then cleared by its set-up, and it would never
    // end. The worker unblocks them once its handling is in place.
    sigset_t stops = StopSignals::stopSet(), before;
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    const pid_t pid = ::fork();
    if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
      ::close(p[0]);
      ::close(p[1]);
      return false;
    }
    if (pid == 0) {
      ::close(p[0]);
      for (const Worker& w : workers) ::close(w.fd);
      exec_.reset();
      signals.forget();
      const int rc = loop(index, n, p[1]);
      ::_exit(rc);
    }
    ::close(p[1]);
    workers.push_back({index, pid, p[0], {}, restarts});
    return true;
  };
  for (int k = 0; k < n; ++k)
    if (!spawn(k, 0)) {
      report(std::string("cannot start a worker: ") + std::strerror(errno));
      gStop = 1;
      break;
    }
  bool forwarded = false;
  int rc = 0;
  while (!workers.empty()) {
    if (gStop && !forwarded) {
      for (const Worker& w : workers) ::kill(w.pid, SIGTERM);
      forwarded = true;
    }
    std::vector<pollfd> fds = {{signals.fd(), POLLIN, 0}};
    for (const Worker& w : workers) fds.push_back({w.fd, POLLIN, 0});
    int timeout = 1000;
    if (exec_) {
      const int t = exec_->wakeInMs();
      if (t >= 0) timeout = std::min(timeout, t);
    }
    if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout) < 0 && errno != EINTR) break;
    signals.drain();
    for (size_t k = workers.size(); k-- > 0;) {
      if (!(fds[k + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& w = workers[k];
      char chunk[65536];
      const ssize_t got = ::read(w.fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        w.buf.append(chunk, static_cast<size_t>(got));
        deliver(w.buf);
        continue;
      }
      // The worker is done: stopped, or died.
      ::close(w.fd);
      int status = 0;
      ::waitpid(w.pid, &status, 0);
      const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      const int index = w.index, restarts = w.restarts;
      workers.erase(workers.begin() + static_cast<long>(k));
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0) rc = std::max(rc, WEXITSTATUS(status));
      if (!clean && !gStop) {
        report("worker " + std::to_string(index + 1) + " ended (" +
               (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status))) +
               "); its files are read again in a new one");
        if (restarts < 10 && spawn(index, restarts + 1)) continue;
        report("worker " + std::to_string(index + 1) + " is not started again");
      }
    }
    if (exec_) exec_->poll();
  }
  if (exec_) exec_->finish();
  report("stopped");
  return outputBroken_ ? 1 : rc;
}

// Alerts from a worker: a 4-byte length, then the line, the JSON line and the environment, each
// ended by a NUL.
void Watch::deliver(std::string& buf) {
  size_t at = 0;
  while (buf.size() - at >= 4) {
    uint32_t len = 0;
    std::memcpy(&len, buf.data() + at, 4);
    if (buf.size() - at - 4 < len) break;
    std::vector<std::string> parts;
    const char* p = buf.data() + at + 4;
    const char* end = p + len;
    while (p < end) {
      const char* z = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
      if (z == nullptr) z = end;
      parts.emplace_back(p, z);
      p = z + 1;
    }
    at += 4 + len;
    if (parts.size() < 3) continue;
    printLine(parts[0]);
    if (exec_)
      exec_->submit(parts[1], std::vector<std::string>(parts.begin() + 3, parts.end()), parts[2]);
  }
  buf.erase(0, at);
}

void Watch::printLine(const std::string& line) {
  if (outputBroken_) return;
  writeLine(stdout, line);
  if (std::ferror(stdout)) {
    outputBroken_ = true;
    report("cannot write the alerts to standard output; stopping");
    gStop = 1;
  }
}

}  // namespace

Command setupWatch(CLI::App& app, int& argc, char** argv) {
  auto o = std::make_shared<WatchOptions>();
  // The subcommand is the first word that is not an option; the command after --exec is its own.
  for (int k = 1; k < argc; ++k) {
    if (argv[k][0] == '-') continue;
    if (std::strcmp(argv[k], "watch") != 0) break;
    for (int e = k + 1; e + 1 < argc; ++e)
      if (std::strcmp(argv[e], "--exec") == 0) {
        o->exec.assign(argv + e + 1, argv + argc);
        argc = e;
        break;
      }
    break;
  }
  CLI::App* w = app.add_subcommand(
      "watch", "Follow price files as they grow and print an alert when the pattern study raises "
               "one: the bar's time, the symbol, confirmed or pending, the pattern and its "
               "direction, its completion point, stop, T1, T2 and status, and a pending pattern's "
               "completion zone (the record of docs/record.md). A line "
               "added to a file is a new bar; its last line rewritten with the same time is an "
               "update of the forming bar. Stop it with Ctrl-C.\n"
               "Example: qelvane watch prices/ --format jsonl --exec notify-send \"Qelvane alert\"");
  w->add_option("paths", o->paths,
                "Price files, or folders whose .csv files are followed (new ones too), e.g. prices/ "
                "feed/eurusd.csv")
      ->required();
  w->add_option("--format", o->format, "Alert lines as text or JSON Lines, e.g. --format jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}))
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
  w->add_option("--exec", o->exec,
                "CMD ARGS...: run a command once per alert (everything after --exec is the command "
                "and its arguments, so put it last). It is started directly, not by a shell; the "
                "alert is in its environment (QELVANE_SYMBOL, QELVANE_TYPE, QELVANE_LIST, "
                "QELVANE_DIRECTION, QELVANE_DATE, QELVANE_COMPLETION_PRICE, QELVANE_STOP, QELVANE_T1, "
                "QELVANE_T2, QELVANE_STATUS, QELVANE_ZONE_MIN, QELVANE_ZONE_MAX, ...; docs/record.md) and its JSON line on its standard "
                "input; its output goes to standard error, e.g. --exec ./notify.sh --urgent")
      ->expected(1, -1);
  w->add_option("--exec-timeout", o->execTimeout,
                "Seconds a command may run before it is stopped and reported, e.g. --exec-timeout 5")
      ->check(CLI::Range(0.001, 86400.0))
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
  return {w, [o] { return runWatch(*o); }};
}

int runWatch(const WatchOptions& o) {
  Watch w(o);
  if (const int rc = w.prepare()) return rc;
  const int n = w.workersWanted();
  return n > 1 ? w.runWorkers(n) : w.loop(0, 1, -1);
}

}  // namespace qelhost
